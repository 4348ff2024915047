/*
 * Builds the Storage page: one scrolling column with a header card about the disk, a segmented tab
 * bar, and the widget of the chosen tab. A tab can be named by the page request, by an environment
 * variable or by a click on the bar. Once the page is built, all three go through setTab, which
 * brings the bar and the page request in line before showTab swaps the widget. Only the current
 * tab stays in the column, so state meant to outlast a switch has to live in the view, as
 * appsState_ does. The header is filled apart from the tabs, on each new monitor snapshot.
 */
#include "Korvista/Views/Storage/StorageView.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Storage/AppsTab.hpp"
#include "Korvista/Views/Storage/BiggestTab.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"
#include "Korvista/Views/Storage/DiskCards.hpp"
#include "Korvista/Views/Storage/ExploreTab.hpp"
#include "Korvista/Views/Storage/StorageWidgets.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
using namespace StorageWidgets;

}  // namespace

// SegmentedControl

SegmentedControl::SegmentedControl(std::vector<std::string> titles, int selected, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), selected_(selected) {
    setFont(ViewFonts::style(St::callout));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Moves the highlight without emitting chosen, so setTab can call it from code without being
// called back.
void SegmentedControl::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics m(font());
    int w = 0;
    // Segments are all as wide as the widest title plus 28 pixels: with three titles, the widest
    // 60, the hint is 3 * 88 = 264.
    for (const auto& t : titles_) w = std::max(w, m.horizontalAdvance(QString::fromStdString(t)) + 28);
    return {w * static_cast<int>(titles_.size()), m.height() + 10};
}

std::optional<int> SegmentedControl::segmentAt(const QPoint& point) const {
    if (titles_.empty() || !rect().contains(point)) return std::nullopt;
    const int n = static_cast<int>(titles_.size());
    // Scales x to an index in whole numbers: at width 300 with three segments, x = 250 gives 250 *
    // 3 / 300 = 2.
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
    // With no titles the divisor is 1 instead of 0, and the loop below draws nothing but the
    // track.
    const double w = all.width() / std::max(n, 1);
    for (int i = 0; i < n; ++i) {
        const QRectF seg(all.left() + i * w, all.top(), w, all.height());
        if (i == selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal().card);
            p.drawRoundedRect(seg.adjusted(2, 2, -2, -2), 5, 5);
        } else if (i > 0 && i != selected_ + 1) {
            // A divider sits on a segment's left edge and is left out on both sides of the
            // highlight. With four segments and the second one selected, only the last draws one.
            p.setPen(QPen(pal().separator, 1));
            p.drawLine(QPointF(seg.left(), seg.top() + 6), QPointF(seg.left(), seg.bottom() - 6));
        }
        // The pen has to be set again here, as the branches above leave it off or in the separator
        // colour.
        p.setPen(pal().text);
        QFont f = font();
        if (i == selected_) f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.drawText(seg, Qt::AlignCenter, QString::fromStdString(titles_[static_cast<std::size_t>(i)]));
    }
}

// Acts on release, so dragging off the control before letting go chooses nothing. Releasing on the
// current segment emits nothing either.
void SegmentedControl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (const auto i = segmentAt(e->position().toPoint()); i && *i != selected_) {
        selected_ = *i;
        update();
        emit chosen(*i);
    }
}

// StorageView

StorageView::StorageView(StorageServices& storage, DesktopActions& desktop, MonitorReader& monitor,
                         PageRequest& pageRequest, const PageRegistry& pages, BackgroundQueue& background,
                         QWidget* parent)
    : QScrollArea(parent),
      storage_(storage),
      desktop_(desktop),
      monitor_(monitor),
      pageRequest_(pageRequest),
      pages_(pages),
      background_(background),
      appsState_(new AppsTabState(this)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Later sources win: the last tab shown, then a tab asked for, then the one forced by the
    // environment. A name that tabFromRaw doesn't know leaves the earlier choice in place.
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
    // This stretch must remain the last item, because showTab inserts at count() - 1. With the
    // header and the bar before it, that is index 2.
    column_->addStretch(1);
    setWidget(content);

    connect(&monitor_, &MonitorReader::snapshotChanged, this, &StorageView::refreshHeader);
    // Shown already, the page takes a tab asked for it at once.
    connect(&pageRequest_, &PageRequest::changed, this, [this] {
        // A hidden page leaves the request alone; showEvent picks it up when the page appears.
        if (!isVisible()) return;
        if (const auto asked = askedTab()) setTab(*asked);
    });
    refreshHeader();
    // Has to come after setWidget, since showTab takes widget() as the parent of the tab it
    // creates.
    showTab();
}

// The forced tab is applied after the asked one and again on every show, so a different tab
// clicked by the user lasts only until the page is next shown.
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
    // Runs before the early return, so the page request is told even when the tab is already open.
    // The return then keeps the existing widget and whatever state it holds.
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
    // Hiding takes the old tab off the screen at once, while deleteLater keeps the object alive
    // until control is back in the event loop. Removing it first also brings the item count back
    // to what the insertion below expects.
    if (tabContent_ != nullptr) {
        column_->removeWidget(tabContent_);
        tabContent_->hide();
        tabContent_->deleteLater();
    }
    QWidget* host = widget();
    QWidget* content = nullptr;
    switch (tab_) {
        case StorageRules::Tab::explore:
            content = new ExploreTab(storage_, desktop_, background_, host);
            break;
        case StorageRules::Tab::biggest:
            content = new BiggestTab(storage_, desktop_, background_, host);
            break;
        case StorageRules::Tab::apps:
            // The state object belongs to the view, so it survives the deletion of each AppsTab
            // and is handed to the next one.
            content = new AppsTab(storage_, desktop_, monitor_, *appsState_, host);
            break;
        default: {
            // Other tabs are looked up in the registry under "storage/" plus their raw name. A
            // null result falls back to a card with just the title, so content is set before it is
            // inserted.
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

void registerStorageViews(PageRegistry& pages, StorageServices& storage, DesktopActions& desktop,
                          MonitorReader& monitor, PageRequest& pageRequest, BackgroundQueue& background) {
    // The factory keeps references, not copies, so the services and the registry itself must
    // outlive every later call to it.
    pages.registerPage(
        "storage", [&storage, &desktop, &monitor, &pageRequest, &pages, &background](QWidget* parent) {
            return new StorageView(storage, desktop, monitor, pageRequest, pages, background, parent);
        });
}

}  // namespace korvista
