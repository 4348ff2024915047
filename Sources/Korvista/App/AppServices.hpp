#pragma once

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/App/HangDetector.hpp"
#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/App/StatusServices.hpp"
#include "Korvista/Models/ProcessActions.hpp"
#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationEngine.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "KorvistaCore/History/Anomaly.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/LeakForecast.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCore/Projects/ProjectScanQueue.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class Clock;
class Defaults;
class Monitor;
class NotificationHandler;
class WidgetPublisher;

// The application's central services object: it records every snapshot in the history, keeps the alert
// log, runs the alert rules and the automations, feeds the development-server scanner and, once a minute,
// refreshes the totals, the insights and the weekly-report schedule. Views read its state and call its
// operations; every member is main-thread only. Slow reads run on its own thread pool and their results are
// written back on the main thread.
class AppServices final : public QObject {
    Q_OBJECT
public:
    // What the object works with; the application's own is `live()` over its settings and notifications.
    struct Environment {
        Defaults* defaults = nullptr;
        const Clock* clock = nullptr;
        std::optional<std::filesystem::path> historyURL;  // none: Paths::historyDatabase()
        std::filesystem::path alertLogPath;               // alerts.json
        NotificationPoster* notifications = nullptr;
        NotificationHandler* notificationHandler = nullptr;  // installed at attach
        std::function<std::unique_ptr<ProjectScanner>()> makeScanner;
        std::function<bool(const DevServer&)> stopServer;  // ProjectScanner::stop
        const ProcessActions::System* processActions = nullptr;
        std::function<std::vector<DeviceBattery>()> accessories;  // DeviceBatterySampler::sample
        std::string timeZone;                                     // IANA id; empty for the system's
        // A freeze sample of a hung app (FreezeSample::captureNow); runs on the object's thread pool.
        std::function<std::optional<FreezeSample::Report>(std::int32_t pid, const std::string& name,
                                                          int seconds)>
            captureFreeze;
        // The main process and name of a running app, by desktop id; for the simulated hang.
        std::function<std::optional<std::pair<std::int32_t, std::string>>(const std::string& desktopID)>
            runningApp;
        std::string testFreeze;  // KORVISTA_TEST_FREEZE: a desktop id whose app gets one simulated hang
        // The disk map's environment around the object's own main-thread and background runners; empty: this
        // process's variables, this user's folders and this machine's mounts.
        std::function<DiskIndexModel::Environment(std::function<void(DiskIndexModel::Task)> main,
                                                  std::function<void(DiskIndexModel::Task)> background)>
            diskIndexEnvironment;
        // A scanner for each per-app storage scan; empty: this machine's apps and this user's folders.
        std::function<std::shared_ptr<StorageScanner>()> makeStorageScanner;

        static Environment live(Defaults& defaults, NotificationPoster& notifications,
                                NotificationHandler& handler);
    };

    using AutomationLogEntry = std::pair<double, std::string>;  // date, text

    explicit AppServices(Environment environment);
    ~AppServices() override;

    // Wires the object to the monitor, once, before the monitor starts: prunes the history, closes sessions
    // left open by an earlier run, registers the snapshot observer, installs the notification handler and
    // attaches the widget publisher behind it.
    void attach(Monitor& monitor, WidgetPublisher* publisher = nullptr);
    // At quit: a running recording is stopped (its per-app totals exist only in memory), then the partial
    // minute and window are written and the history closed, so its write-ahead log is folded back.
    void prepareForQuit();

    HistoryStore& history() { return *history_; }
    // What the history's opening found and whether its writes succeed, for the history page's notice.
    const HistoryStore::Status& historyStatus() const { return historyStatus_; }

    // The disk map: the one model of the mapped root, its cache and its Move to Trash. Mounts and unmounts
    // reach it through the mount table's change watch.
    DiskIndexModel& diskIndex() { return *diskIndex_; }

