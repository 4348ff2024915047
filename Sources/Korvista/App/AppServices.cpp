#include "Korvista/App/AppServices.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Korvista/App/Monitor.hpp"
#include "Korvista/App/NotificationHandler.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "Korvista/Models/AppPresence.hpp"
#include "Korvista/Models/ServicesRules.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Base/Log.hpp"
#include "Platform/Desktop/AppEntries.hpp"

namespace korvista {

namespace {
constexpr double kPruneEvery = 86'400;
constexpr int kRetentionDays = 30;
constexpr double kMinuteWork = 60;
}  // namespace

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
    return env;
}

AppServices::AppServices(Environment environment)
    : env_(std::move(environment)), defaults_(*env_.defaults), clock_(*env_.clock) {
    // The store opens the file named by KORVISTA_HISTORY_DB when it is set, else the default file, and makes
    // the data folder the alert log lives in.
    history_ = std::make_unique<HistoryStore>(env_.historyURL, clock_);
    // Later changes come from the store's queue; the opening's outcome is known now.
    QPointer<AppServices> weak(this);
    history_->setStatusHandler([weak](const HistoryStore::Status& status) {
        if (weak)
            QMetaObject::invokeMethod(
                weak,
                [weak, status] {
                    if (weak) weak->setHistoryStatus(status);
                },
                Qt::QueuedConnection);
    });
    setHistoryStatus(history_->status());
    scanQueue_ = std::make_unique<ProjectScanQueue>(env_.makeScanner ? env_.makeScanner()
                                                                     : std::make_unique<ProjectScanner>());
    // insightNotified: seconds since 1970 by insight id; anything unreadable starts an empty table.
    if (const auto stored = defaults_.getData("insightNotified")) {
        try {
            const auto j = nlohmann::json::parse(*stored);
            std::map<std::string, double> table;
            bool ok = j.is_object();
            if (ok)
                for (const auto& [key, value] : j.items()) {
                    if (!value.is_number()) {
                        ok = false;
                        break;
                    }
                    table[key] = value.get<double>();
                }
            if (ok) insightNotified_ = std::move(table);
        } catch (const nlohmann::json::exception&) {
        }
    }
    alertSettings_ = AlertSettings::load(defaults_);
    engine_ = std::make_unique<AlertEngine>(alertSettings_);
    alerts_ = AlertLog::load(env_.alertLogPath);
    loadAutomations();

    const auto main = [this](DiskIndexModel::Task task) { onMain(std::move(task)); };
    const auto background = [this](DiskIndexModel::Task task) { detached(std::move(task)); };
    diskIndex_ = std::make_unique<DiskIndexModel>(
        env_.diskIndexEnvironment ? env_.diskIndexEnvironment(main, background)
                                  : DiskIndexModel::Environment::live(defaults_, main, background));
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
    scanQueue_.reset();
    pool_.waitForDone();
}

double AppServices::now() const {
    return clock_.now();
}

