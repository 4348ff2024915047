/*
 * Draws the disk map as a page to walk through: a picker for the root, then for one folder its
 * path, totals, treemap and largest items. The map model owns the scan, while the tab keeps the
 * open folder, the list length, the comparison date and the last Trash message. Actions change
 * that state and call rebuild(), which replaces everything below the picker. Model changes go
 * through modelChanged(), which compares a text key of the visible state and rebuilds only when it
 * differs, so scan progress just moves a bar. The totals by kind are counted in the background and
 * filled in later.
 */
#include "Korvista/Views/Storage/ExploreTab.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Storage/TreemapView.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using W = AppFont::Weight;
namespace ER = ExploreRules;
using namespace StorageWidgets;

// One row of the largest items: icon, name and note, the buttons under the pointer, the size bar, the size
// and a chevron for folders. The whole row opens on a click and gives its menu on a secondary click.
class ExploreRow final : public QWidget {
public:
    // largest is the size of the biggest row in the list and sets the length of the bar, while
    // share is the part of the whole folder and appears only in the bar's tool tip. An empty
    // onTrash leaves the Trash button out. onOpen and onMenu are assigned by the caller
    // afterwards.
    ExploreRow(const DiskIndex::Node& node, uint64_t largest, double share, const std::string& path,
               bool skipped, std::function<void()> onReveal, std::function<void()> onTrash, QWidget* parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_Hover);
        setCursor(node.isDirectory ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setToolTip(escapedToolTip(ER::rowTooltip(path, standardizedPath(Paths::home()).string())));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 6, 6, 6);
        row->setSpacing(10);
        row->addWidget(
            fixedBox(new SymbolView(node.isDirectory ? "folder.fill" : FileKindStyle::symbol(node.kind),
                                    FileKindStyle::color(node.kind), 16, this),
                     20, this));
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        text->addWidget(new ElidedLabel(node.name, ViewFonts::style(St::body), NamedColor::primary, this));
        text->addWidget(makeLabel(ER::rowNote(node, skipped, node.isUnread), ViewFonts::style(St::caption),
                                  NamedColor::secondary, this));
        row->addLayout(text, 1);
        row->addSpacing(8);
        // The buttons get a widget of their own so that setHovering() can show and hide them as
        // one.
        buttons_ = new QWidget(this);
        auto* buttonRow = new QHBoxLayout(buttons_);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        buttonRow->setSpacing(2);
        auto* reveal = symbolButton("magnifyingglass", "Show in File Manager", buttons_);
        QObject::connect(reveal, &QToolButton::clicked, this, [onReveal] { onReveal(); });
        buttonRow->addWidget(reveal);
        if (onTrash) {
            auto* trash = symbolButton("trash", "Move to Trash\u2026", buttons_);
            QObject::connect(trash, &QToolButton::clicked, this, [onTrash] { onTrash(); });
            buttonRow->addWidget(trash);
        }
        row->addWidget(buttons_);
        // With a largest row of 8 GB, a row of 2 GB fills a quarter of the bar. The lower limit of
        // 1 avoids a division by zero when the items are all empty.
        auto* bar = new UsageBar(
            static_cast<double>(node.bytes) / static_cast<double>(std::max<uint64_t>(largest, 1)),
            FileKindStyle::color(node.kind), this);
        bar->setFixedSize(70, 6);
        bar->setToolTip(escapedToolTip(ER::shareTooltip(share)));
        row->addWidget(bar);
        auto* size = makeLabel(Format::storage(node.bytes), ViewFonts::style(St::body, std::nullopt, true),
                               NamedColor::primary, this);
        size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        size->setFixedWidth(static_cast<int>(76 * ViewScale::uiScale()));
        row->addWidget(size);
        auto* chevron = new SymbolView("chevron.right", NamedColor::tertiary, 10, this);
        if (!node.isDirectory) chevron->setVisible(false);
        // The box keeps its 12 pixels for files too, whose chevron is hidden, so the sizes line up
        // down the list.
        auto* chevronBox = new QWidget(this);
        chevronBox->setFixedWidth(12);
        auto* chevronLayout = new QHBoxLayout(chevronBox);
        chevronLayout->setContentsMargins(0, 0, 0, 0);
        chevronLayout->addWidget(chevron, 0, Qt::AlignCenter);
        row->addWidget(chevronBox);
        // Has to come after buttons_ is created, because it hides them.
        setHovering(false);
    }

    // Called for files as well as folders; ExploreTab::open() ignores anything that is not a
    // folder.
    std::function<void()> onOpen;
    std::function<void(const QPoint&)> onMenu;

