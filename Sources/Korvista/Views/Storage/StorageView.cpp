#include "Korvista/Views/Storage/StorageView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEnterEvent>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "Korvista/Models/Storage/BiggestRules.hpp"
#include "Korvista/Models/Storage/ExploreRules.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "Korvista/Models/Storage/StorageRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/AppsTab.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"
#include "Korvista/Views/Storage/DiskCards.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Storage/TreemapView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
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
        auto* chevronBox = new QWidget(this);
        chevronBox->setFixedWidth(12);
        auto* chevronLayout = new QHBoxLayout(chevronBox);
        chevronLayout->setContentsMargins(0, 0, 0, 0);
        chevronLayout->addWidget(chevron, 0, Qt::AlignCenter);
        row->addWidget(chevronBox);
        setHovering(false);
    }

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
        p.setClipPath(capsule);
        p.setPen(Qt::NoPen);
        const auto parts = ER::kindParts(totals_, width());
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
            x += part.width + 1.5;
        }
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            double x = 0;
            for (const auto& part : ER::kindParts(totals_, width())) {
                if (help->pos().x() >= x && help->pos().x() < x + part.width) {
                    setToolTip(escapedToolTip(ER::kindTooltip(part.kind, part.bytes)));
                    return QWidget::event(e);
                }
                x += part.width + 1.5;
            }
            setToolTip({});
        }
        return QWidget::event(e);
    }

private:
    std::map<FileKind, uint64_t> totals_;
};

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
    void setTotals(const std::map<FileKind, uint64_t>& totals) {
        bar_->setTotals(totals);
        clearLayout(legend_);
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

std::string shapeOf(const DiskIndexModel& model, const std::optional<std::string>& folder, bool showAll,
                    const std::optional<std::string>& result, bool wide, std::optional<double> compare) {
    using K = DiskIndexModel::State::Kind;
    const auto& s = model.state();
    std::string shape = std::to_string(reinterpret_cast<std::uintptr_t>(model.index().get())) + "|" +
                        std::to_string(model.generation()) + "|" + std::to_string(static_cast<int>(s.kind)) +
                        "|" + folder.value_or("") + "|" + (showAll ? "all" : "short") + "|" +
                        result.value_or("") + "|" + (wide ? "wide" : "narrow") + "|" +
                        model.title(model.selection());
    // What grew follows the growth history and the scan it is compared with.
    shape += "|" + std::to_string(model.growth().size()) + "|" +
             (model.growth().empty() ? "" : std::to_string(model.growth().back().date)) + "|" +
             (compare ? std::to_string(*compare) : "");
    if (s.kind == K::failed) shape += "|" + s.message;
    return shape;
}

}  // namespace

// SegmentedControl

SegmentedControl::SegmentedControl(std::vector<std::string> titles, int selected, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), selected_(selected) {
    setFont(ViewFonts::style(St::callout));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedControl::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics m(font());
    int w = 0;
    for (const auto& t : titles_) w = std::max(w, m.horizontalAdvance(QString::fromStdString(t)) + 28);
    return {w * static_cast<int>(titles_.size()), m.height() + 10};
}

std::optional<int> SegmentedControl::segmentAt(const QPoint& point) const {
    if (titles_.empty() || !rect().contains(point)) return std::nullopt;
    const int n = static_cast<int>(titles_.size());
    return std::min(n - 1, point.x() * n / std::max(width(), 1));
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    QColor track = pal().named(NamedColor::quaternary);
    p.setBrush(track);
    p.drawRoundedRect(all, 7, 7);
    const int n = static_cast<int>(titles_.size());
    const double w = all.width() / std::max(n, 1);
    for (int i = 0; i < n; ++i) {
        const QRectF seg(all.left() + i * w, all.top(), w, all.height());
        if (i == selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal().card);
            p.drawRoundedRect(seg.adjusted(2, 2, -2, -2), 5, 5);
        } else if (i > 0 && i != selected_ + 1) {
            p.setPen(QPen(pal().separator, 1));
            p.drawLine(QPointF(seg.left(), seg.top() + 6), QPointF(seg.left(), seg.bottom() - 6));
        }
        p.setPen(pal().text);
        QFont f = font();
        if (i == selected_) f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.drawText(seg, Qt::AlignCenter, QString::fromStdString(titles_[static_cast<std::size_t>(i)]));
    }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (const auto i = segmentAt(e->position().toPoint()); i && *i != selected_) {
        selected_ = *i;
        update();
        emit chosen(*i);
    }
}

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
    connect(menu_, &QComboBox::activated, this, [this](int i) {
        if (filling_ || i < 0 || static_cast<std::size_t>(i) >= entries_.size()) return;
        const auto& root = entries_[static_cast<std::size_t>(i)].root;
        // Choosing the current entry again changes nothing.
        if (root && *root != services_.diskIndex().selection()) services_.diskIndex().select(*root);
    });
    connect(&services_, &StorageServices::diskIndexChanged, this, &ExploreRootPicker::refresh);
    refresh();
}

