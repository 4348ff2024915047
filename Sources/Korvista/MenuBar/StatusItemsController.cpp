/*
 * Shows the monitored values in the system tray, as one icon for each item or as a single combined
 * icon, and opens a panel or a menu from them. reload() removes the icons, reads the item list and
 * builds one of the two forms; samples and the clock timer then go through refresh(), which draws
 * an icon again only when its recorded inputs differ. Some time after a reload checkFit() looks
 * for icons the tray hides, and cuts or combines the values. Menu edits only save the item list:
 * the store's observer turns the save into a queued signal that leads back to reload(). Outside
 * access goes largely through Environment, and the updates begin with start().
 */
#include "Korvista/MenuBar/StatusItemsController.hpp"

#include <fmt/format.h>

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/MenuBarSession.hpp"
#include "Korvista/MenuBar/MenuBarStore.hpp"
#include "Korvista/MenuBar/MenuBarSymbols.hpp"
#include "Korvista/MenuBar/MenuBarWidget.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"
#include "Korvista/Models/Window/ScreenFit.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {

using MenuBarRules::MenuAction;

// Only the presence of the variable counts, not its value, and it is looked up at each call.
bool debugging() {
    return std::getenv("KORVISTA_DEBUG_MENUBAR") != nullptr;
}

std::string frameText(const QRect& r) {
    if (!r.isValid() || r.isEmpty()) return "none";
    // Doubled braces print as single ones: a rectangle at 10, 20 of 24 by 22 gives {{10, 20}, {24,
    // 22}}.
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", r.x(), r.y(), r.width(), r.height());
}

MenuBarRules::Frame frameOf(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

// A tray that cannot tell where an icon sits reports an empty rectangle. Callers then fall back to
// the cursor or a default cell size, or give no verdict.
bool known(const QRect& r) {
    return r.isValid() && !r.isEmpty();
}

// The drop-down panel's window: closes when the user clicks elsewhere and drops its content when it closes.
class Popover final : public QWidget {
public:
    explicit Popover(std::function<void()> closed)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), closed_(std::move(closed)) {
        // The controller owns this window and shows it again for later panels, so closing must not
        // delete it.
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The window follows the panel's height as its tabs change.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Adding the content to the layout makes this window its parent. Content still in place is
    // dropped first, so there is one panel at a time.
    void setContent(QWidget* content) {
        dropContent();
        content_ = content;
        layout()->addWidget(content);
    }
    QWidget* content() const { return content_; }
    // The screen's usable area the panel stays in, also when it grows (another tab, content filled in).
    void setArea(const QRect& area) { area_ = area; }

protected:
    // The layout fixes the window to its content's size, so a taller tab arrives here as a resize
    // and may push the window over the edge of its area.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        keepInside();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        keepInside();
    }
    // Each way of closing ends here, be it a click outside, closePopover() or the panel's own
    // close callback. The content goes first, then the owner is told.
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        dropContent();
        if (closed_) closed_();
    }

private:
    // Does nothing until setArea() has given a valid area, and moves the window only if the fitted
    // position differs.
    void keepInside() {
        if (!area_.isValid()) return;
        const auto box = ScreenFit::inside({x(), y(), width(), height()},
                                           {area_.x(), area_.y(), area_.width(), area_.height()});
        if (box.x != x() || box.y != y()) move(box.x, box.y);
    }

    // The content's own close callback can lead here while one of its handlers is still running,
    // so it is hidden now and deleted once control is back in the event loop.
    void dropContent() {
        if (content_ == nullptr) return;
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }

    std::function<void()> closed_;
    // A guarded pointer, which turns null by itself if the content is deleted elsewhere.
    QPointer<QWidget> content_;
    QRect area_;
};

// The tray's warning sign alone, for a first item of the icon style while the machine is strained.
QImage warningImage(const QColor& ink, double scale) {
    const QSizeF symbol = MenuBarSymbols::size("exclamationmark.triangle.fill", 13);
    // The picture is as wide as the symbol and as tall as a normal row; the symbol is centred
    // vertically in it by half of the height left over.
    QImage image = MenuBarWidget::canvas({symbol.width(), MenuBarGlyph::rowHeight}, scale);
    QPainter p(&image);
    MenuBarSymbols::draw(
        p, "exclamationmark.triangle.fill",
        QRectF(0, (MenuBarGlyph::rowHeight - symbol.height()) / 2, symbol.width(), symbol.height()), ink,
        MenuBarSymbols::Weight::medium);
    return image;
}

}  // namespace

