#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBarReading.hpp"

// The geometry and colour choices of the tray glyphs, in points. The painter draws exactly these shapes;
// all sizes are fixed and follow neither the text size nor the density settings.
namespace korvista::MenuBarGlyph {

// The colour an item's value, chart or fill is drawn in.
enum class Accent { ink, fixed, green, orange, red };

// monochrome: ink; fixed: the item's colour; by level: green below 0.6, orange below 0.85, red from 0.85 (the
// battery's level is inverted first, so a full battery reads as good); ink when there is no level.
Accent accent(const MenuBarItemConfig& config, const ModuleReading& reading);
// The colour of a level alone (the by-level rule).
Accent levelAccent(double level);

inline constexpr double rowHeight = 18;
inline constexpr double rowSpacing = 3;
inline constexpr double lineWidth = 34, lineHeight = 15;
inline constexpr double barsWidth = 30, barsHeight = 15;
inline constexpr double coreBarHeight = 15, coreBarWidth = 3, coreBarGap = 1, coreBreakWidth = 2;
inline constexpr double ringSize = 13, ringStroke = 2.5;
inline constexpr double gaugeWidth = 22, gaugeHeight = 13, gaugeStroke = 2.5, needleWidth = 1.2;
inline constexpr double dotSize = 8;
inline constexpr double batteryFrameWidth = 22, batteryFrameHeight = 11;
inline constexpr double batteryBodyWidth = 20, batteryBodyHeight = 11, batteryTipWidth = 1.5,
                        batteryTipHeight = 4;
inline constexpr std::size_t lineValues = 30;
inline constexpr std::size_t barValues = 16;

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The last n values (all when fewer), oldest first.
std::vector<double> lastValues(const std::vector<double>& values, std::size_t n);
// The scale of a chart: the given top, else the largest value (1 for none), but 0.0001 at the least.
double chartScale(const std::vector<double>& values, std::optional<double> maxValue);
// Points of the line chart in a w × h frame; empty for fewer than two values. Values above the scale sit on
// the top edge; there is no lower clamp.
std::vector<Point> linePoints(const std::vector<double>& values, std::optional<double> maxValue, double w,
                              double h);
// Bars of the bar chart in a w × h frame, bottom-aligned in slots of w ÷ n with 1 pt gaps, at least 1 pt
// wide and high.
std::vector<Rect> barRects(const std::vector<double>& values, std::optional<double> maxValue, double w,
                           double h);

// One column of the bar-per-core glyph: its background and its filled part.
struct CoreColumn {
    Rect track;
    Rect fill;
};
// Columns of 3 × 15 pt, 1 pt apart, with a 2 pt spacer before every CPU number in `breaks`.
std::vector<CoreColumn> coreColumns(const std::vector<double>& levels, const std::set<int>& breaks);
// 3 × cores + 1 × (cores − 1) + 3 × breaks before a drawn core; 0 without cores.
double coreBarsWidth(const std::vector<double>& levels, const std::set<int>& breaks);

// The gauge's angle in degrees, growing clockwise on screen from the positive x axis: 180 for 0 or less,
// 180 + 180 × min(level, 1) otherwise.
double gaugeAngle(double level);
// The gauge's radius in a w × h frame: min(h, w ÷ 2) − 1.5.
double gaugeRadius(double w, double h);
// The width of the battery's charge: 1 pt at 0 or less, 17 pt above 1, else level × 17 but at least 1 pt.
double batteryChargeWidth(double level);

// The label in front of the value: the custom label when not empty, else the module's short label.
std::string labelText(const MenuBarItemConfig& config);

// Which parts of the row show, left to right (the content always shows).
struct Parts {
    bool warning = false;
    bool moduleSymbol = false;
    bool powerMark = false;
    bool label = false;
};
Parts parts(const MenuBarItemConfig& config, const ModuleReading& reading, bool showWarning);
// Whether a value text at 10 pt follows the style's glyph (the chart-like and dot styles, with the label on).
bool glyphHasValue(const MenuBarItemConfig& config);

// Trays show square icons: a row is drawn scaled into the tray's square cell (its side in logical pixels,
// `defaultTrayCell` when the tray does not tell). When that would draw the row's smallest text below
// `minimumTextPixels` (the font's size), the item shows its compact glyph and the value goes to the tooltip.
inline constexpr double defaultTrayCell = 22;
inline constexpr double minimumTextPixels = 9;
struct TrayFit {
    double scale = 1;      // points of the row to logical pixels of the cell
    bool compact = false;  // the row's text would be too small: draw the compact glyph
    friend bool operator==(const TrayFit&, const TrayFit&) = default;
};
// `smallestTextPoints` is 0 for a row without text.
TrayFit trayFit(double rowWidth, double rowHeight, double smallestTextPoints, double cell);

}  // namespace korvista::MenuBarGlyph
