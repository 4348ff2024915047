#include "Korvista/Shell/AppDelegate.hpp"

#include <QLocale>
#include <cstdlib>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/Models/App/AppLaunch.hpp"
#include "Korvista/Models/App/AppPresence.hpp"
#include "Korvista/Shell/AppContext.hpp"
#include "Korvista/Shell/MenuBarStartup.hpp"
#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Shell/WidgetSnapshots.hpp"
#include "Korvista/Views/Components/ViewStyle.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "Korvista/Views/Sharing/OtherMacsView.hpp"
#include "Korvista/Views/Sharing/ShareCard.hpp"
#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

AppDelegate::AppDelegate(AppContext& context, QObject* parent) : QObject(parent), ctx_(context) {}

void AppDelegate::didFinishLaunching() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (launched_) return;
    launched_ = true;
    auto& defaults = ctx_.defaults;
    AppLaunch::applyUnitPreferences(defaults);
    Format::setLocale(QLocale::system().name().toStdString());
    ViewScale::load(defaults);
    ctx_.services.attach(ctx_.monitor, &ctx_.widgets);
    // Whether the helper is there decides, before the first sample, whether other users' counters are asked.
    ctx_.helper.refresh();
    ctx_.helper.attach(ctx_.monitor);
    ctx_.monitor.start();
    // Every launch, the screenshot mode included: the switch alone decides whether it listens.
    ctx_.share.start();
    ctx_.remote.core().scheduleBackground();
    // The tray items observe the monitor after the services object and the widget publisher.
    MenuBarStartup::start(ctx_.statusItems);
    // In a snapshot run the panel only starts for its demo.
    if (!SnapshotRunner::isActive() || std::getenv("KORVISTA_NOTCH_DEMO") != nullptr)
        ctx_.notch.start(ctx_.monitor.reader());
    if (SnapshotRunner::isActive()) ctx_.snapshots.setRenders(snapshotRenders());

    // Asked to start hidden, the main window is not made until it is first opened: nothing shown needs its
    // pages. With the taskbar alone it starts minimized instead, as its entry is the way back.
    if (AppLaunch::opensHidden(std::getenv("KORVISTA_HIDDEN") != nullptr, defaults))
        atLaunch_ = Presence::current(defaults) == AppPresence::dockOnly ? WindowOpener::AtLaunch::minimized
                                                                         : WindowOpener::AtLaunch::none;
}

SnapshotRunner::Renders AppDelegate::snapshotRenders() {
    AppContext& c = ctx_;
    SnapshotRunner::Renders r;
    r.logStatusItems = [&c] { MenuBarStartup::logStatusItems(c.statusItems, c.defaults); };
    r.panelTabs = [&c](const std::string& folder) { MenuBarStartup::capturePanels(folder, c.panel); };
    r.widgetGallery = [&c](bool dark, const std::string& path) {
        SnapshotRunner::snapshotWidgetGallery(dark, path, c.monitor.reader(), c.services.pipeline());
    };
    r.settingsWindow = [&c] {
        SettingsEnvironment env = c.settingsEnvironment();
        env.saveSettings = [] { return true; };
        env.restart = [] {};
        return std::make_unique<SettingsView>(std::move(env));
    };
    r.defaults = &c.defaults;
    r.shareCard = [&c](bool dark) { return ShareCard::pngData(c.monitor.reader().snapshot(), dark); };
    r.notch = [&c](const std::string& folder) {
        NotchController::renderSnapshots(folder, c.monitor.reader());
    };
    r.otherMacs = [&c](const std::string& folder) {
        OtherMacsView::renderSnapshots(folder, c.remote, SnapshotRunner::save);
    };
    r.widgetImages = [&c](const std::string& folder) {
        WidgetSnapshots::render(folder, c.monitor.reader(), c.widgets);
    };
    return r;
}

void AppDelegate::willTerminate() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (terminated_ || !launched_) return;
    terminated_ = true;
    ctx_.share.stop();
    ctx_.monitor.stop();
    // A password question still open is withdrawn, so the queue's drain does not wait for the person.
    ctx_.helper.stop();
    // Long storage work (a map scan, a duplicate search, a speed test) is cancelled, not waited for.
    ctx_.services.storage().stop();
    // The slow reads in flight end here; what they hand back to the main thread is dropped at exit.
    ctx_.background.drain();
    ctx_.services.prepareForQuit();
    // Apps turned up, down or off play at their own volume again.
    ctx_.services.stopVolume();
    ctx_.defaults.sync();
}

}  // namespace korvista
