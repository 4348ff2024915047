/*
 * Turns stored history into what the history view shows: chart points, ranked apps, tiles, event
 * markers and the bands for heat, memory pressure and Wi-Fi. One theme runs through it: a value
 * that was not measured stays apart from zero, as an empty optional, a NaN, a dash or a gray
 * shade. Rankings pass through rankingKey, and their scale then goes to barFraction. The condition
 * bands filter points with recorded before stretches, while their summaries take all points of the
 * range. Nothing is stored between calls.
 */
#include "Korvista/Models/History/HistoryRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Korvista/Models/Diagnosis/MomentsRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista::HistoryRules {

namespace {

// A byte figure as the whole count the formatters take (negative and non-finite figures as 0).
std::uint64_t wholeBytes(double bytes) {
    // The negated test also catches NaN, which fails every comparison and must not reach the cast.
    if (!(bytes > 0)) return 0;
    // As a double this literal rounds to 2^64, one more than the type holds. Casting that or more
    // would be undefined, so it is capped, positive infinity included.
    if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

// A period's traffic, a dash where no minute of the period was recorded: nothing measured it.
std::string recordedBytes(const HistoryStore::Totals& period, double bytes) {
    // A period that was recorded but had no traffic still shows a zero figure.
    return period.firstMinute ? Format::storage(wholeBytes(bytes)) : "\u2013";
}

}  // namespace

MetricStyle style(Metric metric) {
    switch (metric) {
        case Metric::cpu: return {"cpu", NamedColor::blue, "CPU"};
        case Metric::memory: return {"memorychip", NamedColor::purple, "Memory"};
        case Metric::gpu: return {"square.stack.3d.up", NamedColor::pink, "GPU"};
        case Metric::disk: return {"internaldrive", NamedColor::orange, "Disk"};
        case Metric::network: return {"network", NamedColor::teal, "Network"};
        case Metric::energy: return {"bolt", NamedColor::green, "Power"};
    }
    return {};
}

std::optional<double> chartValue(Metric metric, const HistoryStore::SystemPoint& point) {
    switch (metric) {
        case Metric::cpu: return point.cpu;
        case Metric::memory: return point.memory;
        case Metric::gpu: return point.gpu;  // absent where no card reported its load: no point
        case Metric::disk: return point.diskRead + point.diskWrite;
        case Metric::network: return point.netIn + point.netOut;
        case Metric::energy: return point.power;  // absent where nothing reported the machine's power
    }
    return std::nullopt;
}

// Builds date and value pairs in which NaN marks a break, so a stretch without data is not taken
// for a measured line.
std::vector<std::pair<double, double>> chartPoints(Metric metric,
                                                   const std::vector<HistoryStore::SystemPoint>& points,
                                                   HistoryStore::Range range) {
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    const auto bucket = static_cast<double>(bucketSeconds(range));
    std::vector<std::pair<double, double>> out;
    out.reserve(points.size() + 1);
    // One break is enough for a gap of any length. With 60-second buckets and points at 0, 60 and
    // 240, the step of 180 exceeds 90, so a NaN goes in at 120.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        // Buckets are consecutive unless one between them holds no minute at all.
        if (i > 0 && p.date - points[i - 1].date > bucket * 1.5)
            out.emplace_back(points[i - 1].date + bucket, kMissing);
        // A point without this metric keeps its date and becomes a break rather than being
        // dropped.
        out.emplace_back(p.date, chartValue(metric, p).value_or(kMissing));
    }
    return out;
}

// An empty key means not measured, and rankedBefore decides where that goes. Energy has no such
// state: an app with none recorded ranks with 0, although appFigure shows it as a dash.
std::optional<double> rankingKey(Metric metric, const HistoryStore::AppTotal& app) {
    switch (metric) {
        case Metric::cpu: return app.averageCPU;
        case Metric::memory: return app.averageMemory;
        case Metric::gpu: return app.gpuAverage;
        case Metric::disk: return app.diskBytes;
        case Metric::network: return app.networkBytes;
        case Metric::energy: return app.energyWh;
    }
    return 0;
}