protected:
    void enterEvent(QEnterEvent* e) override {
        QWidget::enterEvent(e);
        setHovering(true);
    }
    void leaveEvent(QEvent* e) override {
        QWidget::leaveEvent(e);
        setHovering(false);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The release counts only inside the row, so a press can be called off by dragging away.
        // onOpen may lead to a rebuild that discards this row, which is why nothing follows the
        // call.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onOpen) onOpen();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (onMenu) onMenu(e->globalPos());
    }
    void paintEvent(QPaintEvent*) override {
        if (!hovering_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = pal().text;
        c.setAlphaF(0.05F);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    // The one place that changes the hover state, so the shown buttons and the painted background
    // cannot disagree.
    void setHovering(bool on) {
        hovering_ = on;
        // Kept in the layout while hidden, so the row does not move under the pointer.
        QSizePolicy keep = buttons_->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        buttons_->setSizePolicy(keep);
        buttons_->setVisible(on);
        update();
    }
    QWidget* buttons_;
    bool hovering_ = false;
};

// The bar of kinds under a folder's size, with its legend.
class KindBar final : public QWidget {
public:
    explicit KindBar(QWidget* parent) : QWidget(parent) {
        setFixedHeight(12);
        setMouseTracking(true);
    }
    // Only stores the totals. The widths are worked out at each paint, so a resize needs no new
    // totals.
    void setTotals(const std::map<FileKind, uint64_t>& totals) {
        totals_ = totals;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // Clipping to the capsule rounds the two outer ends of the bar and leaves the inner edges
        // of the parts straight.
        p.setClipPath(capsule);
        p.setPen(Qt::NoPen);
        const auto parts = ER::kindParts(totals_, width());
        // No parts, as before the first totals arrive, gives a plain gray bar rather than an empty
        // space.
        if (parts.empty()) {
            p.setBrush(pal().named(NamedColor::quaternary));
            p.drawRect(rect());
            return;
        }
        double x = 0;
        for (const auto& part : parts) {
            const QColor c = pal().named(FileKindStyle::color(part.kind));
            QLinearGradient g(0, 0, 0, height());
            g.setColorAt(0, c.lighter(112));
            g.setColorAt(1, c);
            p.setBrush(g);
            p.drawRect(QRectF(x, 0, part.width, height()));
            // The 1.5 is the gap between parts. event() walks the same steps to find the part
            // under the pointer, so both places have to change together.
            x += part.width + 1.5;
        }
    }
    // Picks the tool tip for the part under the pointer. With parts 100 and 40 wide, the first
    // covers 0 to 100 and the second 101.5 to 141.5; a pointer at 101 is in the gap and gets no
    // text.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            double x = 0;
            for (const auto& part : ER::kindParts(totals_, width())) {
                if (help->pos().x() >= x && help->pos().x() < x + part.width) {
                    // Set before the base class handles the event, because QWidget shows whatever
                    // tool tip is set at that moment.
                    setToolTip(escapedToolTip(ER::kindTooltip(part.kind, part.bytes)));
                    return QWidget::event(e);
                }
                x += part.width + 1.5;
            }
            // Without this, the text of the part pointed at before would show over a gap.
            setToolTip({});
        }
        return QWidget::event(e);
    }

private:
    std::map<FileKind, uint64_t> totals_;
};

// Keeps the bar and its legend in step by filling both from one set of totals.
class KindBreakdown final : public QWidget {
public:
    explicit KindBreakdown(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        bar_ = new KindBar(this);
        column->addWidget(bar_);
        legendHost_ = new QWidget(this);
        legend_ = new AdaptiveGridLayout(170 * ViewScale::uiScale(), 100000, 14, legendHost_);
        column->addWidget(legendHost_);
    }
    // May be called repeatedly: first with the totals at hand, then again when a background count
    // arrives. The old legend entries are cleared first, or they would pile up.
    void setTotals(const std::map<FileKind, uint64_t>& totals) {
        bar_->setTotals(totals);
        clearLayout(legend_);
        // The legend uses only the kind and bytes of each part, so the width passed here is 0.
        for (const auto& part : ER::kindParts(totals, 0)) {
            auto* entry = new QWidget(legendHost_);
            auto* row = new QHBoxLayout(entry);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(new ColorDot(pal().named(FileKindStyle::color(part.kind)), 8, entry));
            row->addWidget(makeLabel(FileKindStyle::title(part.kind), ViewFonts::style(St::callout),
                                     NamedColor::primary, entry));
            row->addStretch(1);
            row->addSpacing(4);
            row->addWidget(makeLabel(Format::storage(part.bytes),
                                     ViewFonts::style(St::callout, std::nullopt, true), NamedColor::secondary,
                                     entry));
            legend_->addWidget(entry);
        }
        legendHost_->updateGeometry();
    }

private:
    KindBar* bar_;
    QWidget* legendHost_;
    AdaptiveGridLayout* legend_;
};