    // Per-app storage: the last scan's list (each folder once, largest first), the progress while a scan runs
    // (absent otherwise), when the last one finished, and its scanner (the pages stop a scan through it).
    const std::vector<AppDiskUsage>& storage() const { return storage_; }
    const std::optional<std::pair<double, std::string>>& storageProgress() const { return storageProgress_; }
    std::optional<double> storageScannedAt() const { return storageScannedAt_; }
    const std::shared_ptr<StorageScanner>& storageScanner() const { return storageScanner_; }
    // Starts a scan unless one runs.
    void scanStorage();
    // After files were moved to the Trash: their places leave the list (apps left with none go too).
    void didTrash(const std::set<std::string>& paths);

    // Startup items, security, backups and the microphone and camera users.
    StatusServices& status() { return *status_; }
    void scanStartupItems() { status_->scanStartupItems(); }

    // Freezes. The detector whose callbacks sample a hung app and, when the hang lasted 5 s or more, record
    // a "hang" alert with the sample's report.
    HangDetector& hangs() { return hangs_; }
    // The alert of a hang that lasted long enough; `timeOfDay` formats its start for people.
    static AppAlert freezeAlert(const HangDetector::Hang& hang,
                                const std::optional<FreezeSample::Report>& report, double now,
                                const std::function<std::string(double)>& timeOfDay);

    // Slow moments and app stops recorded in the background (the cards' "Read now" calls checkStops);
    // made at attach.
    BackgroundDiagnosis& diagnosis() { return *diagnosis_; }

    // Alerts.
    const std::vector<AppAlert>& alerts() const { return alerts_; }
    // The one entry of every alert: first in the log (at most 200), the log file replaced, then posted.
    void record(AppAlert alert);
    // Empties the log and its file (the alerts page's clear command).
    void clearAlerts();
    void saveAlertLog();
    const AlertSettings& alertSettings() const { return alertSettings_; }
    // Hands the settings to the engine and stores them, also when they are unchanged.
    void setAlertSettings(AlertSettings settings);
    void ignore(const std::string& appID);

    // Projects.
    const ProjectScanner::Result& projects() const { return projects_; }
    std::optional<double> projectsScannedAt() const { return projectsScannedAt_; }
    // Starts a scan unless one runs; without a snapshot the monitor's latest is used.
    void scanProjects(const std::optional<SystemSnapshot>& snapshot = std::nullopt);
    bool isScanningProjects() const { return scanning_; }

    // Minute data.
    const std::vector<DeviceBattery>& accessories() const { return accessories_; }
    const HistoryStore::Totals& today() const { return today_; }
    const HistoryStore::Totals& week() const { return week_; }
    // This week so far (current) or the week before, built off the main thread; `done` runs on the main
    // thread.
    void weeklyReport(bool current, std::function<void(WeeklyReport)> done);

    // Insights.
    const std::vector<Anomaly>& anomalies() const { return anomalies_; }
    const std::map<std::string, LeakForecast>& leaks() const { return leaks_; }

    // Automations.
    const std::vector<AutomationRule>& automationRules() const { return automationRules_; }
    // Keeps and stores the rules, also when they are unchanged.
    void setAutomationRules(std::vector<AutomationRule> rules);
    const std::vector<AutomationMatch>& pendingAutomations() const { return pendingAutomations_; }
    const std::vector<AutomationLogEntry>& automationLog() const { return automationLog_; }
    void approve(const std::string& matchID);
    void dismiss(const std::string& matchID);
    // Posts the question for a match that waits for the user; set by the notification handler.
    void setAutomationAsker(std::function<void(const AutomationMatch&)> ask) {
        askAboutAutomation_ = std::move(ask);
    }

    // Recording.
    const std::optional<RecordingSession>& recording() const { return recording_; }
    std::int64_t sessionsRevision() const { return sessionsRevision_; }
    void setSessionsRevision(std::int64_t revision);
    void startRecording(const std::string& name);
    void stopRecording();

