#include "Korvista/Views/Storage/CleanupTabs.hpp"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/CleanupRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageView.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using namespace StorageWidgets;
namespace CR = CleanupRules;
namespace DR = DuplicatesRules;
namespace SR = SystemDataRules;

// Calls `rebuild` once, on the next turn of the event loop, however many changes ask for it meanwhile.
std::function<void()> rebuildLater(QObject* owner, std::function<void()> rebuild) {
    auto pending = std::make_shared<bool>(false);
    return [owner, pending, rebuild = std::move(rebuild)] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(
            owner,
            [pending, rebuild] {
                *pending = false;
                rebuild();
            },
            Qt::QueuedConnection);
    };
}

std::string home() {
    return standardizedPath(Paths::home()).string();
}

QProgressBar* bar(double fraction, int width, QWidget* parent) {
    auto* b = new QProgressBar(parent);
    b->setRange(0, 1000);
    b->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
    b->setTextVisible(false);
    b->setFixedHeight(6);
    if (width > 0) b->setFixedWidth(width);
    return b;
}

QPushButton* prominent(const std::string& text, QWidget* parent) {
    auto* b = button(text, parent);
    b->setDefault(true);
    return b;
}

// A small capsule: "Look first", "Keep", a safety label.
class Badge final : public QWidget {
public:
    Badge(const std::string& text, NamedColor color, double fill, int padX, int padY, QWidget* parent,
          W weight = W::medium)
        : QWidget(parent), color_(color), fill_(fill) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(padX, padY, padX, padY);
        row->addWidget(makeLabel(text, ViewFonts::style(St::caption2, weight), color, this));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = pal().named(color_);
        c.setAlphaF(static_cast<float>(fill_));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }

private:
    NamedColor color_;
    double fill_;
};

// A row with a context menu.
class MenuRow final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(const QPoint&)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (onMenu) onMenu(e->globalPos());
    }
};

QWidget* symbolLabel(const std::string& symbol, const std::string& text, St style, NamedColor tint,
                     NamedColor textColor, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, tint, 14, holder));
    row->addWidget(wrapped(text, style, textColor, holder), 1);
    return holder;
}

}  // namespace

ModelWatch::ModelWatch(ModelObservers& observers, std::function<void()> changed)
    : observers_(observers), token_(observers.add(std::move(changed))) {}

ModelWatch::~ModelWatch() {
    observers_.remove(token_);
}

// CleanupTab

CleanupTab::CleanupTab(StorageServices& storage, bool snapshotMode, QWidget* parent)
    : QWidget(parent), storage_(storage), snapshotMode_(snapshotMode), model_(storage.cleanup()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    watch_.emplace(model_.observers(), rebuildLater(this, [this] { rebuild(); }));
    connect(&storage_, &StorageServices::storageChanged, this,
            [this] { model_.rebuild(storage_.storage()); });
    connect(&storage_, &StorageServices::storageProgressChanged, this, &CleanupTab::rebuild);
    rebuild();
}

void CleanupTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    auto& services = storage_;
    model_.rebuild(services.storage());
    const auto start = CR::autoStart(snapshotMode_, model_.hasGathered(), model_.progress().has_value(),
                                     services.storage().empty());
    if (start.scanApps) services.scanStorage();
    if (start.gather) model_.gather(services.storage());
    rebuild();
}

void CleanupTab::rebuild() {
    auto* layout = replaceBody(body_, column_, this, ViewScale::di(16));
    layout->addWidget(controlsCard());
    if (model_.summary()) layout->addWidget(summaryCard(*model_.summary()));
    if (model_.hasGathered() && model_.entries().empty() && !model_.progress()) {
        auto* card = new Card(body_);
        card->body()->addWidget(
            makeLabel(CR::nothingToClean, ViewFonts::style(St::body), NamedColor::secondary, card));
        layout->addWidget(card);
    }
    for (const auto section : allCleanupSections)
        if (!CR::sectionEntries(model_, section).empty()) layout->addWidget(sectionCard(section));
    if (!storage_.storageScannedAt() && model_.hasGathered()) layout->addWidget(hintCard());
    if (!model_.entries().empty()) layout->addWidget(footer());
}

