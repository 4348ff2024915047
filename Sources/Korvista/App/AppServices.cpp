#include "Korvista/App/AppServices.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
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

AppServices::Environment AppServices::Environment::live(Defaults& defaults, NotificationPoster& notifications,
                                                        NotificationHandler& handler) {
    Environment env;
    env.defaults = &defaults;
    env.clock = &Clock::system();
    env.alertLogPath = AlertLog::defaultPath();
    env.notifications = &notifications;
    env.notificationHandler = &handler;
    env.makeScanner = [] { return std::make_unique<ProjectScanner>(); };
    env.stopServer = [](const DevServer& server) { return ProjectScanner::stop(server); };
    env.processActions = &ProcessActions::System::live();
    env.accessories = [] { return DeviceBatterySampler::sample(); };
    env.readStops = [](double since, double timeout) { return AppStops::read(since, timeout); };
    env.makeQueue = [] { return TaskQueue::serial("at.quorvel.korvista.pipeline"); };
    env.captureFreeze = [](std::int32_t pid, const std::string& name, int seconds) {
        return FreezeSample::captureNow(pid, name, seconds);
    };
    env.runningApp = [](const std::string& desktopID) -> std::optional<std::pair<std::int32_t, std::string>> {
        // The app's oldest process: one that runs the entry's program or lies in a unit named after it.
        platform::AppEntries entries;
        const auto* entry = entries.byId(desktopID);
        if (entry == nullptr) return std::nullopt;
        const auto& root = platform::FsRoot::system();
        std::optional<std::int32_t> oldest;
        for (const auto& name : root.list("/proc")) {
            const auto pid = parseInteger<std::int32_t>(name);
            if (!pid || (oldest && *pid > *oldest)) continue;
            const std::string base = "/proc/" + name;
            bool member = !entry->executable.empty() && root.readLink(base + "/exe") == entry->executable;
            if (!member) {
                const auto cgroup = root.read(base + "/cgroup", 4096).value_or("");
                const auto ids = platform::scopeDesktopIds(cgroup.substr(cgroup.rfind(':') + 1));
                member = std::find(ids.begin(), ids.end(), desktopID) != ids.end();
            }
            if (member) oldest = pid;
        }
        if (!oldest) return std::nullopt;
        return std::pair{*oldest, entry->name};
    };
    if (const char* freeze = std::getenv("KORVISTA_TEST_FREEZE")) env.testFreeze = freeze;
    env.network.gateway = [] { return NetworkInfo::primaryGateway(); };
    env.network.ping = [](const std::string& target) { return ConnectionProbe::ping(target, 5, 4); };
    env.network.readVPN = [] { return VPNWatch::read(); };
    env.backup = [] { return TimeMachine::read(); };
    return env;
}

namespace {

TickPipeline::Environment pipelineEnvironment(const AppServices::Environment& env,
                                              BackgroundQueue& background) {
    TickPipeline::Environment p;
    p.defaults = env.defaults;
    p.clock = env.clock;
    p.historyURL = env.historyURL;
    p.alertLogPath = env.alertLogPath;
    p.makeScanner = env.makeScanner;
    p.stopServer = env.stopServer;
    p.quitApp = [actions = env.processActions](const AppGroup& app) {
        // Signals go only to processes that still are the sampled ones, never to this application.
        ProcessActions::quit(app, false, actions ? *actions : ProcessActions::System::live());
    };
    p.accessories = env.accessories;
    p.readStops = env.readStops;
    p.network = env.network;
    p.timeZone = env.timeZone;
    p.background = &background;
    return p;
}

}  // namespace

