/*
 * Builds the application's long-lived objects and ties them together. The initializer list creates
 * the objects from one another; the constructor body then registers the pages, cards and settings
 * panes and connects the openers for pages and settings. Sampling and sharing are not started
 * here: AppDelegate does that in its launch sequence. Many connections are lambdas that look up a
 * member of this object when called, so they may name members built later.
 */
#include "Korvista/Shell/AppContext.hpp"

#include <QCoreApplication>
#include <QDBusConnection>

#include "Korvista/MenuBar/MenuBarSettings.hpp"
#include "Korvista/MenuBar/PanelSettings.hpp"
#include "Korvista/Shell/Restart.hpp"
#include "Korvista/Views/Components/IconCache.hpp"
#include "Korvista/Views/Diagnosis/CheckUpViews.hpp"
#include "Korvista/Views/Diagnosis/DiagnosisView.hpp"
#include "Korvista/Views/History/HistoryViews.hpp"
#include "Korvista/Views/Network/NetworkViews.hpp"
#include "Korvista/Views/Overview/ChipCards.hpp"
#include "Korvista/Views/Power/BatteryView.hpp"
#include "Korvista/Views/Power/SensorsView.hpp"
#include "Korvista/Views/Power/SleepView.hpp"
#include "Korvista/Views/Projects/ProjectsView.hpp"
#include "Korvista/Views/Sharing/OtherMacsView.hpp"
#include "Korvista/Views/Sharing/ShareCard.hpp"
#include "Korvista/Views/Sharing/SharingSettings.hpp"
#include "Korvista/Views/Sound/SoundView.hpp"
#include "Korvista/Views/Status/StatusViews.hpp"
#include "Korvista/Views/Storage/CleanupTabs.hpp"
#include "Korvista/Views/Storage/DiskCards.hpp"
#include "Korvista/Views/Storage/StorageView.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace korvista {