QWidget* CleanupTab::controlsCard() {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(
        new CardHeader("Clean up", "sparkles", NamedColor::green, std::nullopt, std::nullopt, card), 0,
        Qt::AlignTop);
    row->addStretch(1);
    if (const auto& p = model_.progress()) {
        row->addWidget(bar(p->fraction, 160, card));
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { model_.stop(); });
        row->addWidget(stop);
    } else {
        auto* find = prominent(CR::gatherButton(model_.hasGathered()), card);
        connect(find, &QPushButton::clicked, this, [this] { model_.gather(storage_.storage()); });
        row->addWidget(find, 0, Qt::AlignTop);
    }
    card->body()->addLayout(row);
    if (model_.progress())
        card->body()->addWidget(new ElidedLabel(CR::controlsLine(model_), ViewFonts::style(St::caption),
                                                NamedColor::secondary, card));
    else
        card->body()->addWidget(wrapped(CR::controlsLine(model_), St::callout, NamedColor::secondary, card));
    return card;
}

QWidget* CleanupTab::summaryCard(const CleanupModel::Summary& summary) {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    lines->addWidget(
        symbolLabel("trash", CR::summaryLine(summary), St::body, NamedColor::green, NamedColor::green, card));
    if (!summary.skipped.empty())
        lines->addWidget(wrapped(CR::skippedLine(summary.skipped), St::callout, NamedColor::orange, card));
    if (!summary.failures.empty()) {
        lines->addWidget(
            makeLabel("Could not be moved:", ViewFonts::style(St::callout), NamedColor::red, card));
        for (const auto& f : summary.failures)
            lines->addWidget(wrapped(f.title + ": " + f.reason, St::caption, NamedColor::secondary, card));
    }
    row->addLayout(lines, 1);
    auto* dismiss = button("Dismiss", card);
    connect(dismiss, &QPushButton::clicked, this, [this] { model_.dismissSummary(); });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    card->body()->addLayout(row);
    return card;
}

QWidget* CleanupTab::sectionCard(CleanupSection section) {
    auto* card = new Card(body_);
    card->setObjectName(QString::fromUtf8(toString(section).data()));
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    const auto tick = CR::sectionTick(model_, section);
    auto* tickButton = new QToolButton(card);
    tickButton->setAutoRaise(true);
    tickButton->setObjectName(QStringLiteral("sectionTick"));
    tickButton->setIcon(QIcon(Symbols::pixmap(
        CR::tickSymbol(tick.tick), 18,
        pal().named(tick.tick == CR::Tick::none ? NamedColor::secondary : NamedColor::blue))));
    tickButton->setIconSize(QSize(18, 18));
    tickButton->setToolTip(QStringLiteral("Tick or untick everything in this group"));
    tickButton->setEnabled(tick.enabled);
    connect(tickButton, &QToolButton::clicked, this,
            [this, section, on = tick.turnOn] { model_.setAll(section, on); });
    head->addWidget(tickButton);
    head->addWidget(new SymbolView(std::string(systemImage(section)), NamedColor::primary, 14, card));
    head->addWidget(
        makeLabel(std::string(title(section)), ViewFonts::style(St::headline), NamedColor::primary, card));
    head->addStretch(1);
    head->addWidget(makeLabel(Format::storage(CR::sectionBytes(model_, section)),
                              ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary, card));
    card->body()->addLayout(head);
    for (const auto& entry : CR::sectionEntries(model_, section)) {
        card->body()->addWidget(divider(card, 0.4));
        card->body()->addWidget(row(entry, card));
    }
    return card;
}

