/*
 * Turns the weekly report, the alert settings, the automation rules and their log into the texts,
 * tiles, cards and steppers of a user interface, and writes edited values back. Nothing is kept
 * between calls: a function that changes settings or rules works on its own copy and returns it,
 * so the change is lost unless the caller stores the result. Steppers go both ways, one function
 * reading a field into label, value, bounds and step and a partner writing the new number into the
 * same field. The list of apps offered for a rule needs the session's processes first, gathered
 * from the sampled apps by sessionProcesses. opensReport asks the file system, so its answer holds
 * for the moment of the call.
 */
#include "Korvista/Models/History/ReportRules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/PauseRules.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace korvista::ReportRules {

namespace {

// Casting a double outside the target's range to an integer is undefined behaviour, so such values
// are settled before the cast. A fraction is dropped: 1536.9 gives 1536.
std::uint64_t wholeBytes(double bytes) {
    // Written as a negated comparison so that not-a-number, which fails every comparison, ends
    // here too and gives 0.
    if (!(bytes > 0)) return 0;
    // As a double the literal rounds up to 2^64, the first value that does not fit, so everything
    // that passes this line can be cast.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// A figure's whole part as integer text; a figure no 64-bit integer holds (only a hand-edited setting gives
// one) as the nearest bound, and not-a-number as 0.
std::string wholeText(double value) {
    // Has to come first: not-a-number would fail both bounds below and reach the cast.
    if (std::isnan(value)) return "0";
    // The literal rounds to 2^63 as a double, one more than the largest long long, hence "at or
    // above" rather than "above".
    if (value >= 9223372036854775807.0) return std::to_string(std::numeric_limits<long long>::max());
    if (value <= -9223372036854775808.0) return std::to_string(std::numeric_limits<long long>::min());
    // Truncation goes toward zero, so 99.9 shows as "99" and a label never claims more than the
    // setting holds.
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// "%g": up to six significant digits without trailing zeros, locale-free.
std::string shortText(double value) {
    // Six significant digits with sign, point and exponent stay far below 64 characters, so
    // nothing is cut off.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    std::string text = buffer;
    // A locale with a decimal comma would print one; the label always shows a point.
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

}  // namespace

// Compares a figure with the week before, in percent of the earlier one: 120 after 100 gives c =
// 20, an upward arrow and a set flag. Without a previous week, or with an earlier figure of zero,
// below zero or not a number, there is no base to divide by and no comparison.
std::optional<Change> change(double now, double before, bool hasPreviousWeek) {
    if (!hasPreviousWeek || !(before > 0)) return std::nullopt;
    const double c = (now - before) / before * 100;
    // A very small earlier figure can push the quotient to infinity, and a not-a-number in `now`
    // passes through the arithmetic; neither can be shown as a percentage.
    if (!std::isfinite(c)) return std::nullopt;
    // The arrow carries the sign, so the number is written without one. No change at all counts as
    // upward, and the flag marks rises above 10 only: exactly 10, or a fall of any size, leaves it
    // off.
    return Change{
        std::string(c >= 0 ? "\u25b2 " : "\u25bc ") + Format::percent(std::fabs(c), 0) + " vs. week before",
        c > 10};
}

std::vector<WeeklyTile> weeklyTiles(const WeeklyReport& r) {
    const auto& t = r.totals;
    const auto& p = r.previousTotals;
    const bool prev = r.hasPreviousWeek;
    // The test for more than 0 also guards the dereferences in its first branch, which run only
    // when an energy figure is present. A missing figure for the previous week becomes 0, which
    // change() answers with no comparison.
    return {
        // No power recorded all week is a machine that reports none, not a week that used nothing.
        t.energyWh.value_or(0) > 0 ? WeeklyTile{"Energy", formatDouble(*t.energyWh, 0) + " Wh",
                                                change(*t.energyWh, p.energyWh.value_or(0), prev)}
                                   : WeeklyTile{"Energy", "\u2013", std::nullopt},
        {"Written to disk", Format::storage(wholeBytes(t.diskWritten)),
         change(t.diskWritten, p.diskWritten, prev)},
        {"Downloaded", Format::storage(wholeBytes(t.received)), change(t.received, p.received, prev)},
        {"Average CPU", Format::percent(t.averageCPU, 0), change(t.averageCPU, p.averageCPU, prev)},
    };
}

// The cards are filled by index below, so their order here and the indices 0 to 3 have to change
// together. Rows keep the order the report delivers; nothing is sorted again.
std::vector<RankingCard> rankingCards(const WeeklyReport& r) {
    std::vector<RankingCard> cards{{"Most energy", "bolt", NamedColor::green, {}, {}},
                                   {"Most memory (average)", "memorychip", NamedColor::purple, {}, {}},
                                   {"Most CPU (average)", "cpu", NamedColor::blue, {}, {}},
                                   {"Most network", "network", NamedColor::teal, {}, {}}};
    // Per-app energy is recorded only where it is measured: without any, the card says so instead of
    // ranking apps by 0.0 Wh.
    if (std::any_of(r.topEnergy.begin(), r.topEnergy.end(), [](const auto& a) { return a.energyWh > 0; }))
        for (const auto& a : r.topEnergy) cards[0].rows.emplace_back(a, formatDouble(a.energyWh, 1) + " Wh");
    else if (!r.topEnergy.empty())
        cards[0].note = appPowerNotMeasured;
    for (const auto& a : r.topMemory)
        cards[1].rows.emplace_back(a, Format::memory(wholeBytes(a.averageMemory)));
    for (const auto& a : r.topCPU) cards[2].rows.emplace_back(a, Format::percent(a.averageCPU, 1));
    // An app that moved nothing is no ranking's entry.
    for (const auto& a : r.topNetwork)
        if (a.networkBytes && wholeBytes(*a.networkBytes) > 0)
            cards[3].rows.emplace_back(a, Format::storage(wholeBytes(*a.networkBytes)));
    // Apps whose network was never measured (another user's, or per-app network off) moved unknown bytes.
    const bool networkMeasured = std::any_of(r.topNetwork.begin(), r.topNetwork.end(),
                                             [](const auto& a) { return a.networkBytes.has_value(); });
    // An empty card has two possible reasons. If at least one app has a measured figure, or the
    // report lists no app, the note says that none used the network; if apps are listed but none
    // has a figure, it says that the network was not measured.
    if (cards[3].rows.empty())
        cards[3].note = networkMeasured || r.topNetwork.empty()
                            ? "No app used the network this week."
                            : "Per-app network was not measured this week.";
    return cards;
}

std::string increaseText(const WeeklyReport::Change& c) {
    return formatDouble(c.before, 1) + " \u2192 " + formatDouble(c.now, 1) + " Wh (" +
           formatDouble(c.factor(), 1) + "\u00d7)";
}

// A moment just before the end, so that an end at midnight is shown as the day before it, the last
// one the report covers.
double lastDay(const WeeklyReport& report) {
    return report.end - 1;
}

// The switch has no default, which lets a compiler warn when a new kind is added without a symbol.
std::string symbol(AppAlert::Kind kind) {
    using K = AppAlert::Kind;
    switch (kind) {
        case K::cpu: return "cpu";
        case K::memoryGrowth: return "memorychip";
        case K::disk: return "internaldrive";
        case K::network: return "network";
        case K::memoryPressure: return "memorychip";
        case K::diskFull: return "internaldrive";
        case K::thermal: return "thermometer.high";
        case K::accessory: return "battery.25percent";
        case K::unusual: return "sparkle.magnifyingglass";
        case K::leak: return "drop.triangle";
        case K::hang: return "hourglass";
        case K::automation: return "wand.and.stars";
        case K::weekly: return "calendar";
        case K::power: return "powerplug";
        case K::vpn: return "lock.open";
        case K::backup: return "externaldrive.badge.timemachine";
    }
    // Reached only by a value outside the named kinds, such as a number cast to the enum.
    return "bell";
}

// A value already at or above the upper bound is returned as it is, not pulled down to the bound:
// a stored 900 with the bound 400 stays 900 when going up.
double Stepper::up() const {
    if (value >= hi) return value;
    // The last step may be shorter than the others: 395 with step 10 and bound 400 ends at 400,
    // not 405.
    return std::min(value + step, hi);
}

// The mirror of up(): a value at or below the lower bound stays untouched, and the last step down
// stops at the bound.
double Stepper::down() const {
    if (value <= lo) return value;
    return std::max(value - step, lo);
}

// Each result lists label, current value, lower bound, upper bound and step, in that order. The
// stored value goes in without clamping, so a setting outside the bounds is shown as it is.
Stepper alertStepper(const AlertSettings& s, AlertField field) {
    const auto minutes = [](std::int64_t m) { return static_cast<double>(m); };
    switch (field) {
        case AlertField::cpuPercent:
            return {"Above " + wholeText(s.cpuPercent) + " %", s.cpuPercent, 20, 400, 10};
        case AlertField::cpuMinutes:
            return {"For " + Format::counted(s.cpuMinutes, "minute", "minutes"), minutes(s.cpuMinutes), 2, 60,
                    1};
        case AlertField::memoryGrowthGB:
            return {"Grows by " + formatDouble(s.memoryGrowthGB, 1) + " GB", s.memoryGrowthGB, 0.25, 8, 0.25};
        case AlertField::memoryWindowMinutes:
            return {"Within " + Format::counted(s.memoryWindowMinutes, "minute", "minutes"),
                    minutes(s.memoryWindowMinutes), 10, 180, 10};
        case AlertField::diskMBps:
            return {"Disk above " + wholeText(s.diskMBps) + " MB/s", s.diskMBps, 5, 1000, 5};
        case AlertField::networkMBps:
            return {"Network above " + wholeText(s.networkMBps) + " MB/s", s.networkMBps, 1, 500, 1};
        case AlertField::ioMinutes:
            return {"For " + Format::counted(s.ioMinutes, "minute", "minutes"), minutes(s.ioMinutes), 1, 60,
                    1};
        case AlertField::cooldownMinutes:
            return {"Repeat at most every " + std::to_string(s.cooldownMinutes) + " min",
                    minutes(s.cooldownMinutes), 10, 720, 10};
    }
    return {};
}

// The counterpart of alertStepper: a new field needs a case in both. The value is stored without a
// check against the bounds, which are kept by Stepper's up() and down().
AlertSettings withField(AlertSettings s, AlertField field, double value) {
    // Minutes are whole numbers, so a fraction is dropped. The value has to be finite and within
    // 64 bits, as the cast has no guard like the one in wholeText.
    const auto whole = [](double v) { return static_cast<std::int64_t>(std::trunc(v)); };
    switch (field) {
        case AlertField::cpuPercent: s.cpuPercent = value; break;
        case AlertField::cpuMinutes: s.cpuMinutes = whole(value); break;
        case AlertField::memoryGrowthGB: s.memoryGrowthGB = value; break;
        case AlertField::memoryWindowMinutes: s.memoryWindowMinutes = whole(value); break;
        case AlertField::diskMBps: s.diskMBps = value; break;
        case AlertField::networkMBps: s.networkMBps = value; break;
        case AlertField::ioMinutes: s.ioMinutes = whole(value); break;
        case AlertField::cooldownMinutes: s.cooldownMinutes = whole(value); break;
    }
    return s;
}

// Finds a name to show for each ignored id, trying in turn the part after "tool:", the name from
// the lookup, and the file name in the id. The result follows the order of the ids, not that of
// the names shown.
std::vector<IgnoredApp> ignoredApps(
    const std::set<std::string>& ids,
    const std::function<std::optional<std::string>(const std::string&)>& entryName) {
    // A std::set of std::string is already in byte order, which for UTF-8 is code-point order.
    std::vector<IgnoredApp> out;
    for (const auto& id : ids) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. "tool:node" is shown as "node" and never reaches the lookup.
        if (id.rfind("tool:", 0) == 0) {
            out.push_back({id, id.substr(5)});
            continue;
        }
        // Calling an empty std::function throws, so it is tested first. An empty name counts as no
        // name and falls through to the file name.
        if (auto name = entryName ? entryName(id) : std::nullopt; name && !name->empty()) {
            out.push_back({id, *name});
            continue;
        }
        // For example "/usr/share/applications/editor.desktop" becomes "editor.desktop" here and
        // "editor" below.
        std::string file = std::filesystem::path(id).filename().string();
        // An id that ends in a slash has no file name; the whole id is shown rather than a blank
        // row.
        if (file.empty()) file = id;
        constexpr std::string_view suffix = ".desktop";
        // "Longer than" rather than "at least as long as", so a file called just ".desktop" keeps
        // its name instead of becoming empty.
        if (file.size() > suffix.size() &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            file.resize(file.size() - suffix.size());
        out.push_back({id, file});
    }
    return out;
}

// Says whether a report can be opened: an absolute path to a regular ".txt" file directly in the
// freezes folder. Any missing value or failed lookup gives false.
bool opensReport(const std::optional<std::string>& reportPath, const std::string& freezesFolder) {
    if (!reportPath || reportPath->empty() || freezesFolder.empty()) return false;
    const std::filesystem::path path(*reportPath);
    // Tests the path's text alone and so comes before the file system is asked. The ending is
    // case-sensitive: ".TXT" is refused.
    if (!path.is_absolute() || path.extension() != ".txt") return false;
    const auto folder = platform::resolvedPath(freezesFolder);
    if (!folder) return false;
    const auto parent = platform::resolvedPath(path.parent_path());
    // Both folders went through the same resolution before being compared. They must be equal, so
    // a file in a subfolder does not count.
    if (!parent || *parent != *folder) return false;
    // The file itself, not a link that leads elsewhere.
    const auto info = platform::linkInfo(path);
    return info && info->isRegular();
}

// Whole days are written as days: 48 gives "2 d", while 36 gives "36 h". The lower limit of 24
// keeps 0, which also divides evenly, at "0 h".
std::string hoursText(double hours) {
    if (hours >= 24 && std::fmod(hours, 24) == 0) return wholeText(hours / 24) + " d";
    return wholeText(hours) + " h";
}

// A stepper's position in the result is the index withStepper expects, so the order here is part
// of the agreement between the two.
std::vector<Stepper> ruleSteppers(const AutomationRule& rule) {
    using R = AutomationRule;
    return std::visit(
        [](const auto& t) -> std::vector<Stepper> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, R::DevServerIdle>) {
                // Steps by the hour below a day and by the day from 24 hours on: up from 23 leads
                // to 24, then to 48, and at most to 168, a week.
                return {{"Idle for " + hoursText(t.hours), t.hours, 1, 168, t.hours >= 24 ? 24.0 : 1.0}};
            } else if constexpr (std::is_same_v<T, R::BatteryBelow>) {
                return {{"Below " + wholeText(t.percent) + " %", t.percent, 5, 80, 5}};
            } else if constexpr (std::is_same_v<T, R::AppMemoryAbove>) {
                return {{"Above " + shortText(t.gigabytes) + " GB", t.gigabytes, 0.5, 64, 0.5}};
            } else if constexpr (std::is_same_v<T, R::AppCPUAbove>) {
                // The one trigger with two steppers: index 0 is the percentage, index 1 the
                // minutes.
                return {
                    {"Above " + wholeText(t.percent) + " %", t.percent, 20, 800, 10},
                    {"for " + std::to_string(t.minutes) + " min", static_cast<double>(t.minutes), 1, 120, 1}};
            } else {
                // Takes every other trigger type. Each of them must have a `minutes` member, or
                // this does not compile; a new trigger without one needs a branch of its own, here
                // and in withStepper.
                return {
                    {"for " + std::to_string(t.minutes) + " min", static_cast<double>(t.minutes), 1, 60, 1}};
            }
        },
        rule.trigger);
}

// Writes a stepper's new value into the trigger it came from and returns the changed copy. As in
// withField, bounds are not checked.
AutomationRule withStepper(AutomationRule rule, std::size_t index, double value) {
    using R = AutomationRule;
    const auto whole = [](double v) { return static_cast<std::int64_t>(std::trunc(v)); };
    std::visit(
        [&](auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, R::DevServerIdle>) {
                t.hours = value;
            } else if constexpr (std::is_same_v<T, R::BatteryBelow>) {
                t.percent = value;
            } else if constexpr (std::is_same_v<T, R::AppMemoryAbove>) {
                t.gigabytes = value;
            } else if constexpr (std::is_same_v<T, R::AppCPUAbove>) {
                // The index matters for this trigger alone; the others have a single stepper and
                // ignore it. Any index but 0 means the minutes.
                if (index == 0)
                    t.percent = value;
                else
                    t.minutes = whole(value);
            } else {
                t.minutes = whole(value);
            }
        },
        rule.trigger);
    return rule;
}

