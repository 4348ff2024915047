/*
 * Builds the duplicate search page from two models: the disk map, which supplies the files to
 * compare, and the duplicates model, which searches and holds the groups and ticks. User actions
 * change a model or a few fields of the tab, and rebuild() draws the whole body again from that
 * state. Search progress is the exception: it moves the bar and text already on screen. A search
 * needs a loaded map, and results are drawn only while they belong to the root of that map.
 */
#include "Korvista/Views/Storage/DuplicatesTab.hpp"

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
#include "Korvista/Views/Storage/CleanupParts.hpp"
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
using namespace CleanupParts;

}  // namespace

namespace {

// The stored value goes through DR::minMB() at each read, so the size control, find() and
// autoStart() work from the same figure.
constexpr const char* minMBKey = "duplicatesMinMB";

}  // namespace

// column_ has to exist before the first rebuild(), because the new body is put into it.
DuplicatesTab::DuplicatesTab(StorageServices& storage, DesktopActions& desktop, Defaults& defaults,
                             bool snapshotMode, QWidget* parent)
    : QWidget(parent),
      storage_(storage),
      desktop_(desktop),
      defaults_(defaults),
      snapshotMode_(snapshotMode),
      model_(storage.duplicates()),
      shownGroups_(DR::firstGroups) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // progress_ is set only while a search is drawn, so the first notice of a new search finds it
    // null and falls through to a rebuild, which creates the bar. Later notices take the short
    // path, and the one that ends the search fails the state test and rebuilds again. phase_ needs
    // no test because it is set and cleared together with progress_.
    watch_.emplace(model_.observers(), [this, later = rebuildLater(this, [this] { rebuild(); })] {
        // Progress moves the bar in place; anything else rebuilds once per turn of the event loop.
        if (progress_ != nullptr && model_.state().kind == DuplicatesModel::State::Kind::searching &&
            model_.state().progress) {
            // The bar counts in thousandths: a fraction of 0.25 becomes 250. The cast cuts off the
            // rest, so 0.9996 gives 999.
            progress_->setValue(static_cast<int>(DR::fraction(model_.state().progress) * 1000));
            phase_->setText(QString::fromStdString(DR::phaseText(model_.state().progress)));
            return;
        }
        // A notice can come while a checkbox or button of the current body is still handling its
        // click, so the body is not replaced on the spot.
        later();
    });
    // The map's own scan progress comes by this signal too, which is how the bar in noMapCard()
    // moves: the card is simply built again.
    connect(&storage_.diskIndexChanges, &PublishedSignal::changed, this, [this] {
        rebuild();
        autoStart();
    });
    rebuild();
}

// autoStart() gives up while there is no map, so the cached one is asked for first. A map that
// arrives later reaches autoStart() through diskIndexChanges.
void DuplicatesTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    storage_.diskIndex().loadCachedIfNeeded();
    autoStart();
}

// Starts the search without a click, in snapshot mode only and at most once in a row for the same
// map.
void DuplicatesTab::autoStart() {
    if (!snapshotMode_) return;
    auto& map = storage_.diskIndex();
    const auto index = map.index();
    if (!index || startedFor_ == index.get()) return;
    // Noted before the checks below, so later changes of the same map return early even when no
    // search had to be started.
    startedFor_ = index.get();
    // A search of this root that is running or finished in the model is kept rather than started
    // over.
    if (model_.rootPath() == index->root().string() &&
        model_.state().kind != DuplicatesModel::State::Kind::idle)
        return;
    model_.start(index, DR::minMB(defaults_.getInt(minMBKey)), map.selection(), map.customHome().has_value());
}

// The model may still hold the groups of another root. If it searched /home/a and the map is now
// of /data, this is false and those groups stay hidden. It is also false before the first search,
// when the model has no root path.
bool DuplicatesTab::current() const {
    const auto& index = storage_.diskIndex().index();
    return index && model_.rootPath() && *model_.rootPath() == index->root().string();
}

// Starts a new search of the loaded map. The last Trash message and the lengthened list belong to
// the earlier results, so both are reset first. The minimum size is read here, which means a
// changed size counts from the next search on.
void DuplicatesTab::find() {
    auto& map = storage_.diskIndex();
    if (!map.index()) return;
    result_.reset();
    shownGroups_ = DR::firstGroups;
    model_.start(map.index(), DR::minMB(defaults_.getInt(minMBKey)), map.selection(),
                 map.customHome().has_value());
}

// The model calls back with the paths and the map does the moving. result_ is filled before
// rebuild(), so the banner and the remaining groups appear together.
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

// Draws the page from the current state. The two pointers refer to widgets of the old body and are
// cleared before it is replaced; otherwise the watch could write to a bar that is gone.
// searchCard() sets them again if a search is running.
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
    // The banner does not depend on isCurrent: it stays until find() clears the text or another
    // trash() replaces it.
    if (result_) layout->addWidget(new ResultBanner(*result_, body_));
    if (isCurrent && model_.state().kind == DuplicatesModel::State::Kind::done) layout->addWidget(results());
}