// Wires the controller to the running application. The session, signals and layout status are kept
// as plain pointers, so they have to outlive the controller, while the panel context is copied
// into makePanel.
StatusItemsController::Environment StatusItemsController::Environment::live(
    const MenuBarPanel::Context& panel, AppSignals& appSignals, MenuBarLayoutStatus& layoutStatus,
    MenuBarSession& session, bool snapshotMode) {
    Environment env;
    env.defaults = panel.defaults;
    env.monitor = panel.monitor;
    env.sampling = panel.sampling;
    env.services = panel.services;
    env.layoutStatus = &layoutStatus;
    env.appSignals = &appSignals;
    env.session = &session;
    env.snapshotMode = snapshotMode;
    env.now = [] { return Clock::system().now(); };
    env.geometry = [](const QSystemTrayIcon& item) { return item.geometry(); };
    // Screens here have no area beside a camera housing.
    env.screens = [] {
        std::vector<MenuBarRules::Screen> out;
        for (const QScreen* s : QGuiApplication::screens())
            out.push_back({frameOf(s->geometry()), std::nullopt});
        return out;
    };
    env.asleep = [s = &session] { return s->asleep(); };
    env.locked = [s = &session] { return s->locked(); };
    env.darkTray = [s = &session] { return s->trayIsDark(); };
    env.cursor = [] { return QCursor::pos(); };
    env.trayHost = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    env.scale = [] {
        // The items are drawn at the tray's own cell size and the screen's device pixel ratio.
        const QScreen* s = QGuiApplication::primaryScreen();
        return s != nullptr ? s->devicePixelRatio() : 1.0;
    };
    // The panel is made without a parent; the popover's layout takes it over in setContent().
    env.makePanel = [panel](MenuBarPanelTab tab, std::function<void()> close) -> QWidget* {
        return new MenuBarPanel(panel, tab, std::move(close));
    };
    env.openMain = panel.openMain;
    env.openSettings = panel.openSettings;
    env.quit = [] { QCoreApplication::quit(); };
    return env;
}

StatusItemsController::StatusItemsController(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    KORVISTA_ASSERT_MAIN_THREAD();
    // With a status of its own as the fallback, the rest of the class can use layoutStatus without
    // a null check.
    if (env_.layoutStatus == nullptr) env_.layoutStatus = &ownStatus_;
}

StatusItemsController::~StatusItemsController() {
    removeAll();
}

// Builds the icons and makes all lasting connections. A second call returns at once, as it would
// otherwise add each observer twice.
void StatusItemsController::start() {
    if (started_) return;
    started_ = true;
    // A missing tray does not stop the start: the icons are created anyway, and refresh() skips
    // the drawing until a host is there.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        platform::log::notice(
            "menubar: no system tray on this desktop; the status items show once one appears");
    reload();

    // The monitor's observer is no Qt connection that ends with this object, so the guarded
    // pointer makes it do nothing once the controller is gone.
    QPointer<StatusItemsController> self(this);
    env_.monitor->addObserver([self](const SystemSnapshot&) {
        if (self) self->refresh(false);
    });
    // The source loads the item list each time it is asked and so follows edits without being set
    // again. It holds only the Defaults, not the controller.
    Defaults* defaults = env_.defaults;
    env_.sampling->setSensorsInBackgroundSource(
        [defaults] { return MenuBarReading::needsSensors(MenuBarItemStore::load(*defaults)); });

    if (env_.appSignals != nullptr) {
        // A change of the stored item list, wherever it is saved, becomes the application's signal, which
        // reaches the tray and the monitor.
        MenuBarItemStore::observe([target = QPointer<AppSignals>(env_.appSignals)] {
            if (target) emit target->menuBarItemsChanged();
        });
        // Delivered after the current event, as a rebuild must not delete the item whose menu is still open.
        connect(env_.appSignals, &AppSignals::menuBarItemsChanged, this, &StatusItemsController::itemsChanged,
                Qt::QueuedConnection);
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The handler for added screens keeps a copy of this function, so a screen plugged in
        // later is watched for geometry changes too.
        const auto watch = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, &StatusItemsController::itemsChanged,
                    Qt::QueuedConnection);
        };
        for (QScreen* s : QGuiApplication::screens()) watch(s);
        connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
            watch(s);
            itemsChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, &StatusItemsController::itemsChanged,
                Qt::QueuedConnection);
    }
    // Waking, unlocking or another tray item leaving can change the room in the tray.
    // retryIfReduced() ignores these events unless the layout has been reduced.
    if (MenuBarSession* session = env_.session) {
        connect(session, &MenuBarSession::woke, this,
                [this] { retryIfReduced(MenuBarRules::wakeRetryDelay); });
        connect(session, &MenuBarSession::unlocked, this,
                [this] { retryIfReduced(MenuBarRules::wakeRetryDelay); });
        connect(session, &MenuBarSession::trayItemQuit, this,
                [this] { retryIfReduced(MenuBarRules::appExitRetryDelay); });
        // The tray's ink follows the shade of its background.
        connect(session, &MenuBarSession::trayShadeChanged, this, &StatusItemsController::reload);
    }
    // The interval is only set here; whether the timer runs is decided in followClock().
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, [this] { refresh(true); });
    followClock();
}