// Puts everything that decides the look of the page into one text, for modelChanged() to compare
// with the last one drawn. The progress and current item of a scan are left out on purpose: a step
// from 0.41 to 0.42 gives the same text and so no rebuild. Anything new that the page draws from
// the model has to be added here, or its changes will not show.
std::string shapeOf(const DiskIndexModel& model, const std::optional<std::string>& folder, bool showAll,
                    const std::optional<std::string>& result, bool wide, std::optional<double> compare) {
    using K = DiskIndexModel::State::Kind;
    const auto& s = model.state();
    // The address tells one loaded map from another, and the generation is added beside it so that
    // the key does not rest on the address alone.
    std::string shape = std::to_string(reinterpret_cast<std::uintptr_t>(model.index().get())) + "|" +
                        std::to_string(model.generation()) + "|" + std::to_string(static_cast<int>(s.kind)) +
                        "|" + folder.value_or("") + "|" + (showAll ? "all" : "short") + "|" +
                        result.value_or("") + "|" + (wide ? "wide" : "narrow") + "|" +
                        model.title(model.selection());
    // What grew follows the growth history and the scan it is compared with.
    shape += "|" + std::to_string(model.growth().size()) + "|" +
             (model.growth().empty() ? "" : std::to_string(model.growth().back().date)) + "|" +
             (compare ? std::to_string(*compare) : "");
    // Only a failed scan has its message in the key, since that is the one state whose message is
    // drawn.
    if (s.kind == K::failed) shape += "|" + s.message;
    return shape;
}

}  // namespace

// ExploreRootPicker

ExploreRootPicker::ExploreRootPicker(StorageServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(makeLabel("Map of", ViewFonts::style(St::body), NamedColor::secondary, this));
    menu_ = new QComboBox(this);
    menu_->setAccessibleName(QStringLiteral("Map of"));
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(menu_);
    row->addStretch(1);
    column->addLayout(row);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->setFont(ViewFonts::style(St::caption));
    setLabelColor(note_, pal().named(NamedColor::secondary));
    column->addWidget(note_);
    // entries_ and the menu share their positions because a separator takes up an index of its
    // own. For a root, a separator and a second root, the second root is at index 2 in both. A
    // separator has no root and is ignored.
    connect(menu_, &QComboBox::activated, this, [this](int i) {
        if (filling_ || i < 0 || static_cast<std::size_t>(i) >= entries_.size()) return;
        const auto& root = entries_[static_cast<std::size_t>(i)].root;
        // Choosing the current entry again changes nothing.
        if (root && *root != services_.diskIndex().selection()) services_.diskIndex().select(*root);
    });
    connect(&services_.diskIndexChanges, &PublishedSignal::changed, this, &ExploreRootPicker::refresh);
    refresh();
}

// The constructor only reads what the model already knows; the volumes are looked up again
// whenever the picker is shown.
void ExploreRootPicker::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    services_.diskIndex().refreshVolumes();
}

// Brings the menu, the chosen entry and the note in line with the model. It runs on every change
// of the map, scan progress included, so the menu is refilled only when its entries differ.
void ExploreRootPicker::refresh() {
    const auto& model = services_.diskIndex();
    const auto entries = ER::rootMenu(model);
    // Marks changes made by the code, so the handler of the menu does not take them for a choice
    // by the user. It must be cleared again on the way out.
    filling_ = true;
    if (entries != entries_) {
        entries_ = entries;
        menu_->clear();
        for (const auto& e : entries_) {
            if (!e.root) {
                menu_->insertSeparator(menu_->count());
                continue;
            }
            menu_->addItem(QIcon(Symbols::pixmap(e.symbol, 16, pal().text)), plain(e.title));
        }
    }
    // Runs even when the entries are unchanged, because the selection can change without them.
    // Separators never match, as they have no root.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].root == model.selection()) menu_->setCurrentIndex(static_cast<int>(i));
    filling_ = false;
    const auto note = ER::rootNote(model.selection());
    note_->setText(QString::fromStdString(note.value_or("")));
    note_->setVisible(note.has_value());
}

// ExploreTab

ExploreTab::ExploreTab(StorageServices& storage, DesktopActions& desktop, BackgroundQueue& background,
                       QWidget* parent)
    : QWidget(parent), storage_(storage), desktop_(desktop), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    // The picker sits in the column outside body_, so rebuild() leaves it and an open menu alone.
    column_->addWidget(new ExploreRootPicker(storage_, this));
    connect(&storage_.diskIndexChanges, &PublishedSignal::changed, this, &ExploreTab::modelChanged);
    // Recorded before the first rebuild(), so that the first notice from the model is not mistaken
    // for a change of root.
    selection_ = storage_.diskIndex().selection();
    rebuild();
}

// The saved map is asked for when the tab is shown, not when it is built; it then arrives through
// modelChanged().
void ExploreTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    storage_.diskIndex().loadCachedIfNeeded();
}

