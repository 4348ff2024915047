/*
 * Works out the colours, shapes and sizes of the tray glyphs from an item's settings and its
 * ModuleReading, without drawing anything. Lines and bars both divide by chartScale, and
 * coreBarsWidth measures the row that coreColumns lays out, so the two stay in step. In the charts
 * and columns y grows downwards from the top edge, which is why heights are subtracted from the
 * frame's height.
 */
#include "Korvista/Models/MenuBarGlyphRules.hpp"

#include <algorithm>

namespace korvista::MenuBarGlyph {

// x must be below a bound to get its colour, so 0.6 is already orange and 0.85 red; NaN fails both
// tests and comes out red.
Accent levelAccent(double x) {
    if (x < 0.6) return Accent::green;
    if (x < 0.85) return Accent::orange;
    return Accent::red;
}

Accent accent(const MenuBarItemConfig& config, const ModuleReading& reading) {
    switch (config.colorMode) {
        case MenuBarColorMode::monochrome: return Accent::ink;
        case MenuBarColorMode::fixed: return Accent::fixed;
        case MenuBarColorMode::byLevel: {
            if (!reading.level) return Accent::ink;
            // A battery at 0.2 counts as 0.8 and is orange; at 0.1 it counts as 0.9 and is red.
            const double x = config.module == MenuBarModule::battery ? 1.0 - *reading.level : *reading.level;
            return levelAccent(x);
        }
    }
    return Accent::ink;
}

std::vector<double> lastValues(const std::vector<double>& values, std::size_t n) {
    if (values.size() <= n) return values;
    return {values.end() - static_cast<std::ptrdiff_t>(n), values.end()};
}

double chartScale(const std::vector<double>& values, std::optional<double> maxValue) {
    double top = 1;
    if (maxValue)
        top = *maxValue;
    else if (!values.empty())
        top = *std::max_element(values.begin(), values.end());
    // The floor keeps callers from dividing by zero when all values, or the given maximum, are 0.
    return top <= 0.0001 ? 0.0001 : top;
}

std::vector<Point> linePoints(const std::vector<double>& values, std::optional<double> maxValue, double w,
                              double h) {
    const std::size_t n = values.size();
    if (n < 2) return {};
    const double scale = chartScale(values, maxValue);
    // n values span n - 1 steps, so the last point lands on the right edge; a single value would
    // divide by zero.
    const double step = w / static_cast<double>(n - 1);
    std::vector<Point> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({step * static_cast<double>(i), h * (1.0 - std::min(values[i] / scale, 1.0))});
    return out;
}

std::vector<Rect> barRects(const std::vector<double>& values, std::optional<double> maxValue, double w,
                           double h) {
    const std::size_t n = values.size();
    const double scale = chartScale(values, maxValue);
    const double slot = w / static_cast<double>(n <= 1 ? 1 : n);
    // 16 bars in 30 pt get slots of 1.875, where a 1 pt gap would leave 0.875; the bar stays at 1
    // and the gap shrinks to 0.875.
    const double barWidth = std::max(slot - 1.0, 1.0);
    std::vector<Rect> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double height = std::max(std::min(values[i] / scale, 1.0) * h, 1.0);
        const double x = slot * static_cast<double>(i) + (slot - barWidth) / 2.0;
        out.push_back({x, h - height, barWidth, height});
    }
    return out;
}

std::vector<CoreColumn> coreColumns(const std::vector<double>& levels, const std::set<int>& breaks) {
    std::vector<CoreColumn> out;
    double x = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Three cores with a break at 2 start at x = 0, 4 and 11: 3 for a bar, 1 for the gap, and
        // 3 more for the spacer and its gap.
        if (i > 0) x += coreBarGap;
        // The spacer is a member of the row, so a gap follows it as well.
        if (breaks.count(static_cast<int>(i)) != 0) x += coreBreakWidth + coreBarGap;
        const double level = levels[i];
        const double height = level > 1 ? coreBarHeight : std::max(level * coreBarHeight, 1.0);
        out.push_back(
            {{x, 0, coreBarWidth, coreBarHeight}, {x, coreBarHeight - height, coreBarWidth, height}});
        x += coreBarWidth;
    }
    return out;
}

double coreBarsWidth(const std::vector<double>& levels, const std::set<int>& breaks) {
    const auto columns = coreColumns(levels, breaks);
    if (columns.empty()) return 0;
    // The right edge of the last column, so break numbers beyond the drawn cores add nothing.
    return columns.back().track.x + coreBarWidth;
}

double gaugeAngle(double level) {
    // The negated test also catches NaN. Half a level gives 270, straight up.
    if (!(level > 0)) return 180;
    return 180 + 180 * std::min(level, 1.0);
}

double gaugeRadius(double w, double h) {
    return std::min(h, w / 2) - 1.5;
}

double batteryChargeWidth(double level) {
    constexpr double full = batteryBodyWidth - 3;  // inset by 1.5 pt on both sides
    if (!(level > 0)) return 1;
    if (level > 1) return full;
    return std::max(level * full, 1.0);
}

std::string labelText(const MenuBarItemConfig& config) {
    return config.customLabel.empty() ? shortLabel(config.module) : config.customLabel;
}

Parts parts(const MenuBarItemConfig& config, const ModuleReading& reading, bool showWarning) {
    Parts p;
    p.warning = showWarning;
    p.moduleSymbol =
        config.showIcon && config.style != MenuBarStyle::icon && config.style != MenuBarStyle::battery;
    p.powerMark = config.module == MenuBarModule::battery && config.style != MenuBarStyle::battery &&
                  reading.power != ModuleReading::Power::none;
    p.label = config.showLabel && config.style != MenuBarStyle::labeled && !labelText(config).empty();
    return p;
}

bool glyphHasValue(const MenuBarItemConfig& config) {
    switch (config.style) {
        case MenuBarStyle::line:
        case MenuBarStyle::bars:
        case MenuBarStyle::ring:
        case MenuBarStyle::gauge:
        case MenuBarStyle::dot:
        // showLabel also decides about the value text here, besides the label in parts.
        case MenuBarStyle::battery: return config.showLabel;
        default: return false;
    }
}

TrayFit trayFit(double rowWidth, double rowHeight, double smallestTextPoints, double cell) {
    if (!(rowWidth > 0) || !(rowHeight > 0) || !(cell > 0)) return {1, false};
    // The smaller ratio makes both sides fit: a 60 × 18 row in a cell of 22 gets 22 / 60, about
    // 0.37, so 10 pt text would come out near 3.7 pixels and the compact glyph is chosen.
    const double scale = std::min(cell / rowWidth, cell / rowHeight);
    return {scale, smallestTextPoints > 0 && smallestTextPoints * scale < minimumTextPixels};
}

}  // namespace korvista::MenuBarGlyph