void ExploreRootPicker::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    services_.diskIndex().refreshVolumes();
}

void ExploreRootPicker::refresh() {
    const auto& model = services_.diskIndex();
    const auto entries = ER::rootMenu(model);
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
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].root == model.selection()) menu_->setCurrentIndex(static_cast<int>(i));
    filling_ = false;
    const auto note = ER::rootNote(model.selection());
    note_->setText(QString::fromStdString(note.value_or("")));
    note_->setVisible(note.has_value());
}

// ExploreTab

ExploreTab::ExploreTab(StorageServices& storage, BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), storage_(storage), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    column_->addWidget(new ExploreRootPicker(storage_, this));
    connect(&storage_, &StorageServices::diskIndexChanged, this, &ExploreTab::modelChanged);
    selection_ = storage_.diskIndex().selection();
    rebuild();
}

void ExploreTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    storage_.diskIndex().loadCachedIfNeeded();
}

void ExploreTab::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const double before = width_;
    width_ = width() / ViewScale::uiScale();
    if (ER::arrangement(before).sideBySide != ER::arrangement(width_).sideBySide) rebuild();
}

void ExploreTab::modelChanged() {
    const auto& model = storage_.diskIndex();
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
    if (progress_ != nullptr && s.kind == DiskIndexModel::State::Kind::scanning) {
        progress_->setValue(static_cast<int>(s.fraction * 1000));
        progressItem_->setText(s.item.empty() ? QStringLiteral(" ") : QString::fromStdString(s.item));
    }
}

void ExploreTab::rebuild() {
    auto& model = storage_.diskIndex();
    shape_ = shapeOf(model, folderPath_, showAll_, result_, ER::arrangement(width_).sideBySide, compareDate_);
    progress_ = nullptr;
    progressItem_ = nullptr;
    kindBar_ = nullptr;
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    using K = DiskIndexModel::State::Kind;
    const auto index = model.index();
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

QWidget* ExploreTab::progressRow(double fraction, const std::string& item, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    progress_ = new QProgressBar(holder);
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(fraction * 1000));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    stack->addWidget(progress_);
    progressItem_ = new QLabel(holder);
    progressItem_->setFont(ViewFonts::style(St::caption));
    setLabelColor(progressItem_, pal().named(NamedColor::secondary));
    progressItem_->setTextFormat(Qt::PlainText);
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

QWidget* ExploreTab::content(const DiskIndex& index) {
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ViewScale::di(16));
    const auto folder = ER::currentFolder(index, folderPath_);
    if (!folder) return holder;
    column->addWidget(breadcrumb(index, *folder));
    column->addWidget(summaryCard(index, *folder));
    if (folder->id == DiskIndex::rootID)
        if (QWidget* grew = whatGrewCard(index)) column->addWidget(grew);
    if (result_) {
        auto* message = new QFrame(holder);
        message->setObjectName(QStringLiteral("trashResult"));
        QColor green = pal().named(NamedColor::green);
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
    connect(reveal, &QPushButton::clicked, this, [url] { revealInFileManager(url.string()); });
    buttons->addWidget(reveal);
    if (folder.id != DiskIndex::rootID && !model.refusal(url)) {
        auto* trash = button("Move to Trash\u2026", card);
        const int32_t id = folder.id;
        connect(trash, &QPushButton::clicked, this, [this, id] { confirmTrash(id); });
        buttons->addWidget(trash);
    }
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
    kindBar_ = breakdown;
    breakdown->setTotals(totals_);
    card->body()->addWidget(breakdown);
    startTotals(folder.id);
    return card;
}

void ExploreTab::startTotals(int32_t folder) {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    if (!index) return;
    const std::string key = std::to_string(model.generation()) + "-" + std::to_string(folder) + "-" +
                            std::to_string(reinterpret_cast<std::uintptr_t>(index.get()));
    if (key == totalsKey_) return;
    totalsKey_ = key;
    QPointer<ExploreTab> self(this);
    background_.async([self, index, folder, key] {
        auto totals = index->kindTotals(folder);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, totals = std::move(totals)] {
                // A run whose key is no longer current is dropped.
                if (!self || self->totalsKey_ != key) return;
                self->totals_ = totals;
                if (auto* breakdown = static_cast<KindBreakdown*>(self->kindBar_))
                    breakdown->setTotals(totals);
                emit self->totalsChanged();
            },
            Qt::QueuedConnection);
    });
}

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