// A rule that just notifies performs no action that could be confirmed first, so the choice
// between asking and acting automatically does not apply to it.
bool offersMode(const AutomationRule& rule) {
    return !std::holds_alternative<AutomationRule::Notify>(rule.action);
}

namespace {

// The result is a view into the argument, which has to outlive it. A path without a slash comes
// back whole, one that ends in a slash gives an empty view.
std::string_view lastPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// One match is enough for the whole group, be it the group's name, its bundle id, its entry's file
// name or a single process. topApps leaves such groups out.
bool isDesktopPart(const AppGroup& group) {
    if (PauseRules::isDesktopProgram(group.name)) return true;
    if (group.bundleID && PauseRules::isDesktopProgram(*group.bundleID)) return true;
    if (group.bundlePath) {
        std::string_view entry = lastPart(*group.bundlePath);
        // 8 is the length of ".desktop", so "/usr/share/applications/shell.desktop" is compared as
        // "shell".
        if (entry.ends_with(".desktop")) entry.remove_suffix(8);
        if (PauseRules::isDesktopProgram(entry)) return true;
    }
    return std::any_of(group.processes.begin(), group.processes.end(), [](const ProcessSample& p) {
        return PauseRules::isDesktopProgram(p.name) ||
               (p.path && PauseRules::isDesktopProgram(lastPart(*p.path)));
    });
}

// Picks the apps a rule may be made for. `session` is meant to come from sessionProcesses; with an
// empty set, no app is left out for holding a part of the session.
std::vector<AppGroup> topApps(const std::vector<AppGroup>& apps, AppOrder order, std::uint32_t ownUID,
                              const std::set<std::int32_t>& session) {
    // Root may act on every user's programs; anyone else only on their own.
    const auto actsOn = [ownUID](const AppGroup& a) {
        // A single process of the user is enough, so a group with processes of several users stays
        // in the list.
        return ownUID == 0 || std::any_of(a.processes.begin(), a.processes.end(),
                                          [ownUID](const ProcessSample& p) { return p.uid == ownUID; });
    };
    const auto holdsSession = [&session](const AppGroup& a) {
        return std::any_of(a.processes.begin(), a.processes.end(),
                           [&session](const ProcessSample& p) { return session.contains(p.pid); });
    };
    std::vector<AppGroup> out;
    for (const auto& a : apps)
        if (a.kind != AppGroup::Kind::system && actsOn(a) && !isDesktopPart(a) && !holdsSession(a))
            out.push_back(a);
    // Stable sorting keeps apps with equal figures in the order they came in.
    if (order == AppOrder::busiest)
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.cpuPercent > b.cpuPercent; });
    else
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.memory > b.memory; });
    // Cut only after filtering and sorting, so the 15 are the largest of the apps that qualify.
    if (out.size() > 15) out.resize(15);
    return out;
}

