#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/SlowMomentDetector.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Services/NetworkWatchService.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "Platform/Journal/Journal.hpp"

namespace korvista {

class AlertService;
class AutomationService;
class BackgroundQueue;
class BackgroundTasks;
class DiagnosisService;
class HistoryRecorder;
class InsightsService;
class ProjectWatcher;
class SlowDataService;
class TaskQueue;
class WeeklyReportService;

// The work every snapshot brings, off the user interface's thread and free of it. Small services with one job
// each run in this order on the pipeline's queue: the history recorder, the background diagnosis, the alert
// service, the project
// watcher, the automation service and, once a minute, the slow data, the insights and the weekly-report
// schedule; on timers of their own, the connection pings and the VPN check. Slow reads go to the background
// queue. Results leave as values through the outputs, on the pipeline's queue.
//
// The monitor hands each snapshot over from its sampler queue and passes it on to the user interface only
// once the pipeline has handled it, so every later observer of a snapshot sees the services' results for it.
// Every public member may be called from any thread; the operations are queued in call order.
class TickPipeline {
public:
    struct Environment {
        Defaults* defaults = nullptr;  // used on the pipeline's queue
        const Clock* clock = nullptr;
        std::optional<std::filesystem::path> historyURL;  // none: Paths::historyDatabase()
        std::filesystem::path alertLogPath;               // alerts.json; the automations' memory beside it
        std::function<std::unique_ptr<ProjectScanner>()> makeScanner;
        std::function<bool(const DevServer&)> stopServer;
        // Asks an app to quit; runs on the pipeline's queue, never the main thread.
        std::function<ServicesRules::QuitResult(const AppGroup&)> quitApp;
        std::function<std::vector<DeviceBattery>()> accessories;
        // App stops from the journal (AppStops::read); runs on the background queue.
        std::function<platform::JournalRead<std::vector<AppStop>>(double since, double timeout)> readStops;
        // The router, the pings and the VPN connections; run on the background queue.
        NetworkWatchService::Environment network;
        std::string timeZone;                   // IANA id; empty for the system's
        BackgroundQueue* background = nullptr;  // where the slow reads run
    };

    static constexpr double minuteWork = 60;

    // Opens the history and reads the alert settings, the alert log, the automation rules and the
    // automations' pauses and log. The services run on `queue`, which the pipeline owns and ends last.
    TickPipeline(Environment environment, std::unique_ptr<TaskQueue> queue);
    // Ends the background reads and the scan in progress, runs what is queued, then closes the history.
    ~TickPipeline();
    TickPipeline(const TickPipeline&) = delete;
    TickPipeline& operator=(const TickPipeline&) = delete;

    // Where the results go from now on; waits until the queue took them.
    void connect(PipelineOutputs outputs);
    // Everything published, as it stands; waits.
    PipelineState state();

    // Once, before the first snapshot: prunes the history and closes sessions an earlier run left open.
    void attach();
    // Hands a snapshot over; `then` runs on the pipeline's queue once it is handled. The first snapshot after
    // launch (interval 0) only becomes the latest: nothing is made of it.
    void deliver(SharedSnapshot snapshot, std::function<void()> then = {});
    // What shows decides the pace of the project scans.
    void setVisibility(bool windowVisible, bool panelVisible);

    // The services' operations.
    // The hangs in progress, for the slow-moment detector.
    void setHanging(std::vector<SlowMomentDetector::Hanging> hanging);
    // Reads app stops from the journal now, unless a read runs.
    void checkStops();
    void record(AppAlert alert);
    void clearAlerts();
    void setAlertSettings(AlertSettings settings);
    void ignore(std::string appID);
    // The program's own disk work (the disk speed test) by process `pid` starts or ends: the disk alert
    // leaves its traffic out.
    void ownDiskWork(std::int32_t pid, bool running);
    // Starts a scan of the latest snapshot unless one runs.
    void scanProjects();
    void setAutomationRules(std::vector<AutomationRule> rules);
    void approve(std::string matchID);
    void dismiss(std::string matchID);
    void startRecording(std::string name);
    void stopRecording();
    // A connection probe now, unless pinging is off or one runs.
    void probeConnection();
    // A VPN check now, while alerts are on and none runs.
    void checkVPN();
    // This week so far (current) or the week before; `done` gets it on the pipeline's queue.
    void weeklyReport(bool current, std::function<void(WeeklyReport)> done);
    // At quit: the open slow moment is stored, the running recording stopped, the partial minute written and
    // the history closed, so its write-ahead log is folded back; waits.
    void prepareForQuit();

    // The history database; it serialises its own work, so any thread may use it.
    HistoryStore& history() { return *history_; }

    // The pacing clocks: the last pruning, project scan and minute work, and whether a scan runs; waits.
    struct Clocks {
        double lastPrune = 0;
        double lastScan = 0;
        double lastSlowRefresh = 0;
        bool scanning = false;
    };
    Clocks clocks();
    // Runs `work` on the pipeline's queue and waits for it.
    void sync(const std::function<void()>& work);

private:
    void handle(const SharedSnapshot& snapshot);
    double startOfToday() const;

    Environment env_;
    std::unique_ptr<TaskQueue> queue_;
    std::unique_ptr<BackgroundQueue> ownBackground_;  // when none is given
    std::unique_ptr<BackgroundTasks> background_;
    PipelineOutputs outputs_;
    PipelineContext ctx_;
    SharedSnapshot latest_;  // the last snapshot handed over
    double lastSlowRefresh_ = 0;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<DiagnosisService> diagnosis_;
    std::unique_ptr<AlertService> alerts_;
    std::unique_ptr<ProjectWatcher> projects_;
    std::unique_ptr<AutomationService> automations_;
    std::unique_ptr<SlowDataService> slowData_;
    std::unique_ptr<InsightsService> insights_;
    std::unique_ptr<WeeklyReportService> weekly_;
    std::unique_ptr<NetworkWatchService> network_;
};

}  // namespace korvista