QWidget* ExploreTab::listCard(const DiskIndex& index, const DiskIndex::Node& folder) {
    auto& model = storage_.diskIndex();
    auto* card = new Card(this);
    card->body()->addWidget(
        new CardHeader("Largest items", "list.bullet", NamedColor::blue, std::nullopt, std::nullopt, card));
    const auto items = index.children(folder.id, ER::listLimit(showAll_));
    const int total = index.childCount(folder.id);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    const uint64_t largest = items.empty() ? 1 : std::max<uint64_t>(items.front().bytes, 1);
    const double folderBytes = std::max(static_cast<double>(folder.bytes), 1.0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& node = items[i];
        const auto url = index.url(node.id);
        const int32_t id = node.id;
        std::function<void()> onTrash;
        if (!model.refusal(url)) onTrash = [this, id] { confirmTrash(id); };
        auto* row = new ExploreRow(
            node, largest, static_cast<double>(node.bytes) / folderBytes, url.string(),
            ER::isSkipped(node, index), [url] { revealInFileManager(url.string()); }, onTrash, card);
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

QWidget* ExploreTab::whatGrewCard(const DiskIndex& index) {
    const auto grew = ER::whatGrew(storage_.diskIndex().growth(), compareDate_, index);
    if (!grew) return nullptr;
    auto* card = new Card(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new SymbolView("chart.line.uptrend.xyaxis", NamedColor::blue, 16, card));
    header->addWidget(makeLabel(grew->title, ViewFonts::style(St::headline), NamedColor::blue, card));
    header->addStretch(1);
    if (grew->olderDates.size() >= 2) {
        auto* compare = new QComboBox(card);
        compare->setAccessibleName(QStringLiteral("Compare with"));
        compare->setToolTip(QStringLiteral("Compare with an older scan"));
        for (double date : grew->olderDates) {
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
        QSizePolicy keep = chevron->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        chevron->setSizePolicy(keep);
        chevron->setVisible(r.openURL.has_value());
        line->addWidget(chevron);
        if (r.openURL) {
            row->setToolTip(QStringLiteral("Open this folder"));
            row->setCursor(Qt::PointingHandCursor);
            const std::string url = *r.openURL;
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

void ExploreTab::compareWith(double date) {
    compareDate_ = date;
    rebuild();
}

void ExploreTab::open(int32_t id) {
    const auto index = storage_.diskIndex().index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node || !node->isDirectory) return;
    showAll_ = false;
    result_.reset();
    if (id == DiskIndex::rootID)
        folderPath_.reset();
    else
        folderPath_ = index->url(id).string();
    rebuild();
}

void ExploreTab::toggleShowAll() {
    showAll_ = !showAll_;
    rebuild();
}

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
                   [url] { revealInFileManager(url.string()); });
    menu.addSeparator();
    auto* trash =
        menu.addAction(QStringLiteral("Move to Trash\u2026"), this, [this, id] { confirmTrash(id); });
    trash->setEnabled(!model.refusal(url));
    menu.exec(globalPos);
}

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

void ExploreTab::trash(int32_t id) {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    if (!index) return;
    const auto node = index->node(id);
    if (!node) return;
    const std::string path = index->url(id).string();
    const auto outcome = model.trash({index->url(id)});
    result_ = ER::trashOutcome(node->name, outcome);
    if (outcome.failures.empty() && folderPath_ == path) folderPath_ = ER::folderAfterTrash(*index, path);
    rebuild();
}

// BiggestTab

namespace {

namespace BR = BiggestRules;

// One icon per extension, from the type the file's name gives in the icon theme. Only the name is looked
// at: reading the file on the main thread would stall the window, and opening and closing a file the
// application holds open (its own history) drops the application's locks on it.
QIcon fileIcon(const std::string& path) {
    static std::map<std::string, QIcon> cache;
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const auto it = cache.find(ext); it != cache.end()) return it->second;
    const QMimeDatabase types;
    const auto byName =
        types.mimeTypesForFileName(QString::fromStdString(std::filesystem::path(path).filename().string()));
    const QMimeType type =
        byName.isEmpty() ? types.mimeTypeForName(QStringLiteral("application/octet-stream")) : byName.front();
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    cache[ext] = icon;
    return icon;
}

constexpr const char* kPreviewer = "org.gnome.NautilusPreviewer";

// The desktop's file previewer, when one can be started on the session bus.
bool previewerAvailable() {
    auto* bus = QDBusConnection::sessionBus().interface();
    return bus != nullptr && bus->activatableServiceNames().value().contains(QString::fromLatin1(kPreviewer));
}

void preview(const std::string& path) {
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPreviewer), QStringLiteral("/org/gnome/NautilusPreviewer"),
        QString::fromLatin1(kPreviewer), QStringLiteral("ShowFile"));
    message << QUrl::fromLocalFile(QString::fromStdString(path)).toString() << 0 << false;
    QDBusConnection::sessionBus().asyncCall(message);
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
        folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        folder->setText(QString::fromStdString(row.folder));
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
        kindBox->setFixedWidth(150);
        line->addWidget(kindBox);
        auto* size = new QVBoxLayout;
        size->setSpacing(4);
        size->setContentsMargins(0, 0, 0, 0);
        auto* bytes = makeLabel(Format::storage(row.bytes), ViewFonts::style(St::body, W::medium, true),
                                NamedColor::primary, this);
        bytes->setAlignment(Qt::AlignRight);
        size->addWidget(bytes, 0, Qt::AlignRight);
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

BiggestTab::BiggestTab(StorageServices& storage, BackgroundQueue& background, QWidget* parent)
    : QWidget(parent), storage_(storage), background_(background) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(ViewScale::di(16));
    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(BR::debounceMs);
    connect(debounce_, &QTimer::timeout, this, &BiggestTab::startSearch);
    connect(&storage_, &StorageServices::diskIndexChanged, this, &BiggestTab::modelChanged);
    rebuild();
    startSearch();
}

void BiggestTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    storage_.diskIndex().loadCachedIfNeeded();
}

