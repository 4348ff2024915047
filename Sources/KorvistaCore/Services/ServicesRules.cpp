/*
 * Decides pacing, alerts, automation plans and notification texts as plain functions that keep no
 * state between calls. The caller owns what must last, such as the table of warned accessories,
 * the cool-down table and the week last notified, and passes it in each time. An automation takes
 * two steps here: planAutomation writes its texts as though the action succeeds, and once a quit
 * was tried, settleQuit rewrites them if it was refused. Times are seconds since 1970, multiplied
 * by 1000 where ICU wants milliseconds.
 */
#include "KorvistaCore/Services/ServicesRules.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista::ServicesRules {

namespace {

// The caller owns the zone and releases it into the ICU object that adopts it. ICU answers an id
// it does not know with a zone that behaves like GMT, not with null.
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& timeZone) {
    if (timeZone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
}

std::uint64_t wholeBytes(double value) {
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // values.
    if (!(value > 0)) return 0;
    // The bound is 2^64, the first double too big for the type. Converting it or anything above is
    // undefined in C++, so such values are capped before the cast.
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

double projectScanInterval(bool windowVisible, bool panelVisible) {
    return windowVisible || panelVisible ? 5 : 60;
}

void insertAlert(std::vector<AppAlert>& alerts, AppAlert alert) {
    alerts.insert(alerts.begin(), std::move(alert));
    // The newest alert sits at the front, so shrinking cuts the oldest ones off the end.
    if (alerts.size() > AlertLog::limit) alerts.resize(AlertLog::limit);
}

// The cool-down goes by name: two accessories with the same name share one entry, and the second
// finds the time the first has just set and stays silent.
std::vector<AppAlert> lowAccessoryAlerts(const std::vector<DeviceBattery>& accessories,
                                         const AlertSettings& settings, std::map<std::string, double>& warned,
                                         double now) {
    std::vector<AppAlert> alerts;
    // Leaves before `warned` is touched, so alerts that are switched off use up no cool-down.
    if (!settings.enabled || !settings.systemAlerts) return alerts;
    for (const auto& accessory : accessories) {
        const std::int64_t level = accessory.lowest();
        // 15 still warns, 16 does not.
        if (level > 15) continue;
        // A warning given at 1,000 mutes the name up to, but not including, 22,600.
        if (const auto last = warned.find(accessory.name);
            last != warned.end() && now - last->second < 21'600)
            continue;
        warned[accessory.name] = now;
        alerts.emplace_back(now, AppAlert::Kind::accessory, std::nullopt, accessory.name,
                            accessory.name + " is almost empty", std::to_string(level) + " % battery left.");
    }
    return alerts;
}

std::optional<std::int64_t> weeklyReportDueWeek(double now, const std::string& timeZone, bool enabled,
                                                std::int64_t notifiedWeek) {
    UErrorCode status = U_ZERO_ERROR;
    // The ISO calendar: weeks start on Monday and the first week holds at least four days.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(
        zoneFor(timeZone).release(), icu::Locale("en_US@calendar=iso8601"), status));
    // The calendar must be tested before it is used: a failed creation may leave no object to
    // call.
    if (U_FAILURE(status) || !calendar) return std::nullopt;
    calendar->setFirstDayOfWeek(UCAL_MONDAY);
    calendar->setMinimalDaysInFirstWeek(4);
    // ICU calls return at once when handed a status that already failed, so the single check after
    // the reads covers this call and the three below.
    calendar->setTime(now * 1000.0, status);
    const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    const int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    // Near New Year the week can belong to the next year: a Monday 29 December is in week 1,
    // because that week's Thursday is 1 January.
    const int week = calendar->get(UCAL_WEEK_OF_YEAR, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (weekday != UCAL_MONDAY || hour < 9 || !enabled) return std::nullopt;
    if (notifiedWeek == week) return std::nullopt;
    return week;
}

// The pointers hold only while `apps` lives and is not changed, so it must not be a temporary.
std::vector<const AppGroup*> leakCandidates(const std::vector<AppGroup>& apps) {
    std::vector<const AppGroup*> candidates;
    for (const auto& app : apps)
        if (app.kind != AppGroup::Kind::system) candidates.push_back(&app);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const AppGroup* a, const AppGroup* b) { return a->memory > b->memory; });
    if (candidates.size() > 5) candidates.resize(5);
    return candidates;
}

