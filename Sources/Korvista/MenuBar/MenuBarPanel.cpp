/*
 * Draws the tray's drop-down panel and keeps it up to date with the monitor, the services and the
 * stored settings. Signals and user choices lead to refresh(), which describes the panel's
 * structure as a string and calls build() when that string differs from the last one. build()
 * replaces the whole body and collects updaters, small functions that write new values into
 * existing labels, and refresh() runs them at the end. The chosen tab, theme and accent are read
 * from the defaults at each use, so a choice has to be written there before refresh() is called.
 * Actions with outside effects go through the callbacks in Context.
 */
#include "Korvista/MenuBar/MenuBarPanel.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/AppSignals.hpp"
#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/App/SamplingControl.hpp"
#include "Korvista/MenuBar/MenuBarPanelWidgets.hpp"
#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Components/ConfirmationBox.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Components/TimeChart.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Overview/DetailCards.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Windows/X11Windows.hpp"

namespace korvista {

namespace {

using St = AppFont::Style;
namespace Rules = MenuBarPanelRules;
namespace Settings = MenuBarPanelSettings;
using MenuBarPanelWidgets::Figure;
using MenuBarPanelWidgets::plainLabel;
using MenuBarPanelWidgets::setText;
using MenuBarPanelWidgets::styleFont;

// The segmented row of tab symbols.
class TabRow final : public QWidget {
public:
    // Draws and hit-tests the tabs itself instead of holding button widgets. The selection is
    // fixed at construction: a click calls `choose`, and the new selection appears once the panel
    // has built another row.
    TabRow(std::vector<MenuBarPanelTab> tabs, MenuBarPanelTab selected, const ViewPalette& look,
           std::optional<QColor> tint, std::function<void(MenuBarPanelTab)> choose, QWidget* parent)
        : QWidget(parent),
          tabs_(std::move(tabs)),
          selected_(selected),
          look_(look),
          tint_(tint),
          choose_(std::move(choose)) {
        setFixedHeight(24);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(look_.named(NamedColor::quaternary));
        p.drawRoundedRect(all, 6, 6);
        // One equal share of the width for each tab; the lower bound of 1 keeps the divisor above
        // zero when there are no tabs.
        const double w = all.width() / static_cast<double>(std::max<std::size_t>(tabs_.size(), 1));
        for (std::size_t i = 0; i < tabs_.size(); ++i) {
            const QRectF seg(all.x() + w * static_cast<double>(i), all.y(), w, all.height());
            const bool on = tabs_[i] == selected_;
            if (on) {
                p.setBrush(tint_ ? *tint_ : look_.card);
                p.drawRoundedRect(seg.adjusted(2, 2, -2, -2), 5, 5);
            }
            // White ink goes on a tinted segment. Without a tint the selected segment has the card
            // colour, on which the ordinary text colour stays readable.
            const QColor ink = on && tint_ ? QColor(Qt::white) : look_.text;
            const QPixmap icon = Symbols::pixmap(systemImage(tabs_[i]), 14, ink, devicePixelRatioF());
            // The symbol is 14 wide, so stepping back 7 from the centre places it in the middle of
            // its segment.
            p.drawPixmap(QPointF(seg.center().x() - 7, seg.center().y() - 7), icon);
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const auto i = indexAt(e->position().x());
        if (i && choose_) choose_(tabs_[*i]);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            if (const auto i = indexAt(help->pos().x()))
                QToolTip::showText(help->globalPos(), QString::fromStdString(title(tabs_[*i])), this);
            // Reported as handled even when no tab was found, so QWidget does not go on to treat
            // the tooltip request itself.
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::optional<std::size_t> indexAt(double x) const {
        if (tabs_.empty() || width() <= 0) return std::nullopt;
        // Clamped before the cast, as a negative double has no valid unsigned value. With 5 tabs
        // in a width of 200, x = 90 gives 2.25 and so index 2; x = 200 gives 5, which is clamped
        // to index 4.
        const auto i = static_cast<std::size_t>(std::clamp(x / width() * static_cast<double>(tabs_.size()),
                                                           0.0, static_cast<double>(tabs_.size() - 1)));
        return i;
    }
    std::vector<MenuBarPanelTab> tabs_;
    MenuBarPanelTab selected_;
    // Held by reference, so the palette passed in has to outlive the row.
    const ViewPalette& look_;
    std::optional<QColor> tint_;
    std::function<void(MenuBarPanelTab)> choose_;
};

// Shows a modal alert and blocks in exec() until it is answered. True means the first button was
// the one clicked; it is also the default, so Return chooses it. The text is set as plain text, so
// names containing markup characters appear literally.
bool runAlert(QMessageBox::Icon icon, const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setIcon(icon);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    QPushButton* first = nullptr;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* b = box.addButton(QString::fromStdString(buttons[i]),
                                       i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) first = b;
    }
    box.setDefaultButton(first);
    // The application comes to the front first, as the alert must be answered before anything else.
    box.setWindowModality(Qt::ApplicationModal);
    box.raise();
    box.activateWindow();
    box.exec();
    return box.clickedButton() == first;
}

}  // namespace

// Fills the context with the real services. The references are kept as plain pointers, so the
// objects behind them must outlive the panel. The panel tests most callbacks before calling them,
// but calls `now` directly, so a context put together by hand has to set that one.
MenuBarPanel::Context MenuBarPanel::Context::live(
    MonitorReader& monitor, SamplingControl& sampling, PipelineServices& services, Defaults& defaults,
    AppSignals& appSignals, std::function<void(const std::optional<std::string>&)> openMain,
    std::function<void(const std::optional<std::string>&)> openSettings) {
    Context c;
    c.monitor = &monitor;
    c.sampling = &sampling;
    c.services = &services;
    c.defaults = &defaults;
    c.appSignals = &appSignals;
    c.now = [] { return Clock::system().now(); };
    c.confirm = [](const std::string& message, const std::string& informative, const std::string& action) {
        return askConfirmation(AppListRules::confirmation(message, informative, action));
    };
    c.inform = [](const std::string& message, const std::string& informative) {
        runAlert(QMessageBox::Information, message, informative, {"OK"});
    };
    // Signals only processes whose start time the scan recorded and that still have it.
    c.stopServer = [](const DevServer& server) { return ProjectScanner::stop(server); };
    c.quitApp = [](const AppGroup& app, bool force) { return ProcessActions::quit(app, force); };
    c.openMain = std::move(openMain);
    c.openSettings = std::move(openSettings);
    c.terminate = [] { QCoreApplication::quit(); };
    // The timer belongs to the application object and not to the panel, so the work still runs if
    // the panel has been destroyed by then. Whatever the work captures must live that long.
    // Fractions of a millisecond are dropped.
    c.later = [](double seconds, std::function<void()> work) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), QCoreApplication::instance(), std::move(work));
    };
    return c;
}