void BiggestTab::modelChanged() {
    auto& model = storage_.diskIndex();
    const std::string shape = std::string(model.index() ? "index" : "none") + "|" +
                              std::to_string(static_cast<int>(model.state().kind)) + "|" +
                              model.state().message;
    if (shape != bodyShape_ || !model.index()) rebuild();
    // A new or changed index searches again with the same text.
    if (BR::key(text_, model.generation(), model.index() != nullptr) != key_) startSearch();
}

void BiggestTab::rebuild() {
    auto& model = storage_.diskIndex();
    bodyShape_ = std::string(model.index() ? "index" : "none") + "|" +
                 std::to_string(static_cast<int>(model.state().kind)) + "|" + model.state().message;
    if (body_ != nullptr) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    field_ = nullptr;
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
    field_->setText(QString::fromStdString(text_));
    auto* help = symbolButton("info.circle", "Search syntax", card);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(field_, 1);
    row->addWidget(help);
    card->body()->addLayout(row);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) { setText(t.toStdString()); });
    connect(help, &QToolButton::clicked, this, [this, help] {
        auto* popup = new QFrame(this, Qt::Popup);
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
        connect(b, &QPushButton::clicked, this, [this, query] { setText(text_ == query ? "" : query); });
        chipButtons_.push_back(b);
        chips->addWidget(b);
    }
    chips->addStretch(1);
    card->body()->addLayout(chips);
    return card;
}

void BiggestTab::setText(const std::string& text) {
    text_ = text;
    if (field_ != nullptr && field_->text().toStdString() != text)
        field_->setText(QString::fromStdString(text));
    for (std::size_t i = 0; i < chipButtons_.size() && i < BR::chips().size(); ++i)
        chipButtons_[i]->setChecked(text_ == BR::chips()[i].query);
    // An empty text is searched at once, any other after a pause in the typing.
    key_.clear();
    if (text_.empty()) {
        debounce_->stop();
        startSearch();
    } else {
        debounce_->start();
    }
}