// Collects the holders and all their sampled ancestors. With holder 900, whose parent is 500,
// whose parent is 1, the result is 900 and 500; a second holder below 500 adds itself and stops
// there.
std::set<std::int32_t> sessionProcesses(const std::vector<AppGroup>& apps,
                                        const std::vector<std::int32_t>& holders) {
    // If a process id appears in more than one group, emplace keeps the first parent and ignores
    // later ones.
    std::map<std::int32_t, std::int32_t> parents;
    for (const auto& a : apps)
        for (const auto& p : a.processes) parents.emplace(p.pid, p.ppid);
    std::set<std::int32_t> out;
    for (std::int32_t pid : holders) {
        // Up the parents until init, a process not sampled, or one already counted (a loop included).
        while (pid > 1 && out.insert(pid).second) {
            // The id was already inserted by the loop's condition, so a holder that was not
            // sampled still counts; only its ancestors stay unknown.
            const auto parent = parents.find(pid);
            if (parent == parents.end()) break;
            pid = parent->second;
        }
    }
    return out;
}

// Gives a reason only if the match is an app, the rule would quit it and it belongs to others;
// otherwise nothing stands in the way. The null check has to stay first, as the last condition
// dereferences `app`.
std::optional<std::string> cannotDo(const AutomationMatch& match, std::uint32_t ownUID) {
    const auto* app = std::get_if<AppGroup>(&match.target);
    if (app == nullptr || !std::holds_alternative<AutomationRule::QuitTriggeringApp>(match.rule.action) ||
        !ProcessActions::belongsToOthers(*app, ownUID))
        return std::nullopt;
    return "It belongs to another user, so Korvista cannot quit it.";
}