MenuBarPanel::MenuBarPanel(Context context, std::optional<Tab> initialTab, std::function<void()> close,
                           QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)), initialTab_(initialTab), close_(std::move(close)) {
    setFixedWidth(static_cast<int>(Rules::width));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    // Ties the panel's size limits to those of its contents, so a body of another height can
    // change the panel's height.
    root_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    if (ctx_.appSignals != nullptr)
        connect(ctx_.appSignals, &AppSignals::panelSettingsChanged, this, &MenuBarPanel::refresh);
    connect(ctx_.monitor, &MonitorReader::snapshotChanged, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->today, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->accessories, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    connect(&ctx_.services->projects, &PublishedSignal::changed, this, &MenuBarPanel::refresh);
    // Builds the first body now, without waiting for a signal.
    refresh();
}

MenuBarPanel::~MenuBarPanel() = default;

std::vector<MenuBarPanel::Tab> MenuBarPanel::visibleTabs() const {
    return Settings::visibleTabs(Settings::hiddenTabs(*ctx_.defaults), hasBattery());
}

// Accessories count too, so a computer without a battery of its own still gets the battery tab
// while an accessory is listed.
bool MenuBarPanel::hasBattery() const {
    return ctx_.monitor->snapshot().battery.has_value() || !ctx_.services->accessories().empty();
}

MenuBarPanel::Tab MenuBarPanel::tab() const {
    return Settings::storedTab(*ctx_.defaults);
}

// Stores the choice first, because refresh() reads the tab back from the defaults. The tab's name
// is part of the signature, so a different tab leads to a new body.
void MenuBarPanel::selectTab(Tab tab) {
    ctx_.defaults->setString(Settings::tabKey, std::string(toString(tab)));
    refresh();
}

PanelTheme MenuBarPanel::theme() const {
    return Settings::theme(*ctx_.defaults);
}

// None means no accent: the controls then stay untinted, while the accent theme's background falls
// back to blue.
std::optional<NamedColor> MenuBarPanel::accent() const {
    return korvista::accentColor(ctx_.defaults->getString(accentColorKey, "system"));
}

// A theme that forces dark gets the dark palette even on a light desktop, since its background
// does not follow the desktop either.
const ViewPalette& MenuBarPanel::look() const {
    if (Settings::forcesDark(theme())) return ViewPalette::darkPalette();
    return ViewPalette::current();
}

void MenuBarPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ctx_.sampling->setPanelVisible(true);
    // The stored tab may have been hidden since the panel was last open, so the opening tab is
    // settled against the visible ones. It is stored before refresh(), so that the body is built
    // for the right tab at once.
    const auto visible = visibleTabs();
    const Tab opening = Settings::openingTab(tab(), initialTab_, visible);
    if (opening != tab()) ctx_.defaults->setString(Settings::tabKey, std::string(toString(opening)));
    refresh();
}

void MenuBarPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ctx_.sampling->setPanelVisible(false);
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF all(rect());
    switch (theme()) {
        case PanelTheme::system: break;  // the window's own background shows
        case PanelTheme::graphite: p.fillRect(all, QColor::fromRgbF(0.16f, 0.16f, 0.16f)); break;
        case PanelTheme::midnight: {
            QLinearGradient g(all.topLeft(), all.bottomLeft());
            g.setColorAt(0, QColor::fromRgbF(0.07f, 0.08f, 0.20f));
            g.setColorAt(1, QColor::fromRgbF(0.12f, 0.08f, 0.24f));
            p.fillRect(all, g);
            break;
        }
        case PanelTheme::accent: {
            QColor c = accent() ? ViewPalette::current().named(*accent())
                                : ViewPalette::current().named(NamedColor::blue);
            // At 12% opacity the window's own background still shows through the tint.
            c.setAlphaF(0.12f);
            p.fillRect(all, c);
            break;
        }
    }
}

// Runs on each signal, so an ordinary snapshot should cost a string comparison and the updaters,
// not new widgets. Whatever build() uses to decide which widgets exist, or which fixed colours
// they get, has to go into the signature; if it is left out, the panel keeps the old widgets until
// something else changes the string. Theme, accent and dark mode are in it for that reason.
void MenuBarPanel::refresh() {
    const SystemSnapshot& s = ctx_.monitor->snapshot();
    const Tab current = tab();
    // The structure of what shows: values alone change in place, anything else builds the body again.
    std::string sig = std::string(toString(current)) + "|" + Settings::hiddenTabs(*ctx_.defaults) + "|" +
                      std::string(toString(theme())) + "|" + ctx_.defaults->getString(accentColorKey, "") +
                      "|" + (ViewPalette::isDark() ? "d|" : "l|");
    const auto busyCount = Settings::busyCount(*ctx_.defaults);
    if (Rules::showsBusiest(current, busyCount)) {
        // The number of rows goes in, not the apps: three rows whose apps change places leave the
        // signature alone, while a fourth row changes it.
        sig += std::to_string(Rules::busiest(s.apps, current, busyCount).size()) + "|";
        // The note in place of the rows says why, which a switch in the settings changes.
        sig += Rules::busiestNote(s.apps, current, Performance::flag(*ctx_.defaults, Performance::perAppGPU))
                   .value_or("") +
               "|";
    }
    // A battery or accessory that appears or goes brings or takes its tab and tile.
    sig += hasBattery() ? "B|" : "-|";
    // The names are joined in the order shown, so moving a tile builds the body again just as
    // adding one does.
    for (const auto t : PanelTiles::shown(PanelTiles::load(*ctx_.defaults), hasBattery()))
        sig += std::string(toString(t)) + ",";
    // Battery is kept out of this branch because it has a page of its own below; build() separates
    // the two in the same way by testing for battery first.
    if (const auto m = korvista::metric(current); m && current != Tab::battery) {
        const auto d = Rules::metricDetail(*m, s, ctx_.monitor->history(), ctx_.services->today(),
                                           ctx_.monitor->launchDate(), ctx_.monitor->sampleCount() > 0);
        // The first reading brings the memory badge and bar.
        sig += d.pressure ? "P" : "-";
        // Labels without their values: a changed reading is left to the updaters, while a line
        // that appears, goes or is renamed builds the page again.
        for (const auto& l : d.lines) sig += l.label + ";";
    } else if (current == Tab::battery) {
        const auto page = Rules::batteryPage(s, ctx_.services->accessories());
        // The bar's colour is part of the structure, so crossing between red and green builds the
        // page again.
        sig += page.hasBattery ? (page.barRed ? "R" : "G") : "-";
        for (const auto& l : page.lines) sig += l.label + ";";
    } else if (current == Tab::projects) {
        // A row is known by its process and its idle state. When process 4120 falls idle, "4120w;"
        // becomes "4120i;", and a restarted server brings a new number; both build the list again.
        for (const auto& row : Rules::projectRows(ctx_.services->projects(), ctx_.now()))
            sig += std::to_string(row.server.pid) + (row.idle ? "i;" : "w;");
    }
    if (sig != signature_) {
        signature_ = sig;
        build();
    }
    // Also needed straight after build(), which creates labels such as the uptime empty and relies
    // on this pass to fill them.
    for (const auto& update : updaters_) update();
}