void BiggestTab::startSearch() {
    auto& model = storage_.diskIndex();
    const auto index = model.index();
    key_ = BR::key(text_, model.generation(), index != nullptr);
    if (!index) {
        rows_.clear();
        return;
    }
    searching_ = true;
    if (rows_.empty()) rebuildResults();
    QPointer<BiggestTab> self(this);
    const std::string text = text_;
    const std::string key = key_;
    const std::string home = standardizedPath(Paths::home()).string();
    background_.async([self, index, text, key, home] {
        auto result = BR::search(*index, text, home);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, result = std::move(result)] {
                // A search whose key is no longer current is dropped.
                if (!self || self->key_ != key) return;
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

std::vector<BR::Row> BiggestTab::selectedRows() const {
    std::vector<BR::Row> out;
    for (const auto& r : rows_)
        if (selected_.count(r.id) != 0) out.push_back(r);
    return out;
}

void BiggestTab::toggle(int32_t id) {
    if (!selected_.erase(id)) selected_.insert(id);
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
        const uint64_t largest = std::max<uint64_t>(rows_.front().bytes, 1);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const auto& r = rows_[i];
            auto* row = new BiggestRow(r, largest, selected_.count(r.id) != 0, text_, results_);
            const int32_t id = r.id;
            row->onClick = [this, id] { toggle(id); };
            connect(row->box, &QCheckBox::clicked, this, [this, id] { toggle(id); });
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
            if (auto chosenRows = selectedRows(); !chosenRows.empty()) confirm(std::move(chosenRows));
        });
        line->addWidget(move);
        footer->addLayout(line);
    }
    if (message_) footer->addWidget(wrapped(*message_, St::callout, NamedColor::green, results_));
    for (const auto& f : failures_) footer->addWidget(wrapped(f, St::caption, NamedColor::red, results_));
    resultsHost_->addLayout(footer);
}