QWidget* CleanupTab::row(const CleanupEntry& entry, QWidget* parent) {
    const bool blocked = model_.isBlocked(entry);
    auto* holder = new MenuRow(parent);
    holder->setObjectName(QStringLiteral("cleanupRow"));
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    auto* box = new QCheckBox(holder);
    box->setChecked(!blocked && model_.selected().count(entry.id()) != 0);
    box->setEnabled(!blocked);
    connect(box, &QCheckBox::toggled, this, [this, entry](bool on) { model_.toggle(entry, on); });
    line->addWidget(box, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(
        new ElidedLabel(entry.item.title, ViewFonts::style(St::callout), NamedColor::primary, holder), 1);
    if (entry.item.safety == Safety::lookFirst)
        titleRow->addWidget(new Badge("Look first", NamedColor::orange, 0.15, 6, 1, holder));
    text->addLayout(titleRow);
    text->addWidget(
        new ElidedLabel(entry.item.location, ViewFonts::style(St::caption), NamedColor::secondary, holder));
    if (blocked) {
        text->addWidget(
            makeLabel(CR::rowNote(entry, true), ViewFonts::style(St::caption), NamedColor::orange, holder));
    } else {
        auto* reason = wrapped(CR::rowNote(entry, false), St::caption2, NamedColor::secondary, holder);
        text->addWidget(reason);
    }
    line->addLayout(text, 1);
    line->addSpacing(12);
    line->addWidget(
        makeLabel(Format::storage(entry.item.bytes), ViewFonts::style(St::callout, std::nullopt, true),
                  NamedColor::secondary, holder),
        0, Qt::AlignTop);
    if (blocked) {
        auto* effect = new QGraphicsOpacityEffect(holder);
        effect->setOpacity(0.5);
        holder->setGraphicsEffect(effect);
    }
    holder->onMenu = [this, entry](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Show in File Manager"), this, [entry] {
            if (!entry.item.urls.empty()) revealInFileManager(entry.item.urls.front().string());
        });
        menu.exec(at);
    };
    return holder;
}

QWidget* CleanupTab::hintCard() {
    auto* card = new Card(body_);
    auto* row = new QHBoxLayout;
    row->addWidget(wrapped("Caches of your apps are only listed after the app scan.", St::callout,
                           NamedColor::secondary, card),
                   1);
    if (const auto& p = storage_.storageProgress()) {
        row->addWidget(bar(p->first, 140, card));
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] {
            if (const auto& scanner = storage_.storageScanner()) scanner->cancel();
        });
        row->addWidget(stop);
    } else {
        auto* scan = button("Scan apps", card);
        connect(scan, &QPushButton::clicked, this, [this] { storage_.scanStorage(); });
        row->addWidget(scan);
    }
    card->body()->addLayout(row);
    return card;
}

QWidget* CleanupTab::footer() {
    auto* holder = new QWidget(body_);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        makeLabel(CR::footer(model_), ViewFonts::style(St::callout), NamedColor::secondary, holder));
    row->addStretch(1);
    auto* move = prominent(CR::moveButton(model_), holder);
    move->setEnabled(!model_.tickedEntries().empty() && !model_.isTrashing());
    connect(move, &QPushButton::clicked, this, [this] {
        if (askConfirmation(AppListRules::confirmation(CR::confirmTitle(model_), CR::confirmMessage(model_),
                                                       "Move to Trash"),
                            this))
            confirmMove();
    });
    row->addWidget(move);
    return holder;
}

void CleanupTab::confirmMove() {
    model_.moveTickedToTrash();
}

// DuplicatesTab

namespace {

constexpr const char* minMBKey = "duplicatesMinMB";

}  // namespace

DuplicatesTab::DuplicatesTab(StorageServices& storage, Defaults& defaults, bool snapshotMode, QWidget* parent)
    : QWidget(parent),
      storage_(storage),
      defaults_(defaults),
      snapshotMode_(snapshotMode),
      model_(storage.duplicates()),
      shownGroups_(DR::firstGroups) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    watch_.emplace(model_.observers(), [this, later = rebuildLater(this, [this] { rebuild(); })] {
        // Progress moves the bar in place; anything else rebuilds once per turn of the event loop.
        if (progress_ != nullptr && model_.state().kind == DuplicatesModel::State::Kind::searching &&
            model_.state().progress) {
            progress_->setValue(static_cast<int>(DR::fraction(model_.state().progress) * 1000));
            phase_->setText(QString::fromStdString(DR::phaseText(model_.state().progress)));
            return;
        }
        later();
    });
    connect(&storage_, &StorageServices::diskIndexChanged, this, [this] {
        rebuild();
        autoStart();
    });
    rebuild();
}

void DuplicatesTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    storage_.diskIndex().loadCachedIfNeeded();
    autoStart();
}

void DuplicatesTab::autoStart() {
    if (!snapshotMode_) return;
    auto& map = storage_.diskIndex();
    const auto index = map.index();
    if (!index || startedFor_ == index.get()) return;
    startedFor_ = index.get();
    if (model_.rootPath() == index->root().string() &&
        model_.state().kind != DuplicatesModel::State::Kind::idle)
        return;
    model_.start(index, DR::minMB(defaults_.getInt(minMBKey)), map.selection(), map.customHome().has_value());
}

bool DuplicatesTab::current() const {
    const auto& index = storage_.diskIndex().index();
    return index && model_.rootPath() && *model_.rootPath() == index->root().string();
}