// Replaces the whole body, from header to footer, using the settings as they are now. Call it
// through refresh(), which keeps the signature in step and runs the new updaters.
void MenuBarPanel::build() {
    // Holds back painting, so the half-built body is not seen.
    setUpdatesEnabled(false);
    // The updaters hold plain pointers to labels in the old body, so they must go before those
    // labels are deleted.
    updaters_.clear();
    if (body_ != nullptr) {
        root_->removeWidget(body_);
        body_->hide();
        // Deleted later because the call may come from a widget inside this body, whose handler is
        // still running. The body is hidden first, as it stays a child of the panel until then.
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    const int pad = static_cast<int>(Rules::padding);
    column->setContentsMargins(pad, pad, pad, pad);
    column->setSpacing(static_cast<int>(Rules::spacing));
    root_->addWidget(body_);

    const ViewPalette& lk = look();
    const Tab current = tab();
    const std::optional<QColor> tint = accent() ? std::optional(lk.named(*accent())) : std::nullopt;
    MonitorReader* monitor = ctx_.monitor;
    // Fetches the snapshot at each call, so an updater that captures this reads the current values
    // and not those at build time.
    const auto snapshot = [monitor]() -> const SystemSnapshot& { return monitor->snapshot(); };
    // Becomes null when the panel is destroyed, so a tab choice still waiting in the event loop
    // cannot reach a deleted panel.
    QPointer<MenuBarPanel> self(this);

    // Header.
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(title(current), styleFont(St::headline), lk.text, body_));
    header->addStretch(1);
    auto* uptime = plainLabel("", styleFont(St::caption), lk.named(NamedColor::secondary), body_);
    header->addWidget(uptime);
    column->addLayout(header);
    updaters_.push_back([uptime, snapshot, monitor] {
        setText(uptime, Rules::headerUptime(snapshot(), monitor->sampleCount() > 0));
    });

    // Tab row.
    column->addWidget(new TabRow(
        visibleTabs(), current, lk, tint,
        [self](Tab t) {
            // After the click is done, as choosing builds the row again.
            QTimer::singleShot(0, self, [self, t] {
                if (self) self->selectTab(t);
            });
        },
        body_));

    // The tab's page.
    auto* page = new QWidget(body_);
    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(6);
    const TabPage tabPage{page, pageColumn, lk, tint};
    if (current == Tab::overview) {
        buildOverview(tabPage);
    } else if (current == Tab::battery) {
        buildBattery(tabPage);
    } else if (current == Tab::projects) {
        buildProjects(tabPage);
    } else if (const auto m = korvista::metric(current)) {
        buildMetric(tabPage, *m);
    }
    column->addWidget(page);

    buildBusiest(column, current, lk);
    buildFooter(column, lk);

    // The accent tints the controls; a dark theme darkens them as well.
    QPalette p = body_->palette();
    // Set on the body, from which its child widgets inherit; the panel's own palette stays as it
    // was.
    if (tint) p.setColor(QPalette::Highlight, *tint);
    if (Settings::forcesDark(theme())) {
        p.setColor(QPalette::ButtonText, lk.text);
        p.setColor(QPalette::Button, lk.card);
        p.setColor(QPalette::WindowText, lk.text);
    }
    body_->setPalette(p);
    body_->show();
    // Painting resumes once the new body is complete and shown; the panel then takes the size the
    // new contents ask for.
    setUpdatesEnabled(true);
    adjustSize();
}