void StatusItemsController::followClock() {
    // Without a clock item the tray has nothing to redraw between samples, so the timer does not wake the
    // application every second.
    const bool shown = !entries_.empty() || combined_ != nullptr;
    // The list alone does not settle it: with presence dockOnly, reload() returns before it
    // replaces configs_, so a clock from before can still be listed while no icon exists.
    const bool clocks = started_ && shown && std::any_of(configs_.begin(), configs_.end(), [](const auto& c) {
                            return c.module == MenuBarModule::clock;
                        });
    // Starting a running timer would begin its second anew, so it is started only when idle.
    if (clocks && !clock_.isActive()) clock_.start();
    if (!clocks) clock_.stop();
}

// A changed list or screen may fit again, so an automatic combine is forgotten before the rebuild.
// reload() by itself keeps it, as a new tray shade says nothing about the room.
void StatusItemsController::itemsChanged() {
    env_.layoutStatus->setAutoCombined(false);
    reload();
}

MenuBarLayout StatusItemsController::layout() const {
    return MenuBarRules::currentLayout(*env_.defaults);
}

void StatusItemsController::debug(const std::string& line) const {
    if (debugging()) platform::log::notice(line);
}

// Runs work later unless the controller is gone by then; 0.5 seconds become 500 milliseconds. A
// later reload() does not cancel it, so the work has to look at the state it finds when it runs.
void StatusItemsController::after(double seconds, std::function<void()> work) {
    QPointer<StatusItemsController> self(this);
    QTimer::singleShot(static_cast<int>(seconds * 1000), this, [self, work = std::move(work)] {
        if (self) work();
    });
}

// Creates an icon that is not visible yet; refresh() shows it once it has a picture.
QSystemTrayIcon* StatusItemsController::makeItem(const QString& name, const QString& tooltip) {
    auto* item = new QSystemTrayIcon(this);
    item->setObjectName(name);
    item->setToolTip(tooltip);
    // The tray icon does not take ownership of its context menu, and the menu has no parent, so it
    // is tied to the icon's destruction by hand.
    auto* menu = new QMenu;
    connect(item, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMenu(*menu); });
    item->setContextMenu(menu);
    connect(item, &QSystemTrayIcon::activated, this,
            [this, item](QSystemTrayIcon::ActivationReason reason) { clicked(item, reason); });
    return item;
}

// Takes down both forms of icons. They are hidden at once but deleted later, as the call may come
// from a signal of one of them.
void StatusItemsController::removeAll() {
    for (auto& e : entries_) {
        if (e.item == nullptr) continue;
        e.item->hide();
        e.item->deleteLater();
    }
    entries_.clear();
    if (combined_ != nullptr) {
        combined_->hide();
        combined_->deleteLater();
        combined_ = nullptr;
    }
    // Both lists are keyed by the icon's address. Left in place, an entry could match a new icon
    // created at the same address and keep it from being drawn.
    images_.clear();
    drawn_.clear();
}

// The one place where icons are created. The old ones go first, then the presence decides whether
// there are any, and only then are the list and the tray's shade read that the first refresh()
// draws with.
void StatusItemsController::reload() {
    ++reloads_;
    if (env_.snapshotMode) platform::log::info(fmt::format("snapshot statusItems reload #{}", reloads_));
    removeAll();
    closePopover();
    auto& status = *env_.layoutStatus;
    const AppPresence presence = Presence::current(*env_.defaults);
    // With this presence nothing is built, except in snapshot mode, which builds the icons
    // regardless. followClock() still runs so that the timer stops.
    if (presence == AppPresence::dockOnly && !env_.snapshotMode) {
        debug("menubar items: 0 (presence dockOnly)");
        followClock();
        return;
    }
    configs_ = MenuBarRules::shownItems(MenuBarItemStore::load(*env_.defaults));
    // Kept until the next reload, so all icons are drawn for the same shade.
    darkTray_ = env_.darkTray ? env_.darkTray() : false;
    // autoCombined() is what checkFit() sets before it calls reload(), which is how a tray that is
    // too full ends up in this branch.
    if (MenuBarRules::buildsCombined(layout(), status.autoCombined())) {
        combined_ = makeItem(QStringLiteral("korvista.combined"), QStringLiteral("Korvista"));
        // The largest number means no cut, so each rebuild starts with all values and lets the fit
        // check reduce them again.
        combinedLimit_ = std::numeric_limits<std::int64_t>::max();
        status.setCombinedShowing(std::nullopt);
        refresh(false);
    } else {
        // The icons are created from last to first, yet inserting at the front keeps entries_ in
        // the order of the list: three items are created as 2, 1, 0 and stored as 0, 1, 2.
        // refresh() relies on this, as index 0 carries the warning. An empty list skips the loop.
        for (std::size_t i = configs_.size(); i-- > 0;) {
            const auto& config = configs_[i];
            auto* item = makeItem(QString::fromStdString(MenuBarRules::autosaveName(config)),
                                  QString::fromStdString(MenuBarRules::tooltip(config.module)));
            entries_.insert(entries_.begin(), Entry{config, item});
        }
        refresh(false);
        debug(fmt::format("menubar items: {} (presence {})", entries_.size(), toString(presence)));
    }
    followClock();
    // The check is delayed because the tray needs time to place the new icons before their frames
    // mean anything.
    after(MenuBarRules::fitCheckDelay, [this] { checkFit(false); });
}