void DuplicatesTab::find() {
    auto& map = storage_.diskIndex();
    if (!map.index()) return;
    result_.reset();
    shownGroups_ = DR::firstGroups;
    model_.start(map.index(), DR::minMB(defaults_.getInt(minMBKey)), map.selection(),
                 map.customHome().has_value());
}

void DuplicatesTab::trash() {
    auto& map = storage_.diskIndex();
    result_ =
        model_.trash([&map](const std::vector<std::filesystem::path>& urls) { return map.trash(urls); });
    rebuild();
}

void DuplicatesTab::showMore() {
    shownGroups_ += DR::moreGroups;
    rebuild();
}

void DuplicatesTab::rebuild() {
    progress_ = nullptr;
    phase_ = nullptr;
    auto* layout = replaceBody(body_, column_, this, ViewScale::di(16));
    if (!storage_.diskIndex().index()) {
        layout->addWidget(noMapCard());
        return;
    }
    const bool isCurrent = current();
    layout->addWidget(searchCard(isCurrent));
    if (result_) layout->addWidget(new ResultBanner(*result_, body_));
    if (isCurrent && model_.state().kind == DuplicatesModel::State::Kind::done) layout->addWidget(results());
}

QWidget* DuplicatesTab::searchCard(bool isCurrent) {
    auto& map = storage_.diskIndex();
    auto* card = new Card(body_);
    card->body()->addWidget(new CardHeader("Duplicate files", "doc.on.doc", NamedColor::purple, std::nullopt,
                                           std::nullopt, card));
    card->body()->addWidget(
        wrapped(DR::description(map.title(map.selection())), St::callout, NamedColor::secondary, card));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(makeLabel("Files of at least", ViewFonts::style(St::body), NamedColor::secondary, card));
    const int chosen = DR::minMB(defaults_.getInt(minMBKey));
    const std::vector<int> choices{1, 10, 100};
    int selected = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == chosen) selected = static_cast<int>(i);
    auto* sizes = new SegmentedControl({"1 MB", "10 MB", "100 MB"}, selected, card);
    sizes->setAccessibleName(QStringLiteral("Files of at least"));
    const bool searching = model_.state().kind == DuplicatesModel::State::Kind::searching;
    sizes->setEnabled(!searching);
    connect(sizes, &SegmentedControl::chosen, this,
            [this, choices](int i) { defaults_.setInt(minMBKey, choices[static_cast<std::size_t>(i)]); });
    row->addWidget(sizes);
    row->addStretch(1);
    if (searching) {
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { model_.stop(); });
        row->addWidget(stop);
    } else {
        auto* findButton = prominent(DR::findButton(isCurrent, model_.state()), card);
        connect(findButton, &QPushButton::clicked, this, &DuplicatesTab::find);
        row->addWidget(findButton);
    }
    card->body()->addLayout(row);
    if (searching) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(4);
        progress_ = bar(DR::fraction(model_.state().progress), 0, card);
        stack->addWidget(progress_);
        phase_ = makeLabel(DR::phaseText(model_.state().progress), ViewFonts::style(St::caption),
                           NamedColor::secondary, card);
        stack->addWidget(phase_);
        card->body()->addLayout(stack);
    } else if (isCurrent && model_.state().kind == DuplicatesModel::State::Kind::done &&
               model_.searchedAt()) {
        card->body()->addWidget(
            makeLabel(DR::searchedLine(*model_.searchedAt(), Clock::system().now(), model_.minMB()),
                      ViewFonts::style(St::caption), NamedColor::secondary, card));
    }
    return card;
}

QWidget* DuplicatesTab::noMapCard() {
    auto& map = storage_.diskIndex();
    auto* card = new Card(body_);
    card->body()->addWidget(new CardHeader("Duplicate files", "doc.on.doc", NamedColor::purple, std::nullopt,
                                           std::nullopt, card));
    const std::string root = map.title(map.selection());
    if (map.state().kind == DiskIndexModel::State::Kind::scanning) {
        auto* row = new QHBoxLayout;
        row->addWidget(bar(map.state().fraction, 0, card), 1);
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { storage_.diskIndex().cancel(); });
        row->addWidget(stop);
        card->body()->addLayout(row);
        card->body()->addWidget(new ElidedLabel(map.state().item.empty() ? " " : map.state().item,
                                                ViewFonts::style(St::caption), NamedColor::secondary, card));
        return card;
    }
    card->body()->addWidget(wrapped("Duplicates are looked up in the map that Explore builds of \u201C" +
                                        root + "\u201D. Scan once, then search here.",
                                    St::callout, NamedColor::secondary, card));
    auto* scan = prominent("Scan \u201C" + root + "\u201D", card);
    connect(scan, &QPushButton::clicked, this, [this] { storage_.diskIndex().scan(); });
    card->body()->addWidget(scan, 0, Qt::AlignLeft);
    return card;
}