// Widths are compared without the interface scale: 1200 pixels at a scale of 1.5 count as 800. The
// page is rebuilt only when the map and the list switch between side by side and stacked, not at
// every step of a drag.
void ExploreTab::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const double before = width_;
    width_ = width() / ViewScale::uiScale();
    if (ER::arrangement(before).sideBySide != ER::arrangement(width_).sideBySide) rebuild();
}

// Handles each notice from the map model, cheapest outcome last: reset the view for a new root,
// rebuild for a different picture, or just move the progress bar.
void ExploreTab::modelChanged() {
    const auto& model = storage_.diskIndex();
    // The open folder, the Trash message and the comparison date all belong to the old root and
    // would mean nothing in the new one.
    if (selection_ != model.selection()) {
        selection_ = model.selection();
        folderPath_.reset();
        showAll_ = false;
        result_.reset();
        compareDate_.reset();
    }
    if (shapeOf(model, folderPath_, showAll_, result_, ER::arrangement(width_).sideBySide, compareDate_) !=
        shape_) {
        rebuild();
        return;
    }
    // The same picture: only the progress of a running scan moves.
    const auto& s = model.state();
    // progress_ is null when no progress row is drawn. progressItem_ is set and cleared together
    // with it, so one test covers both.
    if (progress_ != nullptr && s.kind == DiskIndexModel::State::Kind::scanning) {
        progress_->setValue(static_cast<int>(s.fraction * 1000));
        progressItem_->setText(s.item.empty() ? QStringLiteral(" ") : QString::fromStdString(s.item));
    }
}

// Replaces everything below the picker.
void ExploreTab::rebuild() {
    auto& model = storage_.diskIndex();
    // Stored first, so that the next notice is compared with the state this body is drawn from.
    shape_ = shapeOf(model, folderPath_, showAll_, result_, ER::arrangement(width_).sideBySide, compareDate_);
    // These three point into the old body. They are cleared before the new one is built, since the
    // functions that build it set them again.
    progress_ = nullptr;
    progressItem_ = nullptr;
    kindBar_ = nullptr;
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        body_->hide();
        // rebuild() is often called from a click on a widget inside this body. Deleting it later
        // lets that handler finish; hiding it now keeps the old and new bodies from showing
        // together.
        body_->deleteLater();
    }
    using K = DiskIndexModel::State::Kind;
    const auto index = model.index();
    // A loaded map comes first, so during a new scan the old map stays usable and the progress
    // appears in its summary card. The scanning, failed and empty cards are only for when there is
    // no map.
    if (index)
        body_ = content(*index);
    else if (model.state().kind == K::scanning)
        body_ = scanningCard(model.state().fraction, model.state().item);
    else if (model.state().kind == K::failed)
        body_ = emptyCard(model.state().message);
    else
        body_ = emptyCard(std::nullopt);
    column_->addWidget(body_);
}

// Shown when there is no map and no scan is running. A message means that the last scan failed,
// and is added in red above the button.
QWidget* ExploreTab::emptyCard(const std::optional<std::string>& message) {
    auto& model = storage_.diskIndex();
    auto* card = new Card(this);
    card->body()->addWidget(new CardHeader("See what takes the space", "square.grid.3x3.topleft.filled",
                                           NamedColor::blue, std::nullopt, std::nullopt, card));
    card->body()->addWidget(
        wrapped("Korvista reads your home folder once and shows which folders and kinds of files take the "
                "most space; "
                "nothing is moved or removed without asking.",
                St::callout, NamedColor::secondary, card));
    if (message) card->body()->addWidget(wrapped(*message, St::callout, NamedColor::red, card));
    auto* scan = button(ER::scanButton(model), card);
    scan->setDefault(true);
    connect(scan, &QPushButton::clicked, this, [this] { storage_.diskIndex().scan(); });
    card->body()->addWidget(scan, 0, Qt::AlignLeft);
    return card;
}

// Used by the card of a first scan and by the summary card during a later one. A rebuild draws one
// of them at most, so the two fields it sets always refer to a single row.
QWidget* ExploreTab::progressRow(double fraction, const std::string& item, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    progress_ = new QProgressBar(holder);
    // A fraction is shown in thousandths, so 0.375 becomes 375. modelChanged() uses the same
    // factor and has to change with this range.
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(fraction * 1000));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    stack->addWidget(progress_);
    progressItem_ = new QLabel(holder);
    progressItem_->setFont(ViewFonts::style(St::caption));
    setLabelColor(progressItem_, pal().named(NamedColor::secondary));
    progressItem_->setTextFormat(Qt::PlainText);
    // Ignoring the text's own width keeps a long item name from widening the page as the scan
    // moves along.
    progressItem_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressItem_->setText(item.empty() ? QStringLiteral(" ") : QString::fromStdString(item));
    stack->addWidget(progressItem_);
    row->addLayout(stack, 1);
    auto* stop = button("Stop", holder);
    connect(stop, &QPushButton::clicked, this, [this] { storage_.diskIndex().cancel(); });
    row->addWidget(stop);
    return holder;
}