bool StatusItemsController::strained() const {
    return MenuBarRules::strained(env_.monitor->isUnderStrain(),
                                  MenuBarRules::warnWhenStrained(*env_.defaults));
}

// A widget with no width gives a null image; the negated comparison also catches a width that is
// not a number.
QImage StatusItemsController::render(const MenuBarWidget& widget, double scale) {
    if (!(widget.size().width() > 0)) return {};
    return widget.render(scale);
}

// Sets the icon and remembers its picture, which the next call compares with. Pixels, pixel ratio
// and the template flag must all match for the call to be skipped.
void StatusItemsController::setImage(QSystemTrayIcon* item, const QImage& image, bool templateImage) {
    auto it = std::find_if(images_.begin(), images_.end(), [item](const auto& p) { return p.first == item; });
    // Most samples draw the same picture again; a new icon would make the tray host fetch it again.
    if (it != images_.end() && it->second == image &&
        it->second.devicePixelRatio() == image.devicePixelRatio() && item->icon().isMask() == templateImage)
        return;
    QIcon icon;
    // A null picture leaves the icon empty instead of keeping the one before.
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    // No tray here tints a template; the ink already follows the tray's darkness, the flag is kept for those
    // that honour it.
    icon.setIsMask(templateImage);
    item->setIcon(icon);
    if (it != images_.end())
        it->second = image;
    else
        images_.emplace_back(item, image);
}

void StatusItemsController::setToolTip(QSystemTrayIcon* item, const std::string& text) {
    // Like the icon, an unchanged tooltip is not sent to the tray host again.
    const QString tip = QString::fromStdString(text);
    if (item->toolTip() != tip) item->setToolTip(tip);
}

QImage StatusItemsController::imageOfForTests(const QSystemTrayIcon* item) const {
    for (const auto& [i, image] : images_)
        if (i == item) return image;
    return {};
}

// Tells whether the icon already shows these inputs. If it does not, they are recorded as drawn
// and the render is counted right away, so after false the caller has to draw.
bool StatusItemsController::drawnAlike(const QSystemTrayIcon* item, Drawn drawn) {
    auto it = std::find_if(drawn_.begin(), drawn_.end(), [item](const auto& d) { return d.first == item; });
    if (it != drawn_.end() && it->second == drawn) return true;
    if (it != drawn_.end())
        it->second = std::move(drawn);
    else
        drawn_.emplace_back(item, std::move(drawn));
    ++renders_;
    return false;
}

// Runs for each sample and, with onlyClocks, for each tick of the clock timer. The flag narrows
// the work for separate icons only; a combined icon is gone through as a whole and relies on
// drawnAlike() to skip equal pictures.
void StatusItemsController::refresh(bool onlyClocks) {
    // Nothing shows the pictures: drawing them every sample would be work for no one. The first refresh
    // after a tray host appears draws them all, as nothing was recorded as drawn meanwhile.
    if (!env_.snapshotMode && env_.trayHost && !env_.trayHost()) {
        drawn_.clear();
        return;
    }
    const bool strain = strained();
    if (combined_ != nullptr) {
        refreshCombined(combined_, strain);
        return;
    }
    const double scale = env_.scale();
    // Read once, so all items of one pass share the same moment.
    const double now = env_.now();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto& entry = entries_[i];
        if (entry.item == nullptr) continue;
        if (onlyClocks && entry.config.module != MenuBarModule::clock) continue;
        const auto reading = MenuBarItems::read(entry.config, *env_.monitor, *env_.services, now);
        // Under strain an item is shown even below its threshold. A hidden item keeps its drawn
        // record, so if it returns with the same inputs only its visibility changes.
        if (MenuBarRules::isBelowThreshold(entry.config, reading) && !strain) {
            entry.item->setVisible(false);
            continue;
        }
        const auto ink = MenuBarRules::ink(entry.config.colorMode, darkTray_);
        const QColor inkColor = darkTray_ ? QColor(Qt::white) : QColor(Qt::black);
        // Only the first icon carries the warning, so strain is shown once and not on each icon.
        const bool warning = i == 0 && strain;
        // Drawn into the tray's square cell, in the form the item's settings give, so the picture keeps its
        // form from one sample to the next; the tooltip spells the value out.
        const QRect frame = env_.geometry(*entry.item);
        // The cell is the shorter side of the icon's frame, so 24 by 22 gives 22; with an unknown
        // frame the default size is used.
        const double cell =
            known(frame) ? std::min(frame.width(), frame.height()) : MenuBarGlyph::defaultTrayCell;
        if (!drawnAlike(entry.item,
                        {{MenuBarGlyph::drawnReading(entry.config, reading)}, warning, cell, scale, 0})) {
            // In the icon style the warning sign takes the place of the item's symbol; other
            // styles draw their value and are told of the warning.
            if (warning && entry.config.style == MenuBarStyle::icon)
                setImage(entry.item, warningImage(inkColor, scale), true);
            else
                setImage(
                    entry.item,
                    MenuBarWidget(entry.config, reading, inkColor, warning).renderForTray(cell, scale).image,
                    ink.templateImage);
        }
        setToolTip(entry.item, MenuBarRules::tooltip(entry.config.module, reading, warning));
        entry.item->setVisible(true);
    }
}

