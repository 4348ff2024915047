/*
 * Searches the index of the home folder for files that match a text, lists them with the biggest
 * first and moves chosen ones to the Trash. Text enters through setText(), from the field or a
 * chip, and leads to startSearch() directly or through the debounce timer; the search runs on the
 * background queue and its rows are posted back to the main thread. A key made of the text, the
 * index generation and the presence of an index decides there whether the answer is still wanted.
 * rebuild() replaces the whole body, while rebuildResults() refills only the result card; text,
 * rows, ticks and messages are members, so they outlive the widgets.
 */
#include "Korvista/Views/Storage/BiggestTab.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/App/DesktopActions.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
using namespace StorageWidgets;

namespace BR = BiggestRules;

// One icon per extension, from the type the file's name gives in the icon theme. Only the name is looked
// at: reading the file on the main thread would stall the window, and opening and closing a file the
// application holds open (its own history) drops the application's locks on it.
QIcon fileIcon(const std::string& path) {
    // The cache lasts as long as the process and has no lock, so this function belongs on the main
    // thread, where the rows are built.
    static std::map<std::string, QIcon> cache;
    // The key is the extension in lower case, with its dot: "photo.JPG" and "scan.jpg" share the
    // entry ".jpg".
    const std::string ext = ascii::lowered(std::filesystem::path(path).extension().string());
    if (const auto it = cache.find(ext); it != cache.end()) return it->second;
    const QMimeDatabase types;
    const auto byName =
        types.mimeTypesForFileName(QString::fromStdString(std::filesystem::path(path).filename().string()));
    // A name that matches no known type gives an empty list and is treated as plain binary data;
    // when several types match, the first one is taken.
    const QMimeType type =
        byName.isEmpty() ? types.mimeTypeForName(QStringLiteral("application/octet-stream")) : byName.front();
    // The theme is asked for the exact type's icon first and for its generic family second. If it
    // has neither, Qt's standard file icon steps in, so a row is not left without a picture.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    cache[ext] = icon;
    return icon;
}

// A file of the results: tick, icon, name and folder, kind and date, size and bar. A click ticks it.
class BiggestRow final : public ClickableRow {
public:
    BiggestRow(const BR::Row& row, uint64_t largest, bool ticked, const std::string& text, QWidget* parent)
        : ClickableRow(parent) {
        setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(10);
        box = new QCheckBox(this);
        box->setChecked(ticked);
        line->addWidget(box);
        auto* icon = new QLabel(this);
        icon->setPixmap(fileIcon(row.path).pixmap(28, 28));
        icon->setFixedSize(28, 28);
        line->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(new ElidedLabel(row.name, ViewFonts::style(St::body), NamedColor::primary, this));
        auto* folder = new QLabel(this);
        folder->setFont(ViewFonts::style(St::caption));
        setLabelColor(folder, pal().named(NamedColor::secondary));
        folder->setTextFormat(Qt::PlainText);
        // With the Ignored policy the length of the folder does not count as a wish for width, so
        // a long path cannot stretch the row. The label takes what the layout leaves and
        // resizeEvent() shortens the text to fit.
        folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        folder->setText(QString::fromStdString(row.folder));
        // The full text is kept beside the label because resizeEvent() overwrites the label with a
        // shortened one. Working from the label's own text would lose more with each resize and
        // never get it back.
        folderText_ = row.folder;
        folder_ = folder;
        names->addWidget(folder);
        line->addLayout(names, 1);
        line->addSpacing(8);
        auto* kind = new QVBoxLayout;
        kind->setSpacing(2);
        kind->addWidget(
            makeLabel(BR::kindTitle(row.kind), ViewFonts::style(St::caption), NamedColor::primary, this));
        const double now = Clock::system().now();
        kind->addWidget(makeLabel(BR::dateText(row, text, now), ViewFonts::style(St::caption),
                                  NamedColor::secondary, this));
        auto* kindBox = new QWidget(this);
        kindBox->setLayout(kind);
        kind->setContentsMargins(0, 0, 0, 0);
        // Each row has a layout of its own, so columns line up between rows only because the kind
        // and size boxes have fixed widths.
        kindBox->setFixedWidth(150);
        line->addWidget(kindBox);
        auto* size = new QVBoxLayout;
        size->setSpacing(4);
        size->setContentsMargins(0, 0, 0, 0);
        auto* bytes = makeLabel(Format::storage(row.bytes), ViewFonts::style(St::body, W::medium, true),
                                NamedColor::primary, this);
        bytes->setAlignment(Qt::AlignRight);
        size->addWidget(bytes, 0, Qt::AlignRight);
        // The lower bound of 1 avoids a division by zero when the largest file is empty. A file of
        // 300 bytes beside a largest one of 1200 fills 0.25 of the bar.
        auto* bar =
            new UsageBar(static_cast<double>(row.bytes) / static_cast<double>(std::max<uint64_t>(largest, 1)),
                         NamedColor::orange, this);
        bar->setFixedSize(90, 5);
        size->addWidget(bar, 0, Qt::AlignRight);
        auto* sizeBox = new QWidget(this);
        sizeBox->setLayout(size);
        sizeBox->setFixedWidth(100);
        line->addWidget(sizeBox);
    }
    QCheckBox* box;
    std::function<void(const QPoint&)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (onMenu) onMenu(e->globalPos());
    }
    void resizeEvent(QResizeEvent* e) override {
        ClickableRow::resizeEvent(e);
        // The start of the folder gives way; its end stays visible.
        folder_->setText(folder_->fontMetrics().elidedText(QString::fromStdString(folderText_), Qt::ElideLeft,
                                                           folder_->width()));
    }

