#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"

// What the time charts draw: the ranges, the thinning of long series and the axis marks. The one chart
// widget paints what these rules give.
namespace korvista::ChartRules {

inline constexpr std::string_view chartMinutesKey = "chartMinutes";
inline constexpr std::int64_t defaultChartMinutes = 10;
inline constexpr std::size_t maxDrawnPoints = 300;

struct Range {
    double lo = 0;
    double hi = 1;
    friend bool operator==(const Range&, const Range&) = default;
};

// The vertical range of a sparkline: 0 to the fixed top (at least 0.0001), or the readings' range with 20 %
// headroom (at least 5 % of the top, at least 0.0001), never below 0. Missing values (not a number) are no
// readings.
Range sparklineRange(const std::vector<double>& values, std::optional<double> maxValue);
// The horizontal extent of a sparkline of n values: 0 to max(n, 2) - 1.
double sparklineSpan(std::size_t count);

// The points of a curve over `columns` pixel columns, x from `lo` to `hi`, as the chart draws them. With more
// than two points per column, each column keeps its lowest and its highest point in their order (so a spike
// of one sample stays visible) and the curve keeps its first and last points; fewer come back unchanged.
// Points are (x, y), x ascending.
std::vector<std::pair<double, double>> thinToColumns(const std::vector<std::pair<double, double>>& points,
                                                     double lo, double hi, double columns);

// Points cut where `value` of one is missing (not a number): each run is a curve of its own, so a line stops
// where its readings stopped.
template <class Point, class Value>
std::vector<std::vector<Point>> runsOf(const std::vector<Point>& points, Value value) {
    std::vector<std::vector<Point>> out;
    bool inRun = false;
    for (const auto& point : points) {
        if (!std::isfinite(value(point))) {
            inRun = false;
            continue;
        }
        if (!inRun) out.emplace_back();
        inRun = true;
        out.back().push_back(point);
    }
    return out;
}

std::vector<std::vector<std::pair<double, double>>> runs(
    const std::vector<std::pair<double, double>>& points);

struct Line {
    std::string name;
    std::vector<double> values;  // oldest first; not a number where a tick had no reading
    NamedColor color = NamedColor::blue;
    // Gaps at the same places are equal: a steady line with a gap is not drawn again.
    friend bool operator==(const Line& a, const Line& b) {
        return a.name == b.name && a.color == b.color && sameValues(a.values, b.values);
    }
};

struct Shown {
    std::vector<Line> lines;
    double secondsPerPoint = 0;
};

// The lines as drawn: the newest minutes × 60 ÷ interval values of each line (an interval of 0.1 s or less
// counts as 0.1 s for that count), averaged in groups from the oldest so no line has more than 300 points.
// A group averages its readings; one without any stays missing.
Shown shown(const std::vector<Line>& lines, std::int64_t minutes, double interval);

// What a live chart says over its plot: "Not measured" when its lines have ticks but not one reading among
// them (a figure nothing on this computer measures); none otherwise, also before the first tick.
std::optional<std::string> note(const Shown& shown);

// The top of a live chart: the fixed top, or 1.1 × the largest drawn reading (1.1 without any); at least
// 0.0001.
double liveChartTop(const Shown& shown, std::optional<double> maxValue);

// Marks of an axis from 0 to `top`, about `target` of them, at round steps (1, 2, 5 × a power of ten; with
// `binary`, powers of two of 1024-based units, for byte counts).
std::vector<double> valueMarks(double top, int target = 4, bool binary = false);
// Marks of the time axis from `oldest` (seconds, 0 or below) to 0, at clock-friendly steps, about `target`.
std::vector<double> timeMarks(double oldest, int target = 5);
// "now" for 0; under two minutes the seconds ("90s"); else whole minutes, truncated ("2m").
std::string timeLabel(double secondsBefore);

// --- Charts over a fixed horizontal domain: the history's dated charts and the sessions' seconds since
// start.

// The width of the trailing value-label column, so stacked plots line up.
inline constexpr double labelColumn = 62;

// Whether two lists of points are the same, a missing y (not a number) matching one at the same place.
bool samePoints(const std::vector<std::pair<double, double>>& a,
                const std::vector<std::pair<double, double>>& b);

struct Series {
    std::string name;
    std::vector<std::pair<double, double>> points;  // x, y; oldest first; a y not a number breaks the line
    NamedColor color = NamedColor::blue;
    double opacity = 1;
    friend bool operator==(const Series& a, const Series& b) {
        return a.name == b.name && a.color == b.color && a.opacity == b.opacity &&
               samePoints(a.points, b.points);
    }
};

// A vertical rule across the plot at x, with an optional symbol on top.
struct Rule {
    double x = 0;
    NamedColor color = NamedColor::secondary;
    double opacity = 1;
    double width = 1;
    bool dashed = false;  // 3 on, 2 off
    std::string symbol;
    friend bool operator==(const Rule&, const Rule&) = default;
};

// A filled span of one band row, from `from` to `to`.
struct Band {
    double from = 0;
    double to = 0;
    NamedColor color = NamedColor::green;
    double opacity = 1;
    friend bool operator==(const Band&, const Band&) = default;
};

enum class XAxis { hidden, dates, seconds };

struct Plot {
    Range x;  // the domain, fixed
    XAxis xAxis = XAxis::dates;
    std::optional<Range> y;      // a fixed value domain; none: 0 to the data's top with 10 % headroom
    std::vector<double> yMarks;  // fixed marks; empty: round marks of the domain
    bool valueLabels = true;     // the trailing label column (kept empty without labels)
    std::vector<Series> series;
    std::vector<Rule> rules;
    std::vector<Band> bands;  // a band row fills the plot's height
    std::optional<double> selected;
    std::string xTitle;  // under the axis ("seconds since start")
};

// The value domain drawn: the fixed one, else 0 to 1.1 × the largest value (1 without values).
Range plotRange(const Plot& plot);
// The value marks drawn: the fixed ones inside the domain, else about four round marks.
std::vector<double> plotMarks(const Plot& plot);
// The x of a pixel column: the domain's point under the pointer, kept inside the domain.
double xAt(const Range& domain, double fraction);
// The marks of a seconds axis from 0 to the domain's end, at whole seconds.
std::vector<double> secondMarks(const Range& domain, int target = 6);

// How a date mark is written: a time of day, a weekday, or a day of the month.
enum class DateLabel { time, weekday, day };
struct DateMarks {
    std::vector<double> dates;
    DateLabel label = DateLabel::time;
};
// Marks over a date domain at steps of whole hours or days in local time, about `target` of them.
DateMarks dateMarks(const Range& domain, int target = 6);

}  // namespace korvista::ChartRules