QWidget* DuplicatesTab::results() {
    auto* holder = new QWidget(body_);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    const auto& groups = model_.groups();
    if (groups.empty()) {
        auto* card = new Card(holder);
        card->body()->addWidget(symbolLabel("checkmark.circle", DR::noDuplicates(model_.minMB()), St::body,
                                            NamedColor::secondary, NamedColor::secondary, card));
        layout->addWidget(card);
        return holder;
    }
    auto* summary = new Card(holder);
    summary->body()->addWidget(wrapped(DR::summary(groups), St::callout, NamedColor::primary, summary));
    auto* row = new QHBoxLayout;
    auto* tickAll = button("Tick all extra copies", summary);
    connect(tickAll, &QPushButton::clicked, this, [this] {
        auto& map = storage_.diskIndex();
        model_.tickAllExtraCopies([&map](const std::string& path) { return map.refusal(path); });
    });
    row->addWidget(tickAll);
    auto* untick = button("Untick all", summary);
    untick->setEnabled(!model_.selection().empty());
    connect(untick, &QPushButton::clicked, this, [this] { model_.untickAll(); });
    row->addWidget(untick);
    row->addStretch(1);
    const auto chosen = DR::selectedFiles(model_);
    uint64_t bytes = 0;
    for (const auto& f : chosen) bytes += f.size;
    auto* move = button(DR::moveButton(chosen.size(), bytes), summary);
    move->setEnabled(!chosen.empty());
    connect(move, &QPushButton::clicked, this, [this, count = chosen.size(), bytes] {
        if (askConfirmation(AppListRules::confirmation(DR::confirmTitle(count), DR::confirmMessage(bytes),
                                                       "Move to Trash"),
                            this))
            trash();
    });
    row->addWidget(move);
    summary->body()->addLayout(row);
    layout->addWidget(summary);
    for (std::size_t i = 0; i < groups.size() && i < static_cast<std::size_t>(shownGroups_); ++i)
        layout->addWidget(groupCard(groups[i], holder));
    if (const auto more = DR::showMore(groups.size(), shownGroups_)) {
        auto* link = linkButton(*more, holder);
        connect(link, &QPushButton::clicked, this, &DuplicatesTab::showMore);
        layout->addWidget(link, 0, Qt::AlignLeft);
    }
    return holder;
}

