/*
 * Supplies the texts, styles and button rules of the slowness page, the date helpers shared with
 * the other rule groups, and the input that the diagnosis is computed from. The date functions
 * resolve locale and zone through localeOf() and zoneOf(), and the ones that return text end in
 * formatted(), which gives empty text when ICU could not make a format. input() works on a copy of
 * the gathered snapshot, first dropping processes that have ended and then filling in the
 * remaining facts. Nothing here keeps state between calls.
 */
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Diagnosis/DiagnosisRulesParts.hpp"
#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"

namespace korvista::DiagnosisRules {

namespace {

icu::Locale localeOf(const Dates& dates) {
    if (!dates.locale.empty()) return icu::Locale::createCanonical(dates.locale.c_str());
    if (const auto id = Format::locale()) return icu::Locale::createCanonical(id->c_str());
    return icu::Locale::getDefault();
}

std::string formatted(std::unique_ptr<icu::DateFormat> format, double date, const Dates& dates) {
    // The ICU factories used by the callers return null on failure, which ends here as empty text.
    if (!format) return {};
    // adoptTimeZone takes ownership of the zone, hence release(); keeping the unique_ptr as owner
    // too would free it twice.
    format->adoptTimeZone(zoneOf(dates).release());
    icu::UnicodeString text;
    format->format(date * 1000.0, text);
    return icutext::utf8(text);
}

}  // namespace

std::unique_ptr<icu::TimeZone> zoneOf(const Dates& dates) {
    if (dates.zone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    // For an id it does not know, ICU returns its unknown zone, which behaves like GMT, so a
    // misspelt zone shifts the times instead of giving null.
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(dates.zone)));
}

std::string bySkeleton(double date, const char* skeleton, const Dates& dates) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeOf(dates);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // The generator may be null after a failure, so this test must stay ahead of its first use.
    // The second test below covers both the pattern and the format.
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    return formatted(std::move(format), date, dates);
}

// Gives the calendar day that a date falls on in the zone, moved by whole days if asked. Month
// follows ICU and starts at 0 for January. Year and month belong to the locale's calendar, which
// need not be Gregorian, so compare only days made with the same Dates.
std::optional<Day> dayOf(double date, const Dates& dates, int offsetDays) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(zoneOf(dates).release(), localeOf(dates), status));
    if (U_FAILURE(status)) return std::nullopt;
    calendar->setTime(date * 1000.0, status);
    // Moves by calendar days, not by 86400 seconds, so a day of 23 or 25 hours at a clock change
    // cannot land on the wrong date. An offset of -1 from 1 March gives the last day of February.
    if (offsetDays) calendar->add(UCAL_DATE, offsetDays, status);
    const Day day{calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status),
                  calendar->get(UCAL_DATE, status)};
    // ICU calls do nothing once the status holds an error, so this one test covers setTime, add
    // and the three reads.
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

std::string whole(std::int64_t n) {
    return std::to_string(n);
}

std::string shortTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(
                         icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::string abbreviatedDateTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                         icu::DateFormat::kMedium, icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::string fullDateTime(double date, const Dates& dates) {
    return formatted(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                         icu::DateFormat::kFull, icu::DateFormat::kShort, localeOf(dates))),
                     date, dates);
}

std::size_t shownCount(std::size_t total, bool showAll, std::size_t collapsed) {
    // With a limit of 5, 8 rows show as 5 and 4 rows as 4; with showAll, all 8 are shown.
    return showAll || total <= collapsed ? total : collapsed;
}

bool offersShowAll(std::size_t total, std::size_t collapsed) {
    return total > collapsed;
}

// --- The page ---------------------------------------------------------------------------------------------

Style severityStyle(Diagnosis::Severity severity) {
    switch (severity) {
        case Diagnosis::Severity::ok: return {"checkmark.seal.fill", NamedColor::green};
        case Diagnosis::Severity::info: return {"info.circle.fill", NamedColor::blue};
        case Diagnosis::Severity::warning: return {"exclamationmark.triangle.fill", NamedColor::orange};
        case Diagnosis::Severity::critical: return {"exclamationmark.octagon.fill", NamedColor::red};
    }
    return {"info.circle.fill", NamedColor::blue};
}

std::string actionTitle(const Diagnosis::Action& action) {
    using K = Diagnosis::Action::Kind;
    // The two titles that end in an ellipsis belong to the actions that have a question to
    // confirm, quitQuestion() and restartQuestion().
    switch (action.kind) {
        case K::quitApp: return "Quit " + action.name + "…";
        case K::openStorage: return "Free up space";
        case K::openStartupItems: return "Review";
        case K::openProjects: return "Show servers";
        case K::restartMac: return "Restart…";
        case K::openBatterySettings: return "Battery settings";
    }
    return {};
}