// Members are built in the order the header declares them, whatever the order written here. While
// being built, each may therefore use only earlier members: share reads the monitor, and remote
// reads share. A lambda that captures this may name a later member, or the one being built, as
// windows does for openSettings, provided nothing calls it before that member exists.
AppContext::AppContext()
    : notificationCenter(platform::DesktopBus::session(),
                         [this](std::function<void()> work) { background.async(std::move(work)); }),
      notificationHandler(notificationCenter),
      services([this] {
          // The environment's background queue is set to this object's own, so the work services
          // put there is drained at quit by AppDelegate, before prepareForQuit.
          auto env = AppServices::Environment::live(defaults, notificationCenter, notificationHandler);
          env.background = &background;
          return env;
      }()),
      // The shared folder belongs to this user alone on this desktop, so the application may always use it.
      // Whether the widget program runs, the sampled processes tell.
      widgets(WidgetStore::fileURL(WidgetStore::containerURL())),
      monitor(SnapshotSampler::system(), SamplerQueue::serial("at.quorvel.korvista.sampler"), defaults,
              Clock::system(), &appSignals),
      // The helper program is installed beside the application.
      helper(HelperClient::Environment::live(QCoreApplication::applicationDirPath().toStdString()),
             background),
      share(defaults, monitor.reader()),
      remote(defaults, notificationCenter, share, QDBusConnection::systemBus()),
      windows(ContentView::Environment{
          monitor.reader(), monitor.control(), services.pipeline(), services.desktop(), defaults, appSignals,
          pageRequest, pages, background,
          [this](const std::optional<std::string>& tab) { windows.openSettings(tab); },
          [] { ShareCard::copyDashboard(); }, SnapshotRunner::isActive()}),
      menuBarSession(background),
      wakeSources(platform::DesktopBus::systemBus(), platform::WakeSourceRecorder(), Clock::system()),
      panel(MenuBarPanel::Context::live(
          monitor.reader(), monitor.control(), services.pipeline(), defaults, appSignals,
          [this](const std::optional<std::string>& page) { windows.openMain(page); },
          [this](const std::optional<std::string>& tab) { windows.openSettings(tab); })),
      statusItems(StatusItemsController::Environment::live(panel, appSignals, menuBarStatus, menuBarSession,
                                                           SnapshotRunner::isActive())),
      snapshots(services, pageRequest),
      notch(monitor.reader(), services.pipeline(), services.diagnosis(), defaults,
            [this](const std::string& page) { windows.openMain(page); }) {
    // Icons are handed over as a QImage, which, unlike a QPixmap, may also be used away from the
    // GUI thread.
    widgets.setIconSource(
        [](const AppGroup& group) { return IconCache::icon(group).pixmap(64, 64).toImage(); });
    // Each page and card gets the services and shared pieces it uses.
    PipelineServices& pipeline = services.pipeline();
    StorageServices& storage = services.storage();
    const bool snapshotMode = SnapshotRunner::isActive();
    DesktopActions& desktop = services.desktop();
    registerStorageViews(pages, storage, desktop, monitor.reader(), pageRequest, background);
    registerCleanupViews(pages, storage, desktop, defaults, pageRequest, background, snapshotMode);
    registerDiskCards(pages, storage, pipeline, background, snapshotMode);
    registerStatusViews(
        pages,
        StatusTopics{services.startupItems(), services.security(), services.backups(), services.privacy()},
        desktop, defaults);
    registerDiagnosisViews(pages, pipeline, services.diagnosis(), services.startupItems(),
                           services.searchIndex(), monitor.reader(), defaults, pageRequest, background);
    registerProjectsView(pages, pipeline, desktop);
    registerBatteryView(pages, pipeline, desktop, monitor.reader(), monitor.control(), defaults, background);
    registerSensorsView(pages, pipeline, monitor.reader(), monitor.control(), defaults, background);
    registerSleepView(pages, pipeline, background);
    registerChipCards(pages, monitor.reader());
    registerOtherMacsViews(pages, remote);
    registerHistoryViews(pages, pipeline, monitor.reader(), monitor.control(), defaults, pageRequest,
                         background);
    // The volume controller is passed as a lambda, so services.volume() runs when the sound views
    // ask for it, not as an argument evaluated here.
    registerSoundViews(pages, [this]() -> AppVolumeController& { return services.volume(); });
    // The handler is built before windows, because services needs it, so its way to open a page is
    // set only now that windows exists.
    notificationHandler.setPageOpener([this](const std::string& page) { windows.openMain(page); });
    // Settings places are registered as factories, so no pane is made here. Whoever calls the
    // factory supplies the parent, which by Qt's rule deletes the pane with itself.
    settingsPlaces.registerPlace(SettingsPlaces::menuBarPane, [this](QWidget* parent) {
        return new MenuBarSettings(MenuBarSettings::Context{defaults, monitor.reader(), services.pipeline(),
                                                            menuBarStatus, settingsPlaces},
                                   parent);
    });
    settingsPlaces.registerPlace(SettingsPlaces::checkUpSection, [this](QWidget* parent) {
        return new CheckUpSettingsSection(defaults, parent);
    });
    settingsPlaces.registerPlace(SettingsPlaces::panelPane, [this](QWidget* parent) {
        return new PanelSettings(defaults, &appSignals, parent);
    });
    settingsPlaces.registerPlace(SettingsPlaces::sharingPane,
                                 [this](QWidget* parent) { return new SharingSettings(share, parent); });
    settingsPlaces.registerPlace(SettingsPlaces::notchSection, [this](QWidget* parent) {
        return new NotchSettingsSection(
            defaults, [this] { notch.refresh(); }, &NotchController::notchExists, parent);
    });
    // The opener goes through settingsView(), so the first request makes the settings window and
    // later ones open the same one.
    windows.setSettingsOpener([this] { settingsView().open(); });
    registerNetworkViews(pages, pipeline, monitor.reader(), defaults, background);
}

// Nothing is torn down by hand: members go in reverse order of declaration, so the place where a
// new member is declared also decides when it is destroyed. The stops that need an order of their
// own come earlier, in AppDelegate::willTerminate.
AppContext::~AppContext() = default;

// Builds a new value on each call, so a caller can replace parts of its copy without changing the
// real settings window. The snapshot run does so: its saveSettings just returns true and its
// restart does nothing.
SettingsEnvironment AppContext::settingsEnvironment() {
    return SettingsEnvironment{monitor.reader(),
                               monitor.control(),
                               services.loginItem(),
                               defaults,
                               appSignals,
                               background,
                               helper,
                               updates,
                               settingsPlaces,
                               [this] { return defaults.sync(); },
                               [] { Restart::request(); }};
}

// A null pointer means no window has been made yet. The environment is therefore taken once, at
// the first call.
SettingsView& AppContext::settingsView() {
    if (!settingsWindow) settingsWindow = std::make_unique<SettingsView>(settingsEnvironment());
    return *settingsWindow;
}

}  // namespace korvista
