#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/App/Published.hpp"
#include "KorvistaCore/Services/TickPipeline.hpp"

namespace korvista {

class BackgroundTasks;
class Monitor;

// The Qt face of the tick pipeline. The pipeline (KorvistaCore/Services) records every snapshot in the
// history, keeps the alert log, runs the alert rules and the automations, feeds the development-server
// scanner and, once a minute, refreshes the totals, the insights and the weekly-report schedule, all off the
// main thread. This object hands it the views' commands and keeps what it publishes as `Published` values,
// each with its change signal; it also posts the alerts as notifications. Every member is main-thread only.
class PipelineServices final : public QObject {
    Q_OBJECT
public:
    template <class T>
    using Value = Published<T, PipelineServices>;
    using AutomationLogEntry = korvista::AutomationLogEntry;

    // `background` runs the history's writes that the views ask for; `notifications` may be none.
    PipelineServices(std::shared_ptr<TickPipeline> pipeline, BackgroundTasks& background,
                     NotificationPoster* notifications);
    ~PipelineServices() override;

    // Puts the pipeline between the monitor's sampler and its observers; the monitor learns whether a
    // recording runs.
    void attach(Monitor& monitor);

    // What the pipeline published last.
    Value<std::vector<AppAlert>> alerts;
    Value<AlertSettings> alertSettings;
    Value<ProjectScanner::Result> projects;  // published after projectsScannedAt
    Value<std::optional<double>> projectsScannedAt;
    Value<std::vector<DeviceBattery>> accessories;
    Value<HistoryStore::Totals> today;
    Value<HistoryStore::Totals> week;
    Value<std::vector<Anomaly>> anomalies;
    Value<std::map<std::string, LeakForecast>> leaks;
    Value<std::vector<AutomationRule>> automationRules;
    Value<std::vector<AutomationMatch>> pendingAutomations;
    Value<std::vector<AutomationLogEntry>> automationLog;
    // The processes the desktop session rests on (platform::sessionHolders), read by refreshSessionHolders:
    // the automations offer to quit none of them nor their parents.
    Refreshed<std::vector<std::int32_t>, PipelineServices> sessionHolders;
    Value<std::optional<RecordingSession>> recording;
    // Slow moments and app stops recorded in the background; the cards' "Read now" calls checkStops.
    Value<DiagnosisState> diagnosis;
    // The latest connection probe's results, router first.
    Value<std::vector<PingResult>> pings;
    // What the history's opening found and whether its writes succeed, for the history page's notice.
    Value<HistoryStore::Status> historyStatus;
    // Counts the changes of the stored sessions: a recording started or stopped, a session renamed or
    // deleted through this object.
    Value<std::int64_t> sessions;

    // The history database. Its reads block: call them off the main thread.
    HistoryStore& history() { return pipeline_->history(); }
    // Session edits, on the background queue; `sessions` is published once the history has them.
    void renameSession(std::int64_t id, std::string name);
    void deleteSession(std::int64_t id);

    // Alerts. The one entry of every alert: first in the log (at most 200), the log file replaced, then
    // posted.
    void record(AppAlert alert);
    // Empties the log and its file (the alerts page's clear command).
    void clearAlerts();
    // Hands the settings to the engine and stores them, also when they are unchanged.
    void setAlertSettings(AlertSettings settings);
    void ignore(const std::string& appID);
    // This program's own disk work (the disk speed test) starts or ends: the disk alert does not blame the
    // program for the test's traffic.
    void ownDiskWork(bool running);
    void checkStops();

    // Starts a scan of the latest snapshot unless one runs.
    void scanProjects();
    bool isScanningProjectsForTests();

    // This week so far (current) or the week before, built off the main thread; `done` runs on the main
    // thread.
    void weeklyReport(bool current, std::function<void(WeeklyReport)> done);

    // Keeps and stores the rules, also when they are unchanged.
    void setAutomationRules(std::vector<AutomationRule> rules);
    void refreshSessionHolders();
    // The user's answers to a waiting match, from its notification or the Automations page. The first answer
    // since the match was asked goes to the pipeline, and its question is withdrawn; a later one changes
    // nothing. Each returns the answer given before, when there was one.
    enum class AutomationAnswer { doIt, notNow };
    std::optional<AutomationAnswer> approve(const std::string& matchID);
    std::optional<AutomationAnswer> dismiss(const std::string& matchID);
    // Posts the question for a match that waits for the user, and withdraws it once answered; set by the
    // notification handler.
    void setAutomationAsker(std::function<void(const AutomationMatch&)> ask,
                            std::function<void(const std::string& matchID)> withdraw = {}) {
        askAboutAutomation_ = std::move(ask);
        withdrawQuestion_ = std::move(withdraw);
    }

    void startRecording(const std::string& name);
    void stopRecording();

    // A probe pings the router and the extra host unless pinging is off or a probe still runs (the
    // pipeline's 30 s timer asks, and the connection-quality card).
    void probeConnection();

    // The pipeline's pacing clocks, read by tests and the diagnosis pages; each waits for the pipeline.
    double lastPrune();
    double lastScan();
    double lastSlowRefresh();

    // The hangs in progress, for the pipeline's slow-moment detector.
    void setHanging(std::vector<SlowMomentDetector::Hanging> hanging);
    // At quit: a running recording is stopped (its per-app totals exist only in memory), then the partial
    // minute and window are written and the history closed, so its write-ahead log is folded back.
    void prepareForQuit();

private:
    PipelineOutputs outputs();
    // The output that publishes each value it is handed into `value`.
    template <class T>
    std::function<void(T)> publishing(Value<T>& value);
    void notify(const AppAlert& alert);
    void setHistoryStatus(HistoryStore::Status status);
    // A history write the views asked for, then `sessions` published.
    void writeSessions(std::function<void(HistoryStore&)> write);
    // What the pipeline publishes, on the main thread while the object exists: in place when it is
    // published there (a pipeline whose queue is the main thread, in tests), else queued in order.
    void fromPipeline(std::function<void()> work);

    std::shared_ptr<TickPipeline> pipeline_;
    BackgroundTasks& background_;
    NotificationPoster* notifications_;
    Monitor* monitor_ = nullptr;
    std::optional<AutomationAnswer> answer(const std::string& matchID, AutomationAnswer given);

    std::function<void(const AutomationMatch&)> askAboutAutomation_;
    std::function<void(const std::string&)> withdrawQuestion_;
    // The answers given since each match was last asked, the oldest first.
    std::vector<std::pair<std::string, AutomationAnswer>> answers_;
};

}  // namespace korvista