// Each template starts in the asking mode; confirmAutomatic is what switches a rule to automatic.
// `app` is read by the two app templates alone and may be null, which leaves the rule's app id and
// name empty.
AutomationRule fromTemplate(Template kind, const AppGroup* app) {
    using R = AutomationRule;
    switch (kind) {
        case Template::idleServers: return R(R::DevServerIdle{24}, R::StopDevServer{}, R::Mode::ask);
        case Template::battery: return R(R::BatteryBelow{20}, R::Notify{}, R::Mode::ask);
        case Template::memoryCritical: return R(R::MemoryPressureCritical{3}, R::Notify{}, R::Mode::ask);
        case Template::appMemory:
            return R(R::AppMemoryAbove{app ? app->id : "", app ? app->name : "", 4}, R::QuitTriggeringApp{},
                     R::Mode::ask);
        case Template::appBusy:
            return R(R::AppCPUAbove{app ? app->id : "", app ? app->name : "", 90, 10}, R::QuitTriggeringApp{},
                     R::Mode::ask);
    }
    // For a value outside the named templates; the same rule as the battery template.
    return R(R::BatteryBelow{20}, R::Notify{}, R::Mode::ask);
}

// The labels repeat figures set in fromTemplate, 24 hours as "a day" and 20 %, so both places have
// to change together. The two app templates are absent because they need an app to fill them.
std::vector<std::pair<Template, std::string>> plainTemplates(bool hasBattery) {
    std::vector<std::pair<Template, std::string>> out{
        {Template::idleServers, "Stop dev servers idle for a day"}};
    if (hasBattery) out.emplace_back(Template::battery, "Warn when the battery drops below 20 %");
    out.emplace_back(Template::memoryCritical, "Warn when memory stays critical");
    return out;
}

