#pragma once

#include <QObject>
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

#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/App/StatusServices.hpp"
#include "Korvista/Audio/AppVolumeController.hpp"
#include "Korvista/Models/CleanupModel.hpp"
#include "Korvista/Models/DuplicatesModel.hpp"
#include "Korvista/Models/ProcessActions.hpp"
#include "Korvista/Models/SpeedTestModel.hpp"
#include "Korvista/Models/SystemDataModel.hpp"
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Diagnosis/WindowPings.hpp"
#include "KorvistaCore/Events/FreezeSample.hpp"
#include "KorvistaCore/Services/TickPipeline.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "Platform/Journal/Journal.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class BackgroundQueue;
class BackgroundTasks;
class Clock;
class Defaults;
class Monitor;
class NotificationHandler;
class TaskQueue;
class WidgetPublisher;

// The Qt face of the tick pipeline. The pipeline (KorvistaCore/Services) records every snapshot in the
// history, keeps the alert log, runs the alert rules and the automations, feeds the development-server
// scanner and, once a minute, refreshes the totals, the insights and the weekly-report schedule, all off the
// main thread. This object hands it the monitor's snapshots and the views' commands, keeps the values it
// publishes and turns them into signals; it also posts the alerts as notifications and reports hung apps.
// Every member is main-thread only.
class AppServices final : public QObject {
    Q_OBJECT
public:
    // What the object works with; the application's own is `live()` over its settings and notifications.
    struct Environment {
        Defaults* defaults = nullptr;  // used on the pipeline's queue too
        const Clock* clock = nullptr;
        std::optional<std::filesystem::path> historyURL;  // none: Paths::historyDatabase()
        std::filesystem::path alertLogPath;               // alerts.json
        NotificationPoster* notifications = nullptr;
        NotificationHandler* notificationHandler = nullptr;  // installed at attach
        std::function<std::unique_ptr<ProjectScanner>()> makeScanner;
        std::function<bool(const DevServer&)> stopServer;  // ProjectScanner::stop
        const ProcessActions::System* processActions = nullptr;
        std::function<std::vector<DeviceBattery>()> accessories;  // DeviceBatterySampler::sample
        // App stops from the journal (AppStops::read); runs on the background queue.
        std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeout)> readStops;
        std::string timeZone;  // IANA id; empty for the system's
        // The pipeline's queue; none: its own serial queue "at.quorvel.korvista.pipeline".
        std::function<std::unique_ptr<TaskQueue>()> makeQueue;
        BackgroundQueue* background = nullptr;  // slow reads; none: the object's own
        // A freeze sample of a hung app (FreezeSample::captureNow); runs on the background queue.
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
        // The clean-up, duplicates and System Data models' engines; each may adjust the live one.
        std::function<void(CleanupModel::Environment&)> cleanupEnvironment;
        std::function<void(DuplicatesModel::Environment&)> duplicatesEnvironment;
        std::function<void(SystemDataModel::Environment&)> systemDataEnvironment;
        std::function<void(SpeedTestModel::Environment&)> speedTestEnvironment;
        // The check-up's readers, report file, modes and Low Power Mode; empty: this machine's and this
        // process's.
        std::function<void(CheckUpService::Environment&)> checkUpEnvironment;
        // What asks the apps whether they answer; empty: the X11 session's windows, each process's app taken
        // from the latest snapshot.
        std::function<std::unique_ptr<WindowPings>(WindowPings::AppOf appOf)> makeWindowPings;
        // The router, one ping run and the VPN connections; run on the background queue. Empty: nothing is
        // read (live(): this machine's).
        NetworkWatchService::Environment network;
        // What the backup watcher reads; empty: nothing (no backup is set up), live(): this machine's
        // backups.
        std::function<TimeMachineInfo()> backup;
        // The per-app volume's sound server and app resolver; empty: the user's server, this machine's apps.
        std::function<AppVolumeController::Environment()> volumeEnvironment;