AppServices::AppServices(Environment environment)
    : env_(std::move(environment)),
      clock_(*env_.clock),
      ownBackground_(env_.background ? nullptr
                                     : std::make_unique<BackgroundQueue>("at.quorvel.korvista.background")),
      tasks_(std::make_unique<BackgroundTasks>(env_.background ? *env_.background : *ownBackground_)),
      pipeline_(std::make_shared<TickPipeline>(
          pipelineEnvironment(env_, env_.background ? *env_.background : *ownBackground_),
          env_.makeQueue ? env_.makeQueue() : TaskQueue::serial("at.quorvel.korvista.pipeline"))) {
    state_ = pipeline_->state();
    pipeline_->connect(outputs());
    // Later changes come from the store's queue; the opening's outcome is known now.
    QPointer<AppServices> weak(this);
    history().setStatusHandler([weak](const HistoryStore::Status& status) {
        if (weak)
            QMetaObject::invokeMethod(
                weak,
                [weak, status] {
                    if (weak) weak->setHistoryStatus(status);
                },
                Qt::QueuedConnection);
    });
    setHistoryStatus(history().status());

    // The stores where this object keeps them, which tests and a KORVISTA_ variable may move.
    OwnStores own = OwnStores::current();
    const auto addOwn = [this](OwnStores& stores) {
        if (env_.historyURL) stores.addHistory(*env_.historyURL);
        if (!env_.alertLogPath.empty()) stores.files.push_back(env_.alertLogPath);
    };
    addOwn(own);
    trashGuard_.emplace(HomeFolders::current(), own);
    const auto main = [this](DiskIndexModel::Task task) { onMain(std::move(task)); };
    const auto background = [this](DiskIndexModel::Task task) { detached(std::move(task)); };
    auto diskEnvironment = env_.diskIndexEnvironment
                               ? env_.diskIndexEnvironment(main, background)
                               : DiskIndexModel::Environment::live(*env_.defaults, main, background);
    addOwn(diskEnvironment.ownStores);
    diskIndex_ = std::make_unique<DiskIndexModel>(std::move(diskEnvironment));
    diskIndex_->addObserver([this] { emit diskIndexChanged(); });
    // The kernel marks the mount table on every mount and unmount; the drive list is read again then.
    mountWatch_ = std::make_unique<platform::MountTableWatch>();
    if (mountWatch_->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(mountWatch_->descriptor(), QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { diskIndex_->refreshVolumes(); });
    }
}

AppServices::~AppServices() {
    // Long scans stop at their next check instead of holding up the quit.
    if (diskIndex_) diskIndex_->cancel();
    if (storageScanner_) storageScanner_->cancel();
    if (cleanup_) cleanup_->stop();
    if (duplicates_) duplicates_->stop();
    if (systemData_) systemData_->stop();
    if (speedTest_) speedTest_->cancel();
    // Nothing the pipeline publishes from now on reaches this object.
    pipeline_->connect({});
    pipeline_.reset();
    tasks_->close();
    tasks_->wait();
}

double AppServices::now() const {
    return clock_.now();
}

void AppServices::detached(std::function<void()> work) {
    tasks_->async(std::move(work));
}

