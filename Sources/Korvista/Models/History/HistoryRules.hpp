#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Events/AppStop.hpp"
#include "KorvistaCore/Events/SlowMoment.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"

// What the History page shows of the stored history: the metric's figures, the ranking, the tiles, the
// footer, the markers of slow moments and app stops, and the conditions timelines.
namespace korvista::HistoryRules {

// The metric-dependent choices of the page.
struct MetricStyle {
    std::string symbol;
    NamedColor color = NamedColor::blue;
    std::string seriesLabel;  // the chart's series label
};
MetricStyle style(Metric metric);
// The chart value of one bucket: absent where the GPU load or the power was not measured.
std::optional<double> chartValue(Metric metric, const HistoryStore::SystemPoint& point);
// The metric chart's points, one per bucket at its start, oldest first. A bucket without the metric's value
// and buckets that no minute recorded (the program was not running) are a missing value (not a number): the
// line breaks there rather than bridging the time.
std::vector<std::pair<double, double>> chartPoints(Metric metric,
                                                   const std::vector<HistoryStore::SystemPoint>& points,
                                                   HistoryStore::Range range);
// The ranking key of an app.
std::optional<double> rankingKey(Metric metric, const HistoryStore::AppTotal& app);  // none: not measured
// The figure of an app row ("12.5% avg", "1.20 GB avg", "3.4 Wh").
std::string appFigure(Metric metric, const HistoryStore::AppTotal& app);
// The figure of a process row.
std::string processFigure(Metric metric, const ProcessTotal& process);
// The text a process row shows: its command, else its name.
std::string processText(const ProcessTotal& process);

// The ranking: a copy sorted by the metric's key, largest first, the first 15, and the key that fills a bar.
struct Ranking {
    std::vector<HistoryStore::AppTotal> apps;
    double scale = 1;  // the first app's key; 1 without apps
};
Ranking ranking(Metric metric, std::vector<HistoryStore::AppTotal> apps);
// A bar's fill: the key over the scale, a scale of 0.0001 or less counting as 0.0001.
double barFraction(std::optional<double> key, double scale);
// The app of the preset selection: the largest key of the metric, the first of equal keys; none without apps.
std::optional<std::string> largestApp(Metric metric, const std::vector<HistoryStore::AppTotal>& apps);

// The totals tiles, in order; "Energy today" only with energy. The traffic tiles show a dash for a period
// without a recorded minute.
struct Tile {
    std::string label;
    std::string value;
    NamedColor color = NamedColor::orange;
    friend bool operator==(const Tile&, const Tile&) = default;
};
// "Written today" is the Overview's and the tray's figure (OverviewRules::periodBytes): given the same totals
// and the snapshot's bytes written since launch, the three show the same bytes.
std::vector<Tile> tiles(const HistoryStore::Totals& today, const HistoryStore::Totals& week,
                        std::uint64_t writtenSinceLaunch = 0, double launchDate = 0);

// The path with the home folder written "~" when it is the path's leading component ("/home/al" stays as it
// is for the home "/home/a").
std::string abbreviateHome(const std::string& path, const std::string& home);
// "Stored on this computer in <path> (<size>)."
std::string footer(const std::string& path, const std::string& home, std::uint64_t size);
// The stored rows left out of what the page shows because they could not be true (the range's minutes, its
// app windows and slow moments as `otherRows`, and the totals' minutes), said once; empty when none were.
std::string leftOutNote(const std::vector<HistoryStore::SystemPoint>& points, std::int64_t otherRows,
                        const HistoryStore::Totals& today, const HistoryStore::Totals& week);

// "last 24 h".
std::string lastRange(HistoryStore::Range range);
// Whether the heading of the moment's processes shows the date too (7 d and 30 d).
bool headingShowsDate(HistoryStore::Range range);

// KORVISTA_HISTORY_SELECT: minutes before now as a decimal number; none for anything else.
std::optional<double> presetMinutes(const char* value);

// The steps after a range load: what to do with a pending focus. `switchTo` set: change the range and stop
// (the pending date stays); `select` set: select it and clear the pending date.
struct FocusStep {
    std::optional<HistoryStore::Range> switchTo;
    std::optional<double> select;
};
FocusStep focus(std::optional<double> pending, HistoryStore::Range shown, double now);

// Only the newest load's results are applied: each load takes a number, a result whose number is not the
// latest is dropped.
class Generations {
public:
    std::uint64_t next() { return ++latest_; }
    bool isCurrent(std::uint64_t generation) const { return generation == latest_; }

private:
    std::uint64_t latest_ = 0;
};

// Markers of slow moments and app stops.
struct Markers {
    std::vector<SlowMoment> moments;  // latest start first
    std::vector<AppStop> stops;       // latest first
    bool empty() const { return moments.empty() && stops.empty(); }
};

struct MarkerEntry {
    std::string id;  // "m<start>" or "s<stop id>"
    double date = 0;
    std::string text;
    std::string symbol;
    NamedColor tint = NamedColor::yellow;
    friend bool operator==(const MarkerEntry&, const MarkerEntry&) = default;
};

// The name and helper note of a stopped process, as the diagnosis gives them.
using StopNames = std::function<std::pair<std::string, std::optional<std::string>>(const AppStop&)>;
// Both kinds merged, newest first; a moment before a stop of the same date.
std::vector<MarkerEntry> entries(const Markers& markers, const StopNames& names);
// The text of a stop: "<app> stopped <reason>", or "Linux stopped <helper> of <app> <reason>".
std::string stopText(const std::string& app, const std::optional<std::string>& helper,
                     const std::string& reason);

// The list under the chart: the rows shown and the button's label (none below 6 entries).
struct MarkerList {
    std::size_t rows = 0;
    std::optional<std::string> button;
};
MarkerList markerList(std::size_t entries, bool showAll);

// One vertical mark on the chart.
struct RuleMark {
    double date = 0;
    NamedColor color = NamedColor::yellow;
    double opacity = 1;
    double width = 2;
    bool dashed = false;
    std::string symbol;
};
std::vector<RuleMark> ruleMarks(const Markers& markers);

// The conditions card.
namespace Conditions {
// The span of a range ending now.
std::pair<double, double> domain(HistoryStore::Range range, double now);
// The points with a reading of heat or memory pressure (both bands draw these; heat is absent where the
// computer tells no thermal state).
std::vector<HistoryStore::SystemPoint> recorded(const std::vector<HistoryStore::SystemPoint>& points);
std::vector<HistoryStore::SystemPoint> wifi(const std::vector<HistoryStore::SystemPoint>& points);
struct Shade {
    NamedColor color = NamedColor::green;
    double opacity = 1;
    friend bool operator==(const Shade&, const Shade&) = default;
};
Shade heatShade(const HistoryStore::SystemPoint& point);
Shade pressureShade(const HistoryStore::SystemPoint& point);

// One shaded stretch of a band.
struct Stretch {
    double from = 0;
    double to = 0;
    Shade shade;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};
// A band: each recorded point over the time its minutes recorded, from the first one's start (not before the
// bucket's) to the last one's end. Time no minute recorded stays unshaded.
std::vector<Stretch> stretches(const std::vector<HistoryStore::SystemPoint>& recorded,
                               Shade (*shade)(const HistoryStore::SystemPoint&));

// Over every point of the range (not only the recorded ones), so time without a reading is told as such.
// Durations are the seconds of the minutes themselves; time between the first and the last recorded minute
// that no minute recorded (the program was not running) is told as not recorded.
std::string heatSummary(const std::vector<HistoryStore::SystemPoint>& points);
std::string pressureSummary(const std::vector<HistoryStore::SystemPoint>& points);
std::string wifiSummary(const std::vector<HistoryStore::SystemPoint>& wifi);

// Whether the bands show (two readings at least) and whether the Wi-Fi chart does.
bool showsBands(const std::vector<HistoryStore::SystemPoint>& points);
// Said in place of the bands: minutes recorded without heat or pressure in any of them are said to hold no
// such reading (what the history holds, not a guess at what the computer measures), not a history too new to
// show them.
std::string emptyNote(const std::vector<HistoryStore::SystemPoint>& points);
bool showsWifi(const std::vector<HistoryStore::SystemPoint>& points);
}  // namespace Conditions

}  // namespace korvista::HistoryRules