// Both bounds start at the current count, so that count takes part in the span and an empty list
// of points is steady. Stored counts 4 and 5 with 5 now span 1 and pass; 4 and 5 with 6 now span 2
// and fail.
bool processCountsSteady(const std::vector<HistoryStore::AppPoint>& points, std::int64_t currentCount) {
    std::int64_t low = currentCount;
    std::int64_t high = currentCount;
    for (const auto& p : points) {
        // A point without a count could hide a process that came or went, so one such point rules
        // the forecast out.
        if (!p.processes) return false;
        low = std::min<std::int64_t>(low, *p.processes);
        high = std::max<std::int64_t>(high, *p.processes);
    }
    return high - low <= 1;
}

// The forecast is drawn on in a straight line: 1,000,000,000 bytes now and 200,000,000 more per
// hour make 1,400,000,000 in 2 hours. A negative result would be shown as 0 by wholeBytes.
Anomaly leakAnomaly(const AppGroup& group, const LeakForecast& forecast) {
    Anomaly a;
    a.appID = group.id;
    a.appName = group.name;
    a.kind = Anomaly::Kind::leak;
    a.title = group.name + " looks like it is leaking memory";
    a.detail = "It grows by about " + Format::memory(wholeBytes(forecast.growthPerHour)) +
               " per hour and will be at " +
               Format::memory(wholeBytes(forecast.current + 2 * forecast.growthPerHour)) +
               " in 2 hours. Restarting it frees the memory.";
    // Growth in units of 100,000,000 bytes per hour, so 200,000,000 gives 2.
    a.factor = forecast.growthPerHour / 100'000'000;
    return a;
}

// Returns a filtered copy and leaves the table in use as it is. An entry exactly 86,400 s old is
// dropped.
std::map<std::string, double> insightNotifiedToStore(const std::map<std::string, double>& notified,
                                                     double now) {
    std::map<std::string, double> kept;
    for (const auto& [key, date] : notified)
        if (now - date < 86'400) kept.emplace(key, date);
    return kept;
}

bool asksFirst(const AutomationRule& rule) {
    return rule.mode == AutomationRule::Mode::ask &&
           !std::holds_alternative<AutomationRule::Notify>(rule.action);
}

// The plan only describes: nothing is quit or stopped here. It holds copies of the app or server,
// so it stays valid after `match` and `currentApps` are gone. A notify rule passes through the
// branches below untouched and keeps the step `nothing` with the bare reason as its text.
AutomationPlan planAutomation(const AutomationMatch& match, const std::vector<AppGroup>& currentApps) {
    AutomationPlan plan;
    const std::string& reason = match.reason;
    const bool isNotify = std::holds_alternative<AutomationRule::Notify>(match.rule.action);
    plan.alertTitle = isNotify ? match.rule.summary() : "Automation ran";
    plan.logText = reason;
    if (std::holds_alternative<AutomationRule::QuitTriggeringApp>(match.rule.action)) {
        // A target of another type leaves the step at `nothing`, and the log text stays the reason
        // alone.
        if (const auto* app = std::get_if<AppGroup>(&match.target)) {
            plan.step = AutomationPlan::Step::quitApp;
            plan.app = *app;
            plan.appName = app->name;
            plan.logText = "Asked " + app->name + " to quit. " + reason;
        }
    } else if (std::holds_alternative<AutomationRule::StopDevServer>(match.rule.action)) {
        if (const auto* server = std::get_if<DevServer>(&match.target)) {
            plan.step = AutomationPlan::Step::stopServer;
            plan.server = *server;
            plan.logText =
                "Stopped " + server->command + " and freed " + Format::memory(server->memory) + ". " + reason;
        }
    } else if (const auto* quit = std::get_if<AutomationRule::QuitApp>(&match.rule.action)) {
        // This action names a fixed app, not the one that triggered the rule, so it is looked up
        // by id among the apps running now.
        const auto found = std::find_if(currentApps.begin(), currentApps.end(),
                                        [&](const AppGroup& g) { return g.id == quit->appID; });
        if (found != currentApps.end()) {
            plan.step = AutomationPlan::Step::quitApp;
            plan.app = *found;
            // The texts use the name stored in the rule, which is also the one available when the
            // app is not found.
            plan.appName = quit->appName;
            plan.logText = "Asked " + quit->appName + " to quit. " + reason;
        } else {
            plan.logText = quit->appName + " was not running. " + reason;
        }
    }
    return plan;
}

// Meant for a plan whose step is quitApp, since the other steps leave `appName` empty. With a
// refusal the text reads "Could not quit Name: it belongs to another user. " and then the reason;
// without one, the colon and clause are left out.
void settleQuit(AutomationPlan& plan, const AutomationMatch& match, const QuitResult& result) {
    if (result.done) return;
    plan.alertTitle = "Automation failed";
    plan.logText = "Could not quit " + plan.appName +
                   (result.refusal.empty() ? std::string() : ": " + result.refusal) + ". " + match.reason;
}

std::string defaultSessionName(double start, const std::string& locale, const std::string& timeZone) {
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, loc));
    // ICU may return null when it cannot make the format, and the name then goes without a date.
    if (!format) return "Session";
    // The format takes ownership of the zone, hence the release.
    format->adoptTimeZone(zoneFor(timeZone).release());
    icu::UnicodeString text;
    format->format(start * 1000.0, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return "Session " + utf8;
}