        static Environment live(Defaults& defaults, NotificationPoster& notifications,
                                NotificationHandler& handler);
    };

    using AutomationLogEntry = korvista::AutomationLogEntry;

    explicit AppServices(Environment environment);
    ~AppServices() override;

    // Wires the object to the monitor, once, before the monitor starts: prunes the history, closes sessions
    // left open by an earlier run, puts the pipeline between the sampler and the monitor's observers,
    // installs the notification handler and attaches the widget publisher behind it.
    void attach(Monitor& monitor, WidgetPublisher* publisher = nullptr);
    // At quit: a running recording is stopped (its per-app totals exist only in memory), then the partial
    // minute and window are written and the history closed, so its write-ahead log is folded back.
    void prepareForQuit();

    HistoryStore& history() { return pipeline_->history(); }
    // What the history's opening found and whether its writes succeed, for the history page's notice.
    const HistoryStore::Status& historyStatus() const { return historyStatus_; }

    // The disk map: the one model of the mapped root, its cache and its Move to Trash. Mounts and unmounts
    // reach it through the mount table's change watch.
    DiskIndexModel& diskIndex() { return *diskIndex_; }
    // What every Move to Trash of the pages leaves where it is: the desktop's folders, keys and the Trash,
    // and this application's own stores (the history it records into, its alert log, ...).
    const TrashGuard& trashGuard() const { return *trashGuard_; }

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

    // The Storage page's clean-up list, duplicate search and System Data measurement: one of each, made on
    // first use, outliving the tabs that show them. The clean-up model follows the running apps of every
    // snapshot.
    CleanupModel& cleanup();
    DuplicatesModel& duplicates();
    SystemDataModel& systemData();
    // The disk page's speed test: its run outlives the card; a quit stops it, so its test file goes.
    SpeedTestModel& speedTest();

    // Startup items, security, backups and the microphone and camera users.
    StatusServices& status() { return *status_; }
    void scanStartupItems() { status_->scanStartupItems(); }

    // Freezes. The detector whose callbacks sample a hung app and, when the hang lasted 5 s or more, record
    // a "hang" alert with the sample's report.
    HangDetector& hangs() { return hangs_; }
    // One poll of the apps' windows (every 3 s while perf.hangs is on).
    void pollHangs();
    // The graphics cause finder, over a window connection of its own made on first use; at quit it shows
    // again what it hid.
    GPUCauseFinder& gpuCauseFinder();
    // The alert of a hang that lasted long enough; `timeOfDay` formats its start for people.
    static AppAlert freezeAlert(const HangDetector::Hang& hang,
                                const std::optional<FreezeSample::Report>& report, double now,
                                const std::function<std::string(double)>& timeOfDay);

    // Slow moments and app stops recorded in the background, as last published; the cards' "Read now" calls
    // checkStops.
    const DiagnosisState& diagnosis() const { return state_.diagnosis; }
    void checkStops();
    // The check-up: its last report, whether one runs, and "Check now" (run(false)); made at attach.
    CheckUpService& checkUp() { return *checkUp_; }

    // Alerts.
    const std::vector<AppAlert>& alerts() const { return state_.alerts; }
    // The one entry of every alert: first in the log (at most 200), the log file replaced, then posted.
    void record(AppAlert alert);
    // Empties the log and its file (the alerts page's clear command).
    void clearAlerts();
    const AlertSettings& alertSettings() const { return state_.alertSettings; }
    // Hands the settings to the engine and stores them, also when they are unchanged.
    void setAlertSettings(AlertSettings settings);
    void ignore(const std::string& appID);

    // Projects.
    const ProjectScanner::Result& projects() const { return state_.projects; }
    std::optional<double> projectsScannedAt() const { return state_.projectsScannedAt; }
    // Starts a scan of the latest snapshot unless one runs.
    void scanProjects();
    bool isScanningProjects();

    // Minute data.
    const std::vector<DeviceBattery>& accessories() const { return state_.accessories; }
    const HistoryStore::Totals& today() const { return state_.today; }
    const HistoryStore::Totals& week() const { return state_.week; }
    // This week so far (current) or the week before, built off the main thread; `done` runs on the main
    // thread.
    void weeklyReport(bool current, std::function<void(WeeklyReport)> done);

    // Insights.
    const std::vector<Anomaly>& anomalies() const { return state_.anomalies; }
    const std::map<std::string, LeakForecast>& leaks() const { return state_.leaks; }

    // Automations.
    const std::vector<AutomationRule>& automationRules() const { return state_.automationRules; }
    // Keeps and stores the rules, also when they are unchanged.
    void setAutomationRules(std::vector<AutomationRule> rules);
    const std::vector<AutomationMatch>& pendingAutomations() const { return state_.pendingAutomations; }
    const std::vector<AutomationLogEntry>& automationLog() const { return state_.automationLog; }
    void approve(const std::string& matchID);
    void dismiss(const std::string& matchID);
    // Posts the question for a match that waits for the user; set by the notification handler.
    void setAutomationAsker(std::function<void(const AutomationMatch&)> ask) {
        askAboutAutomation_ = std::move(ask);
    }

    // Recording.
    const std::optional<RecordingSession>& recording() const { return state_.recording; }
    std::int64_t sessionsRevision() const { return sessionsRevision_; }
    void setSessionsRevision(std::int64_t revision);
    void startRecording(const std::string& name);
    void stopRecording();

    // Network. The latest connection probe's results, router first; a probe pings the router and the extra
    // host unless pinging is off or a probe still runs (the pipeline's 30 s timer asks, and the
    // connection-quality card).
    const std::vector<PingResult>& pings() const { return state_.pings; }
    void probeConnection();
    // Per-app volume: made on first use and kept; at quit every stream it changed gets its own volume back.
    AppVolumeController& volume();
    // At quit, when the controller was made: every takeover ends and nothing is refreshed any more.
    void stopVolume();

    // The pipeline's pacing clocks, read by tests and the diagnosis pages; each waits for the pipeline.
    double lastPrune();
    double lastScan();
    double lastSlowRefresh();