// The sentence about quitting appears whatever the rule's action is; only `asksWindows` chooses
// between its two wordings.
std::string confirmMessage(const AutomationRule& rule, bool asksWindows) {
    // Without X11 windows to ask, a quit is the termination signal alone.
    const std::string quitting = asksWindows
                                     ? "Apps are asked to quit normally, so they can still ask you to save."
                                     : "Apps are sent a termination signal rather than asked to close "
                                       "their windows, so they may not ask you to save.";
    return "\u201c" + rule.summary() + "\u201d will then happen without a confirmation. " + quitting +
           " You get a notification every time it runs.";
}

// Changes the first rule with this id and stops. An unknown id returns the rules unchanged.
std::vector<AutomationRule> confirmAutomatic(std::vector<AutomationRule> rules, const std::string& id) {
    for (auto& r : rules)
        if (r.id == id) {
            r.mode = AutomationRule::Mode::automatic;
            break;
        }
    return rules;
}

// Unlike confirmAutomatic, this affects every rule with the id, not just the first.
std::vector<AutomationRule> removeRule(std::vector<AutomationRule> rules, const std::string& id) {
    std::erase_if(rules, [&](const AutomationRule& r) { return r.id == id; });
    return rules;
}

// Both conditions are needed: a missing pressure reading disables only rules that wait for
// critical memory pressure.
std::optional<std::string> cannotFireNote(const AutomationRule& rule, bool pressureMissing) {
    if (!pressureMissing || !std::holds_alternative<AutomationRule::MemoryPressureCritical>(rule.trigger))
        return std::nullopt;
    return "This rule cannot fire here. " + std::string(CardRules::pressureNotMeasured);
}