QWidget* ExploreTab::scanningCard(double fraction, const std::string& item) {
    auto& model = storage_.diskIndex();
    auto* card = new Card(this);
    if (ER::namesRoot(model)) {
        auto* label = new QWidget(card);
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new SymbolView("magnifyingglass", NamedColor::blue, 16, label));
        row->addWidget(
            makeLabel(ER::readingTitle(model), ViewFonts::style(St::headline), NamedColor::blue, label));
        row->addStretch(1);
        card->body()->addWidget(label);
    } else {
        card->body()->addWidget(new CardHeader("Reading your home folder", "magnifyingglass",
                                               NamedColor::blue, std::nullopt, std::nullopt, card));
    }
    card->body()->addWidget(progressRow(fraction, item, card));
    card->body()->addWidget(
        wrapped("This takes a moment the first time. The map is kept, so it opens instantly next time.",
                St::caption, NamedColor::secondary, card));
    return card;
}

// Lays out the page for the open folder. The path is looked up in the given map each time, so the
// page follows a newer map; if no folder is found, the page stays empty.
QWidget* ExploreTab::content(const DiskIndex& index) {
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ViewScale::di(16));
    const auto folder = ER::currentFolder(index, folderPath_);
    if (!folder) return holder;
    column->addWidget(breadcrumb(index, *folder));
    column->addWidget(summaryCard(index, *folder));
    // Growth is reported for the root as a whole, so the card is left out inside other folders. It
    // is also left out when whatGrewCard() has nothing to compare.
    if (folder->id == DiskIndex::rootID)
        if (QWidget* grew = whatGrewCard(index)) column->addWidget(grew);
    if (result_) {
        auto* message = new QFrame(holder);
        message->setObjectName(QStringLiteral("trashResult"));
        QColor green = pal().named(NamedColor::green);
        // The object name limits the style to this frame. QLabel is a QFrame as well, so a rule
        // for QFrame alone would also color the labels inside. An alpha of 26 out of 255 is about
        // a tenth.
        message->setStyleSheet(
            QStringLiteral("QFrame#trashResult { background: rgba(%1,%2,%3,26); border-radius: 10px; }")
                .arg(green.red())
                .arg(green.green())
                .arg(green.blue()));
        auto* row = new QHBoxLayout(message);
        row->setContentsMargins(10, 10, 10, 10);
        row->addWidget(new SymbolView("trash", NamedColor::primary, 14, message));
        row->addWidget(wrapped(*result_, St::body, NamedColor::primary, message), 1);
        column->addWidget(message);
    }
    if (index.childCount(folder->id) > 0) {
        const auto arrangement = ER::arrangement(width_);
        QWidget* map = mapCard(index, *folder);
        QWidget* list = listCard(index, *folder);
        // Side by side, the list takes the free width and the map keeps a fixed one; stacked, the
        // map comes first.
        if (arrangement.sideBySide) {
            auto* row = new QHBoxLayout;
            row->setSpacing(16);
            row->addWidget(list, 1, Qt::AlignTop);
            map->setFixedWidth(static_cast<int>(arrangement.mapWidth * ViewScale::uiScale()));
            row->addWidget(map, 0, Qt::AlignTop);
            column->addLayout(row);
        } else {
            column->addWidget(map);
            column->addWidget(list);
        }
    } else {
        auto* card = new Card(holder);
        card->body()->addWidget(
            wrapped(ER::emptyFolderText(folder->isDirectory), St::callout, NamedColor::secondary, card));
        column->addWidget(card);
    }
    return holder;
}

// The chain runs from the root to the open folder. The first entry shows the title and symbol of
// the root instead of its node name, and the last is the open folder itself, so it is disabled.
QWidget* ExploreTab::breadcrumb(const DiskIndex& index, const DiskIndex::Node& folder) {
    auto& model = storage_.diskIndex();
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const auto chain = index.ancestry(folder.id);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto& node = chain[i];
        if (i > 0) row->addWidget(new SymbolView("chevron.right", NamedColor::tertiary, 9, holder));
        const bool last = i + 1 == chain.size();
        if (i == 0)
            row->addWidget(new SymbolView(model.symbol(model.selection()),
                                          last ? NamedColor::primary : NamedColor::blue, 14, holder));
        auto* crumb = linkButton(i == 0 ? ER::rootTitle(model) : node.name, holder);
        crumb->setText(plain(i == 0 ? ER::rootTitle(model) : node.name));
        QFont f = ViewFonts::style(St::callout, last ? W::semibold : W::regular);
        crumb->setFont(f);
        QPalette p = crumb->palette();
        p.setColor(QPalette::ButtonText, pal().named(last ? NamedColor::primary : NamedColor::blue));
        crumb->setPalette(p);
        crumb->setEnabled(!last);
        // The last crumb is disabled, so its color has to be given for the disabled state; the
        // rule is appended to keep the style the button already has.
        if (last)
            crumb->setStyleSheet(
                crumb->styleSheet() +
                QStringLiteral(" QPushButton:disabled { color: %1; }").arg(pal().text.name()));
        const int32_t id = node.id;
        connect(crumb, &QPushButton::clicked, this, [this, id] { open(id); });
        row->addWidget(crumb);
    }
    row->addStretch(1);
    return holder;
}

