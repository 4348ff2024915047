#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"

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
// The scale of a chart: the given top, else the largest reading (1 for none), but 0.0001 at the least.
double chartScale(const std::vector<double>& values, std::optional<double> maxValue);
// Points of the line chart in a w × h frame; empty for fewer than two values. Values above the scale sit on
// the top edge; there is no lower clamp. A tick without a reading (not a number) keeps its place with a y
// that is not a number.
std::vector<Point> linePoints(const std::vector<double>& values, std::optional<double> maxValue, double w,
                              double h);
// The line chart's points cut where a reading is missing: each run is drawn on its own, so the line breaks
// over a stretch without readings instead of joining its ends.
std::vector<std::vector<Point>> lineRuns(const std::vector<double>& values, std::optional<double> maxValue,
                                         double w, double h);
// Bars of the bar chart in a w × h frame, bottom-aligned in slots of w ÷ n with 1 pt gaps, at least 1 pt
// wide and high; a slot without a reading has no bar.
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

// A separate item in the tray's square cell takes one of three forms, chosen from its settings alone, so its
// picture keeps its form from one sample to the next whatever the value or the strain:
//   glyph       the row scaled into the cell: items without a value text (icons, charts without their value,
//               the bar per core, the memory pressure word);
//   figure      the value's number as large as the cell allows, under an optional caption row (the style's
//               glyph, the module symbol, the label, or else the value's unit);
//   twoFigures  two numbers one above the other: the up and down rates, the clock's hours and minutes.
enum class TrayForm { glyph, figure, twoFigures };
TrayForm trayForm(const MenuBarItemConfig& config);

// The reading with only the parts an item's pictures can draw in its style: the series for the line and bar
// charts, the cores for the bar per core. Two readings that give the same are drawn alike, so an unchanged
// one need not be drawn again.
ModuleReading drawnReading(const MenuBarItemConfig& config, ModuleReading reading);

// What the caption row of the figure form holds.
enum class TrayCaption { none, glyph, symbol, label, unit };
TrayCaption trayCaption(const MenuBarItemConfig& config);

// A value text split for the cell: "12.3 GB" gives 12.3 and GB, "42%" gives 42 and %, "52°" and "2140" stay
// whole. A percent sign is dropped from the cell (the module says it).
struct FigureText {
    std::string number;
    std::string unit;
    friend bool operator==(const FigureText&, const FigureText&) = default;
};
FigureText figureText(const std::string& text);
// The two numbers of the two-figure form, top first. Rates ("↑ 1.25 MB/s", "W 310 kB/s") give their number,
// whole from 10 on, with the first letter of a scaled unit ("1.3M", "310k", "0"); the clock gives the hours
// and minutes of its first time.
std::pair<std::string, std::string> twoFigures(const MenuBarItemConfig& config, const ModuleReading& reading);
// The widest number the item commonly shows, as digits of even width: the figure's size follows it rather
// than the value, so the number does not grow and shrink between samples.
std::string figureReference(const MenuBarItemConfig& config);

// Where the parts of the figure forms go in a cell of `cell` logical pixels. Text sizes are given per pixel
// of font size ("em"): the reference's and the current number's widths and the digits' height.
struct TrayFigureLayout {
    double captionHeight = 0;   // the caption row, from the top; 0 without one
    double fontPixels = 0;      // the numbers' font size
    double firstBaseline = 0;   // the (first) number's baseline
    double secondBaseline = 0;  // two-figure form: the second number's baseline
    Rect mark;                  // the warning mark, when warned
    friend bool operator==(const TrayFigureLayout&, const TrayFigureLayout&) = default;
};
TrayFigureLayout figureLayout(double cell, bool caption, double referenceEm, double currentEm,
                              double digitEm);
TrayFigureLayout twoFiguresLayout(double cell, double referenceEm, double currentEm, double digitEm);

}  // namespace korvista::MenuBarGlyph