void AppServices::onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void AppServices::fromPipeline(std::function<void()> work) {
    if (onMainThread()) return work();
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

PipelineOutputs AppServices::outputs() {
    // Called on the pipeline's queue; each value is taken to the main thread, in the order it was published.
    PipelineOutputs out;
    out.alerts = [this](std::vector<AppAlert> alerts) {
        fromPipeline([this, alerts = std::move(alerts)]() mutable {
            state_.alerts = std::move(alerts);
            emit alertsChanged();
        });
    };
    out.alertRecorded = [this](AppAlert alert) {
        fromPipeline([this, alert = std::move(alert)] { notify(alert); });
    };
    out.alertSettings = [this](AlertSettings settings) {
        fromPipeline([this, settings = std::move(settings)]() mutable {
            state_.alertSettings = std::move(settings);
            emit alertSettingsChanged();
        });
    };
    out.projects = [this](ProjectScanner::Result result, double scannedAt) {
        fromPipeline([this, result = std::move(result), scannedAt]() mutable {
            state_.projects = std::move(result);
            state_.projectsScannedAt = scannedAt;
            emit projectsChanged();
        });
    };
    out.accessories = [this](std::vector<DeviceBattery> accessories) {
        fromPipeline([this, accessories = std::move(accessories)]() mutable {
            state_.accessories = std::move(accessories);
            emit accessoriesChanged();
        });
    };
    out.totals = [this](HistoryStore::Totals today, HistoryStore::Totals week) {
        fromPipeline([this, today = std::move(today), week = std::move(week)]() mutable {
            state_.today = std::move(today);
            emit todayChanged();
            state_.week = std::move(week);
            emit weekChanged();
        });
    };
    out.anomalies = [this](std::vector<Anomaly> anomalies) {
        fromPipeline([this, anomalies = std::move(anomalies)]() mutable {
            state_.anomalies = std::move(anomalies);
            emit anomaliesChanged();
        });
    };
    out.leaks = [this](std::map<std::string, LeakForecast> leaks) {
        fromPipeline([this, leaks = std::move(leaks)]() mutable {
            state_.leaks = std::move(leaks);
            emit leaksChanged();
        });
    };
    out.automationRules = [this](std::vector<AutomationRule> rules) {
        fromPipeline([this, rules = std::move(rules)]() mutable {
            state_.automationRules = std::move(rules);
            emit automationRulesChanged();
        });
    };
    out.pendingAutomations = [this](std::vector<AutomationMatch> pending) {
        fromPipeline([this, pending = std::move(pending)]() mutable {
            state_.pendingAutomations = std::move(pending);
            emit pendingAutomationsChanged();
        });
    };
    out.askAboutAutomation = [this](AutomationMatch match) {
        fromPipeline([this, match = std::move(match)] {
            if (askAboutAutomation_) askAboutAutomation_(match);
        });
    };
    out.automationLog = [this](std::vector<AutomationLogEntry> log) {
        fromPipeline([this, log = std::move(log)]() mutable {
            state_.automationLog = std::move(log);
            emit automationLogChanged();
        });
    };
    out.diagnosis = [this](DiagnosisState diagnosis) {
        fromPipeline([this, diagnosis] {
            state_.diagnosis = diagnosis;
            emit diagnosisChanged();
        });
    };
    out.recording = [this](std::optional<RecordingSession> recording) {
        fromPipeline([this, recording = std::move(recording)]() mutable {
            state_.recording = std::move(recording);
            emit recordingChanged();
            if (monitor_) monitor_->setRecordingActive(state_.recording.has_value());
            ++sessionsRevision_;
            emit sessionsRevisionChanged();
        });
    };
    out.pings = [this](std::vector<PingResult> pings) {
        fromPipeline([this, pings = std::move(pings)]() mutable {
            state_.pings = std::move(pings);
            emit pingsChanged();
        });
    };
    return out;
}

void AppServices::attach(Monitor& monitor, WidgetPublisher* publisher) {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (attached_) return;
    attached_ = true;
    monitor_ = &monitor;
    pipeline_->attach();
    // The pipeline handles each snapshot on its queue before the monitor publishes it to its observers.
    std::weak_ptr<TickPipeline> weak = pipeline_;
    monitor.setPipeline([weak](SharedSnapshot snapshot, std::function<void()> then) {
        if (const auto pipeline = weak.lock()) return pipeline->deliver(std::move(snapshot), std::move(then));
        then();
    });
    const auto visibility = [this] {
        pipeline_->setVisibility(monitor_->windowVisible(), monitor_->panelVisible());
    };
    visibility();
    connect(&monitor, &Monitor::windowVisibleChanged, this, visibility);
    connect(&monitor, &Monitor::panelVisibleChanged, this, visibility);
    if (env_.notificationHandler) env_.notificationHandler->install(*this);
    if (publisher) publisher->attach(monitor);
    StatusServices::BackupWatch watch;
    watch.read = env_.backup ? env_.backup : [] { return TimeMachineInfo{}; };
    watch.clock = &clock_;
    watch.defaults = env_.defaults;
    watch.alertSettings = [this] { return state_.alertSettings; };
    watch.record = [this](AppAlert alert) { record(std::move(alert)); };
    status_->startBackupWatcher(std::move(watch));
    QPointer<AppServices> self(this);
    hangs_.onHangStarted = [self](const HangDetector::Hang& hang) {
        if (self) self->sampleFreeze(hang);
    };
    hangs_.onHangEnded = [self](const HangDetector::Hang& hang) {
        if (self) self->freezeEnded(hang);
    };
    startHangPolling();
    testFreezeIfRequested();
    startCheckUp();
}

AppVolumeController& AppServices::volume() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (!volume_)
        volume_ = std::make_unique<AppVolumeController>(
            env_.volumeEnvironment ? env_.volumeEnvironment() : AppVolumeController::Environment::live());
    return *volume_;
}