// "Over a minute" is fixed text that nothing here measures, so the caller must have waited that
// long before asking for the alert.
AppAlert vpnAlert(const VPNWatch::Service& service, double now) {
    return AppAlert(now, AppAlert::Kind::vpn, std::nullopt, service.name,
                    "VPN \"" + service.name + "\" disconnected",
                    "It has been off for over a minute. Traffic now goes out without the VPN.");
}

std::string trimmedName(const std::string& name) {
    return std::string(ascii::trimmed(name, ascii::kWhitespace));
}

// The switch has no default, so compilers that check enum switches can point out a new kind; the
// last return covers values outside the enum.
std::optional<HistoryNotice> historyNotice(const HistoryStore::Status& status) {
    using Kind = HistoryStore::Status::Kind;
    switch (status.kind) {
        case Kind::ok: return std::nullopt;
        case Kind::replaced: {
            // Only the file's name is shown, without its folder.
            const std::string kept = status.keptAside ? status.keptAside->filename().string() : std::string();
            return HistoryNotice{"History started anew", "The history file could not be used (" +
                                                             status.reason + "). It was kept as " + kept +
                                                             " and a new history was started."};
        }
        case Kind::newerVersion:
            return HistoryNotice{
                "History not recorded",
                "The history was written by a newer version of Korvista. It is shown as it is, "
                "and nothing is added to it."};
        case Kind::notWriting:
            return HistoryNotice{"History not recorded",
                                 "The history cannot be written (" + status.reason +
                                     "). Recording resumes by itself when it can be written again."};
    }
    return std::nullopt;
}

// The order of the tests matters, as each one settles a kind for those below. Going from `ok` to
// `notWriting` is told, and a further `notWriting` is not. Returning to `replaced` stays silent
// only if the status in between still carried the same `keptAside`.
bool tellsHistoryChange(const HistoryStore::Status& before, const HistoryStore::Status& after) {
    using Kind = HistoryStore::Status::Kind;
    if (after.kind == Kind::ok) return false;
    // A failing write whose reason changed is the same failure.
    if (after.kind == Kind::notWriting) return before.kind != Kind::notWriting;
    // Back to writing the file made after a damaged one was kept aside: told when that happened.
    if (after.kind == Kind::replaced) return before.keptAside != after.keptAside;
    // Only `newerVersion` gets this far, so it is told when it begins and not while it lasts.
    return after.kind != before.kind;
}

}  // namespace korvista::ServicesRules
