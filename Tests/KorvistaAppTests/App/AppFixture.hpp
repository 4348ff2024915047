#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/AppSignals.hpp"
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"
#include "Korvista/Views/Settings/SettingsView.hpp"
#include "Korvista/Views/Window/ContentView.hpp"
#include "Korvista/Views/Window/PageRegistry.hpp"
#include "Korvista/Views/Window/PageRequest.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

namespace korvista::test {

// A monitor over scripted snapshots and a services object over a private history file, memory settings and
// a counted project scanner, for the views, the tray's controller and its panel.
struct AppFixture {
    // `history`: a history file to open in place of a new one.
    explicit AppFixture(std::optional<std::filesystem::path> history = std::nullopt) {
        qtApp();
        static int counter = 0;
        folder = std::filesystem::path(homeDir()) / ("menubar-" + std::to_string(++counter));
        std::filesystem::create_directories(folder);
        auto q = std::make_unique<FakeSamplerQueue>();
        queue = q.get();
        sampler = std::make_shared<FakeSampler>();
        monitor = std::make_unique<Monitor>(sampler, std::move(q), defaults, clock, &appSignals);
        AppServices::Environment env;
        env.common.defaults = &defaults;
        env.common.clock = &clock;
        env.common.historyURL = history.value_or(folder / "history.sqlite");
        env.common.alertLogPath = folder / "alerts.json";
        env.common.notifications = &poster;
        auto scans = scanCount;
        env.pipeline.makeScanner = [scans] {
            ProjectScanner::Environment e{homeDir(), platform::FsRoot::system(), [scans] {
                                              ++*scans;
                                              return ProjectScanner::SocketMap{};
                                          }};
            return std::make_unique<ProjectScanner>(e);
        };
        env.pipeline.stopServer = [](const DevServer&) { return false; };
        env.pipeline.processActions = &ProcessActions::System::system();
        env.pipeline.accessories = [] { return std::vector<DeviceBattery>{}; };
        env.pipeline.makeQueue = MainThreadQueue::make;
        env.storage.makeStorageScanner = [this] {
            return makeStorageScanner ? makeStorageScanner() : std::make_shared<StorageScanner>();
        };
        env.storage.cleanupEnvironment = [this](CleanupModel::Environment& e) {
            if (cleanupEnvironment) cleanupEnvironment(e);
        };
        env.common.timeZone = "UTC";
        services = std::make_unique<AppServices>(env);
        services->attach(*monitor);
        monitor->start();
        drainEvents();
    }

    // As the application quits: the slow reads in flight end before the services they read go.
    ~AppFixture() { background.drain(); }
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    // The services by topic, as the views take them.
    PipelineServices& pipeline() { return services->pipeline(); }
    StorageServices& storage() { return services->storage(); }
    DiagnosisServices& diagnosis() { return services->diagnosis(); }
    StartupItemsService& startupItems() { return services->startupItems(); }
    DesktopActions& desktop() { return services->desktop(); }

    // The main window's, over the objects above; opening the settings records the tab asked for.
    ContentView::Environment mainWindow() {
        return ContentView::Environment{
            monitor->reader(),
            monitor->control(),
            services->pipeline(),
            services->desktop(),
            defaults,
            appSignals,
            pageRequest,
            pages,
            background,
            [this](const std::optional<std::string>& tab) { settingsOpened.push_back(tab); },
            {},
            false};
    }

    // The settings window's, over the objects above and the ones given.
    SettingsEnvironment settings(HelperClient& helper, Updates& updates, const SettingsPlaces& places,
                                 std::function<bool()> save = {}, std::function<void()> restart = {}) {
        return SettingsEnvironment{monitor->reader(),
                                   monitor->control(),
                                   services->loginItem(),
                                   defaults,
                                   appSignals,
                                   background,
                                   helper,
                                   updates,
                                   places,
                                   std::move(save),
                                   std::move(restart)};
    }

    // Sends one snapshot through the monitor. The monitor publishes only readings with an interval, as the
    // sampler gives them from its second reading on: one given without gets the usual 2 s.
    void deliver(SystemSnapshot s) {
        if (!(s.interval > 0)) s.interval = 2;
        sampler->script.push_back(std::move(s));
        queue->fire();
    }

    struct Poster final : NotificationPoster {
        void post(const UserNotification&) override {}
    };

    std::filesystem::path folder;
    AppSignals appSignals;
    MenuBarLayoutStatus layoutStatus;
    MemoryDefaults defaults;
    BackgroundQueue background{"test.views"};
    ManualClock clock{1'704'000'000};
    Poster poster;
    std::shared_ptr<std::atomic<int>> scanCount = std::make_shared<std::atomic<int>>(0);
    FakeSamplerQueue* queue = nullptr;
    std::shared_ptr<FakeSampler> sampler;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<AppServices> services;
    PageRequest pageRequest;
    PageRegistry pages;
    std::vector<std::optional<std::string>> settingsOpened;
    // The per-app storage scans' scanner; empty: this machine's.
    std::function<std::shared_ptr<StorageScanner>()> makeStorageScanner;
    // Adjusts the clean-up model's engines when the model is made (on first use); empty: this machine's.
    std::function<void(CleanupModel::Environment&)> cleanupEnvironment;
};

using MenuBarFixture = AppFixture;

}  // namespace korvista::test