double AppServices::startOfToday() const {
    const auto t = static_cast<std::time_t>(now());
    std::tm local{};
    ::localtime_r(&t, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
}

void AppServices::detached(std::function<void()> work) {
    pool_.start(std::move(work));
}

void AppServices::onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void AppServices::attach(Monitor& monitor, WidgetPublisher* publisher) {
    if (attached_) return;
    attached_ = true;
    monitor_ = &monitor;
    history_->prune(kRetentionDays);
    history_->closeDanglingSessions();
    lastPrune_ = now();
    QPointer<AppServices> weak(this);
    monitor.addObserver([weak](const SystemSnapshot& snapshot) {
        if (weak) weak->handle(snapshot);
    });
    if (env_.notificationHandler) env_.notificationHandler->install(*this);
    if (publisher) publisher->attach(monitor);
    status_->startBackupWatcher();
    hangs_.onHangStarted = [weak](const HangDetector::Hang& hang) {
        if (weak) weak->sampleFreeze(hang);
    };
    hangs_.onHangEnded = [weak](const HangDetector::Hang& hang) {
        if (weak) weak->freezeEnded(hang);
    };
    startDiagnosis();
    testFreezeIfRequested();
}

void AppServices::startDiagnosis() {
    QPointer<AppServices> weak(this);
    BackgroundDiagnosis::Environment env;
    env.defaults = &defaults_;
    env.clock = &clock_;
    env.readStops = [](double since, double timeout) { return AppStops::read(since, timeout); };
    HistoryStore* history = history_.get();
    env.storeMoment = [history](const SlowMoment& moment) { history->recordSlowMoment(moment); };
    env.storeStops = [history](const std::vector<AppStop>& stops) { history->recordAppStops(stops); };
    env.hanging = [weak] {
        std::vector<SlowMomentDetector::Hanging> out;
        if (weak)
            for (const auto& [id, hang] : weak->currentHangs_)
                out.push_back({hang.bundleID.value_or(hang.name), hang.name});
        return out;
    };
    env.background = [this](std::function<void()> work) { detached(std::move(work)); };
    env.onMain = [this](std::function<void()> work) { onMain(std::move(work)); };
    env.changed = [weak] {
        if (weak) emit weak->diagnosisChanged();
    };
    diagnosis_ = std::make_unique<BackgroundDiagnosis>(std::move(env));
    if (!BackgroundDiagnosis::readsSystemLog(defaults_)) return;
    // The first read waits until the launch has settled; then one every half hour.
    QTimer::singleShot(90'000, this, [this] { diagnosis_->checkStops(); });
    auto* timer = new QTimer(this);
    timer->setInterval(1'800'000);
    connect(timer, &QTimer::timeout, this, [this] { diagnosis_->checkStops(); });
    timer->start();
}

void AppServices::prepareForQuit() {
    if (diagnosis_) diagnosis_->close();
    stopRecording();
    history_->flush();
    history_->close();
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

void AppServices::handle(const SystemSnapshot& s) {
    history_->record(s);
    if (diagnosis_) diagnosis_->observe(s);
    if (recording_) history_->recordSession(recording_->id, s);
    if (s.date - lastPrune_ >= kPruneEvery) {
        lastPrune_ = s.date;
        history_->prune(kRetentionDays);
    }
    std::vector<ProcessSample> processes;
    for (const auto& app : s.apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    scanQueue_->observe(std::move(processes), s.date);

    for (auto& alert : engine_->evaluate(s)) record(std::move(alert));

    const double scanInterval = ServicesRules::projectScanInterval(monitor_ && monitor_->windowVisible(),
                                                                   monitor_ && monitor_->panelVisible());
    if (Performance::flag(defaults_, Performance::devServers) && now() - lastScan_ >= scanInterval)
        scanProjects(s);

    runAutomations(s);

    if (now() - lastSlowRefresh_ < kMinuteWork) return;
    refreshSlowData();
    if (Performance::flag(defaults_, Performance::insights)) {
        refreshInsights();
    } else {
        if (!anomalies_.empty()) {
            anomalies_.clear();
            emit anomaliesChanged();
        }
        if (!leaks_.empty()) {
            leaks_.clear();
            emit leaksChanged();
        }
    }
    notifyWeeklyReportIfDue();
}

// Alerts.

void AppServices::record(AppAlert alert) {
    const AppAlert copy = alert;
    ServicesRules::insertAlert(alerts_, std::move(alert));
    emit alertsChanged();
    saveAlertLog();
    notify(copy);
}

void AppServices::clearAlerts() {
    alerts_.clear();
    emit alertsChanged();
    saveAlertLog();
}

void AppServices::saveAlertLog() {
    // Written to a temporary file and renamed over the old one, readable by the user only.
    if (!AlertLog::save(alerts_, env_.alertLogPath))
        platform::log::warning("Alert log not written: " + env_.alertLogPath.string());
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

void AppServices::setAlertSettings(AlertSettings settings) {
    const bool changed = !(settings == alertSettings_);
    alertSettings_ = std::move(settings);
    if (changed) emit alertSettingsChanged();
    engine_->setSettings(alertSettings_);
    AlertSettings::store(defaults_, alertSettings_);
}

void AppServices::ignore(const std::string& appID) {
    alertSettings_.ignoredApps.insert(appID);
    emit alertSettingsChanged();
    engine_->setSettings(alertSettings_);
    AlertSettings::store(defaults_, alertSettings_);
}

void AppServices::setSessionsRevision(std::int64_t revision) {
    if (revision == sessionsRevision_) return;
    sessionsRevision_ = revision;
    emit sessionsRevisionChanged();
}

}  // namespace korvista