// Draws all values into one square icon. It reads each item, compares the inputs with those drawn
// last, lays the values out as a row and then fits that row, or compact glyphs, into the cell.
void StatusItemsController::refreshCombined(QSystemTrayIcon* item, bool strain) {
    if (item == nullptr) return;
    const double scale = env_.scale();
    const double now = env_.now();
    const auto ink = MenuBarRules::combinedInk(configs_, darkTray_);
    const QColor inkColor = darkTray_ ? QColor(Qt::white) : QColor(Qt::black);
    std::vector<ModuleReading> readings;
    readings.reserve(configs_.size());
    for (const auto& c : configs_)
        readings.push_back(MenuBarItems::read(c, *env_.monitor, *env_.services, now));
    const QRect frame = env_.geometry(*item);
    const double cell =
        known(frame) ? std::min(frame.width(), frame.height()) : MenuBarGlyph::defaultTrayCell;
    // Set before the early return below, because the exact values in the tooltip can change while
    // the drawn form stays the same.
    setToolTip(item, MenuBarRules::combinedTooltip(configs_, readings, strain));
    // The limit is part of the key, so a cut made by checkFit() causes a redraw even when no
    // reading has changed.
    Drawn key{{}, strain, cell, scale, combinedLimit_};
    for (std::size_t i = 0; i < configs_.size(); ++i)
        key.readings.push_back(MenuBarGlyph::drawnReading(configs_[i], readings[i]));
    // On this path segments_, combinedCount_ and combinedImage_ keep their values, which still
    // describe the picture on show.
    if (drawnAlike(item, std::move(key))) {
        item->setVisible(true);
        return;
    }
    // Each entry holds an index into configs_ and readings, as the limit may leave some values
    // out.
    const auto drawn = MenuBarRules::combinedValues(configs_, readings, combinedLimit_, strain);
    std::vector<QImage> images;
    std::vector<std::pair<double, double>> sizes;
    std::vector<MenuBarPanelTab> tabs;
    // Zero stands for no text so far. Widgets that report zero are passed over: sizes of 9, 0 and
    // 7 give 7.
    double smallestText = 0;
    for (const auto& d : drawn) {
        const MenuBarWidget widget(configs_[d.index], readings[d.index], inkColor, d.warning);
        const QImage image = render(widget, scale);
        images.push_back(image);
        // Image sizes count device pixels and the layout counts points, so 44 pixels at a ratio of
        // 2 become 22. A null image gets a ratio of 1, which leaves its size at zero.
        const double dpr = image.isNull() ? 1 : image.devicePixelRatio();
        sizes.emplace_back(image.width() / dpr, image.height() / dpr);
        tabs.push_back(MenuBarRules::panelTab(configs_[d.index].module));
        if (const double t = widget.smallestTextPoints(); t > 0)
            smallestText = smallestText > 0 ? std::min(smallestText, t) : t;
    }
    const auto placed = MenuBarRules::place(sizes, tabs);
    // The tray shows one square icon: the row scaled into it while its text stays readable, else each
    // value's compact glyph in a slot of its own, with every value in the tooltip.
    const auto tray = MenuBarRules::trayCombined(placed, smallestText, cell);
    QImage composed = MenuBarWidget::canvas({cell, cell}, scale);
    {
        QPainter p(&composed);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The layout may show fewer values than were drawn, and the second bound keeps the index
        // inside the lists.
        for (std::size_t i = 0; i < tray.shown && i < drawn.size(); ++i) {
            if (!tray.glyphs) {
                if (images[i].isNull()) continue;
                // Positions and sizes of the full row are shrunk and then shifted: a value at 20,
                // with a scale of 0.5 and an offset of 1, starts at 11.
                const QRectF target(tray.x + placed.xs[i] * tray.scale, tray.y + placed.ys[i] * tray.scale,
                                    sizes[i].first * tray.scale, sizes[i].second * tray.scale);
                p.drawImage(target, images[i]);
                continue;
            }
            const QImage image =
                MenuBarWidget(configs_[drawn[i].index], readings[drawn[i].index], inkColor, drawn[i].warning)
                    .compactForTray(tray.slot, scale);
            // Slots stand side by side, so with a slot of 11 and no offset the glyphs start at 0,
            // 11 and 22.
            p.drawImage(QRectF(tray.x + tray.slot * static_cast<double>(i), tray.y, tray.slot, tray.slot),
                        image);
        }
    }
    // These belong to the picture just drawn and are read later: clicked() needs the segments and
    // the image size to find the tab, and checkFit() needs the count to decide on a cut.
    segments_ = tray.segments;
    combinedCount_ = drawn.size();
    combinedImage_ = composed;
    setImage(item, composed, ink.templateImage);
    item->setVisible(true);
}