QWidget* ExploreTab::summaryCard(const DiskIndex& index, const DiskIndex::Node& folder) {
    auto& model = storage_.diskIndex();
    auto* card = new Card(this);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    const std::string name = folder.id == DiskIndex::rootID ? ER::rootTitle(model) : folder.name;
    left->addWidget(new ElidedLabel(name, ViewFonts::style(St::headline), NamedColor::primary, card));
    auto* figures = new QHBoxLayout;
    figures->setSpacing(10);
    figures->addWidget(new BigNumber(Format::storage(folder.bytes), 26, card), 0, Qt::AlignBottom);
    figures->addWidget(
        makeLabel(Format::counted(static_cast<std::int64_t>(folder.fileCount), "file", "files"),
                  ViewFonts::style(St::body), NamedColor::secondary, card),
        0, Qt::AlignBottom);
    figures->addStretch(1);
    left->addLayout(figures);
    top->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* reveal = button("Show in File Manager", card);
    const auto url = index.url(folder.id);
    connect(reveal, &QPushButton::clicked, this,
            [this, url] { revealInFileManager(desktop_, url.string()); });
    buttons->addWidget(reveal);
    // The root is never offered for the Trash, and neither is a folder the map refuses to move.
    if (folder.id != DiskIndex::rootID && !model.refusal(url)) {
        auto* trash = button("Move to Trash\u2026", card);
        const int32_t id = folder.id;
        connect(trash, &QPushButton::clicked, this, [this, id] { confirmTrash(id); });
        buttons->addWidget(trash);
    }
    // During a scan this button is left out; the progress row added below brings a Stop button
    // instead.
    if (model.state().kind != DiskIndexModel::State::Kind::scanning) {
        auto* again = button("Scan again", card);
        connect(again, &QPushButton::clicked, this, [this] { storage_.diskIndex().scan(); });
        buttons->addWidget(again);
    }
    right->addLayout(buttons);
    const double now = Clock::system().now();
    auto* scanned = makeLabel(ER::scannedText(index.builtAt(), now), ViewFonts::style(St::caption),
                              NamedColor::secondary, card);
    scanned->setAlignment(Qt::AlignRight);
    right->addWidget(scanned, 0, Qt::AlignRight);
    top->addLayout(right);
    card->body()->addLayout(top);
    if (model.state().kind == DiskIndexModel::State::Kind::scanning)
        card->body()->addWidget(progressRow(model.state().fraction, model.state().item, card));
    auto* breakdown = new KindBreakdown(card);
    // Has to be set before startTotals(), whose result is delivered through this pointer.
    kindBar_ = breakdown;
    // The totals at hand are drawn at once and stay until the count for this folder arrives, so
    // the card does not wait for it.
    breakdown->setTotals(totals_);
    card->body()->addWidget(breakdown);
    startTotals(folder.id);
    return card;
}

// Counts the kinds in a folder on the background queue and hands the result back to the interface
// thread. Rebuilds call this again and again, so the key makes sure that the same folder of the
// same map is counted once.
void ExploreTab::startTotals(int32_t folder) {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    if (!index) return;
    const std::string key = std::to_string(model.generation()) + "-" + std::to_string(folder) + "-" +
                            std::to_string(reinterpret_cast<std::uintptr_t>(index.get()));
    // True both for a finished count, whose totals are already in totals_, and for one still
    // running.
    if (key == totalsKey_) return;
    totalsKey_ = key;
    QPointer<ExploreTab> self(this);
    // The captured index keeps the map alive while the worker reads it, even if the model loads
    // another one. self is only passed along here and looked at on the interface thread.
    background_.async([self, index, folder, key] {
        auto totals = index->kindTotals(folder);
        // Posted to the application object rather than to the tab, because the tab may be gone by
        // then; the test of self happens inside, on the thread that owns the widgets. If folder B
        // is opened while A is still being counted, totalsKey_ already names B and the result for
        // A is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, totals = std::move(totals)] {
                // A run whose key is no longer current is dropped.
                if (!self || self->totalsKey_ != key) return;
                self->totals_ = totals;
                // The pointer is null when the current body has no summary card; the totals are
                // kept all the same for the next one. The cast holds because summaryCard() stores
                // a KindBreakdown there.
                if (auto* breakdown = static_cast<KindBreakdown*>(self->kindBar_))
                    breakdown->setTotals(totals);
                emit self->totalsChanged();
            },
            Qt::QueuedConnection);
    });
}

