#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/ViewColors.hpp"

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

// The vertical range of a sparkline: 0 to the fixed top (at least 0.0001), or the data's range with 20 %
// headroom (at least 5 % of the top, at least 0.0001), never below 0.
Range sparklineRange(const std::vector<double>& values, std::optional<double> maxValue);
// The horizontal extent of a sparkline of n values: 0 to max(n, 2) - 1.
double sparklineSpan(std::size_t count);

struct Line {
    std::string name;
    std::vector<double> values;  // oldest first
    NamedColor color = NamedColor::blue;
    friend bool operator==(const Line&, const Line&) = default;
};

struct Shown {
    std::vector<Line> lines;
    double secondsPerPoint = 0;
};

// The lines as drawn: the newest minutes × 60 ÷ interval values of each line (an interval of 0.1 s or less
// counts as 0.1 s for that count), averaged in groups from the oldest so no line has more than 300 points.
Shown shown(const std::vector<Line>& lines, std::int64_t minutes, double interval);

// The top of a live chart: the fixed top, or 1.1 × the largest drawn value (1.1 without values); at least
// 0.0001.
double liveChartTop(const Shown& shown, std::optional<double> maxValue);

// Marks of an axis from 0 to `top`, about `target` of them, at round steps (1, 2, 5 × a power of ten; with
// `binary`, powers of two of 1024-based units, for byte counts).
std::vector<double> valueMarks(double top, int target = 4, bool binary = false);
// Marks of the time axis from `oldest` (seconds, 0 or below) to 0, at clock-friendly steps, about `target`.
std::vector<double> timeMarks(double oldest, int target = 5);
// "now" for 0; under two minutes the seconds ("90s"); else whole minutes, truncated ("2m").
std::string timeLabel(double secondsBefore);

}  // namespace korvista::ChartRules
