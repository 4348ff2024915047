/*
 * Shows placed widgets as desktop windows, offers new ones in a gallery and keeps both fed from
 * the snapshot file. WidgetHost owns the placement list and the windows; menus, drags and gallery
 * clicks call back into it, and it updates the list, saves it and passes the change to the window.
 * reload() builds a timeline for each open window, tick() moves the windows along it, and
 * schedule() arms the single timer for the next date that matters. Folder changes and wakes also
 * lead to reload(). A window made by open() has no timeline entry until reload() runs, so the two
 * belong together.
 */
#include "KorvistaWidgets/WidgetHost.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "WidgetData/WidgetStore.hpp"

namespace korvista {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QSize tileSize(WidgetFamily family) {
    const QSizeF s = WidgetFrame::size(family);
    return {static_cast<int>(s.width()), static_cast<int>(s.height())};
}

bool desktopIsDark() {
    // Lightness runs from 0 to 255, so the middle decides. The palette is asked at each drawing,
    // so a changed theme shows at the next repaint.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

// A widget's tile drawn at a scale, for the gallery.
class Preview final : public QWidget {
public:
    Preview(WidgetKind kind, WidgetFamily family, MetricOption metric, double scale,
            std::function<void()> click)
        : kind_(kind), family_(family), metric_(metric), scale_(scale), click_(std::move(click)) {
        const QSizeF s = WidgetFrame::size(family) * scale;
        // Rounded up so that the scaled tile is not cut at its right and bottom edges: a side of
        // 155 at scale 0.5 is 77.5 and gets 78 pixels.
        setFixedSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Add this widget"));
    }
    void setSnapshot(std::optional<WidgetSnapshot> snapshot, double now) {
        snapshot_ = std::move(snapshot);
        now_ = now;
        update();
    }
    std::vector<QString> texts;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.scale(scale_, scale_);
        WidgetEnvironment env;
        env.dark = desktopIsDark();
        // The painter is already scaled, so the tile is laid out at its full size here. The
        // returned texts are kept for the tests.
        texts = WidgetFrame::paintTile(p, QRectF(QPointF(0, 0), WidgetFrame::size(family_)), kind_, family_,
                                       snapshot_, korvista::metric(metric_), now_, env);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A click counts on release inside the preview, so pressing and then dragging off it
        // cancels.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click_();
    }

private:
    WidgetKind kind_;
    WidgetFamily family_;
    MetricOption metric_;
    double scale_;
    std::function<void()> click_;
    std::optional<WidgetSnapshot> snapshot_;
    double now_ = 0;
};

QString familyNames(const std::vector<WidgetFamily>& families) {
    QStringList names;
    for (const auto f : families) {
        QString n = qs(toString(f));
        // Needs a name of at least one character. The families "small" and "medium" come out as
        // "Small, Medium".
        n[0] = n[0].toUpper();
        names << n;
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

// ---- DesktopWidgetWindow ----

DesktopWidgetWindow::DesktopWidgetWindow(WidgetHost& host, PlacedWidget placed)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool),
      host_(host),
      placed_(std::move(placed)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing deletes the window, and the QPointer that WidgetHost holds to it turns null; the
    // host tests for that before using it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs(widgetKindInfo(placed_.kind).displayName));
    setFixedSize(tileSize(placed_.family));
    move(placed_.position);
}

// Does not move the window, even if the position differs. The host passes a changed copy of
// placed(), which keeps the position reached by dragging.
void DesktopWidgetWindow::setPlaced(const PlacedWidget& placed) {
    placed_ = placed;
    setFixedSize(tileSize(placed_.family));
    update();
}

void DesktopWidgetWindow::show(const SnapshotEntry& entry) {
    entry_ = entry;
    update();
}

bool DesktopWidgetWindow::dark() const {
    return desktopIsDark();
}

void DesktopWidgetWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    WidgetEnvironment env;
    env.dark = dark();
    // The Overview widget always shows cpu as its entry's metric; the Metric widget its choice.
    texts_ = WidgetFrame::paintTile(
        p, QRectF(rect()), placed_.kind, placed_.family, entry_.snapshot,
        placed_.kind == WidgetKind::metric ? korvista::metric(placed_.metric) : WidgetMetric::cpu,
        entry_.date, env);
}

QMenu* DesktopWidgetWindow::makeMenu() {
    auto* menu = new QMenu(this);
    // The handlers capture a copy of the id, so they do not depend on placed_, which setPlaced()
    // replaces while a handler runs.
    const QString id = placed_.id;
    if (placed_.kind == WidgetKind::metric) {
        QMenu* choose = menu->addMenu(qs(selectMetricTitle));
        for (const auto& option : kMetricOptions) {
            QAction* a = choose->addAction(qs(option.displayName));
            a->setCheckable(true);
            a->setChecked(option.option == placed_.metric);
            connect(a, &QAction::triggered, this,
                    [this, id, o = option.option] { host_.chooseMetric(id, o); });
        }
    } else {
        // Small is not offered, matching WidgetHost::setFamily, which refuses it.
        for (const auto family : {WidgetFamily::medium, WidgetFamily::large}) {
            QAction* a = menu->addAction(family == WidgetFamily::medium ? QStringLiteral("Medium")
                                                                        : QStringLiteral("Large"));
            a->setCheckable(true);
            a->setChecked(family == placed_.family);
            connect(a, &QAction::triggered, this, [this, id, family] { host_.setFamily(id, family); });
        }
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Add Widgets…")), &QAction::triggered, this,
            [this] { host_.openGallery(); });
    connect(menu->addAction(QStringLiteral("Remove Widget")), &QAction::triggered, this,
            [this, id] { host_.remove(id); });
    return menu;
}

void DesktopWidgetWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu();
    // popup() returns at once while the menu stays open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void DesktopWidgetWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The window system moves the window where it can (Wayland allows nothing else); else it follows the
    // pointer here.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    // The offset keeps the grabbed point under the pointer: pressed at (500, 300) with the window
    // at (450, 280) it is (50, 20), and a pointer at (510, 310) then puts the window at (460,
    // 290).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void DesktopWidgetWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_) move(event->globalPosition().toPoint() - *dragOffset_);
}