private:
    QLabel* folder_;
    std::string folderText_;
};

}  // namespace

BiggestTab::BiggestTab(StorageServices& storage, DesktopActions& desktop, BackgroundQueue& background,
                       QWidget* parent)
    : QWidget(parent), storage_(storage), desktop_(desktop), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(BR::debounceMs);
    connect(debounce_, &QTimer::timeout, this, &BiggestTab::startSearch);
    connect(&storage_.diskIndexChanges, &PublishedSignal::changed, this, &BiggestTab::modelChanged);
    // The body comes first because startSearch() may call rebuildResults(), which fills the card
    // that rebuild() creates. Starting a search right away lists files for the empty text without
    // waiting for any typing, provided there is an index.
    rebuild();
    startSearch();
    checkPreviewer();
}

void BiggestTab::checkPreviewer() {
    QPointer<BiggestTab> self(this);
    desktop_.checkPreviewer([self](bool available) {
        // The answer may arrive after the tab is gone, which is why the callback holds a QPointer
        // and tests it. Until an answer comes, previewer_ keeps its former value.
        if (self) self->previewer_ = available;
    });
}

void BiggestTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Asked for when the tab is shown and not in the constructor, so that a tab that is built but
    // not opened does not request the load. Whatever the model then reports arrives through
    // modelChanged().
    storage_.diskIndex().loadCachedIfNeeded();
}

void BiggestTab::modelChanged() {
    auto& model = storage_.diskIndex();
    // The string sums up what decides the form of the body: whether there is an index, the kind of
    // state and its message. The progress fraction and item are left out on purpose, so that
    // reports from a rescan do not replace the search field while someone types in it.
    const std::string shape = std::string(model.index() ? "index" : "none") + "|" +
                              std::to_string(static_cast<int>(model.state().kind)) + "|" +
                              model.state().message;
    // Without an index each change rebuilds, because noIndexCard() draws the moving progress and
    // has no way to update it in place.
    if (shape != bodyShape_ || !model.index()) rebuild();
    // A new or changed index searches again with the same text.
    if (BR::key(text_, model.generation(), model.index() != nullptr) != key_) startSearch();
}

