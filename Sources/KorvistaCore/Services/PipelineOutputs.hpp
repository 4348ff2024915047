#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationEngine.hpp"
#include "KorvistaCore/History/Anomaly.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/History/LeakForecast.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;
class Defaults;
class TaskQueue;

// Where the background diagnosis stands: `revision` counts the slow moments and app stops stored.
struct DiagnosisState {
    std::int64_t revision = 0;
    bool checkingStops = false;
    std::optional<double> stopsCheckedAt;
    bool stopsCheckFailed = false;
    std::string stopsFailure;  // why the last read failed, for people
    friend bool operator==(const DiagnosisState&, const DiagnosisState&) = default;
};

// What the tick pipeline publishes. Each result is a value, handed over on the pipeline's queue whenever its
// readers are to be told (some only when the value changed); the receiver takes it to its own thread. An
// empty function drops that kind of result.
struct PipelineOutputs {
    // The alert log after every change, newest first.
    std::function<void(std::vector<AppAlert>)> alerts;
    // An alert just recorded, to show as a user notification.
    std::function<void(AppAlert)> alertRecorded;
    std::function<void(AlertSettings)> alertSettings;
    // A project scan's result and when it came.
    std::function<void(ProjectScanner::Result, double scannedAt)> projects;
    // Once a minute: the accessory batteries when they changed, then the totals since local midnight and of
    // the last seven days.
    std::function<void(std::vector<DeviceBattery>)> accessories;
    std::function<void(HistoryStore::Totals today, HistoryStore::Totals week)> totals;
    // Once a minute, each when it changed: the current anomalies and the memory-growth forecasts.
    std::function<void(std::vector<Anomaly>)> anomalies;
    std::function<void(std::map<std::string, LeakForecast>)> leaks;
    std::function<void(std::vector<AutomationRule>)> automationRules;
    std::function<void(std::vector<AutomationMatch>)> pendingAutomations;
    // A match that waits for the user: ask.
    std::function<void(AutomationMatch)> askAboutAutomation;
    std::function<void(std::vector<AutomationLogEntry>)> automationLog;
    // The recording that runs now, or none, after one starts or stops.
    std::function<void(std::optional<RecordingSession>)> recording;
    std::function<void(DiagnosisState)> diagnosis;
    // The latest connection probe's results, router first, when they changed.
    std::function<void(std::vector<PingResult>)> pings;
};

// Everything the pipeline publishes, as it stands.
struct PipelineState {
    std::vector<AppAlert> alerts;
    AlertSettings alertSettings;
    ProjectScanner::Result projects;
    std::optional<double> projectsScannedAt;
    std::vector<DeviceBattery> accessories;
    HistoryStore::Totals today;
    HistoryStore::Totals week;
    std::vector<Anomaly> anomalies;
    std::map<std::string, LeakForecast> leaks;
    std::vector<AutomationRule> automationRules;
    std::vector<AutomationMatch> pendingAutomations;
    std::vector<AutomationLogEntry> automationLog;
    std::optional<RecordingSession> recording;
    DiagnosisState diagnosis;
    std::vector<PingResult> pings;
};

// What every service of the pipeline works with. The services are confined to `queue`; slow reads go to
// `background` and their results come back to `queue`.
struct PipelineContext {
    Defaults& defaults;
    const Clock& clock;
    TaskQueue& queue;
    BackgroundTasks& background;
    const PipelineOutputs& outputs;
};

}  // namespace korvista