QWidget* DuplicatesTab::groupCard(const DuplicateFinder::Group& group, QWidget* parent) {
    auto& map = storage_.diskIndex();
    auto* card = new Card(parent);
    card->setObjectName(QStringLiteral("duplicateGroup"));
    card->body()->setSpacing(0);
    const auto keep = group.keep();
    const std::string keepName = keep ? std::filesystem::path(keep->path).filename().string() : "";
    const FileKind kind = classifyFileKind(keepName);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(fixedBox(
        new SymbolView(FileKindStyle::symbol(kind), FileKindStyle::color(kind), 16, card), 20, card));
    head->addWidget(
        new ElidedLabel(keepName, ViewFonts::style(St::body, W::medium), NamedColor::primary, card), 1);
    head->addWidget(makeLabel(DR::groupTitle(group), ViewFonts::style(St::body, std::nullopt, true),
                              NamedColor::secondary, card));
    head->addSpacing(8);
    head->addWidget(makeLabel(Format::storage(group.wasted()) + " extra",
                              ViewFonts::style(St::body, std::nullopt, true), NamedColor::secondary, card));
    card->body()->addLayout(head);
    card->body()->addSpacing(6);
    const std::string root = map.root().string();
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        const auto& file = group.files[i];
        const auto rules = DR::copyRow(file, group, model_.selection(), map.refusal(file.path), root, home());
        auto* holder = new QWidget(card);
        holder->setObjectName(QStringLiteral("copyRow"));
        holder->setToolTip(escapedToolTip(rules.tooltip));
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto* box = new QCheckBox(holder);
        box->setChecked(rules.ticked);
        box->setEnabled(rules.enabled);
        box->setToolTip(escapedToolTip(rules.checkboxTip));
        const std::string path = file.path;
        connect(box, &QCheckBox::toggled, this, [this, path](bool on) { model_.setTicked(path, on); });
        line->addWidget(box);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        top->addWidget(
            new ElidedLabel(rules.displayPath, ViewFonts::style(St::body), NamedColor::primary, holder), 1);
        if (rules.keepBadge) {
            auto* badge = new Badge("Keep", NamedColor::green, 0.18, 5, 1, holder, W::semibold);
            badge->setObjectName(QStringLiteral("keepBadge"));
            badge->setToolTip(QStringLiteral("The newest copy. Tick the others to remove them."));
            top->addWidget(badge);
        }
        text->addLayout(top);
        text->addWidget(makeLabel(DR::modifiedText(file.modified), ViewFonts::style(St::caption),
                                  NamedColor::secondary, holder));
        line->addLayout(text, 1);
        line->addSpacing(8);
        auto* reveal = symbolButton("magnifyingglass", "Show in File Manager", holder);
        connect(reveal, &QToolButton::clicked, this, [path] { revealInFileManager(path); });
        line->addWidget(reveal);
        card->body()->addWidget(holder);
        if (i + 1 < group.files.size()) card->body()->addWidget(divider(card, 0.4));
    }
    return card;
}

// HiddenSpaceCard

HiddenSpaceCard::HiddenSpaceCard(BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void HiddenSpaceCard::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QPointer<HiddenSpaceCard> self(this);
    background_.async([self] {
        auto summary = HiddenSpace::read("/");
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, summary = std::move(summary)] {
                if (self) self->setSummary(summary);
            },
            Qt::QueuedConnection);
    });
}

void HiddenSpaceCard::setSummary(HiddenSpace::Summary summary) {
    summary_ = std::move(summary);
    rebuild();
    emit summaryChanged();
}