// Frames seen while the machine sleeps or is locked are not used for a verdict. A missing function
// counts as awake or unlocked.
bool StatusItemsController::canJudgeFit() const {
    if (env_.asleep && env_.asleep()) return false;
    if (env_.locked && env_.locked()) return false;
    return true;
}

// An empty result means the position is unknown, which callers must not take for visible or
// hidden. The item itself is left out of the icons it is compared with, and neighbours without a
// frame are passed on as unknown.
std::optional<bool> StatusItemsController::isHidden(const QSystemTrayIcon& item,
                                                    const std::vector<QSystemTrayIcon*>& among) const {
    const QRect frame = env_.geometry(item);
    if (!known(frame)) return std::nullopt;
    const auto screens = env_.screens();
    std::vector<std::optional<MenuBarRules::Frame>> others;
    for (const QSystemTrayIcon* other : among) {
        if (other == nullptr || other == &item) continue;
        const QRect g = env_.geometry(*other);
        others.push_back(known(g) ? std::optional(frameOf(g)) : std::nullopt);
    }
    return MenuBarRules::isHidden(frameOf(frame), std::nullopt, screens, others);
}

// Looks for hidden icons in two passes. The first one that finds any comes back after a short
// delay with confirming set, so that a passing state, such as icons still moving, does not reduce
// the layout.
void StatusItemsController::checkFit(bool confirming) {
    if (!canJudgeFit()) {
        debug("menubar fit: can't judge now (asleep, locked or full screen)");
        return;
    }
    auto& status = *env_.layoutStatus;
    if (combined_ != nullptr) {
        const auto hidden = isHidden(*combined_, {});
        if (!hidden) return;
        debug(fmt::format("menubar fit: combined ({} values) window {} hidden {}", combinedCount_,
                          frameText(env_.geometry(*combined_)), *hidden ? 1 : 0));
        // A single value cannot be cut any further, so the icon is left as it is.
        if (!*hidden || combinedCount_ < 2) return;
        if (!confirming) {
            after(MenuBarRules::confirmDelay, [this] { checkFit(true); });
            return;
        }
        // The new limit is stored before the redraw, which reads it. The following check starts
        // again without confirmation and can cut once more; the rounds end when the icon is in
        // view or fewer than two values are drawn.
        const auto limit = MenuBarRules::cutLimit(static_cast<std::int64_t>(combinedCount_));
        combinedLimit_ = limit;
        status.setCombinedShowing(limit);
        refresh(false);
        after(MenuBarRules::fitCheckDelay, [this] { checkFit(false); });
        return;
    }
    // Icons that refresh() has hidden for being below their threshold are not candidates, as they
    // are not missing for lack of room.
    std::vector<QSystemTrayIcon*> candidates;
    for (const auto& e : entries_)
        if (e.item != nullptr && e.item->isVisible()) candidates.push_back(e.item);
    std::int64_t k = 0;
    // One icon with an unknown position ends the whole check, since the count of hidden icons
    // would not be reliable.
    for (QSystemTrayIcon* c : candidates) {
        const auto hidden = isHidden(*c, candidates);
        if (!hidden) return;
        k += *hidden ? 1 : 0;
    }
    const auto decision = MenuBarRules::separateFit(k, confirming, layout());
    if (decision.confirmLater) {
        after(MenuBarRules::confirmDelay, [this] { checkFit(true); });
        return;
    }
    status.setHidden(k);
    if (debugging()) {
        for (const auto& e : entries_)
            debug(fmt::format("menubar fit: {} window {}", title(e.config.module),
                              e.item != nullptr ? frameText(env_.geometry(*e.item)) : "none"));
        debug(fmt::format("menubar fit: {} hidden", k));
    }
    // The flag has to be set before reload(), which reads it to choose the combined form.
    if (decision.combine) {
        status.setAutoCombined(true);
        reload();
    }
}