std::string appFigure(Metric metric, const HistoryStore::AppTotal& app) {
    switch (metric) {
        case Metric::cpu: return Format::percent(app.averageCPU, 1) + " avg";
        case Metric::memory: return Format::memory(wholeBytes(app.averageMemory)) + " avg";
        // Not measured in the period (no card reports engine time per client): unknown, not 0 %.
        case Metric::gpu: return app.gpuAverage ? Format::percent(*app.gpuAverage, 1) + " avg" : "\u2013";
        // Not measured in the period (another user's processes; for network also per-app network off):
        // unknown, not 0 bytes.
        case Metric::disk: return app.diskBytes ? Format::storage(wholeBytes(*app.diskBytes)) : "\u2013";
        case Metric::network:
            return app.networkBytes ? Format::storage(wholeBytes(*app.networkBytes)) : "\u2013";
        // None recorded: per-app power is not measured here, which is not 0.0 Wh.
        case Metric::energy: return app.energyWh > 0 ? formatDouble(app.energyWh, 1) + " Wh" : "\u2013";
    }
    return {};
}

// Processes have fewer figures than apps: memory is a peak instead of an average, and the GPU and
// energy views show the process's CPU average.
std::string processFigure(Metric metric, const ProcessTotal& process) {
    switch (metric) {
        case Metric::memory: return Format::memory(wholeBytes(process.peakMemory)) + " peak";
        case Metric::disk:
            return process.diskBytes ? Format::storage(wholeBytes(*process.diskBytes)) : "\u2013";
        case Metric::network:
            return process.networkBytes ? Format::storage(wholeBytes(*process.networkBytes)) : "\u2013";
        case Metric::cpu:
        case Metric::gpu:
        case Metric::energy: return Format::percent(process.averageCPU, 1);
    }
    return {};
}

std::string processText(const ProcessTotal& process) {
    // The full command tells processes of the same name apart; the name stands in when no command
    // is known.
    return process.command.empty() ? process.name : process.command;
}

Ranking ranking(Metric metric, std::vector<HistoryStore::AppTotal> apps) {
    // The sort is stable, so apps with equal keys keep the order they came in and do not swap
    // places between redraws.
    std::stable_sort(apps.begin(), apps.end(), [metric](const auto& a, const auto& b) {
        return rankedBefore(rankingKey(metric, a), rankingKey(metric, b));
    });
    // Cutting comes after sorting, so the 15 kept are the top ones.
    if (apps.size() > 15) apps.resize(15);
    Ranking r;
    // The leader's key is the full bar: keys of 40 and 10 give a scale of 40 and bars of 1 and
    // 0.25. An empty list or an unmeasured leader gives 1. A leader at 0 gives a scale of 0, which
    // barFraction has to cope with.
    r.scale = apps.empty() ? 1 : rankingKey(metric, apps.front()).value_or(1);
    r.apps = std::move(apps);
    return r;
}

double barFraction(std::optional<double> key, double scale) {
    if (!key) return 0;
    // The floor keeps a scale of 0 from dividing: a key of 0 then gives 0 instead of NaN.
    const double s = scale > 0.0001 ? scale : 0.0001;
    const double f = *key / s;
    return std::isfinite(f) ? f : 0;
}

// Finds the app that ranking would put first, without copying or sorting. Only a strictly better
// app replaces the best so far, so the earliest of equals wins here as in the stable sort.
std::optional<std::string> largestApp(Metric metric, const std::vector<HistoryStore::AppTotal>& apps) {
    const HistoryStore::AppTotal* best = nullptr;
    for (const auto& a : apps)
        if (best == nullptr || rankedBefore(rankingKey(metric, a), rankingKey(metric, *best))) best = &a;
    if (best == nullptr) return std::nullopt;
    return best->appID;
}

std::vector<Tile> tiles(const HistoryStore::Totals& today, const HistoryStore::Totals& week,
                        std::uint64_t writtenSinceLaunch, double launchDate) {
    const auto written = OverviewRules::writtenToday(today, writtenSinceLaunch, launchDate);
    std::vector<Tile> out{
        {written.label, Format::storage(written.bytes), NamedColor::orange},
        {"Downloaded today", recordedBytes(today, today.received), NamedColor::teal},
        {"Downloaded, 7 days", recordedBytes(week, week.received), NamedColor::teal},
        {"Uploaded, 7 days", recordedBytes(week, week.sent), NamedColor::indigo},
    };
    // Missing energy counts as 0 here, so the fifth tile appears only when some was recorded.
    if (today.energyWh.value_or(0) > 0)
        out.push_back({"Energy today", formatDouble(*today.energyWh, 0) + " Wh", NamedColor::green});
    return out;
}

