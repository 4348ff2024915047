#pragma once

#include <cstdint>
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
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Network/VPNWatch.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

// The decisions of the application's services object that need no screen and no thread: pacing of the
// project scans, the alert log's bounds, the weekly alert's due date, the leak candidates and their texts,
// what an automation does, and the name of an unnamed recording.
namespace korvista::ServicesRules {

// Seconds between project scans started by the sample handling: 5 while the window or panel shows, else 60.
double projectScanInterval(bool windowVisible, bool panelVisible);

// Puts the alert first and keeps the newest AlertLog::limit entries.
void insertAlert(std::vector<AppAlert>& alerts, AppAlert alert);

// The accessory alerts to raise now: alerts and system alerts on, the lowest level at most 15 %, and no
// warning for the same name in the last 21,600 s. `warned` is updated for each alert returned.
std::vector<AppAlert> lowAccessoryAlerts(const std::vector<DeviceBattery>& accessories,
                                         const AlertSettings& settings, std::map<std::string, double>& warned,
                                         double now);

// The ISO week number to post the weekly alert for, when one is due at `now` in the time zone (an IANA id;
// empty for the system's): Monday from 09:00, the report switched on, and not yet posted for this week
// number.
inline constexpr std::string_view weeklyReportTitle = "Weekly report";
inline constexpr std::string_view weeklyReportSubtitle = "Your computer last week";
std::optional<std::int64_t> weeklyReportDueWeek(double now, const std::string& timeZone, bool enabled,
                                                std::int64_t notifiedWeek);

// The apps whose memory gets a growth forecast: the five biggest that are not the system, biggest first
// (equal memory keeps the snapshot's order). They point into `apps`.
std::vector<const AppGroup*> leakCandidates(const std::vector<AppGroup>& apps);
// Whether stored points and the current process count allow a forecast: every point has a count and the
// counts span at most one.
bool processCountsSteady(const std::vector<HistoryStore::AppPoint>& points, std::int64_t currentCount);
// The leak warning of a forecast.
Anomaly leakAnomaly(const AppGroup& group, const LeakForecast& forecast);
// The cool-down table as it is stored: entries younger than 86,400 s, as seconds since 1970.
std::map<std::string, double> insightNotifiedToStore(const std::map<std::string, double>& notified,
                                                     double now);

// The alert of a VPN connection that stayed down: kind "vpn", the connection's name, a new id.
AppAlert vpnAlert(const VPNWatch::Service& service, double now);

// What performing an automation match does.
struct AutomationPlan {
    enum class Step { nothing, quitApp, stopServer };
    Step step = Step::nothing;
    std::optional<AppGroup> app;      // quitApp
    std::string appName;              // quitApp: the name its texts give the app
    std::optional<DevServer> server;  // stopServer
    std::string logText;
    std::string alertTitle;  // the rule's summary for a notify rule, else "Automation ran"
};
// The plan for a match; `currentApps` are the apps of the monitor's latest snapshot, where a quitApp action
// looks its app up.
AutomationPlan planAutomation(const AutomationMatch& match, const std::vector<AppGroup>& currentApps);

// What asking an app to quit came to: asked, or refused, with why as a clause ("it belongs to another user").
struct QuitResult {
    bool done = true;
    std::string refusal;
    friend bool operator==(const QuitResult&, const QuitResult&) = default;
};
// The plan's texts once its quit was tried: as planned when it was asked, else "Could not quit <name>: " the
// refusal, ". " and the match's reason, titled "Automation failed".
void settleQuit(AutomationPlan& plan, const AutomationMatch& match, const QuitResult& result);
// True when the rule's matches wait for the user's answer: mode ask and an action other than notify.
bool asksFirst(const AutomationRule& rule);

// The notification that tells of the history's status: a title and a body, none for `ok`. Posted once when
// the status changes to something other than `ok`, so a write that keeps failing is told once.
struct HistoryNotice {
    std::string title;
    std::string body;
    friend bool operator==(const HistoryNotice&, const HistoryNotice&) = default;
};
std::optional<HistoryNotice> historyNotice(const HistoryStore::Status& status);
// Whether a change of the status from `before` to `after` is told: to any status but `ok`, once per failure
// of the writes and once per damaged file kept aside.
bool tellsHistoryChange(const HistoryStore::Status& before, const HistoryStore::Status& after);

// "Session " and the start in the locale's abbreviated date and short time; `locale` is an ICU id (empty for
// the default) and `timeZone` an IANA id (empty for the system's).
std::string defaultSessionName(double start, const std::string& locale = {},
                               const std::string& timeZone = {});
// The name trimmed of blanks and line breaks at both ends.
std::string trimmedName(const std::string& name);

}  // namespace korvista::ServicesRules