// Tries the fuller layout again after the delay, but only if the icons were combined automatically
// or values were cut. If they still do not fit, the check that follows the reload reduces them
// again.
void StatusItemsController::retryIfReduced(double seconds) {
    const auto& status = *env_.layoutStatus;
    if (!status.autoCombined() && !status.combinedShowing()) return;
    after(seconds, [this] {
        // Asked again when the delay is over, as the machine may have been locked or gone back to
        // sleep meanwhile.
        if (!canJudgeFit()) return;
        env_.layoutStatus->setAutoCombined(false);
        reload();
    });
}

// Finds the panel tab for a click. A separate icon has one tab, while on the combined icon the
// horizontal position picks the value.
void StatusItemsController::clicked(QSystemTrayIcon* item, QSystemTrayIcon::ActivationReason reason) {
    // The right button's menu is the icon's context menu; a double click follows a click that already acted.
    if (reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::DoubleClick) return;
    if (combined_ != nullptr && item == combined_) {
        const QRect g = env_.geometry(*item);
        // Stays at -1 when the icon's frame or picture size is unknown, and clickedTab() is then
        // asked with that.
        double x = -1;
        double margin = 0;
        const double dpr = combinedImage_.isNull() ? 1 : combinedImage_.devicePixelRatio();
        const double imageWidth = combinedImage_.width() / dpr;
        const double imageHeight = combinedImage_.height() / dpr;
        if (known(g) && imageWidth > 0 && imageHeight > 0) {
            // The tray fits the picture into its cell, keeping its proportions.
            const double fit = std::min(g.width() / imageWidth, g.height() / imageHeight);
            margin = MenuBarRules::clickMargin(g.width(), imageWidth * fit);
            // Turns the cursor's position into the picture's own points, the unit of the segments.
            // With the cursor at 115, the icon at 100, a margin of 3 and a fit of 0.5, the result
            // is 24.
            x = (env_.cursor().x() - g.x() - margin) / fit;
        }
        debug(fmt::format("menubar click: x {:.1f} margin {:.1f} segments {}", x, margin,
                          MenuBarRules::segmentsText(segments_)));
        togglePopover(item, MenuBarRules::clickedTab(segments_, x));
        return;
    }
    const auto entry =
        std::find_if(entries_.begin(), entries_.end(), [item](const Entry& e) { return e.item == item; });
    // An icon that is no longer in the list opens nothing.
    if (entry == entries_.end()) return;
    togglePopover(item, MenuBarRules::panelTab(entry->config.module));
}

bool StatusItemsController::popoverShown() const {
    return popover_ != nullptr && popover_->isVisible();
}

// Hiding is enough: the popover's hide event drops the content and records the time that
// togglePopover() compares with.
void StatusItemsController::closePopover() {
    if (popoverShown()) popover_->hide();
}

// A click on the icon whose panel is open closes it; a click on another icon swaps the panel.
// After a closing at 1000 milliseconds, a click on the same icon at 1200 is ignored and one at
// 1400 opens the panel again.
void StatusItemsController::togglePopover(QSystemTrayIcon* from, MenuBarPanelTab tab) {
    if (popoverShown() && popoverButton_ == from) {
        closePopover();
        return;
    }
    // The click on the same item that closed the panel (the panel closes on any click outside it) reaches
    // the item just after; it was meant as the closing click.
    if (!popoverShown() && popoverButton_ == from &&
        QDateTime::currentMSecsSinceEpoch() - popoverClosedAt_ < 300)
        return;
    closePopover();
    // The window is created at the first opening and kept, while its content is new each time.
    if (!popover_) {
        QPointer<StatusItemsController> self(this);
        popover_ = std::make_unique<Popover>([self] {
            if (self) self->popoverClosedAt_ = QDateTime::currentMSecsSinceEpoch();
        });
    }
    QPointer<StatusItemsController> self(this);
    // The panel may call this later, so the guarded pointer protects against a controller that is
    // gone.
    QWidget* content = env_.makePanel(tab, [self] {
        if (self) self->closePopover();
    });
    static_cast<Popover*>(popover_.get())->setContent(content);
    popoverButton_ = from;
    popoverTab_ = tab;

    // The size has to come from the new content before the position is worked out, as both the
    // centring and the fit depend on it.
    popover_->adjustSize();
    const QSize size = popover_->sizeHint();
    const QRect g = from != nullptr ? env_.geometry(*from) : QRect();
    // The panel hangs from the middle of the icon's lower edge; without a known frame it opens at
    // the cursor.
    const QPoint anchor = known(g) ? QPoint(g.center().x(), g.bottom() + 1) : env_.cursor();
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // Centred on the anchor: at 900 with a width of 300 the left edge is at 750.
    QPoint at(anchor.x() - size.width() / 2, anchor.y());
    if (screen != nullptr) {
        // With the area's bottom at 1039, an icon whose top is at 1045 and a panel 400 high, the
        // panel would run over the bottom, so its top is set to 645. The fit into the area comes
        // afterwards and has the last word.
        const QRect area = screen->availableGeometry();
        // A tray at the bottom of the screen opens the panel above it.
        if (at.y() + size.height() > area.bottom())
            at.setY((known(g) ? g.top() : anchor.y()) - size.height());
        const auto box = ScreenFit::inside({at.x(), at.y(), size.width(), size.height()},
                                           {area.x(), area.y(), area.width(), area.height()});
        at = QPoint(box.x, box.y);
        // Given before the window is shown, so that its show and resize events keep it inside this
        // screen and not the one used before.
        static_cast<Popover*>(popover_.get())->setArea(area);
    }
    popover_->move(at);
    popover_->show();
    popover_->raise();
    popover_->activateWindow();
}