std::string abbreviateHome(const std::string& path, const std::string& home) {
    // Trailing slashes go first, so that "/home/user/" and "/home/user" shorten paths alike.
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // An empty home would match the start of every absolute path, and a home of "/" would turn the
    // root itself into "~".
    if (h.empty() || h == "/") return path;
    if (path == h) return "~";
    // The character after the home must be a slash, or "/home/user2/x" would be shortened for the
    // home "/home/user".
    if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
        return "~" + path.substr(h.size());
    return path;
}

// With 3 rows left out in the points, 2 today, 5 in the week and 4 other rows, the note tells 5 +
// 4 = 9. The other rows are added because they are counted apart. Nothing left out gives an empty
// text.
std::string leftOutNote(const std::vector<HistoryStore::SystemPoint>& points, std::int64_t otherRows,
                        const HistoryStore::Totals& today, const HistoryStore::Totals& week) {
    std::int64_t minutes = 0;
    for (const auto& p : points) minutes += p.leftOutRows;
    // The totals' minutes are mostly the range's own: the larger count stands for both.
    const std::int64_t rows = std::max({minutes, today.leftOutRows, week.leftOutRows}) + otherRows;
    return rows > 0 ? leftOutRowsText(rows) : std::string();
}

std::string footer(const std::string& path, const std::string& home, std::uint64_t size) {
    return "Stored on this computer in " + abbreviateHome(path, home) + " (" + Format::storage(size) + ").";
}

std::string lastRange(HistoryStore::Range range) {
    return "last " + std::string(toString(range));
}

bool headingShowsDate(HistoryStore::Range range) {
    return range == HistoryStore::Range::days7 || range == HistoryStore::Range::days30;
}

std::optional<double> presetMinutes(const char* value) {
    if (value == nullptr) return std::nullopt;
    return parseDouble(value);
}

// Works in two steps. While another range is shown, it returns only the range to switch to, so the
// caller must keep the pending moment and ask again. Once the right range is shown, it returns the
// moment itself.
FocusStep focus(std::optional<double> pending, HistoryStore::Range shown, double now) {
    if (!pending) return {};
    const auto wanted = HistoryFocus::range(*pending, now);
    if (wanted != shown) return {wanted, std::nullopt};
    return {std::nullopt, *pending};
}