void BiggestTab::rebuild() {
    auto& model = storage_.diskIndex();
    // Has to be composed exactly as in modelChanged(), which compares the two strings. If they
    // differed in form, each change of the model would rebuild the body and take the focus from
    // the field.
    bodyShape_ = std::string(model.index() ? "index" : "none") + "|" +
                 std::to_string(static_cast<int>(model.state().kind)) + "|" + model.state().message;
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        body_->hide();
        // Deletion waits for the event loop, since a click on a button inside this body can lead
        // here if the model reports its change at once.
        body_->deleteLater();
    }
    field_ = nullptr;
    // Clearing this is what keeps rebuildResults() away while there is no index: resultsHost_ is
    // not reset, and the check there covers both pointers. The field and the chips are cleared for
    // the same reason, as they go with the old body.
    results_ = nullptr;
    chipButtons_.clear();
    body_ = new QWidget(this);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ViewScale::di(16));
    if (!model.index()) {
        layout->addWidget(noIndexCard());
    } else {
        layout->addWidget(searchCard());
        auto* card = new Card(body_);
        resultsHost_ = card->body();
        results_ = card;
        layout->addWidget(card);
        // Rows found earlier are still in rows_, so the new card shows them at once instead of
        // staying blank until a search ends.
        rebuildResults();
    }
    column_->addWidget(body_);
}