// Runs each time the menu is about to open, so its entries match the current items and recording
// state.
void StatusItemsController::fillMenu(QMenu& menu) {
    menu.clear();
    std::optional<MenuBarRules::RecordingState> recording;
    if (const auto& r = env_.services->recording())
        recording = MenuBarRules::RecordingState{r->name, r->started, r->ended};
    const QColor tint = menu.palette().color(QPalette::WindowText);
    // Adds one entry as a separator, a submenu one level deep, or a plain action. The menu's text
    // colour is used for the symbols so that they suit its background.
    const auto add = [this, &tint](QMenu& into, const MenuBarRules::MenuEntry& e) {
        if (e.separator) {
            into.addSeparator();
            return;
        }
        if (!e.submenu.empty()) {
            QMenu* sub = into.addMenu(QString::fromStdString(e.title));
            for (const auto& s : e.submenu) {
                QAction* a = sub->addAction(QString::fromStdString(s.title));
                // The entry is captured by value, because the list it comes from is gone by the
                // time the user picks something.
                connect(a, &QAction::triggered, this, [this, s] { perform(s.action, s.represented); });
            }
            return;
        }
        QAction* a = into.addAction(QString::fromStdString(e.title));
        a->setEnabled(e.enabled);
        if (!e.symbol.empty()) a->setIcon(QIcon(MenuBarSymbols::pixmap(e.symbol, 16, tint)));
        // Only these two actions carry a check mark.
        if (e.action == MenuAction::toggleModule || e.action == MenuAction::toggleSymbols) {
            a->setCheckable(true);
            a->setChecked(e.checked);
        }
        // The key is joined to Ctrl in upper case, so "q" becomes Ctrl+Q.
        if (!e.keyEquivalent.empty())
            a->setShortcut(
                QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(e.keyEquivalent).toUpper()));
        if (e.action != MenuAction::none)
            connect(a, &QAction::triggered, this,
                    [this, action = e.action, rep = e.represented] { perform(action, rep); });
    };
    for (const auto& e : MenuBarRules::menu(configs_, recording, env_.now())) add(menu, e);
}

// Carries out a menu entry; represented names the module or preset for the actions that need one.
// Edits of the item list end with the save, and the icons follow once the queued signal has
// arrived, when the menu is no longer in use.
void StatusItemsController::perform(MenuAction action, const std::string& represented) {
    Defaults& defaults = *env_.defaults;
    switch (action) {
        case MenuAction::none: break;
        case MenuAction::openMain:
            if (env_.openMain) env_.openMain(std::nullopt);
            break;
        case MenuAction::toggleRecording:
            // Looked up at the moment of the click, so the action follows the current state even
            // if recording changed while the menu was open.
            if (env_.services->recording())
                env_.services->stopRecording();
            else
                env_.services->startRecording("");
            break;
        case MenuAction::toggleModule:
            // An empty result saves nothing, so the stored list stays as it is and no rebuild
            // follows.
            if (auto list = MenuBarRules::toggleModule(MenuBarItemStore::load(defaults), represented))
                MenuBarItemStore::save(defaults, *list);
            break;
        case MenuAction::toggleSymbols:
            MenuBarItemStore::save(defaults, MenuBarRules::toggleSymbols(MenuBarItemStore::load(defaults)));
            break;
        case MenuAction::applyPreset:
            if (auto list = MenuBarRules::preset(represented)) MenuBarItemStore::save(defaults, *list);
            break;
        case MenuAction::openMenuBarSettings:
            if (env_.openSettings) env_.openSettings(std::string("menuBar"));
            break;
        case MenuAction::quit:
            if (env_.quit) env_.quit();
            break;
    }
}

}  // namespace korvista
