// The event tools: crashes per app from the crash reports and core dumps, and fan spin-ups from the history.
#include <algorithm>
#include <cmath>

#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Events/JournalProblem.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "korv/Mcp/McpArguments.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv::McpTools {

using nlohmann::json;

namespace {

// One decimal, halves away from zero.
double oneDecimal(double value) {
    // Multiplying by ten moves the digit to keep in front of the point: 12.34 becomes 123.4, then
    // 123, then 12.3, and 0.25 becomes 2.5, then 3, then 0.3.
    return std::round(value * 10) / 10;
}

// Whole revolutions per minute, halves away from zero.
json wholeRPM(double rpm) {
    // The qualified name is needed: inside this namespace plain json is the alias of the nlohmann
    // type, not the project's json namespace.
    return korvista::json::wholeNumber(std::round(rpm));
}

}  // namespace

// Groups the scanned reports into summaries per app and lists them in the order summarize returns
// them. The apps go out even when the journal could not be read, so that what the report folders
// gave is not lost.
json crashes(const json& args, const Sources& sources) {
    const auto limit = mcpargs::integer(args, "limit", 15, 1, 50);
    const auto scan = sources.crashReports(sources.clock->now());
    const auto summaries = CrashReports::summarize(scan.reports, sources.clock->now());
    json apps = json::array();
    // Only the list is cut here, the count below takes in all summaries: with 20 summaries and a
    // limit of 15 the answer has 15 apps, an app_count of 20 and truncated true.
    for (std::size_t i = 0; i < summaries.size() && static_cast<int64_t>(i) < limit; ++i) {
        const auto& s = summaries[i];
        apps.push_back({{"app", s.appName},
                        {"bundle_id", s.bundleID ? json(*s.bundleID) : json(nullptr)},
                        {"crashes_7d", s.crashes7},
                        {"crashes_30d", s.crashes30},
                        {"hangs_7d", s.hangs7},
                        {"hangs_30d", s.hangs30},
                        {"resource_warnings_30d", s.resource30},
                        {"last_date", isoDate(s.lastDate)},
                        {"last_kind", std::string(toString(s.lastKind))},
                        {"last_reason", s.lastReason}});
    }
    const auto count = static_cast<int64_t>(summaries.size());
    constexpr const char* kIncidents =
        "Reports of one app written within seconds of each other count as one incident.";
    // In this branch the note for an empty list speaks of the report folders alone, since they are
    // all that was read.
    if (scan.coreDumps != platform::JournalReadStatus::ok)
        // Linux records its crashes in the journal: without it, none found is not none happened.
        return {{"available", false},
                {"app_count", count},
                {"apps", std::move(apps)},
                {"truncated", limit < count},
                {"note", count > 0 ? kIncidents : "No crash or hang reports in the report folders."},
                {"message",
                 "Crashes in the system journal could not be read. " + JournalProblem::why(scan.coreDumps)}};
    return {{"available", true},
            {"app_count", count},
            {"apps", std::move(apps)},
            {"truncated", limit < count},
            {"note", count > 0 ? kIncidents : "No crash or hang reports in the last 30 days."}};
}

// Takes the fan readings and the spin-ups of one window from the history. The readings decide
// whether there is an answer at all, and the spin-ups only fill the list: readings without a
// spin-up give available true, an empty list and the note about rest speed.
json fanSpinUps(const json& args, const Sources& sources) {
    const std::string range = mcpargs::text(args, "range").value_or("24h");
    const auto limit = mcpargs::integer(args, "limit", 20, 1, 100);
    const double now = sources.clock->now();
    // Seven days are 7 * 86,400 = 604,800 seconds. Any text other than "7d" takes the one-day
    // window.
    const double since = now - (range == "7d" ? 604'800 : 86'400);
    const auto store = sources.openHistory();
    auto [series, spinUps] = store->reader().fanHistory(since, now, sources.cores);
    if (series.empty())
        return {{"available", false},
                {"range", range},
                {"spinups", json::array()},
                {"message",
                 "No fan readings in this range: the computer has no fans, or Korvista was not recording."}};
    // Newest first, and sorted before the cut, so that the limit drops the oldest spin-ups.
    std::stable_sort(spinUps.begin(), spinUps.end(),
                     [](const auto& a, const auto& b) { return a.start > b.start; });
    // Taken over all readings of the window, so it also covers speeds outside the listed spin-ups.
    double highest = 0;
    for (const auto& point : series) highest = std::max(highest, point.rpm);
    json list = json::array();
    for (std::size_t i = 0; i < spinUps.size() && static_cast<int64_t>(i) < limit; ++i) {
        const auto& s = spinUps[i];
        json culprits = json::array();
        for (const auto& c : s.topApps)
            culprits.push_back({{"app", c.name},
                                {"cpu_percent", oneDecimal(c.cpu)},
                                {"gpu_percent", c.gpu ? json(oneDecimal(*c.gpu)) : json(nullptr)}});
        // The duration stops at zero: a start of 100 and an end of 98 would otherwise give -2
        // seconds.
        list.push_back({{"start", isoDate(s.start)},
                        {"end", isoDate(s.end)},
                        {"duration", Format::duration(std::max(0.0, s.end - s.start))},
                        {"peak_rpm", wholeRPM(s.peakRPM)},
                        {"top_apps", std::move(culprits)}});
    }
    const auto count = static_cast<int64_t>(spinUps.size());
    return {{"available", true},
            {"range", range},
            {"since", isoDate(since)},
            {"spinup_count", count},
            {"highest_rpm", highest},
            {"spinups", std::move(list)},
            {"truncated", limit < count},
            {"note", count > 0 ? "Top apps are the busiest ones in the 10 minutes before the fans rose."
                               : "The fans stayed at rest speed in this range."}};
}

}  // namespace korvista::korv::McpTools