// Closes the panel before opening the window, then passes on the page that matches the current
// tab. The settings window below is opened the same way, but with no page named.
void MenuBarPanel::openMainWindow() {
    if (close_) close_();
    if (ctx_.openMain) ctx_.openMain(page(tab()));
}

void MenuBarPanel::openSettingsWindow() {
    if (close_) close_();
    if (ctx_.openSettings) ctx_.openSettings(std::nullopt);
}

void MenuBarPanel::quitApplication() {
    if (ctx_.terminate) ctx_.terminate();
}

// Tiles and tabs are hidden by separate settings, so a visible tile can point to a hidden tab.
// Such a press does nothing, as does one on a tile without a tab; otherwise the panel would show a
// page its tab row does not offer.
void MenuBarPanel::pressTile(PanelTile tile) {
    const auto target = PanelTiles::tab(tile);
    if (!target) return;
    const auto visible = visibleTabs();
    if (std::find(visible.begin(), visible.end(), *target) == visible.end()) return;
    selectTab(*target);
}

// Does nothing unless the user confirms, and a context without `confirm` counts as a refusal. The
// result of stopping is not reported here: the scan a second later brings the list up to date,
// after the process has had a moment to exit.
void MenuBarPanel::stop(const DevServer& server, const std::string& project) {
    const auto alert = Rules::stopAlert(server, project);
    if (!ctx_.confirm || !ctx_.confirm(alert.message, alert.informative, "Stop")) return;
    if (ctx_.stopServer) (void)ctx_.stopServer(server);
    // Copied to a local so that the delayed work captures the services and not the panel, which
    // may be gone when it runs.
    PipelineServices* services = ctx_.services;
    if (ctx_.later) ctx_.later(1.0, [services] { services->scanProjects(); });
}

// Asks first, with a title, message and button that all come from the same request. A refusal or a
// missing `confirm` ends it there. Afterwards the user hears back only if the outcome carries a
// message, so an empty one passes silently.
void MenuBarPanel::quit(const AppGroup& app, bool force) {
    const AppListRules::QuitRequest request{app, force, platform::x11Session()};
    if (!ctx_.confirm || !ctx_.confirm(request.title(), request.message(), request.button())) return;
    if (!ctx_.quitApp) return;
    const auto outcome = ctx_.quitApp(app, force);
    if (!outcome.message.empty() && ctx_.inform)
        ctx_.inform(std::string(AppListRules::quitFailedTitle), outcome.message);
}

// Collects the text of labels, push buttons and figures in the current body; widgets that paint
// themselves, such as the tab row, add nothing. An old body awaiting deletion is not searched.
std::vector<std::string> MenuBarPanel::shownTextsForTests() const {
    std::vector<std::string> out;
    if (body_ == nullptr) return out;
    for (const QWidget* w : body_->findChildren<QWidget*>()) {
        // Asks whether the widget would show if the panel did, so the result is the same while the
        // panel itself is hidden.
        if (!w->isVisibleTo(const_cast<MenuBarPanel*>(this))) continue;
        if (const auto* l = qobject_cast<const QLabel*>(w))
            out.push_back(l->text().toStdString());
        else if (const auto* b = qobject_cast<const QPushButton*>(w))
            out.push_back(b->text().toStdString());
        else if (const auto* f = dynamic_cast<const Figure*>(w))
            out.push_back(f->value());
    }
    return out;
}

}  // namespace korvista