namespace {

// A double as its shortest round-trip text, with ".0" when it is whole.
std::string doubleText(double value) {
    std::string text = formatDouble(value);
    // Turns 5 into "5.0" but leaves "5.5", "1e+20", infinity and NaN as they are.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string stopText(const std::string& app, const std::optional<std::string>& helper,
                     const std::string& reason) {
    if (helper) return "Linux stopped " + *helper + " of " + app + " " + reason;
    return app + " stopped " + reason;
}

std::vector<MarkerEntry> entries(const Markers& markers, const StopNames& names) {
    std::vector<MarkerEntry> out;
    for (const auto& m : markers.moments) {
        std::string causes;
        for (const auto& c : m.causes) {
            if (!causes.empty()) causes += ", ";
            causes += title(c);
        }
        // The prefixes "m" and "s" keep the ids of moments and stops apart in the one list.
        out.push_back({"m" + doubleText(m.start), m.start,
                       "Slow for " + SlowMoment::lengthText(m.end - m.start) + ": " + causes, "tortoise.fill",
                       DiagnosisRules::Moments::severityColor(m.severity)});
    }
    for (const auto& s : markers.stops) {
        const auto [app, helper] = names(s);
        out.push_back({"s" + s.id(), s.date, stopText(app, helper, AppStops::reasonPhrase(s)),
                       "xmark.octagon.fill", NamedColor::purple});
    }
    // Newest first. Moments were added before stops, and the stable sort keeps a moment ahead of a
    // stop with the same date.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    return out;
}

// Five entries show in full without a button. Six show five and a button, and with showAll all six
// and a button to fold them again.
MarkerList markerList(std::size_t entries, bool showAll) {
    MarkerList list;
    list.rows = showAll || entries < 6 ? entries : 5;
    if (entries >= 6) list.button = showAll ? "Show fewer" : "Show all " + std::to_string(entries);
    return list;
}

// Uses the same colours and symbols as entries, so a mark in the chart can be matched to its row.
// The marks are not sorted by date: moments come first, then stops.
std::vector<RuleMark> ruleMarks(const Markers& markers) {
    std::vector<RuleMark> out;
    for (const auto& m : markers.moments)
        out.push_back(
            {m.start, DiagnosisRules::Moments::severityColor(m.severity), 0.7, 2, false, "tortoise.fill"});
    for (const auto& s : markers.stops)
        out.push_back({s.date, NamedColor::purple, 0.6, 1, true, "xmark.octagon.fill"});
    return out;
}

namespace Conditions {

// The span depends on the range alone, so a history that starts late leaves empty room at the left
// instead of stretching.
std::pair<double, double> domain(HistoryStore::Range range, double now) {
    return {now - static_cast<double>(seconds(range)), now};
}

// One of the two readings is enough, so a kept point may still lack the other; its shade is then
// the unmeasured gray.
std::vector<HistoryStore::SystemPoint> recorded(const std::vector<HistoryStore::SystemPoint>& points) {
    std::vector<HistoryStore::SystemPoint> out;
    for (const auto& p : points)
        if (p.thermal || p.pressure) out.push_back(p);
    return out;
}

std::vector<HistoryStore::SystemPoint> wifi(const std::vector<HistoryStore::SystemPoint>& points) {
    std::vector<HistoryStore::SystemPoint> out;
    for (const auto& p : points)
        if (p.wifiRSSI) out.push_back(p);
    return out;
}

// Not measured: neither normal nor anything worse.
constexpr Shade kUnmeasuredShade{NamedColor::gray, 0.15};

Shade heatShade(const HistoryStore::SystemPoint& point) {
    if (!point.thermal) return kUnmeasuredShade;
    switch (*point.thermal) {
        case ThermalLevel::nominal: return {NamedColor::green, 0.35};
        case ThermalLevel::fair: return {NamedColor::yellow, 1};
        case ThermalLevel::serious: return {NamedColor::orange, 1};
        case ThermalLevel::critical: return {NamedColor::red, 1};
    }
    return kUnmeasuredShade;
}

Shade pressureShade(const HistoryStore::SystemPoint& point) {
    if (!point.pressure) return kUnmeasuredShade;
    const auto p = *point.pressure;
    // A level of 1 is green, 2 and 3 are yellow, and 4 is red.
    if (p < 2) return {NamedColor::green, 0.35};
    if (p <= 3) return {NamedColor::yellow, 1};
    return {NamedColor::red, 1};
}

std::vector<Stretch> stretches(const std::vector<HistoryStore::SystemPoint>& recorded,
                               Shade (*shade)(const HistoryStore::SystemPoint&)) {
    std::vector<Stretch> out;
    for (const auto& p : recorded) {
        // A stretch covers only time that was really recorded and never starts before its bucket.
        // A bucket at 600 recorded from 620 to 660 gives 620 to 660.
        const double from = std::max(p.date, p.recordedFrom);
        // Empty or reversed spans are dropped, as they have no width to draw.
        if (p.recordedTo > from) out.push_back({from, p.recordedTo, shade(p)});
    }
    return out;
}

namespace {

// About so many minutes, rounded; a few seconds are still a minute rather than "0m".
std::string aboutDuration(double seconds) {
    // 100 seconds become 2 minutes, 80 become 1, and 20 are lifted from 0 to 1.
    return "about " + Format::duration(std::max(60.0, std::round(seconds / 60) * 60));
}

// The seams between two runs of the program last seconds; a stretch shorter than a minute is one of those.
constexpr double kShortestGap = 60;

// A band's summary over every point of the range: `worse` says what the measured time showed (empty when all
// of it was normal). Time not recorded and time recorded without a reading are told rather than counted as
// normal. Minutes without any reading say so of themselves: the history cannot tell what the computer could
// have measured.
std::string conditionSummary(const std::vector<HistoryStore::SystemPoint>& points,
                             HistoryStore::SystemPoint::ConditionTime HistoryStore::SystemPoint::*time,
                             std::string_view reading, const std::string& worse) {
    // For example, a span of 3,600 seconds with 3,000 recorded and 2,400 measured gives a gap of
    // 600 and 600 unmeasured. Neither is over half of its whole, so both are told as about ten
    // minutes, followed by what the measured time showed.
    double recorded = 0, measured = 0;
    std::optional<double> first, last;
    for (const auto& p : points) {
        recorded += p.recordedSeconds;
        measured += (p.*time).measured;
        // Points with no recorded time are skipped, so their bounds cannot widen the span.
        if (p.recordedSeconds > 0) {
            first = std::min(first.value_or(p.recordedFrom), p.recordedFrom);
            last = std::max(last.value_or(p.recordedTo), p.recordedTo);
        }
    }
    // No points at all end here too, so the rest can count on some measured time.
    if (!(measured > 0)) return "these minutes hold no " + std::string(reading) + " reading";
    std::string told;
    // The span runs from the first to the last recorded moment. Time before or after it is not
    // counted as a gap.
    const double span = first && last ? *last - *first : 0;
    if (const double gap = span - recorded; gap >= kShortestGap)
        told =
            2 * gap > span ? "not recorded for most of the time" : "not recorded for " + aboutDuration(gap);
    // Sums of the same minutes may differ in their last bits.
    const double unmeasured = recorded - measured >= 1 ? recorded - measured : 0;
    if (unmeasured > 0) {
        if (!told.empty()) told += "; ";
        told += 2 * unmeasured > recorded ? "not measured for most of the time"
                                          : "not measured for " + aboutDuration(unmeasured);
    }
    if (told.empty()) return worse.empty() ? "normal the whole time" : worse;
    // The closing words claim no more than was seen: normal only while measured if readings were
    // missing, otherwise normal while recorded.
    return told + "; " +
           (!worse.empty()   ? worse
            : unmeasured > 0 ? "normal while measured"
                             : "normal while recorded");
}

// The seconds of the points' raised and worst time.
std::pair<double, double> raisedAndWorst(
    const std::vector<HistoryStore::SystemPoint>& points,
    HistoryStore::SystemPoint::ConditionTime HistoryStore::SystemPoint::*time) {
    double raised = 0, worst = 0;
    for (const auto& p : points) {
        raised += (p.*time).raised;
        worst += (p.*time).worst;
    }
    return {raised, worst};
}

}  // namespace

std::string heatSummary(const std::vector<HistoryStore::SystemPoint>& points) {
    const auto time = &HistoryStore::SystemPoint::heatTime;
    const auto [warm, hot] = raisedAndWorst(points, time);
    std::string worse;
    // The worst level hides the milder one: ten warm minutes and one hot minute are told only as
    // hot for about a minute.
    if (hot > 0)
        worse = "hot for " + aboutDuration(hot);
    else if (warm > 0)
        worse = "warm for " + aboutDuration(warm) + ", never hot";
    return conditionSummary(points, time, "heat", worse);
}

// Works as heatSummary does on the pressure times; elevated time is mentioned only when none was
// critical.
std::string pressureSummary(const std::vector<HistoryStore::SystemPoint>& points) {
    const auto time = &HistoryStore::SystemPoint::pressureTime;
    const auto [elevated, critical] = raisedAndWorst(points, time);
    std::string worse;
    if (critical > 0)
        worse = "critical for " + aboutDuration(critical);
    else if (elevated > 0)
        worse = "elevated for " + aboutDuration(elevated);
    return conditionSummary(points, time, "memory-pressure", worse);
}

// Each point must carry a signal reading, as those from the wifi filter do, because the values are
// read without a check. Every point weighs the same in the average.
std::string wifiSummary(const std::vector<HistoryStore::SystemPoint>& wifi) {
    if (wifi.empty()) return {};
    double sum = 0;
    double weakest = *wifi.front().wifiRSSI;
    for (const auto& p : wifi) {
        sum += *p.wifiRSSI;
        // Signal levels in dBm are negative, so the smallest is the weakest: -50 and -80 give an
        // average of -65 and a weakest of -80.
        weakest = std::min(weakest, *p.wifiRSSI);
    }
    return "average " + formatDouble(sum / static_cast<double>(wifi.size()), 0) + " dBm, weakest " +
           formatDouble(weakest, 0) + " dBm";
}

bool showsBands(const std::vector<HistoryStore::SystemPoint>& points) {
    return recorded(points).size() >= 2;
}

std::string emptyNote(const std::vector<HistoryStore::SystemPoint>& points) {
    // Points without one reading among them mean that waiting may not help, so the note says what
    // is missing. Too few points, or a single one with a reading, get the advice to come back.
    if (points.size() >= 2 && recorded(points).empty())
        return "The minutes recorded in this range hold no heat or memory-pressure reading.";
    return "Heat, memory pressure and Wi-Fi signal are kept from version 0.3 on. Come back in a few minutes.";
}

// Wi-Fi depends on the bands as well: with many signal readings but fewer than two heat or
// pressure points it stays hidden.
bool showsWifi(const std::vector<HistoryStore::SystemPoint>& points) {
    return showsBands(points) && wifi(points).size() >= 2;
}

}  // namespace Conditions

}  // namespace korvista::HistoryRules
