/*
 * Builds the application's services over one environment and governs their lifetime. live() fills
 * that environment with this machine's own readers; the constructor settles on a background queue,
 * makes the task set and the tick pipeline, then the services that use them. attach() connects
 * them to the monitor once, prepareForQuit() settles diagnosis and then the pipeline, and the
 * destructor waits for slow work. Some callbacks hold plain pointers to another service, so the
 * order of the members in the header matters.
 */
#include "Korvista/App/AppServices.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cstdlib>

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/NotificationHandler.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Status/TimeMachine.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Desktop/AppEntries.hpp"

namespace korvista {

// Settings, poster and handler are kept as plain pointers, so they must outlive the environment
// and the AppServices made from it.
AppServices::Environment AppServices::Environment::live(Defaults& defaults, NotificationPoster& notifications,
                                                        NotificationHandler& handler) {
    Environment env;
    env.common.defaults = &defaults;
    env.common.clock = &Clock::system();
    env.common.alertLogPath = AlertLog::defaultPath();
    env.common.notifications = &notifications;
    env.notificationHandler = &handler;
    env.pipeline.makeScanner = [] { return std::make_unique<ProjectScanner>(); };
    env.pipeline.stopServer = [](const DevServer& server) { return ProjectScanner::stop(server); };
    env.pipeline.processActions = &ProcessActions::System::system();
    env.pipeline.accessories = [] { return DeviceBatterySampler::sample(); };
    env.pipeline.readStops = [](double since, double timeout) { return AppStops::read(since, timeout); };
    env.pipeline.makeQueue = [] { return TaskQueue::serial("at.quorvel.korvista.pipeline"); };
    env.diagnosis.captureFreeze = [](std::int32_t pid, const std::string& name, int seconds) {
        return FreezeSample::captureNow(pid, name, seconds);
    };
    env.diagnosis.runningApp =
        [](const std::string& desktopID) -> std::optional<std::pair<std::int32_t, std::string>> {
        // The app's oldest process: one that runs the entry's program or lies in a unit named after it.
        platform::AppEntries entries;
        const auto* entry = entries.byId(desktopID);
        if (entry == nullptr) return std::nullopt;
        const auto& root = platform::FsRoot::system();
        std::optional<std::int32_t> oldest;
        for (const auto& name : root.list("/proc")) {
            const auto pid = parseInteger<std::int32_t>(name);
            // Names that are not numbers, such as meminfo, are no process. Once 812 has matched,
            // 1040 is skipped before its files are read, while 640 is still looked at: the lowest
            // matching pid wins.
            if (!pid || (oldest && *pid > *oldest)) continue;
            const std::string base = "/proc/" + name;
            // The cgroup file is read only when the program link does not match. An entry without
            // a program can match by its unit alone.
            bool member = !entry->executable.empty() && root.readLink(base + "/exe") == entry->executable;
            if (!member) {
                const auto cgroup = root.read(base + "/cgroup", 4096).value_or("");
                // Takes what follows the last colon: "0::/user.slice/a.scope" gives
                // "/user.slice/a.scope". Without a colon, as in the empty text of a failed read,
                // npos + 1 wraps to 0 and the whole text is passed on.
                const auto ids = platform::scopeDesktopIds(cgroup.substr(cgroup.rfind(':') + 1));
                member = std::find(ids.begin(), ids.end(), desktopID) != ids.end();
            }
            if (member) oldest = pid;
        }
        if (!oldest) return std::nullopt;
        return std::pair{*oldest, entry->name};
    };
    if (const char* freeze = std::getenv("KORVISTA_TEST_FREEZE")) env.diagnosis.testFreeze = freeze;
    env.pipeline.network.gateway = [] { return NetworkInfo::primaryGateway(); };
    env.pipeline.network.ping = [](const std::string& target) { return ConnectionProbe::ping(target, 5, 4); };
    env.pipeline.network.readVPN = [] { return VPNWatch::read(); };
    env.backup = [] { return TimeMachine::read(); };
    return env;
}

namespace {

// The queue comes as its own argument because env.background may be null; the constructor has
// already chosen between that one and its own.
TickPipeline::Environment pipelineEnvironment(const AppServices::Environment& env,
                                              BackgroundQueue& background) {
    TickPipeline::Environment p;
    p.defaults = env.common.defaults;
    p.clock = env.common.clock;
    p.historyURL = env.common.historyURL;
    p.alertLogPath = env.common.alertLogPath;
    p.timeZone = env.common.timeZone;
    p.makeScanner = env.pipeline.makeScanner;
    p.stopServer = env.pipeline.stopServer;
    // Captures the pointer by value and not `env`, so the function does not lean on that reference
    // later. A null pointer falls back to the system's actions.
    p.quitApp = [actions = env.pipeline.processActions](const AppGroup& app) {
        // Signals go only to processes that still are the sampled ones, never to this application. On the
        // pipeline's queue, so the window connection never holds up the main thread.
        const auto outcome =
            ProcessActions::quit(app, false, actions ? *actions : ProcessActions::System::system());
        return ServicesRules::QuitResult{outcome.done, ProcessActions::refusalClause(outcome.refusal)};
    };
    p.accessories = env.pipeline.accessories;
    p.readStops = env.pipeline.readStops;
    p.network = env.pipeline.network;
    p.background = &background;
    return p;
}

}  // namespace

// Members are initialised in the header's order, and each step needs an earlier one: environment,
// fallback queue, task set, pipeline. They read env_ because `environment` has been moved from.
// The same null test is used throughout, so ownBackground_ is dereferenced only when it was made.
AppServices::AppServices(Environment environment)
    : env_(std::move(environment)),
      ownBackground_(env_.background ? nullptr
                                     : std::make_unique<BackgroundQueue>("at.quorvel.korvista.background")),
      tasks_(std::make_unique<BackgroundTasks>(env_.background ? *env_.background : *ownBackground_)),
      pipeline_(std::make_shared<TickPipeline>(
          pipelineEnvironment(env_, env_.background ? *env_.background : *ownBackground_),
          env_.pipeline.makeQueue ? env_.pipeline.makeQueue()
                                  : TaskQueue::serial("at.quorvel.korvista.pipeline"))) {
    // Made before storage and diagnosis: storage's callback points to it, and diagnosis is handed
    // both.
    pipelineServices_ = std::make_unique<PipelineServices>(pipeline_, *tasks_, env_.common.notifications);
    storage_ = std::make_unique<StorageServices>(env_.common, env_.storage, *tasks_);
    // The speed test runs in this program: the pipeline's disk alert is told, so it does not blame it.
    storage_->setDiskWork(
        [pipeline = pipelineServices_.get()](bool running) { pipeline->ownDiskWork(running); });
    diagnosis_ = std::make_unique<DiagnosisServices>(env_.common, env_.diagnosis, *tasks_, *pipelineServices_,
                                                     *storage_);
    startupItems_ = std::make_unique<StartupItemsService>(*tasks_, env_.common.clock);
    security_ = std::make_unique<SecurityService>(*tasks_, env_.common.clock);
    backups_ = std::make_unique<BackupService>(*tasks_);
    privacy_ = std::make_unique<PrivacyService>(*tasks_);
    searchIndex_ = std::make_unique<SearchIndexService>(*tasks_);
    desktop_ = std::make_unique<DesktopActions>(*tasks_, env_.desktop);
}

// Every member still exists while this body runs. Afterwards they go in reverse order of
// declaration, so the services are destroyed before the pipeline, the task set and the object's
// own queue.
AppServices::~AppServices() {
    storage_->stop();
    // The slow work in flight ends before the services it reports to go; the pipeline's face, destroyed
    // last of them, disconnects from the pipeline first.
    tasks_->close();
    tasks_->wait();
}

// A second call returns at once, so observers are not attached twice.
void AppServices::attach(Monitor& monitor, WidgetPublisher* publisher) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (attached_) return;
    attached_ = true;
    pipelineServices_->attach(monitor);
    storage_->attach(monitor.reader());
    if (env_.notificationHandler) env_.notificationHandler->install(*pipelineServices_);
    if (publisher) publisher->attach(monitor);
    BackupService::Watch watch;
    watch.read = env_.backup ? env_.backup : [] { return TimeMachineInfo{}; };
    watch.clock = env_.common.clock;
    watch.defaults = env_.common.defaults;
    // The two callbacks below capture this plain pointer. backups_ is declared after
    // pipelineServices_ and so destroyed before it, which keeps the pointer valid while the
    // watcher exists.
    PipelineServices* pipeline = pipelineServices_.get();
    watch.alertSettings = [pipeline] { return pipeline->alertSettings(); };
    watch.record = [pipeline](AppAlert alert) { pipeline->record(std::move(alert)); };
    backups_->start(std::move(watch));
    diagnosis_->attach(monitor.reader());
}

// env_.volume is asked once, on the first call. The assertion matters because the test and the
// creation take no lock.
AppVolumeController& AppServices::volume() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (!volume_)
        volume_ = std::make_unique<AppVolumeController>(
            env_.volume ? env_.volume() : AppVolumeController::Environment::system());
    return *volume_;
}

void AppServices::stopVolume() {
    // A controller never made changed nothing, so none is made at quit.
    if (volume_) volume_->stopAll();
}

// Diagnosis goes first, while the pipeline's services it was made over are still open; the second
// call closes the history. The per-app volume is left alone: stopVolume() is a separate call.
void AppServices::prepareForQuit() {
    KORVISTA_ASSERT_MAIN_THREAD();
    diagnosis_->prepareForQuit();
    pipelineServices_->prepareForQuit();
}

}  // namespace korvista