QWidget* BiggestTab::noIndexCard() {
    auto& model = storage_.diskIndex();
    auto* card = new Card(body_);
    card->body()->addWidget(new CardHeader("Biggest files", "doc.text.magnifyingglass", NamedColor::orange,
                                           std::nullopt, std::nullopt, card));
    const auto& state = model.state();
    // A running scan gets only the bar, a Stop button and the current item. The early return
    // leaves out the explanation and the button that would start another scan.
    if (state.kind == DiskIndexModel::State::Kind::scanning) {
        auto* row = new QHBoxLayout;
        auto* bar = new QProgressBar(card);
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(state.fraction * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        row->addWidget(bar, 1);
        auto* stop = button("Stop", card);
        connect(stop, &QPushButton::clicked, this, [this] { storage_.diskIndex().cancel(); });
        row->addWidget(stop);
        card->body()->addLayout(row);
        card->body()->addWidget(new ElidedLabel(state.item.empty() ? " " : state.item,
                                                ViewFonts::style(St::caption), NamedColor::secondary, card));
        return card;
    }
    card->body()->addWidget(
        wrapped("This tab searches the map of your home folder that Explore builds. Scan once "
                "and every search after that is instant.",
                St::callout, NamedColor::secondary, card));
    // A failure is shown between the explanation and the scan button, so the same card offers
    // another try.
    if (state.kind == DiskIndexModel::State::Kind::failed)
        card->body()->addWidget(wrapped(state.message, St::callout, NamedColor::red, card));
    auto* scan = button("Scan home folder", card);
    scan->setDefault(true);
    connect(scan, &QPushButton::clicked, this, [this] { storage_.diskIndex().scan(); });
    card->body()->addWidget(scan, 0, Qt::AlignLeft);
    return card;
}

QWidget* BiggestTab::searchCard() {
    auto* card = new Card(body_);
    field_ = new QLineEdit(card);
    field_->setPlaceholderText(QStringLiteral("Search by name, kind, size or age"));
    field_->setFont(ViewFonts::style(St::body));
    field_->setClearButtonEnabled(true);
    field_->addAction(QIcon(Symbols::pixmap("magnifyingglass", 14, pal().named(NamedColor::secondary))),
                      QLineEdit::LeadingPosition);
    // The text is kept in text_ and the field is filled from it, so a rebuild does not lose what
    // was typed.
    field_->setText(QString::fromStdString(text_));
    auto* help = symbolButton("info.circle", "Search syntax", card);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(field_, 1);
    row->addWidget(help);
    card->body()->addLayout(row);
    // textEdited is emitted for the user's edits and not for QLineEdit::setText(). With
    // textChanged, the write to the field in setText() would call setText() again.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) { setText(t.toStdString()); });
    connect(help, &QToolButton::clicked, this, [this, help] {
        auto* popup = new QFrame(this, Qt::Popup);
        // Each click makes a new popup, and this attribute has it delete itself once it is closed.
        popup->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(popup);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(8);
        column->addWidget(
            makeLabel("Search syntax", ViewFonts::style(St::headline), NamedColor::primary, popup));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(5);
        int r = 0;
        for (const auto& [example, meaning] : BR::help()) {
            QFont mono = ViewFonts::style(St::callout, std::nullopt, false, true);
            grid->addWidget(makeLabel(example, mono, NamedColor::primary, popup), r, 0);
            grid->addWidget(makeLabel(meaning, ViewFonts::style(St::callout), NamedColor::secondary, popup),
                            r, 1);
            ++r;
        }
        column->addLayout(grid);
        column->addWidget(wrapped("Combine as you like: ext:mov size:>1gb age:>1y", St::caption,
                                  NamedColor::secondary, popup));
        popup->setFixedWidth(400);
        popup->adjustSize();
        // Places the popup above the button with the right edges aligned: for a button 24 wide and
        // a popup 400 wide, x is 24 - 400 = -376 from the button's left edge. The size has to be
        // settled by adjustSize() before this, as the height is used here.
        popup->move(help->mapToGlobal(QPoint(help->width() - popup->width(), -popup->height())));
        popup->show();
    });
    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    for (const auto& chip : BR::chips()) {
        auto* b = new QPushButton(QString::fromStdString(chip.title), card);
        b->setCheckable(true);
        b->setChecked(text_ == chip.query);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(ViewFonts::style(St::callout));
        const QColor accent = pal().named(NamedColor::blue);
        b->setStyleSheet(
            QStringLiteral("QPushButton { border-radius: 11px; padding: 4px 10px; border: 1px solid "
                           "transparent; background: rgba(128,128,128,15); }"
                           "QPushButton:checked { background: rgba(%1,%2,%3,46); border-color: "
                           "rgba(%1,%2,%3,153); }")
                .arg(accent.red())
                .arg(accent.green())
                .arg(accent.blue()));
        const std::string query = chip.query;
        // A click on the chip whose query is already the text clears the search. The button has
        // flipped its own checked state by then, but setText() sets all chips again from the text,
        // so the two cannot drift apart.
        connect(b, &QPushButton::clicked, this, [this, query] { setText(text_ == query ? "" : query); });
        // Buttons are stored in the order of BR::chips(), because setText() pairs the two by
        // position.
        chipButtons_.push_back(b);
        chips->addWidget(b);
    }
    chips->addStretch(1);
    card->body()->addLayout(chips);
    return card;
}

void BiggestTab::setText(const std::string& text) {
    text_ = text;
    // The text is written back only if it differs, as when it comes from a chip. Writing it while
    // the user types would move the cursor to the end after each key.
    if (field_ != nullptr && field_->text().toStdString() != text)
        field_->setText(QString::fromStdString(text));
    for (std::size_t i = 0; i < chipButtons_.size() && i < BR::chips().size(); ++i)
        chipButtons_[i]->setChecked(text_ == BR::chips()[i].query);
    // An empty text is searched at once, any other after a pause in the typing.
    key_.clear();
    // The key was emptied just above so that an answer still on its way for the former text no
    // longer matches and is dropped, even while the timer is running.
    if (text_.empty()) {
        // A timer left over from earlier typing would otherwise start a second search for the same
        // empty text.
        debounce_->stop();
        startSearch();
    } else {
        // start() on a running timer begins the wait anew, so a search starts only after the last
        // key in a burst.
        debounce_->start();
    }
}

void BiggestTab::startSearch() {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    // The key is stored before the work is queued. The latest call therefore wins, whatever order
    // the searches finish in.
    key_ = BR::key(text_, model.generation(), index != nullptr);
    if (!index) {
        rows_.clear();
        return;
    }
    searching_ = true;
    // Rows of the former search stay on screen until the new ones arrive. Only an empty card is
    // redrawn here, to change its text to "Searching…", which is why searching_ is set first.
    if (rows_.empty()) rebuildResults();
    QPointer<BiggestTab> self(this);
    const std::string text = text_;
    const std::string key = key_;
    const std::string home = standardizedPath(Paths::home()).string();
    // The search itself works on the captured values and does not touch the tab. The QPointer is
    // only passed along and is first tested back on the main thread.
    background_.async([self, index, text, key, home] {
        auto result = BR::search(*index, text, home);
        // Posted to the application object because the tab may be gone by now. The queued call
        // runs on the main thread, where members and widgets can be changed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, result = std::move(result)] {
                // A search whose key is no longer current is dropped.
                if (!self || self->key_ != key) return;
                // The ticks are carried over by comparing the old rows with the new ones, so this
                // has to happen before rows_ is replaced in the next step.
                self->selected_ = BR::keptTicks(self->selected_, self->rows_, result.rows);
                self->rows_ = result.rows;
                self->seconds_ = result.seconds;
                self->searching_ = false;
                self->rebuildResults();
                emit self->resultStored();
            },
            Qt::QueuedConnection);
    });
}