// The treemap reports clicks by node id, and these go through the same open() and showMenu() as
// the rows of the list.
QWidget* ExploreTab::mapCard(const DiskIndex& index, const DiskIndex::Node& folder) {
    auto* card = new Card(this);
    card->body()->addWidget(
        new CardHeader("Map", "square.grid.2x2", NamedColor::blue, std::nullopt, std::nullopt, card));
    auto* map = new TreemapView(card);
    map->setFixedHeight(static_cast<int>(360 * ViewScale::uiScale()));
    map->setItems(ER::tiles(index, folder.id));
    map->onOpen = [this](int32_t id) { open(id); };
    map->onMenu = [this](int32_t id, const QPoint& at) { showMenu(id, at); };
    card->body()->addWidget(map);
    card->body()->addWidget(
        wrapped("Click a folder to look inside. Colors show the kind of files that take most of each folder.",
                St::caption, NamedColor::secondary, card));
    return card;
}

// Lists the largest children of the folder, limited by ER::listLimit() until the user asks for
// more.
QWidget* ExploreTab::listCard(const DiskIndex& index, const DiskIndex::Node& folder) {
    auto& model = storage_.diskIndex();
    auto* card = new Card(this);
    card->body()->addWidget(
        new CardHeader("Largest items", "list.bullet", NamedColor::blue, std::nullopt, std::nullopt, card));
    const auto items = index.children(folder.id, ER::listLimit(showAll_));
    const int total = index.childCount(folder.id);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    // The first item is taken as the largest, so this relies on children() returning them by
    // falling size. In a folder of 10 GB with items of 4 GB and 2 GB, the bars are full and half
    // full, while the tool tips give shares of 0.4 and 0.2.
    const uint64_t largest = items.empty() ? 1 : std::max<uint64_t>(items.front().bytes, 1);
    const double folderBytes = std::max(static_cast<double>(folder.bytes), 1.0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& node = items[i];
        const auto url = index.url(node.id);
        const int32_t id = node.id;
        std::function<void()> onTrash;
        // For an item the map refuses to move, onTrash stays empty and the row gets no Trash
        // button.
        if (!model.refusal(url)) onTrash = [this, id] { confirmTrash(id); };
        auto* row = new ExploreRow(
            node, largest, static_cast<double>(node.bytes) / folderBytes, url.string(),
            ER::isSkipped(node, index), [this, url] { revealInFileManager(desktop_, url.string()); }, onTrash,
            card);
        // The callbacks keep the id, not the node, because items is gone once the card is built.
        row->onOpen = [this, id] { open(id); };
        row->onMenu = [this, id](const QPoint& at) { showMenu(id, at); };
        rows->addWidget(row);
        if (i + 1 < items.size()) rows->addWidget(divider(card));
    }
    card->body()->addLayout(rows);
    if (const auto text = ER::listButton(static_cast<int>(items.size()), total, showAll_)) {
        auto* more = linkButton(*text, card);
        connect(more, &QPushButton::clicked, this, &ExploreTab::toggleShowAll);
        card->body()->addWidget(more, 0, Qt::AlignLeft);
    }
    return card;
}