std::optional<std::string> actionPage(const Diagnosis::Action& action) {
    using K = Diagnosis::Action::Kind;
    switch (action.kind) {
        case K::openStorage: return "storage";
        case K::openStartupItems: return "startup";
        case K::openProjects: return "projects";
        default: return std::nullopt;
    }
}

std::string checkedLine(double date, const Dates& dates) {
    return "Checked " + shortTime(date, dates);
}

std::string evidenceLine(const std::string& line) {
    // Evidence quotes process names, which may hold anything; each line stays one line.
    return "\u00B7 " + utf8::printable(line);
}

AppListRules::Confirmation quitQuestion(const AppGroup& app, std::uint32_t ownUID, bool asksWindows) {
    // Only the processes this user may act on are stopped: their own, or every user's for root.
    const auto own =
        std::count_if(app.processes.begin(), app.processes.end(),
                      [ownUID](const ProcessSample& p) { return ProcessActions::mayActOn(p.uid, ownUID); });
    return AppListRules::confirmation(
        "Quit " + app.name + "?",
        Format::counted(static_cast<std::int64_t>(own), "process", "processes") + " will close." +
            (asksWindows ? std::string(AppListRules::savesFirstNote) : std::string()),
        "Quit");
}

QuitOffer quitOffer(const Diagnosis::Action& action, const std::vector<AppGroup>& apps, std::uint32_t ownUID,
                    const std::function<std::optional<std::string>(std::uint32_t)>& userName) {
    // An empty QuitOffer means enabled and without a note, so each early return leaves the button
    // as it is. Only the last return, reached when othersOwning() names somebody, turns it off.
    if (action.kind != Diagnosis::Action::Kind::quitApp) return {};
    // The app is looked up by id among the current groups, since the action carries only the id
    // and name it was made with.
    const auto app =
        std::find_if(apps.begin(), apps.end(), [&](const AppGroup& g) { return g.id == action.id; });
    if (app == apps.end()) return {};
    const auto whose = AppListRules::othersOwning(*app, ownUID, userName);
    if (!whose) return {};
    return {false, utf8::printable(action.name) + " belongs to " + *whose +
                       ". Korvista only quits your own programs."};
}

AppListRules::Confirmation restartQuestion() {
    return AppListRules::confirmation(
        "Restart your computer?", "Apps are asked to quit first, so you can save open documents.", "Restart");
}

// Order matters here: the series are copied first, then ended processes are pruned from both the
// snapshot and the series, and only then are the two moved into the result. After that move the
// local copies must not be read.
DiagnosisInput input(const Gathered& g) {
    std::vector<double> cpu;
    std::map<std::string, std::vector<double>> apps;
    // Without a history both series stay empty and the diagnosis rests on the snapshot alone.
    if (g.history) {
        cpu = g.history->cpu.values();
        for (const auto& [id, series] : g.history->appCPU) apps[id] = series.values();
    }
    SystemSnapshot snapshot = g.snapshot;
    if (g.alive) {
        std::set<std::string> emptied;
        for (auto& group : snapshot.apps) {
            // System groups keep their processes unchecked, so they are never thinned out or
            // removed.
            if (group.kind == AppGroup::Kind::system) continue;
            // erase_if returns how many processes it removed. At 0 the group is unchanged and its
            // totals still hold, so it is skipped; this also keeps a group that had no processes
            // from the start out of the emptied set.
            if (std::erase_if(group.processes, [&](const ProcessSample& p) { return !g.alive(p); }) == 0)
                continue;
            // An app that loses 1 of 3 processes gets new totals from the other 2; one that loses
            // its only process is just noted by id. It cannot be erased here, because that would
            // invalidate the loop over the same vector.
            if (group.processes.empty())
                emptied.insert(group.id);
            else
                group.recomputeTotals();
        }
        for (const auto& id : emptied) apps.erase(id);
        // Removal goes by the noted ids and not by an empty process list, so only groups emptied
        // by this pruning go.
        std::erase_if(snapshot.apps, [&](const AppGroup& group) { return emptied.contains(group.id); });
    }
    DiagnosisInput in(std::move(snapshot), std::move(cpu), std::move(apps), g.lowPowerMode.value_or(false));
    // Before a scan has finished the count is left as the constructor set it, so an empty item
    // list is not reported as a counted zero.
    if (g.startupScannedAt)
        in.startupItemCount = static_cast<std::int64_t>(std::count_if(
            g.startupItems.begin(), g.startupItems.end(), [](const StartupItem& i) { return !i.isApple; }));
    for (const auto& project : g.projects)
        for (const auto& server : project.servers)
            if (server.isIdle(g.now)) {
                ++in.idleServers.count;
                in.idleServers.memory += server.memory;
            }
    in.slowUSB = g.slowUSB;
    in.crashSummaries = g.crashSummaries;
    in.spotlightCardShown = true;
    in.iCloud = g.iCloud;
    return in;
}

}  // namespace korvista::DiagnosisRules
