/*
 * Finds the start and end of a calendar week, and condenses the history between two instants into
 * a report and a one-sentence headline. Times are seconds as doubles throughout, so the pair from
 * weekBounds can go straight into build. build reads the store for the period and for the one
 * before it, drops system entries from the current apps, then derives the rankings and the
 * increases from that one filtered list. headline works only on a filled report and relies on the
 * order in which build sorted its lists.
 */
#include "KorvistaCore/History/WeeklyReport.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

#include "KorvistaCore/Model/AppMetric.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista {

namespace {

constexpr std::size_t kTopCount = 5;
constexpr std::size_t kIncreaseCount = 3;

// An id that ICU does not know gives its unknown zone, which behaves as GMT, and not a null
// pointer, so a misspelt id leads to GMT weeks without an error.
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

// Takes the list by value, so each call sorts its own copy and the caller's list can serve the
// next ranking. Apps with equal figures keep the order the store gave them.
template <class Key>
std::vector<HistoryStore::AppTotal> topBy(std::vector<HistoryStore::AppTotal> apps, Key key) {
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const HistoryStore::AppTotal& a, const HistoryStore::AppTotal& b) {
                         return rankedBefore(std::optional<double>(key(a)), std::optional<double>(key(b)));
                     });
    if (apps.size() > kTopCount) apps.resize(kTopCount);
    return apps;
}

}  // namespace

std::pair<double, double> WeeklyReport::weekBounds(double containing, bool current,
                                                   const std::string& timeZone) {
    // ICU calls do nothing once the status holds a failure, so one check after several steps is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    // ISO 8601 weeks: they begin on Monday and the first week of a year has at least four of its days.
    icu::GregorianCalendar calendar(zoneFor(timeZone).release(), status);
    // Every failure gives an empty range, with start and end equal.
    if (U_FAILURE(status)) return {containing, containing};
    calendar.setFirstDayOfWeek(UCAL_MONDAY);
    calendar.setMinimalDaysInFirstWeek(4);
    // ICU counts time in milliseconds, the history in seconds.
    calendar.setTime(containing * 1000.0, status);
    const int weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    // ICU numbers Sunday 1 and Monday 2. Wednesday gives (4 - 2 + 7) % 7 = 2 days back; Sunday
    // gives (1 - 2 + 7) % 7 = 6, where the added 7 keeps the result from going negative.
    const int back = (weekday - UCAL_MONDAY + 7) % 7;
    calendar.add(UCAL_DATE, -back, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const double weekStart = calendar.getTime(status) / 1000.0;
    if (U_FAILURE(status)) return {containing, containing};
    if (current) return {weekStart, containing};
    // Calendar arithmetic: across a change of daylight saving time the week before is 167 or 169 hours.
    calendar.add(UCAL_WEEK_OF_YEAR, -1, status);
    const double previousStart = calendar.getTime(status) / 1000.0;
    if (U_FAILURE(status)) return {containing, containing};
    return {previousStart, weekStart};
}

WeeklyReport WeeklyReport::build(HistoryReader& store, double start, double end) {
    WeeklyReport report;
    report.start = start;
    report.end = end;
    // Equal in seconds, not in calendar days: before a week of 167 hours, the earlier period also
    // spans 167 hours.
    const double prevStart = start - (end - start);

    std::vector<HistoryStore::AppTotal> current;
    for (auto& app : store.topApps(start, end, false))
        if (!app.appID.starts_with("system")) current.push_back(std::move(app));
    // Left unfiltered: system ids are never looked up here, though they do count towards
    // hasPreviousWeek.
    const auto previous = store.topApps(prevStart, start, false);
    std::map<std::string, const HistoryStore::AppTotal*> prevByID;
    // The pointers refer into previous, which is const and outlives the map. Of duplicate ids the
    // first one stays.
    for (const auto& p : previous) prevByID.emplace(p.appID, &p);

    std::vector<Change> changes;
    for (const auto& c : current) {
        const auto found = prevByID.find(c.appID);
        // An app with no earlier record is not an increase, as there is nothing to compare it
        // with.
        if (found == prevByID.end()) continue;
        const auto& p = *found->second;
        // All three limits must be passed. From 2 to 4 Wh counts; from 1 to 1.9 Wh gains too
        // little, and from 10 to 14 Wh stays below one and a half times.
        if (p.energyWh > 0.5 && c.energyWh > 1.5 * p.energyWh && c.energyWh - p.energyWh > 1.0)
            changes.push_back({c.appID, c.name, c.bundlePath, c.energyWh, p.energyWh});
    }
    // Ordered by watt-hours gained, not by factor: 10 to 16 Wh comes before 1 to 3 Wh.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.now - a.before > b.now - b.before; });
    if (changes.size() > kIncreaseCount) changes.resize(kIncreaseCount);
    report.biggestIncreases = std::move(changes);

    // Asked of the store directly, not summed from the filtered list.
    report.totals = store.totals(start, end);
    report.previousTotals = store.totals(prevStart, start);
    report.topEnergy = topBy(current, [](const HistoryStore::AppTotal& a) { return a.energyWh; });
    report.topMemory = topBy(current, [](const HistoryStore::AppTotal& a) { return a.averageMemory; });
    report.topCPU = topBy(current, [](const HistoryStore::AppTotal& a) { return a.averageCPU; });
    report.topNetwork = topBy(current, [](const HistoryStore::AppTotal& a) { return a.networkBytes; });
    report.hasPreviousWeek = !previous.empty();
    return report;
}

std::string WeeklyReport::headline() const {
    if (topEnergy.empty()) return "Not enough history for a weekly report yet.";
    // The list is sorted largest first, so if its front has no energy, no app has.
    const auto& top = topEnergy.front();
    // Not one app with energy: per-app power is not measured here, and the first app is no winner. The
    // busiest app is what the week can tell.
    if (top.energyWh <= 0 && !topCPU.empty()) return topCPU.front().name + " used the most CPU last week.";
    // The figures are written with a point whatever the number locale.
    std::string text = top.name + " used the most energy last week";
    if (totals.energyWh.value_or(0) > 0)
        text += " (" + formatDouble(top.energyWh, 0) + " of " + formatDouble(*totals.energyWh, 0) + " Wh)";
    // The front is the largest gain and may be another app than the top one. build admits only
    // apps with more than 0.5 Wh before, so its factors are finite: 5 Wh after 2 Wh reads as 2.5.
    if (!biggestIncreases.empty()) {
        const auto& c = biggestIncreases.front();
        text += ". " + c.name + " needed " + formatDouble(c.factor(), 1) + "\u00d7 more than the week before";
    }
    text += ".";
    return text;
}

}  // namespace korvista