void DesktopWidgetWindow::mouseReleaseEvent(QMouseEvent*) {
    dragOffset_.reset();
}

void DesktopWidgetWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move to the position already known, such as the one set in the constructor, is not
    // reported and so starts no save.
    if (pos() != placed_.position) {
        placed_.position = pos();
        host_.moved(placed_.id, pos());
    }
}

// ---- WidgetGalleryWindow ----

WidgetGalleryWindow::WidgetGalleryWindow(WidgetHost& host) : host_(host) {
    setWindowTitle(QStringLiteral("Korvista Widgets"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(10);
    for (const auto& kind : widgetKinds()) {
        auto* name = new QLabel(qs(kind.displayName));
        QFont bold = name->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.2);
        name->setFont(bold);
        layout->addWidget(name);
        auto* description = new QLabel(qs(kind.description));
        description->setWordWrap(true);
        layout->addWidget(description);
        layout->addWidget(new QLabel(QStringLiteral("Sizes: ") + familyNames(kind.families)));
        auto* row = new QHBoxLayout;
        for (const auto family : kind.families) {
            // The callback uses the gallery's host, which stays valid because WidgetHost deletes
            // the gallery in its destructor.
            auto* preview = new Preview(kind.kind, family, MetricOption::cpu, 0.75,
                                        [this, k = kind.kind, family] { host_.add(k, family); });
            previews_.push_back(preview);
            row->addWidget(preview);
        }
        row->addStretch(1);
        layout->addLayout(row);
        if (kind.kind == WidgetKind::metric) {
            layout->addWidget(new QLabel(QStringLiteral("Recommended")));
            auto* grid = new QGridLayout;
            int i = 0;
            for (const auto& rec : recommendations()) {
                auto* cell = new QVBoxLayout;
                auto* preview = new Preview(
                    WidgetKind::metric, WidgetFamily::small, rec.option, 0.5,
                    [this, o = rec.option] { host_.add(WidgetKind::metric, WidgetFamily::small, o); });
                previews_.push_back(preview);
                cell->addWidget(preview);
                cell->addWidget(new QLabel(QString::fromStdString(rec.description)));
                // Four to a row: the sixth recommendation has i = 5 and lands in row 1, column 1,
                // both counted from 0.
                grid->addLayout(cell, i / 4, i % 4);
                ++i;
            }
            layout->addLayout(grid);
        }
    }
    layout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // At most 760 high, and within the screen it opens on, centred there: the previews scroll.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // The additions leave room for the scroll bar and a little space around the content.
    QSize size(content->sizeHint().width() + 30, std::min(760, content->sizeHint().height() + 10));
    if (screen != nullptr) {
        // The window manager's title bar and borders are not known before the window is mapped.
        constexpr int kFrame = 60;
        const QRect area = screen->availableGeometry();
        // On a free area of 1280 x 800, content of 900 x 2000 asks for 930 x 760 and gets 930 x
        // 740, since the limit is 1220 x 740.
        size = size.boundedTo(area.size() - QSize(kFrame, kFrame));
        resize(size);
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        resize(size);
    }
    refresh();
}

void WidgetGalleryWindow::refresh() {
    const WidgetSnapshot snapshot = host_.previewSnapshot();
    // The cast holds because the constructor puts nothing but Preview objects in previews_; the
    // header stores QWidget pointers as Preview is local to this file.
    for (QWidget* w : previews_) static_cast<Preview*>(w)->setSnapshot(snapshot, host_.now());
}

std::vector<QString> WidgetGalleryWindow::previewTextsForTests() const {
    std::vector<QString> out;
    // A preview that has not been painted yet adds nothing, since its texts are filled while
    // painting.
    for (QWidget* w : previews_) {
        const auto& t = static_cast<Preview*>(w)->texts;
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// ---- WidgetHost ----

WidgetHost::WidgetHost(Options options) : options_(std::move(options)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &WidgetHost::tick);
    changed_.setSingleShot(true);
    changed_.setInterval(200);
    connect(&changed_, &QTimer::timeout, this, [this] {
        // The change may be the folder itself appearing, so the watch is extended before the file
        // is read.
        watchFolder();
        reload();
    });
    saving_.setSingleShot(true);
    saving_.setInterval(500);
    connect(&saving_, &QTimer::timeout, this, &WidgetHost::store);
    // Each further change restarts the 200 ms, so the reload comes once the folder has been quiet
    // that long.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed_.start(); });
    watchFolder();
    if (!options_.sleepBus || !options_.sleepBus->isEmpty()) {
        // Heard on the watch's thread, handled on this object's.
        sleeps_ = std::make_unique<platform::BusSignalWatch>(
            options_.sleepBus ? platform::DesktopBus::at(options_.sleepBus->toStdString())
                              : platform::DesktopBus::systemBus(),
            std::vector<platform::BusSignalMatch>{{"org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "PrepareForSleep"}},
            [this](const platform::BusSignal& signal) {
                const bool sleeping = signal.flag(0);
                QMetaObject::invokeMethod(
                    this, [this, sleeping] { prepareForSleep(sleeping); }, Qt::QueuedConnection);
            });
    }
}

WidgetHost::~WidgetHost() {
    // A drag that ended less than 500 ms ago is still waiting for its timer, which will not fire
    // any more.
    if (saving_.isActive()) store();
    // The windows have no parent to delete them and hold a reference to this host, so they must go
    // first. Those already closed are null, and deleting null does nothing.
    for (auto& [id, shown] : shown_) delete shown.window.data();
    delete gallery_.data();
}

double WidgetHost::now() const {
    if (options_.clock) return options_.clock();
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

std::optional<WidgetSnapshot> WidgetHost::readFile() const {
    return WidgetStore::read(options_.file);
}

WidgetTimeline WidgetHost::timeline(MetricOption option) const {
    const double t = now();
    return makeTimeline(SnapshotEntry{t, readFile(), metric(option)}, t);
}

WidgetSnapshot WidgetHost::previewSnapshot() const {
    if (auto s = readFile()) return *s;
    return WidgetSnapshot::sample(now());
}

void WidgetHost::start() {
    placed_ = options_.placements.load();
    for (const auto& p : placed_) open(p);
    reload();
    // Without a widget there would be no window to right-click, and so no way to reach the
    // gallery.
    if (placed_.empty()) openGallery();
}

void WidgetHost::open(const PlacedWidget& placed) {
    auto* window = new DesktopWidgetWindow(*this, placed);
    // The timeline stays empty here, and tick() takes its first entry unchecked, so callers run
    // reload() before returning to the event loop.
    shown_[placed.id] = Shown{window, {}};
    // DesktopWidgetWindow has its own show() for entries and makes the inherited one private, so
    // the base class is named.
    window->QWidget::show();
    // The window manager may place a new window where it likes; the stored position wins.
    window->move(placed.position);
}

void WidgetHost::reload() {
    const double t = now();
    for (auto& [id, shown] : shown_) {
        // A window closed by other means than its menu leaves a null pointer here. Its placement
        // stays in placed_, so it is back at the next start.
        if (!shown.window) continue;
        const MetricOption option = shown.window->placed().kind == WidgetKind::metric
                                        ? shown.window->placed().metric
                                        : MetricOption::cpu;
        // Every timeline is dated with the same t, so the windows stay in step. An unreadable file
        // still gives a timeline, one whose entry has no snapshot.
        shown.timeline = makeTimeline(SnapshotEntry{t, readFile(), metric(option)}, t);
        shown.window->show(shown.timeline.entries.front());
    }
    // Set even with no window open, so the timer keeps running and an open gallery is refreshed
    // too.
    reloadAt_ = t + WidgetSnapshot::staleAfter;
    if (gallery_) gallery_->refresh();
    schedule();
}

void WidgetHost::tick() {
    const double t = now();
    if (t >= reloadAt_) {
        reload();
        return;
    }
    for (auto& [id, shown] : shown_) {
        if (!shown.window) continue;
        const SnapshotEntry* current = &shown.timeline.entries.front();
        // Takes the last entry that has begun, which relies on the entries being in date order.
        // With dates 100 and 160, a clock at 150 keeps the first and one at 160 takes the second.
        for (const auto& e : shown.timeline.entries)
            if (e.date <= t) current = &e;
        // Comparing dates avoids a repaint when the timer fires with nothing to switch.
        if (!(current->date == shown.window->entry().date)) shown.window->show(*current);
    }
    schedule();
}

void WidgetHost::schedule() {
    const double t = now();
    // The reload date is the latest moment to wake; an entry that begins before it brings the wake
    // forward.
    double next = reloadAt_;
    for (const auto& [id, shown] : shown_)
        for (const auto& e : shown.timeline.entries)
            if (e.date > t) next = std::min(next, e.date);
    // A date already past gives 0 and fires at once. The upper limit of a day is 86,400,000 ms,
    // which fits the timer's int.
    const double wait = std::clamp(next - t, 0.0, 86400.0);
    // Rounded up so as not to aim before the date: 12.3 ms becomes 13. A timer that still fires
    // early finds nothing due, and tick() arms it again.
    timer_.start(static_cast<int>(std::ceil(wait * 1000)));
}

void WidgetHost::watchFolder() {
    if (!options_.file) return;
    // The application replaces the file by a rename, which the folder reports; a folder that does not exist
    // yet is found through its parent.
    const QString folder = QString::fromStdString(options_.file->parent_path().string());
    const QString parent = QString::fromStdString(options_.file->parent_path().parent_path().string());
    // Runs again after each change, so paths already watched are left out and a folder that has
    // since appeared is added.
    for (const QString& path : {folder, parent})
        if (QDir(path).exists() && !watcher_.directories().contains(path)) watcher_.addPath(path);
}

void WidgetHost::prepareForSleep(bool sleeping) {
    // The signal comes with true before sleep and false after waking. The timer may not count the
    // time asleep, so its date can have passed unnoticed.
    if (!sleeping) reload();
}

void WidgetHost::store() {
    // This writes the whole list, including positions still waiting to be saved, so the delayed
    // write is no longer needed.
    saving_.stop();
    options_.placements.save(placed_);
}

// The family must be one that the kind lists, as the gallery ensures; WidgetPlacements::load drops
// any other pair at the next start.
QString WidgetHost::add(WidgetKind kind, WidgetFamily family, MetricOption option) {
    PlacedWidget p;
    p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.kind = kind;
    p.family = family;
    p.metric = option;
    // Where no widget is: a new one over another would hide it.
    std::vector<QRect> taken;
    // Built from the stored placements, before the new one joins them. With none, the first widget
    // goes 40 pixels in from the area's top left corner.
    for (const auto& other : placed_) taken.emplace_back(other.position, tileSize(other.family));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    p.position = WidgetPlacements::freePosition(taken, tileSize(family), area);
    placed_.push_back(p);
    store();
    open(p);
    reload();
    return p.id;
}

void WidgetHost::chooseMetric(const QString& id, MetricOption option) {
    for (auto& p : placed_)
        if (p.id == id && p.kind == WidgetKind::metric) p.metric = option;
    store();
    // The window draws from its own copy of the placement, so that copy is changed as well as the
    // list.
    if (auto* w = window(id)) {
        PlacedWidget p = w->placed();
        p.metric = option;
        w->setPlaced(p);
    }
    // The metric is part of each timeline entry, so the timelines have to be built anew and not
    // just repainted.
    reload();
}

void WidgetHost::setFamily(const QString& id, WidgetFamily family) {
    if (family == WidgetFamily::small) return;
    for (auto& p : placed_)
        if (p.id == id && p.kind == WidgetKind::overview) p.family = family;
    store();
    // No reload follows: the timeline does not depend on the family, and setPlaced() resizes and
    // repaints.
    if (auto* w = window(id); w != nullptr && w->placed().kind == WidgetKind::overview) {
        PlacedWidget p = w->placed();
        p.family = family;
        w->setPlaced(p);
    }
}

void WidgetHost::remove(const QString& id) {
    placed_.erase(
        std::remove_if(placed_.begin(), placed_.end(), [&](const PlacedWidget& p) { return p.id == id; }),
        placed_.end());
    store();
    if (auto it = shown_.find(id); it != shown_.end()) {
        // Usually called from this window's own menu. close() defers the deletion to the event
        // loop, so the window outlives the handler that is running.
        if (it->second.window) it->second.window->close();
        shown_.erase(it);
    }
}

void WidgetHost::moved(const QString& id, QPoint position) {
    for (auto& p : placed_)
        if (p.id == id) p.position = position;
    // Restarted by each step of a drag, so the file is written once, 500 ms after the last one.
    saving_.start();
}

void WidgetHost::openGallery() {
    // One gallery at a time: an open one is raised, and a closed one has deleted itself and left
    // the pointer null.
    if (!gallery_) gallery_ = new WidgetGalleryWindow(*this);
    gallery_->show();
    gallery_->raise();
}

std::vector<DesktopWidgetWindow*> WidgetHost::windows() const {
    std::vector<DesktopWidgetWindow*> out;
    for (const auto& [id, shown] : shown_)
        if (shown.window) out.push_back(shown.window);
    return out;
}

// Null both for an unknown id and for a window that has been closed, so callers check the result.
DesktopWidgetWindow* WidgetHost::window(const QString& id) const {
    const auto it = shown_.find(id);
    return it == shown_.end() ? nullptr : it->second.window.data();
}

}  // namespace korvista