// Compares the loaded map with an earlier scan. Returns null when there is nothing to compare, and
// content() then adds no card.
QWidget* ExploreTab::whatGrewCard(const DiskIndex& index) {
    const auto grew = ER::whatGrew(storage_.diskIndex().growth(), compareDate_, index);
    if (!grew) return nullptr;
    auto* card = new Card(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new SymbolView("chart.line.uptrend.xyaxis", NamedColor::blue, 16, card));
    header->addWidget(makeLabel(grew->title, ViewFonts::style(St::headline), NamedColor::blue, card));
    header->addStretch(1);
    // With a single older scan there is nothing to choose, so the menu appears from two on.
    if (grew->olderDates.size() >= 2) {
        auto* compare = new QComboBox(card);
        compare->setAccessibleName(QStringLiteral("Compare with"));
        compare->setToolTip(QStringLiteral("Compare with an older scan"));
        for (double date : grew->olderDates) {
            // Each date is stored with its entry, so the handler reads the exact value back
            // instead of parsing the text.
            compare->addItem(QString::fromStdString(ER::scanDate(date)), date);
            if (date == grew->baselineDate) compare->setCurrentIndex(compare->count() - 1);
        }
        connect(compare, &QComboBox::activated, this,
                [this, compare](int i) { compareWith(compare->itemData(i).toDouble()); });
        header->addWidget(compare);
    }
    card->body()->addLayout(header);
    card->body()->addWidget(wrapped(grew->totalLine, St::callout, NamedColor::secondary, card));
    if (grew->rows.empty()) {
        card->body()->addWidget(
            wrapped("No folder changed by more than 100 MB.", St::callout, NamedColor::secondary, card));
        return card;
    }
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (std::size_t i = 0; i < grew->rows.size(); ++i) {
        const auto& r = grew->rows[i];
        auto* row = new ClickableRow(card);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 6, 6, 6);
        line->setSpacing(10);
        const NamedColor tint = r.grew ? NamedColor::orange : NamedColor::green;
        line->addWidget(
            fixedBox(new SymbolView(r.grew ? "arrow.up.right" : "arrow.down.right", tint, 14, row), 18, row));
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        text->addWidget(new ElidedLabel(r.path, ViewFonts::style(St::body), NamedColor::primary, row));
        text->addWidget(makeLabel(r.detail, ViewFonts::style(St::caption), NamedColor::secondary, row));
        line->addLayout(text, 1);
        line->addSpacing(8);
        line->addWidget(makeLabel(r.change, ViewFonts::style(St::body, std::nullopt, true), tint, row));
        auto* chevron = new SymbolView("chevron.right", NamedColor::tertiary, 10, row);
        // The hidden chevron keeps its space, so the changes line up between rows that open a
        // folder and rows that do not.
        QSizePolicy keep = chevron->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        chevron->setSizePolicy(keep);
        chevron->setVisible(r.openURL.has_value());
        line->addWidget(chevron);
        if (r.openURL) {
            row->setToolTip(QStringLiteral("Open this folder"));
            row->setCursor(Qt::PointingHandCursor);
            const std::string url = *r.openURL;
            // The row carries a path rather than a node id, so it sets folderPath_ itself. It
            // resets the same view state as open().
            row->onClick = [this, url] {
                showAll_ = false;
                result_.reset();
                folderPath_ = url;
                rebuild();
            };
        }
        rows->addWidget(row);
        if (i + 1 < grew->rows.size()) rows->addWidget(divider(card));
    }
    card->body()->addLayout(rows);
    return card;
}

// The date is kept in compareDate_, so later rebuilds use the same comparison until another root
// is chosen.
void ExploreTab::compareWith(double date) {
    compareDate_ = date;
    rebuild();
}

// Makes a folder the open one. Rows and tiles for files call this too, so anything but a folder is
// ignored, as is an id the map does not know.
void ExploreTab::open(int32_t id) {
    const auto index = storage_.diskIndex().index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node || !node->isDirectory) return;
    showAll_ = false;
    result_.reset();
    // The root is stored as no path at all. For other folders the path is kept rather than the id,
    // so the folder can be looked up again in a later map.
    if (id == DiskIndex::rootID)
        folderPath_.reset();
    else
        folderPath_ = index->url(id).string();
    rebuild();
}

// The longer list lasts until another folder or root is opened.
void ExploreTab::toggleShowAll() {
    showAll_ = !showAll_;
    rebuild();
}

// Serves both the treemap and the list. The menu lives on the stack, which works because exec()
// returns only after it has closed.
void ExploreTab::showMenu(int32_t id, const QPoint& globalPos) {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node) return;
    QMenu menu(this);
    if (node->isDirectory) menu.addAction(QStringLiteral("Open"), this, [this, id] { open(id); });
    const auto url = index->url(id);
    menu.addAction(QStringLiteral("Show in File Manager"), this,
                   [this, url] { revealInFileManager(desktop_, url.string()); });
    menu.addSeparator();
    auto* trash =
        menu.addAction(QStringLiteral("Move to Trash\u2026"), this, [this, id] { confirmTrash(id); });
    // The entry is grayed out here for an item the map refuses to move, whereas the list row
    // leaves its button out.
    trash->setEnabled(!model.refusal(url));
    menu.exec(globalPos);
}

// The buttons and the menu come through here, so the question with the item's name and size is
// asked before trash() runs.
void ExploreTab::confirmTrash(int32_t id) {
    const auto index = storage_.diskIndex().index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node) return;
    if (askConfirmation(AppListRules::confirmation(ER::confirmTitle(node->name),
                                                   ER::confirmMessage(node->bytes), "Move to Trash"),
                        this))
        trash(id);
}

// Moves the item and reports the outcome above the list.
void ExploreTab::trash(int32_t id) {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node) return;
    // The path and the node are taken before the move, because the message and the next folder are
    // worked out from the map as it was.
    const std::string path = index->url(id).string();
    const auto outcome = model.trash({index->url(id)});
    result_ = ER::trashOutcome(node->name, outcome);
    // Only when the open folder itself was moved does the page have to go elsewhere. After
    // trashing a child of it the paths differ, and after a failure the folder is still there, so
    // in both cases the page stays.
    if (outcome.failures.empty() && folderPath_ == path) folderPath_ = ER::folderAfterTrash(*index, path);
    // Needed even if the model has already reported the change, since result_ was not set at that
    // time.
    rebuild();
}

}  // namespace korvista
