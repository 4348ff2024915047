#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationEngine.hpp"
#include "KorvistaCore/Alerts/AutomationRule.hpp"
#include "KorvistaCore/History/WeeklyReport.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"

// What the Weekly Report, Alerts and Automations pages show: the week's change lines and rankings, the
// alert symbols, the settings steppers and the ignored apps, and the automation rules' steppers and the
// confirmation of a switch to automatic.
namespace korvista::ReportRules {

// --- Weekly report.

// "▲ 23% vs. week before" (orange above a 10 % rise); none without a week before or a figure before.
struct Change {
    std::string text;
    bool orange = false;
    friend bool operator==(const Change&, const Change&) = default;
};
std::optional<Change> change(double now, double before, bool hasPreviousWeek);

struct WeeklyTile {
    std::string title;
    std::string value;
    std::optional<Change> change;
};
std::vector<WeeklyTile> weeklyTiles(const WeeklyReport& report);

struct RankingCard {
    std::string title;
    std::string symbol;
    NamedColor tint = NamedColor::green;
    std::vector<std::pair<HistoryStore::AppTotal, std::string>> rows;  // the app and its figure
    std::string note;  // in place of rows whose figure was not measured
};
std::vector<RankingCard> rankingCards(const WeeklyReport& report);
// "2.0 → 5.0 Wh (2.5×)".
std::string increaseText(const WeeklyReport::Change& change);
// The last day of the range title: the day of the end less one second.
double lastDay(const WeeklyReport& report);

// --- Alerts.

std::string symbol(AppAlert::Kind kind);
// One stepper of the alert settings or of a rule: its label for the current value, and the value one step
// up or down, kept within its bounds.
struct Stepper {
    std::string label;
    double value = 0;
    double lo = 0;
    double hi = 0;
    double step = 1;
    double up() const;
    double down() const;
};

enum class AlertField {
    cpuPercent,
    cpuMinutes,
    memoryGrowthGB,
    memoryWindowMinutes,
    diskMBps,
    networkMBps,
    ioMinutes,
    cooldownMinutes
};
Stepper alertStepper(const AlertSettings& settings, AlertField field);
// The settings with one field set (whole-number fields take the value cut to a whole number).
AlertSettings withField(AlertSettings settings, AlertField field, double value);

// The ignored apps in code-point order, each with the name shown: a "tool:" id its tool name, any other id
// the name `entryName` gives (the desktop entry's Name=) or, without one, the file name without ".desktop".
struct IgnoredApp {
    std::string id;
    std::string name;
    friend bool operator==(const IgnoredApp&, const IgnoredApp&) = default;
};
std::vector<IgnoredApp> ignoredApps(
    const std::set<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string&)>& entryName);

// Whether "Show Call Stacks" opens this report: a regular ".txt" file inside the freezes folder, nothing
// else (the path comes from the alert log, and the default opener would launch a script or a desktop entry).
bool opensReport(const std::optional<std::string>& reportPath, const std::string& freezesFolder);

// --- Automations.

// "1 d", "2 d", "36 h", "12 h".
std::string hoursText(double hours);
// The steppers of a rule's trigger, in order.
std::vector<Stepper> ruleSteppers(const AutomationRule& rule);
// The rule with its trigger's stepper `index` set to `value`; the app's id and name stay.
AutomationRule withStepper(AutomationRule rule, std::size_t index, double value);
// Whether the row offers the mode picker: every action but notify.
bool offersMode(const AutomationRule& rule);
// The apps the two app templates offer: the programs the user can act on, apps and command-line tools alike
// (a normal user's own, that is a group holding one of their processes; for root, `ownUID` 0, every user's),
// never the system group, this program's own nor a part of the desktop session (isDesktopPart, or a group
// holding a pid of `session`, see sessionProcesses); the busiest or the largest first (equals keep the
// snapshot's order), at most 15.
enum class AppOrder { busiest, largest };
std::vector<AppGroup> topApps(const std::vector<AppGroup>& apps, AppOrder order, std::uint32_t ownUID,
                              const std::set<std::int32_t>& session = {});
// The processes the desktop session rests on: `holders` (what the session found holding its bus, display,
// window manager, tray and notifications, platform::sessionHolders) and every ancestor of theirs among the
// processes of `apps` (the session's launchers and managers), init left out.
std::set<std::int32_t> sessionProcesses(const std::vector<AppGroup>& apps,
                                        const std::vector<std::int32_t>& holders);
// Why a waiting match offers no "Do it": the app it would quit belongs to other users only, so the quit
// could only fail ("It belongs to another user, so Korvista cannot quit it."); none when it may be done.
std::optional<std::string> cannotDo(const AutomationMatch& match, std::uint32_t ownUID);
// Whether quitting the group would take the desktop apart or end this program: it holds the display server,
// the window manager or compositor, a panel, dock or tray host, the session manager or bus, the
// notification, settings, sound or accessibility services, a polkit agent or screen locker, or one of this
// program's own (the application, korv, the widgets, the helper). Known by the names of its processes and
// programs, its own name and its desktop entry's.
bool isDesktopPart(const AppGroup& group);

// The templates of the "Add Rule" menu; `app` for the two app templates.
enum class Template { idleServers, battery, memoryCritical, appMemory, appBusy };
AutomationRule fromTemplate(Template kind, const AppGroup* app = nullptr);
// The menu's templates that need no app, in order, with their titles: the battery one only where the
// computer has a battery.
std::vector<std::pair<Template, std::string>> plainTemplates(bool hasBattery);

// The confirmation of a switch to automatic: its message, and the list after "Run Automatically" (only the
// mode of the rule with that id changes; none is changed when the rule is gone). `asksWindows`: an X11
// session, where a quit asks the app's windows to close first.
std::string confirmMessage(const AutomationRule& rule, bool asksWindows);
std::vector<AutomationRule> confirmAutomatic(std::vector<AutomationRule> rules, const std::string& id);
// Every rule with that id removed.
std::vector<AutomationRule> removeRule(std::vector<AutomationRule> rules, const std::string& id);

// Why a rule cannot fire on this computer, said under it; none where it can. `pressureMissing`: a reading
// has shown no memory pressure (a kernel without pressure stall information), so a pressure rule never holds.
std::optional<std::string> cannotFireNote(const AutomationRule& rule, bool pressureMissing);
// Said under the system alerts' switch where the low-memory alert cannot fire, for the same reason.
std::optional<std::string> systemAlertsNote(bool pressureMissing);

// The Recently card: the newest `limit` lines of the log, newest first, each with its time of day, and its
// date too when it is from another day than `now`.
struct RecentLine {
    std::string when;
    std::string text;
    friend bool operator==(const RecentLine&, const RecentLine&) = default;
};
std::vector<RecentLine> recentLines(std::vector<AutomationLogEntry> log, double now, std::size_t limit = 20);

}  // namespace korvista::ReportRules