// Returns copies in the order of the list, so they stay valid when a search replaces rows_ while a
// question is open. A ticked id without a row adds nothing.
std::vector<BR::Row> BiggestTab::selectedRows() const {
    std::vector<BR::Row> out;
    for (const auto& r : rows_)
        if (selected_.count(r.id) != 0) out.push_back(r);
    return out;
}

void BiggestTab::toggle(int32_t id) {
    // erase() returns 0 when the id was not ticked, and only then is it added.
    if (!selected_.erase(id)) selected_.insert(id);
    // A single tick also changes the selection line, the total and the buttons below the list, so
    // the whole card is filled again.
    rebuildResults();
}

void BiggestTab::rebuildResults() {
    if (resultsHost_ == nullptr || results_ == nullptr) return;
    clearLayout(resultsHost_);
    auto* header = new QHBoxLayout;
    header->addWidget(
        makeLabel(BR::title(text_), ViewFonts::style(St::headline), NamedColor::primary, results_));
    header->addStretch(1);
    header->addWidget(makeLabel(BR::summary(rows_.size(), seconds_),
                                ViewFonts::style(St::caption, std::nullopt, true), NamedColor::secondary,
                                results_));
    resultsHost_->addLayout(header);
    if (rows_.empty()) {
        auto* empty = makeLabel(searching_ ? "Searching\u2026" : "No files match.",
                                ViewFonts::style(St::body), NamedColor::secondary, results_);
        empty->setContentsMargins(0, 12, 0, 12);
        resultsHost_->addWidget(empty);
    } else {
        auto* list = new QVBoxLayout;
        list->setSpacing(0);
        // Relies on the rows being sorted with the biggest first: the front row sets the scale for
        // all bars. In another order, a row could ask for a bar longer than full.
        const uint64_t largest = std::max<uint64_t>(rows_.front().bytes, 1);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto& r = rows_[i];
            auto* row = new BiggestRow(r, largest, selected_.count(r.id) != 0, text_, results_);
            const int32_t id = r.id;
            row->onClick = [this, id] { toggle(id); };
            // The box and the row both flip the id in selected_, and the state of the box itself
            // is not read. clicked comes from the user, so setting the box while a row is built
            // does not count as a tick.
            connect(row->box, &QCheckBox::clicked, this, [this, id] { toggle(id); });
            // The row is copied into the handler, because the loop's reference would not survive
            // the next change of rows_.
            row->onMenu = [this, r](const QPoint& at) { showMenu(r, at); };
            list->addWidget(row);
            if (i + 1 < rows_.size()) list->addWidget(divider(results_, 1));
        }
        resultsHost_->addLayout(list);
    }
    auto* footer = new QVBoxLayout;
    footer->setSpacing(8);
    footer->setContentsMargins(0, 4, 0, 0);
    if (!rows_.empty()) {
        const auto chosen = selectedRows();
        uint64_t bytes = 0;
        for (const auto& r : chosen) bytes += r.bytes;
        auto* line = new QHBoxLayout;
        line->addWidget(makeLabel(BR::selectionLine(selected_.size(), bytes), ViewFonts::style(St::callout),
                                  selected_.empty() ? NamedColor::secondary : NamedColor::primary, results_));
        line->addStretch(1);
        if (!selected_.empty()) {
            auto* clear = button("Clear selection", results_);
            connect(clear, &QPushButton::clicked, this, [this] {
                selected_.clear();
                rebuildResults();
            });
            line->addWidget(clear);
        }
        auto* move = button(BR::moveButton(selected_.size(), bytes), results_);
        move->setEnabled(!selected_.empty());
        connect(move, &QPushButton::clicked, this, [this] {
            // The rows are collected again at the click and not taken from the build above. If
            // none are left, no question is asked.
            if (auto chosenRows = selectedRows(); !chosenRows.empty()) confirm(std::move(chosenRows));
        });
        line->addWidget(move);
        footer->addLayout(line);
    }
    // Stands outside the check for rows, so the outcome of a move is still shown when the list has
    // become empty.
    if (message_)
        footer->addWidget(
            wrapped(*message_, St::callout, refused_ ? NamedColor::red : NamedColor::green, results_));
    for (const auto& f : failures_) footer->addWidget(wrapped(f, St::caption, NamedColor::red, results_));
    resultsHost_->addLayout(footer);
}

