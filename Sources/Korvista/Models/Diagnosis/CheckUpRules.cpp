/*
 * Decides what the check-up card and its settings section show, as plain functions over the last
 * report, the stored frequency text and the stored minute of the day. The stored values are made
 * valid here on each use: frequency() maps the text to a known value, and both nextRun() and
 * timeOfDay() limit the minute to one day. The run time that nextRun() yields is what footer() and
 * nextLine() then write out.
 */
#include "Korvista/Models/Diagnosis/CheckUpRules.hpp"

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

namespace korvista::DiagnosisRules {

namespace CheckUp {

Style kindStyle(CheckUpFinding::Kind kind) {
    using K = CheckUpFinding::Kind;
    switch (kind) {
        case K::backup: return {"externaldrive.badge.timemachine", NamedColor::orange};
        case K::security: return {"lock.shield", NamedColor::orange};
        case K::crashes: return {"exclamationmark.triangle", NamedColor::orange};
        case K::ssd: return {"internaldrive", NamedColor::brown};
        case K::trash: return {"trash", NamedColor::blue};
        case K::growth: return {"chart.line.uptrend.xyaxis", NamedColor::purple};
        case K::largeFiles: return {"doc.badge.clock", NamedColor::blue};
        case K::startup: return {"power", NamedColor::secondary};
        case K::uptime: return {"clock.arrow.circlepath", NamedColor::secondary};
    }
    return {"info.circle", NamedColor::secondary};
}

double rowPadding(Density density) {
    switch (density) {
        case Density::compact: return 5;
        case Density::normal: return 7;
        case Density::spacious: return 9;
    }
    return 7;
}

// The index test comes first and fails for an empty list, so back() is never reached without an
// element.
bool dividerAfter(const std::vector<CheckUpFinding>& findings, std::size_t index) {
    return index < findings.size() && findings[index].kind != findings.back().kind;
}

Body body(bool running, const std::optional<CheckUpReport>& report) {
    // Running wins over a report, so an older result is not shown while a new check-up is under
    // way.
    if (running) return Body::running;
    if (!report) return Body::noReport;
    return report->findings.empty() ? Body::allClear : Body::findings;
}

Footer footer(const std::optional<CheckUpReport>& report, std::optional<double> next,
              const std::string& frequencyRaw, const Dates& dates) {
    Footer f;
    f.first = report ? "Checked " + abbreviatedDateTime(report->date, dates) + "."
                     : "Nothing is cleaned, quit or changed by a check-up.";
    // A known next run wins over the frequency text. With neither a next run nor the frequency
    // off, the second line stays unset.
    if (next)
        f.second = "Next: " + abbreviatedDateTime(*next, dates);
    else if (frequencyRaw == toString(CheckUpFrequency::off))
        f.second = "Scheduled check-ups are off (Settings, General).";
    return f;
}

CheckUpFrequency frequency(const std::string& frequencyRaw) {
    return checkUpFrequencyFromString(frequencyRaw).value_or(CheckUpFrequency::weekly);
}

std::optional<double> nextRun(const std::string& frequencyRaw, std::int64_t minute, double lastRun,
                              double now, const Dates& dates) {
    // A minute outside the day moves to the nearest end: 1500 becomes 1439, which is 23:59, and -5
    // becomes midnight.
    const CheckUpSchedule schedule(frequency(frequencyRaw), std::clamp<std::int64_t>(minute, 0, 1439));
    const auto zone = zoneOf(dates);
    return schedule.nextRun(lastRun > 0 ? std::optional<double>(lastRun) : std::nullopt, now, *zone);
}

bool showsTime(const std::string& frequencyRaw) {
    return frequency(frequencyRaw) != CheckUpFrequency::off;
}

std::optional<std::string> nextLine(std::optional<double> next, const Dates& dates) {
    if (!next) return std::nullopt;
    return "Next check-up: " + fullDateTime(*next, dates);
}

std::pair<int, int> timeOfDay(std::int64_t minute) {
    const auto m = static_cast<int>(std::clamp<std::int64_t>(minute, 0, 1439));
    // Minute 545 gives 9 and 5, so 9:05.
    return {m / 60, m % 60};
}

std::int64_t minuteOfDay(std::optional<int> hour, std::optional<int> minute) {
    // A missing hour counts as 9 and a missing minute as 0, so with neither the result is 540,
    // 9:00. The sum is not limited here; the functions that read a minute limit it themselves.
    return std::int64_t{hour.value_or(9)} * 60 + minute.value_or(0);
}

}  // namespace CheckUp

}  // namespace korvista::DiagnosisRules