void AppServices::stopVolume() {
    // A controller never made changed nothing, so none is made at quit.
    if (volume_) volume_->stopAll();
}

void AppServices::prepareForQuit() {
    KORVISTA_ASSERT_MAIN_THREAD();
    // Whatever the graphics cause finder hid comes back, also when quitting cut a run short.
    if (gpuCauseFinder_) {
        gpuCauseFinder_->cancel();
        gpuCauseFinder_->showHidden();
    }
    pipeline_->prepareForQuit();
}

void AppServices::setHistoryStatus(HistoryStore::Status status) {
    if (status == historyStatus_) return;
    const bool tell = ServicesRules::tellsHistoryChange(historyStatus_, status);
    historyStatus_ = std::move(status);
    emit historyStatusChanged();
    if (!tell || !env_.notifications) return;
    const auto notice = ServicesRules::historyNotice(historyStatus_);
    if (!notice) return;
    UserNotification n;
    n.identifier = "history";  // a later notice replaces an earlier one
    n.title = notice->title;
    n.body = notice->body;
    env_.notifications->post(n);
}

// Alerts.

void AppServices::record(AppAlert alert) {
    pipeline_->record(std::move(alert));
}

void AppServices::clearAlerts() {
    pipeline_->clearAlerts();
}

void AppServices::notify(const AppAlert& alert) {
    if (!env_.notifications) return;
    UserNotification n;
    n.identifier = alert.id;
    n.title = alert.title;
    n.body = alert.detail;
    n.thread = std::string(toString(alert.kind));
    env_.notifications->post(n);
}

void AppServices::probeConnection() {
    pipeline_->probeConnection();
}

void AppServices::setAlertSettings(AlertSettings settings) {
    pipeline_->setAlertSettings(std::move(settings));
}

void AppServices::ignore(const std::string& appID) {
    pipeline_->ignore(appID);
}

// Diagnosis.

void AppServices::checkStops() {
    pipeline_->checkStops();
}

// Projects.

void AppServices::scanProjects() {
    pipeline_->scanProjects();
}

bool AppServices::isScanningProjects() {
    return pipeline_->clocks().scanning;
}

// Minute data.

void AppServices::weeklyReport(bool current, std::function<void(WeeklyReport)> done) {
    QPointer<AppServices> self(this);
    pipeline_->weeklyReport(current, [self, done = std::move(done)](WeeklyReport report) {
        if (self) self->fromPipeline([report = std::move(report), done] { done(report); });
    });
}

// Automations.

void AppServices::setAutomationRules(std::vector<AutomationRule> rules) {
    pipeline_->setAutomationRules(std::move(rules));
}

void AppServices::approve(const std::string& matchID) {
    pipeline_->approve(matchID);
}

void AppServices::dismiss(const std::string& matchID) {
    pipeline_->dismiss(matchID);
}

// Recording.

void AppServices::setSessionsRevision(std::int64_t revision) {
    if (revision == sessionsRevision_) return;
    sessionsRevision_ = revision;
    emit sessionsRevisionChanged();
}

void AppServices::startRecording(const std::string& name) {
    pipeline_->startRecording(name);
}

void AppServices::stopRecording() {
    pipeline_->stopRecording();
}

// Pacing.

double AppServices::lastPrune() {
    return pipeline_->clocks().lastPrune;
}

double AppServices::lastScan() {
    return pipeline_->clocks().lastScan;
}

double AppServices::lastSlowRefresh() {
    return pipeline_->clocks().lastSlowRefresh;
}

}  // namespace korvista