    // Plain state, read by tests and the diagnosis pages.
    double lastPrune() const { return lastPrune_; }
    double lastScan() const { return lastScan_; }
    double lastSlowRefresh() const { return lastSlowRefresh_; }

signals:
    void diagnosisChanged();
    void diskIndexChanged();
    void storageChanged();
    void storageProgressChanged();
    void historyStatusChanged();
    void alertsChanged();
    void alertSettingsChanged();
    void projectsChanged();
    void accessoriesChanged();
    void todayChanged();
    void weekChanged();
    void anomaliesChanged();
    void leaksChanged();
    void automationRulesChanged();
    void pendingAutomationsChanged();
    void automationLogChanged();
    void recordingChanged();
    void sessionsRevisionChanged();

private:
    void handle(const SystemSnapshot& snapshot);
    void notify(const AppAlert& alert);
    void setHistoryStatus(HistoryStore::Status status);
    void loadAutomations();
    void runAutomations(const SystemSnapshot& snapshot);
    void perform(const AutomationMatch& match);
    void refreshSlowData();
    void warnAboutLowAccessories(const std::vector<DeviceBattery>& accessories);
    void refreshInsights();
    void notifyWeeklyReportIfDue();
    void sampleFreeze(const HangDetector::Hang& hang);
    void freezeEnded(const HangDetector::Hang& hang);
    void recordFreeze(const HangDetector::Hang& hang, const std::optional<FreezeSample::Report>& report);
    void testFreezeIfRequested();
    void startDiagnosis();
    void saveInsightNotified();
    double now() const;
    double startOfToday() const;
    // Runs `work` on the object's thread pool.
    void detached(std::function<void()> work);
    // Runs `work` on the main thread while the object exists.
    void onMain(std::function<void()> work);

    Environment env_;
    Defaults& defaults_;
    const Clock& clock_;
    Monitor* monitor_ = nullptr;
    std::unique_ptr<HistoryStore> history_;
    HistoryStore::Status historyStatus_;
    std::vector<AppAlert> alerts_;
    ProjectScanner::Result projects_;
    std::optional<double> projectsScannedAt_;
    AlertSettings alertSettings_;
    std::optional<RecordingSession> recording_;
    std::int64_t sessionsRevision_ = 0;
    std::unique_ptr<AlertEngine> engine_;
    bool scanning_ = false;
    double lastScan_ = 0;  // the distant past
    double lastPrune_ = 0;
    std::vector<DeviceBattery> accessories_;
    std::map<std::string, double> lowBatteryWarned_;
    HistoryStore::Totals today_;
    HistoryStore::Totals week_;
    double lastSlowRefresh_ = 0;
    std::vector<Anomaly> anomalies_;
    std::map<std::string, LeakForecast> leaks_;
    std::map<std::string, HistoryStore::Baseline> baselines_;
    double baselinesLoadedAt_ = 0;
    std::map<std::string, double> insightNotified_;
    std::vector<AutomationRule> automationRules_;
    std::vector<AutomationMatch> pendingAutomations_;
    std::vector<AutomationLogEntry> automationLog_;
    AutomationEngine automationEngine_;
    std::function<void(const AutomationMatch&)> askAboutAutomation_;
    bool attached_ = false;
    HangDetector hangs_;
    // The sample of each hang not yet ended, by hang id; and when each app (by desktop id, else name) was
    // last sampled.
    std::map<std::string, std::shared_future<std::optional<FreezeSample::Report>>> freezeSamples_;
    std::map<std::string, double> lastFreezeSample_;
    std::map<std::string, HangDetector::Hang> currentHangs_;  // by hang id, until each ends
    std::unique_ptr<BackgroundDiagnosis> diagnosis_;
    QThreadPool pool_;
    std::unique_ptr<DiskIndexModel> diskIndex_;
    std::unique_ptr<platform::MountTableWatch> mountWatch_;
    std::vector<AppDiskUsage> storage_;
    std::optional<std::pair<double, std::string>> storageProgress_;
    std::optional<double> storageScannedAt_;
    std::shared_ptr<StorageScanner> storageScanner_;
    std::unique_ptr<StatusServices> status_ = std::make_unique<StatusServices>();
    // Destroyed before the pool and the store, so queued scans end while both exist.
    std::unique_ptr<ProjectScanQueue> scanQueue_;
};

}  // namespace korvista