std::optional<std::string> systemAlertsNote(bool pressureMissing) {
    if (!pressureMissing) return std::nullopt;
    return "The low-memory alert cannot fire here. " + std::string(CardRules::pressureNotMeasured);
}

std::vector<RecentLine> recentLines(std::vector<AutomationLogEntry> log, double now, std::size_t limit) {
    // The stored log may come in any order (an imported or older file): newest first here.
    std::stable_sort(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Has to follow the sort, so that the entries dropped are the oldest. A limit of 0 gives an
    // empty list.
    if (log.size() > limit) log.resize(limit);
    const double today = startOfLocalDay(now);
    const std::string thisYear = DateText::format(now, "y");
    std::vector<RecentLine> out;
    out.reserve(log.size());
    // Bound without const because the text is moved out below; the log is this function's own
    // copy, so the caller's entries stay intact.
    for (auto& [date, text] : log) {
        std::string when;
        // Compares calendar days, not elapsed time: an entry from 23:59 seen at 00:01 already
        // shows its date. Entries of the current year leave the year out.
        if (startOfLocalDay(date) == today)
            when = DateText::shortTime(date);
        else
            when = DateText::format(date, DateText::format(date, "y") == thisYear ? "MMMdjmm" : "yMMMdjmm");
        out.push_back({std::move(when), std::move(text)});
    }
    return out;
}

}  // namespace korvista::ReportRules