void BiggestTab::showMenu(const BR::Row& row, const QPoint& at) {
    QMenu menu(this);
    const std::string path = row.path;
    menu.addAction(QStringLiteral("Show in File Manager"), this, [path] { revealInFileManager(path); });
    // Previews only through the desktop's previewer: opening the file could run it.
    if (previewerAvailable()) menu.addAction(QStringLiteral("Quick Look"), this, [path] { preview(path); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Move to Trash\u2026"), this, [this, row] { confirm({row}); });
    menu.exec(at);
}

void BiggestTab::confirm(std::vector<BR::Row> rows) {
    uint64_t bytes = 0;
    for (const auto& r : rows) bytes += r.bytes;
    if (askConfirmation(AppListRules::confirmation(BR::confirmTitle(rows.size()), BR::confirmMessage(bytes),
                                                   "Move to Trash"),
                        this))
        trash(rows);
}

void BiggestTab::trash(const std::vector<BR::Row>& rows) {
    std::vector<std::filesystem::path> urls;
    for (const auto& r : rows) urls.emplace_back(r.path);
    const auto result = storage_.diskIndex().trash(urls);
    selected_.clear();
    auto [message, failures] = BR::trashOutcome(result);
    message_ = message;
    failures_ = failures;
    rebuildResults();
}

// StorageView

StorageView::StorageView(StorageServices& storage, Monitor& monitor, PageRequest& pageRequest,
                         const PageRegistry& pages, BackgroundQueue& background, QWidget* parent)
    : QScrollArea(parent),
      storage_(storage),
      monitor_(monitor),
      pageRequest_(pageRequest),
      pages_(pages),
      background_(background),
      appsState_(new AppsTabState(this)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    if (const auto last = pageRequest_.lastTab("storage"))
        if (const auto saved = StorageRules::tabFromRaw(*last)) tab_ = *saved;
    if (const auto asked = askedTab()) tab_ = *asked;
    if (const auto forced = StorageRules::forcedTab(std::getenv("KORVISTA_STORAGE_TAB"))) tab_ = *forced;

    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    const int pad = ViewScale::di(20);
    column_->setContentsMargins(pad, pad, pad, pad);
    column_->setSpacing(ViewScale::di(16));

    auto* header = new Card(content);
    volumeName_ = makeLabel("", ViewFonts::style(St::headline), NamedColor::primary, header);
    header->body()->addWidget(volumeName_);
    free_ = new BigNumber("", 26, header);
    header->body()->addWidget(free_, 0, Qt::AlignLeft);
    used_ = new UsageBar(0, NamedColor::orange, header);
    used_->setFixedHeight(8);
    header->body()->addWidget(used_);
    auto* link = linkButton("Read and write speed, drive health", header);
    connect(link, &QPushButton::clicked, this, [this] { pageRequest_.set("metric:disk"); });
    header->body()->addWidget(link, 0, Qt::AlignLeft);
    column_->addWidget(header);

    std::vector<std::string> titles;
    int selected = 0;
    for (std::size_t i = 0; i < StorageRules::tabs().size(); ++i) {
        titles.emplace_back(StorageRules::title(StorageRules::tabs()[i]));
        if (StorageRules::tabs()[i] == tab_) selected = static_cast<int>(i);
    }
    tabBar_ = new SegmentedControl(titles, selected, content);
    tabBar_->setAccessibleName(QStringLiteral("View"));
    connect(tabBar_, &SegmentedControl::chosen, this,
            [this](int i) { setTab(StorageRules::tabs()[static_cast<std::size_t>(i)]); });
    column_->addWidget(tabBar_);
    column_->addStretch(1);
    setWidget(content);

    connect(&monitor_, &Monitor::snapshotChanged, this, &StorageView::refreshHeader);
    // Shown already, the page takes a tab asked for it at once.
    connect(&pageRequest_, &PageRequest::changed, this, [this] {
        if (!isVisible()) return;
        if (const auto asked = askedTab()) setTab(*asked);
    });
    refreshHeader();
    showTab();
}

void StorageView::showEvent(QShowEvent* e) {
    QScrollArea::showEvent(e);
    if (const auto asked = askedTab()) setTab(*asked);
    if (const auto forced = StorageRules::forcedTab(std::getenv("KORVISTA_STORAGE_TAB"));
        forced && *forced != tab_)
        setTab(*forced);
}

void StorageView::setTab(StorageRules::Tab tab) {
    for (std::size_t i = 0; i < StorageRules::tabs().size(); ++i)
        if (StorageRules::tabs()[i] == tab) tabBar_->setSelected(static_cast<int>(i));
    pageRequest_.showing("storage", std::string(StorageRules::raw(tab)));
    if (tab == tab_ && tabContent_ != nullptr) return;
    tab_ = tab;
    showTab();
}

std::optional<StorageRules::Tab> StorageView::askedTab() {
    const auto target = pageRequest_.take("storage");
    if (!target || !target->tab) return std::nullopt;
    return StorageRules::tabFromRaw(*target->tab);
}

void StorageView::refreshHeader() {
    const auto h = StorageRules::header(monitor_.snapshot().disk);
    setPlainText(volumeName_, h.volumeName);
    free_->setText(h.freeText);
    used_->setFraction(h.usedFraction);
}

void StorageView::showTab() {
    if (tabContent_ != nullptr) {
        column_->removeWidget(tabContent_);
        tabContent_->hide();
        tabContent_->deleteLater();
    }
    QWidget* host = widget();
    QWidget* content = nullptr;
    switch (tab_) {
        case StorageRules::Tab::explore: content = new ExploreTab(storage_, background_, host); break;
        case StorageRules::Tab::biggest: content = new BiggestTab(storage_, background_, host); break;
        case StorageRules::Tab::apps: content = new AppsTab(storage_, monitor_, *appsState_, host); break;
        default: {
            content = pages_.createPage("storage/" + std::string(StorageRules::raw(tab_)), host);
            if (content == nullptr) {
                auto* card = new Card(host);
                card->body()->addWidget(makeLabel(std::string(StorageRules::title(tab_)),
                                                  ViewFonts::style(St::headline), NamedColor::primary, card));
                content = card;
            }
            break;
        }
    }
    tabContent_ = content;
    // Above the closing stretch.
    column_->insertWidget(column_->count() - 1, content);
}

void registerStorageViews(PageRegistry& pages, StorageServices& storage, Monitor& monitor,
                          PageRequest& pageRequest, BackgroundQueue& background) {
    pages.registerPage("storage", [&storage, &monitor, &pageRequest, &pages, &background](QWidget* parent) {
        return new StorageView(storage, monitor, pageRequest, pages, background, parent);
    });
}

}  // namespace korvista