void BiggestTab::showMenu(const BR::Row& row, const QPoint& at) {
    QMenu menu(this);
    const std::string path = row.path;
    menu.addAction(QStringLiteral("Show in File Manager"), this,
                   [this, path] { revealInFileManager(desktop_, path); });
    // Previews only through the desktop's previewer: opening the file could run it.
    if (previewer_)
        menu.addAction(QStringLiteral("Preview"), this, [this, path] { previewFile(desktop_, path); });
    checkPreviewer();  // for the next menu: a previewer may have come or gone
    menu.addSeparator();
    // Acts on the row under the pointer alone, whatever is ticked in the list.
    menu.addAction(QStringLiteral("Move to Trash\u2026"), this, [this, row] { confirm({row}); });
    // exec() runs its own event loop, so a search can finish and refill the list while the menu is
    // open. That is why the actions hold copies of the path and the row.
    menu.exec(at);
}

// Takes the rows by value, so the files that move are exactly those counted in the question,
// whatever happens to the list or the ticks while it is open.
void BiggestTab::confirm(std::vector<BR::Row> rows) {
    uint64_t bytes = 0;
    for (const auto& r : rows) bytes += r.bytes;
    if (askConfirmation(AppListRules::confirmation(BR::confirmTitle(rows.size()),
                                                   BR::confirmMessage(rows.size(), bytes), "Move to Trash"),
                        this))
        trash(rows);
}

void BiggestTab::trash(const std::vector<BR::Row>& rows) {
    std::vector<std::filesystem::path> urls;
    for (const auto& r : rows) urls.emplace_back(r.path);
    const auto result = storage_.diskIndex().trash(urls);
    // All ticks are dropped, whether or not each file moved, so another click on the button cannot
    // repeat the same list. What went wrong is told by the message and the lines below it.
    selected_.clear();
    auto outcome = BR::trashOutcome(result, urls.size());
    message_ = std::move(outcome.headline);
    failures_ = std::move(outcome.lines);
    refused_ = outcome.refused;
    // Called directly because the ticks and the message belong to the tab and are drawn only by
    // this refill.
    rebuildResults();
}

}  // namespace korvista