signals:
    void diagnosisChanged();
    void checkUpChanged();
    void gpuCauseChanged();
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
    void pingsChanged();

private:
    PipelineOutputs outputs();
    void notify(const AppAlert& alert);
    void setHistoryStatus(HistoryStore::Status status);
    void sampleFreeze(const HangDetector::Hang& hang);
    void freezeEnded(const HangDetector::Hang& hang);
    // Tells the pipeline's slow-moment detector which apps hang now.
    void hangsChanged();
    void recordFreeze(const HangDetector::Hang& hang, const std::optional<FreezeSample::Report>& report);
    void testFreezeIfRequested();
    void startCheckUp();
    void startHangPolling();
    double now() const;
    // Runs `work` on the background queue.
    void detached(std::function<void()> work);
    // Runs `work` on the main thread, later, while the object exists.
    void onMain(std::function<void()> work);
    // What the pipeline publishes, on the main thread while the object exists: in place when it is
    // published there (a pipeline whose queue is the main thread, in tests), else queued in order.
    void fromPipeline(std::function<void()> work);

    Environment env_;
    const Clock& clock_;
    std::unique_ptr<BackgroundQueue> ownBackground_;  // when none is given
    // The freeze samples and reports in flight; waited for before the object goes.
    std::unique_ptr<BackgroundTasks> tasks_;
    Monitor* monitor_ = nullptr;
    // Shared with the monitor's hand-over, which holds it only while it delivers a snapshot.
    std::shared_ptr<TickPipeline> pipeline_;
    PipelineState state_;  // the values the pipeline published last
    HistoryStore::Status historyStatus_;
    std::int64_t sessionsRevision_ = 0;
    std::function<void(const AutomationMatch&)> askAboutAutomation_;
    bool attached_ = false;
    HangDetector hangs_;
    // The sample of each hang not yet ended, by hang id; and when each app (by desktop id, else name) was
    // last sampled.
    std::map<std::string, std::shared_future<std::optional<FreezeSample::Report>>> freezeSamples_;
    std::map<std::string, double> lastFreezeSample_;
    std::map<std::string, HangDetector::Hang> currentHangs_;  // by hang id, until each ends
    std::unique_ptr<WindowPings> windowPings_;
    std::unique_ptr<platform::WindowSystem> finderWindows_;
    std::unique_ptr<GPUCauseFinder> gpuCauseFinder_;
    std::unique_ptr<CheckUpService> checkUp_;
    std::optional<TrashGuard> trashGuard_;
    std::unique_ptr<DiskIndexModel> diskIndex_;
    std::unique_ptr<platform::MountTableWatch> mountWatch_;
    std::vector<AppDiskUsage> storage_;
    std::optional<std::pair<double, std::string>> storageProgress_;
    std::optional<double> storageScannedAt_;
    std::shared_ptr<StorageScanner> storageScanner_;
    std::unique_ptr<CleanupModel> cleanup_;
    std::unique_ptr<DuplicatesModel> duplicates_;
    std::unique_ptr<SystemDataModel> systemData_;
    std::unique_ptr<SpeedTestModel> speedTest_;
    std::unique_ptr<StatusServices> status_ = std::make_unique<StatusServices>();
    std::unique_ptr<AppVolumeController> volume_;
};

}  // namespace korvista