void HiddenSpaceCard::rebuild() {
    replaceBody(body_, column_, this, 0);
    auto* card = new Card(body_);
    body_->layout()->addWidget(card);
    card->body()->addWidget(new CardHeader("Space you can't see in File Manager", "eye.slash",
                                           NamedColor::orange, std::nullopt, std::nullopt, card));
    if (!summary_) {
        auto* spinner = bar(0, 120, card);
        spinner->setRange(0, 0);  // busy
        card->body()->addWidget(spinner);
        return;
    }
    card->body()->addWidget(
        new StatLine("Purgeable", Format::storage(summary_->purgeableBytes), std::nullopt, card));
    card->body()->addWidget(
        wrapped("Space Linux frees by itself as soon as something needs it: caches, cloud files "
                "that are also in the cloud, older snapshots. It counts as used in some places "
                "and as free in others, which is why numbers disagree.",
                St::caption, NamedColor::secondary, card));
    card->body()->addWidget(divider(card, 0.4));
    if (summary_->snapshots.empty())
        card->body()->addWidget(makeLabel("No snapshots on this volume.", ViewFonts::style(St::callout),
                                          NamedColor::secondary, card));
    for (const auto& r : HiddenSpaceRules::rows(*summary_)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(fixedBox(new SymbolView(r.icon, NamedColor::orange, 16, card), 20, card,
                                Qt::AlignTop | Qt::AlignHCenter),
                       0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        text->addWidget(makeLabel(r.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, card));
        text->addWidget(wrapped(r.detail, St::callout, NamedColor::secondary, card));
        row->addLayout(text, 1);
        card->body()->addLayout(row);
    }
    card->body()->addWidget(makeLabel("Linux does not reveal how much each snapshot takes.",
                                      ViewFonts::style(St::caption), NamedColor::tertiary, card));
}

// SystemDataTab

namespace {

// The groups side by side in one bar.
class StackedBar final : public QWidget {
public:
    StackedBar(std::vector<SystemDataBreakdown::Group> groups, QWidget* parent)
        : QWidget(parent), groups_(std::move(groups)) {
        setFixedHeight(14);
        setAccessibleName(QStringLiteral("System Data by group"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = 0;
        for (const auto& s : SR::segments(groups_, width())) {
            const auto g =
                std::find_if(groups_.begin(), groups_.end(),
                             [&](const SystemDataBreakdown::Group& gr) { return gr.id == s.groupID; });
            const QColor c = pal().named(SR::tint(g->id));
            QLinearGradient grad(0, 0, 0, height());
            grad.setColorAt(0, c.lighter(115));
            grad.setColorAt(1, c);
            p.setBrush(grad);
            p.drawRoundedRect(QRectF(x, 0, s.width, height()), 3, 3);
            x += s.width + 2;
        }
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            const double at = static_cast<QHelpEvent*>(e)->pos().x();
            double x = 0;
            setToolTip({});
            for (const auto& s : SR::segments(groups_, width())) {
                if (at >= x && at < x + s.width) setToolTip(escapedToolTip(s.tooltip));
                x += s.width + 2;
            }
        }
        return QWidget::event(e);
    }

private:
    std::vector<SystemDataBreakdown::Group> groups_;
};

}  // namespace

SystemDataTab::SystemDataTab(StorageServices& storage, PageRequest& pageRequest, BackgroundQueue& background,
                             bool snapshotMode, QWidget* parent)
    : QWidget(parent),
      pageRequest_(pageRequest),
      background_(background),
      snapshotMode_(snapshotMode),
      model_(storage.systemData()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    watch_.emplace(model_.observers(), [this, later = rebuildLater(this, [this] { rebuild(); })] {
        if (model_.measuring() == measuring_ && progress_ != nullptr) {
            refreshProgress();
            return;
        }
        later();
    });
    // The measurement's cards above the hidden-space card.
    bodyColumn_ = new QVBoxLayout;
    column_->addLayout(bodyColumn_);
    column_->addWidget(new HiddenSpaceCard(background_, this));
    rebuild();
}

void SystemDataTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (snapshotMode_ && !model_.groups()) model_.start();
}

void SystemDataTab::refreshProgress() {
    if (progress_ == nullptr) return;
    progress_->setValue(static_cast<int>(std::clamp(model_.progress(), 0.0, 1.0) * 1000));
    current_->setText(QString::fromStdString(model_.current()));
}

void SystemDataTab::rebuild() {
    progress_ = nullptr;
    current_ = nullptr;
    measuring_ = model_.measuring();
    auto* layout = replaceBody(body_, bodyColumn_, this, ViewScale::di(16));
    layout->addWidget(overviewCard());
    if (const auto& groups = model_.groups())
        for (const auto& g : *groups) layout->addWidget(groupCard(g));
}

QWidget* SystemDataTab::overviewCard() {
    auto* card = new Card(body_);
    auto* head = new QHBoxLayout;
    head->addWidget(new CardHeader("What is in System Data", "internaldrive", NamedColor::indigo,
                                   std::nullopt, std::nullopt, card),
                    1);
    auto* action = button(SR::measureButton(model_), card);
    if (!model_.measuring()) action->setDefault(true);
    connect(action, &QPushButton::clicked, this, [this] {
        if (model_.measuring())
            model_.stop();
        else
            model_.start();
    });
    head->addWidget(action);
    card->body()->addLayout(head);
    card->body()->addWidget(
        wrapped("This names the parts of System Data and says which ones are safe to clear. "
                "Korvista only measures here and changes nothing.",
                St::callout, NamedColor::secondary, card));
    if (model_.measuring()) {
        progress_ = bar(model_.progress(), 0, card);
        card->body()->addWidget(progress_);
        current_ = makeLabel(model_.current(), ViewFonts::style(St::caption), NamedColor::tertiary, card);
        card->body()->addWidget(current_);
    }
    const auto& groups = model_.groups();
    if (groups && !groups->empty()) {
        card->body()->addWidget(new StackedBar(*groups, card));
        for (const auto& g : *groups)
            card->body()->addWidget(
                new StatLine(g.title, Format::storage(g.distinctBytes()), SR::tint(g.id), card));
        card->body()->addWidget(divider(card, 0.4));
        for (const auto safety : {Safety::safeToClear, Safety::lookFirst, Safety::managedByMacOS})
            card->body()->addWidget(new StatLine(SR::safetyLabel(safety),
                                                 Format::storage(SR::safetyTotal(*groups, safety)),
                                                 SR::safetyColor(safety), card));
        if (model_.measuredAt())
            card->body()->addWidget(makeLabel(SR::measuredLine(*model_.measuredAt()),
                                              ViewFonts::style(St::caption), NamedColor::tertiary, card));
    } else if (groups) {
        card->body()->addWidget(makeLabel("Nothing found in the usual places.", ViewFonts::style(St::callout),
                                          NamedColor::secondary, card));
    } else if (!model_.measuring()) {
        card->body()->addWidget(
            wrapped("Measuring walks a few folders and takes a few seconds, longer if big caches "
                    "are present.",
                    St::caption, NamedColor::tertiary, card));
    }
    return card;
}

QWidget* SystemDataTab::groupCard(const SystemDataBreakdown::Group& group) {
    auto* card = new Card(body_);
    card->setObjectName(QString::fromStdString("group-" + group.id));
    card->body()->addWidget(new CardHeader(group.title, SR::icon(group.id), SR::tint(group.id),
                                           Format::storage(group.distinctBytes()), std::nullopt, card));
    auto* safety = new QHBoxLayout;
    safety->setSpacing(8);
    safety->addWidget(new Badge(SR::safetyLabel(group.safety), SR::safetyColor(group.safety), 0.15, 8, 2,
                                card, W::semibold));
    safety->addWidget(wrapped(SR::safetyExplanation(group.safety), St::caption, NamedColor::secondary, card),
                      1);
    card->body()->addLayout(safety);
    const uint64_t groupBytes = std::max<uint64_t>(group.distinctBytes(), 1);
    const std::string homePath = home();
    for (std::size_t i = 0; i < group.items.size(); ++i) {
        const auto& item = group.items[i];
        if (i > 0) card->body()->addWidget(divider(card, 0.4));
        auto* itemBox = new QWidget(card);
        auto* column = new QVBoxLayout(itemBox);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->addWidget(
            makeLabel(item.title, ViewFonts::style(St::body, W::medium), NamedColor::primary, itemBox), 1);
        if (item.bytes > 0)
            top->addWidget(makeLabel(Format::storage(item.bytes), ViewFonts::style(St::body, W::medium, true),
                                     NamedColor::primary, itemBox));
        else
            top->addWidget(
                makeLabel("Size not reported", ViewFonts::style(St::caption), NamedColor::tertiary, itemBox));
        column->addLayout(top);
        if (SR::showsBar(item)) {
            auto* usage = new UsageBar(static_cast<double>(item.bytes) / static_cast<double>(groupBytes),
                                       SR::tint(group.id), itemBox);
            usage->setFixedHeight(5);
            column->addWidget(usage);
        }
        column->addWidget(wrapped(item.reason, St::callout, NamedColor::secondary, itemBox));
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(
            new ElidedLabel(item.location, ViewFonts::style(St::caption, std::nullopt, false, true),
                            NamedColor::tertiary, itemBox),
            1);
        const auto target = SR::revealTarget(item, homePath, [](const std::string& p) {
            std::error_code ec;
            return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
        });
        if (target) {
            auto* reveal = linkButton("Show in File Manager", itemBox);
            reveal->setFont(ViewFonts::style(St::caption));
            connect(reveal, &QPushButton::clicked, this, [t = *target] { revealInFileManager(t); });
            bottom->addWidget(reveal);
        }
        column->addLayout(bottom);
        card->body()->addWidget(itemBox);
    }
    if (group.safety != Safety::managedByMacOS) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* review = button("Review in Clean up", card);
        connect(review, &QPushButton::clicked, this, [this] {
            pageRequest_.set(PageRequest::Target{"storage", "cleanup", std::nullopt, std::nullopt});
        });
        row->addWidget(review);
        card->body()->addLayout(row);
    }
    return card;
}

void registerCleanupViews(PageRegistry& pages, StorageServices& storage, Defaults& defaults,
                          PageRequest& pageRequest, BackgroundQueue& background, bool snapshotMode) {
    pages.registerPage("storage/cleanup", [&storage, snapshotMode](QWidget* parent) {
        return new CleanupTab(storage, snapshotMode, parent);
    });
    pages.registerPage("storage/duplicates", [&storage, &defaults, snapshotMode](QWidget* parent) {
        return new DuplicatesTab(storage, defaults, snapshotMode, parent);
    });
    pages.registerPage("storage/systemData",
                       [&storage, &pageRequest, &background, snapshotMode](QWidget* parent) {
                           return new SystemDataTab(storage, pageRequest, background, snapshotMode, parent);
                       });
}

}  // namespace korvista