// Offers Stop and the progress bar during a search; otherwise the find button and, for a finished
// search of this root, the line that tells when it ran.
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
    // The position in choices is also the segment's position in the labels below, so both lists
    // must keep the same order. A stored 10 gives segment 1; a figure that is not in the list
    // leaves the first segment selected.
    int selected = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == chosen) selected = static_cast<int>(i);
    auto* sizes = new SegmentedControl({"1 MB", "10 MB", "100 MB"}, selected, card);
    sizes->setAccessibleName(QStringLiteral("Files of at least"));
    const bool searching = model_.state().kind == DuplicatesModel::State::Kind::searching;
    sizes->setEnabled(!searching);
    // Only stores the size: the results on screen stay as they are until the next search. choices
    // is copied because the local list is gone by the time of a click.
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
        // Keeping the bar and the label in fields is what lets the watch update them without a
        // rebuild.
        progress_ = bar(DR::fraction(model_.state().progress), 0, card);
        stack->addWidget(progress_);
        phase_ = makeLabel(DR::phaseText(model_.state().progress), ViewFonts::style(St::caption),
                           NamedColor::secondary, card);
        stack->addWidget(phase_);
        card->body()->addLayout(stack);
    } else if (isCurrent && model_.state().kind == DuplicatesModel::State::Kind::done &&
               model_.searchedAt()) {
        // The size comes from the model, not from the setting, because the setting may have been
        // changed since that search.
        card->body()->addWidget(
            makeLabel(DR::searchedLine(*model_.searchedAt(), Clock::system().now(), model_.minMB()),
                      ViewFonts::style(St::caption), NamedColor::secondary, card));
    }
    return card;
}

// Takes the place of the whole page while no map is loaded. It shows either the running scan or a
// button that starts one; once the map is there, diskIndexChanges leads to the search card.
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
        // A blank instead of an empty text keeps the line's height while no item is named.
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

// Expects a finished search of the current root, which rebuild() checks before calling. An empty
// list of groups gives one card with a message and no buttons.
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
    // The map's refusal is handed over as a function, so the model can ask about each path before
    // ticking it.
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
    // The ticks are taken from the model, not from the rows on screen, so ticked copies in groups
    // past shownGroups_ count as well.
    for (const auto& f : chosen) bytes += f.size;
    auto* move = button(DR::moveButton(chosen.size(), bytes), summary);
    move->setEnabled(!chosen.empty());
    // The count and size are fixed when the card is built, so the question names the same figures
    // as the button. Nothing moves unless the question is confirmed.
    connect(move, &QPushButton::clicked, this, [this, count = chosen.size(), bytes] {
        if (askConfirmation(AppListRules::confirmation(DR::confirmTitle(count),
                                                       DR::confirmMessage(count, bytes), "Move to Trash"),
                            this))
            trash();
    });
    row->addWidget(move);
    summary->body()->addLayout(row);
    layout->addWidget(summary);
    // With 12 groups and shownGroups_ at 5, five cards are built and the link below offers the
    // rest; showMore() raises the limit.
    for (std::size_t i = 0; i < groups.size() && i < static_cast<std::size_t>(shownGroups_); ++i)
        layout->addWidget(groupCard(groups[i], holder));
    if (const auto more = DR::showMore(groups.size(), shownGroups_)) {
        auto* link = linkButton(*more, holder);
        connect(link, &QPushButton::clicked, this, &DuplicatesTab::showMore);
        layout->addWidget(link, 0, Qt::AlignLeft);
    }
    return holder;
}

// Draws one set of identical files. The heading takes its name and icon from the copy that
// group.keep() picks; without one the name is empty.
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
        // The row's path, tick, tips and badge are all decided in this one call, from the model's
        // ticks and the map's refusal; the code below only draws them.
        const auto rules = DR::copyRow(file, group, model_.selection(), map.refusal(file.path), root, home());
        auto* holder = new QWidget(card);
        holder->setObjectName(QStringLiteral("copyRow"));
        holder->setToolTip(escapedToolTip(rules.tooltip));
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        auto* box = new QCheckBox(holder);
        // Set before the signal is connected, so drawing a ticked row does not report a tick back
        // to the model.
        box->setChecked(rules.ticked);
        box->setEnabled(rules.enabled);
        box->setToolTip(escapedToolTip(rules.checkboxTip));
        // file refers into the model's groups, which may be replaced before a click, so the
        // handlers keep their own copy of the path.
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
        connect(reveal, &QToolButton::clicked, this, [this, path] { revealInFileManager(desktop_, path); });
        line->addWidget(reveal);
        card->body()->addWidget(holder);
        if (i + 1 < group.files.size()) card->body()->addWidget(divider(card, 0.4));
    }
    return card;
}

}  // namespace korvista
