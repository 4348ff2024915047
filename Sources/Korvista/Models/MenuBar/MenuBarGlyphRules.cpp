/*
 * Works out how a menu bar item looks, as plain numbers, enums and text without drawing anything:
 * its colour, the geometry of its small charts, and its fit into a square tray cell. For the cell,
 * trayForm picks glyph, one figure or two; figureText and twoFigures cut the reading's text down,
 * and figureLayout and twoFiguresLayout turn text widths into a font size and baselines. Lines and
 * bars share chartScale, so the same values get the same scale in both. In the geometry y grows
 * downward from the top edge.
 */
#include "Korvista/Models/MenuBar/MenuBarGlyphRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Korvista/Models/Components/ChartRules.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista::MenuBarGlyph {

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
            // For a battery a low charge is the pressing case, so the level is turned round: a
            // charge of 0.1 counts as 0.9 and gives red, a full one gives green.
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

// The divisor for lines and bars. Without a given maximum the largest finite value counts, even
// below 1, because `any` lets the first one replace the starting 1. The floor keeps an all-zero
// series from dividing by zero.
double chartScale(const std::vector<double>& values, std::optional<double> maxValue) {
    double top = 1;
    if (maxValue) {
        top = *maxValue;
    } else {
        bool any = false;
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            top = any ? std::max(top, v) : v;
            any = true;
        }
    }
    return top <= 0.0001 ? 0.0001 : top;
}

// A single value makes no line, and n - 1 would be 0. Values {1, 2} without a maximum in a 10 by
// 20 box give scale 2 and the points (0, 10) and (10, 0). A value that is not finite keeps its x
// and gets a NaN y, the gap lineRuns relies on.
std::vector<Point> linePoints(const std::vector<double>& values, std::optional<double> maxValue, double w,
                              double h) {
    const std::size_t n = values.size();
    if (n < 2) return {};
    const double scale = chartScale(values, maxValue);
    const double step = w / static_cast<double>(n - 1);
    std::vector<Point> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({step * static_cast<double>(i), std::isfinite(values[i])
                                                          ? h * (1.0 - std::min(values[i] / scale, 1.0))
                                                          : std::numeric_limits<double>::quiet_NaN()});
    return out;
}

std::vector<std::vector<Point>> lineRuns(const std::vector<double>& values, std::optional<double> maxValue,
                                         double w, double h) {
    return ChartRules::runsOf(linePoints(values, maxValue, w, h), [](const Point& point) { return point.y; });
}

// Four values in a width of 20 give slots of 5 and bars 4 wide, at 0.5, 5.5 and so on. A value
// that is not finite leaves its slot empty, so later bars keep their place; a zero still shows as
// a bar 1 high.
std::vector<Rect> barRects(const std::vector<double>& values, std::optional<double> maxValue, double w,
                           double h) {
    const std::size_t n = values.size();
    const double scale = chartScale(values, maxValue);
    const double slot = w / static_cast<double>(n <= 1 ? 1 : n);
    const double barWidth = std::max(slot - 1.0, 1.0);
    std::vector<Rect> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(values[i])) continue;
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
        if (i > 0) x += coreBarGap;
        // The spacer is a member of the row, so a gap follows it as well.
        if (breaks.count(static_cast<int>(i)) != 0) x += coreBreakWidth + coreBarGap;
        const double level = levels[i];
        const double height = level > 1 ? coreBarHeight : std::max(level * coreBarHeight, 1.0);
        // The first rectangle is the full track, the second the filled part standing on its lower
        // edge. A level above 1 fills the track, and one near 0 keeps a height of 1.
        out.push_back(
            {{x, 0, coreBarWidth, coreBarHeight}, {x, coreBarHeight - height, coreBarWidth, height}});
        x += coreBarWidth;
    }
    return out;
}

double coreBarsWidth(const std::vector<double>& levels, const std::set<int>& breaks) {
    const auto columns = coreColumns(levels, breaks);
    if (columns.empty()) return 0;
    return columns.back().track.x + coreBarWidth;
}

double gaugeAngle(double level) {
    if (!(level > 0)) return 180;
    return 180 + 180 * std::min(level, 1.0);
}

// A half circle is as tall as its radius and twice as wide, so the tighter of height and half
// width counts: 20 by 12 gives 10 - 1.5 = 8.5.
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

// The extras beside the main drawing. The labeled style gets no separate label, the icon and
// battery styles get no module symbol, and a label whose text is empty is dropped even with
// showLabel on.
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
        case MenuBarStyle::battery: return config.showLabel;
        default: return false;
    }
}

// The tighter side sets the scale: a row of 44 by 22 in a cell of 22 is halved, and its 9-point
// text is compared with the minimum as 4.5 pixels. A text size of 0 leaves the flag false.
TrayFit trayFit(double rowWidth, double rowHeight, double smallestTextPoints, double cell) {
    if (!(rowWidth > 0) || !(rowHeight > 0) || !(cell > 0)) return {1, false};
    const double scale = std::min(cell / rowWidth, cell / rowHeight);
    return {scale, smallestTextPoints > 0 && smallestTextPoints * scale < minimumTextPixels};
}

namespace {

bool valueStyle(MenuBarStyle style) {
    return style == MenuBarStyle::text || style == MenuBarStyle::labeled;
}

bool startsWithDigit(const std::string& text) {
    const std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// A rate's line for the cell: its number, whole from 10 on and with one decimal below, and the first letter
// of a scaled unit.
std::string shortRate(const std::string& line) {
    // "↑ 12.4 MB/s" loses the arrow, splits into 12.4 and MB/s and ends as "12M"; "0,96 kB/s" ends
    // as "1,0k" with its comma kept. A text that starts with a digit is not cut, as its first
    // space parts number and unit.
    std::string text = std::string(ascii::trimmed(line, " "));
    // The direction in front ("↑ ", "W ") is the row's place.
    if (const auto space = text.find(' '); space != std::string::npos && !startsWithDigit(text))
        text = std::string(ascii::trimmed(text.substr(space + 1), " "));
    const FigureText figure = figureText(text);
    std::string number = figure.number;
    const auto separator = number.find_first_of(".,");
    if (separator != std::string::npos) {
        std::string plain = number;
        plain[separator] = '.';
        if (const auto value = parseDouble(plain)) {
            // The limit is tested on the rounded tenths, so 9.96 becomes "10" and not "10.0".
            const double tenths = std::round(*value * 10) / 10;
            if (std::fabs(tenths) >= 10) {
                number = std::to_string(std::llround(*value));
            } else {
                number = formatDouble(tenths, 1);
                number[number.find('.')] = figure.number[separator];
            }
        }
    }
    const char prefix = figure.unit.empty() ? '\0' : figure.unit[0];
    if (prefix == 'k' || prefix == 'M' || prefix == 'G' || prefix == 'T') number += prefix;
    return number;
}

// True where one setting can show its number in different units, so the number alone would not
// tell which; trayCaption then asks for the unit.
bool unitVaries(const MenuBarItemConfig& c) {
    switch (c.module) {
        case MenuBarModule::memory:
            return c.memoryFigure == MenuBarItemConfig::MemoryFigure::used ||
                   c.memoryFigure == MenuBarItemConfig::MemoryFigure::free;
        case MenuBarModule::disk: return c.diskFigure != MenuBarItemConfig::DiskFigure::usedPercent;
        case MenuBarModule::network:
        case MenuBarModule::power: return true;
        case MenuBarModule::battery: return c.batteryShowsPower;
        default: return false;
    }
}

std::string percentReference(const MenuBarItemConfig& c) {
    return c.showDecimals ? "88.8" : "100";
}

}  // namespace

TrayForm trayForm(const MenuBarItemConfig& c) {
    if (c.module == MenuBarModule::status) return TrayForm::glyph;
    switch (c.style) {
        case MenuBarStyle::icon:
        case MenuBarStyle::coreBars: return TrayForm::glyph;
        case MenuBarStyle::speed: return TrayForm::twoFigures;
        default: break;
    }
    // Status, icon and coreBars are settled before showLabel is looked at. A clock must pass this
    // test too: without a value to show it stays a glyph and does not reach the two-figure case.
    const bool value = valueStyle(c.style) || glyphHasValue(c);
    if (!value) return TrayForm::glyph;
    // A word ("Elevated") has no number to draw large.
    if (c.module == MenuBarModule::memory && c.memoryFigure == MenuBarItemConfig::MemoryFigure::pressure)
        return TrayForm::glyph;
    if (c.module == MenuBarModule::clock) return TrayForm::twoFigures;
    return TrayForm::figure;
}

ModuleReading drawnReading(const MenuBarItemConfig& config, ModuleReading reading) {
    if (config.style != MenuBarStyle::line && config.style != MenuBarStyle::bars) {
        // seriesMax belongs to series and coreBreaks indexes cores, so each pair is cleared
        // together.
        reading.series.clear();
        reading.seriesMax.reset();
    }
    if (config.style != MenuBarStyle::coreBars) {
        reading.cores.clear();
        reading.coreBreaks.clear();
    }
    return reading;
}

// The first match wins: for a value style the symbol beats the label, and the label beats the
// unit.
TrayCaption trayCaption(const MenuBarItemConfig& c) {
    if (!valueStyle(c.style)) return glyphHasValue(c) ? TrayCaption::glyph : TrayCaption::none;
    if (c.showIcon) return TrayCaption::symbol;
    if ((c.style == MenuBarStyle::labeled || c.showLabel) && !labelText(c).empty()) return TrayCaption::label;
    return unitVaries(c) ? TrayCaption::unit : TrayCaption::none;
}

// The percent sign is tested first because it may stand without a space: "45%" and "45 %" both
// give 45 and %. Otherwise the first space splits, and "54°" stays whole with an empty unit.
FigureText figureText(const std::string& text) {
    const std::string t = std::string(ascii::trimmed(text, " "));
    if (!t.empty() && t.back() == '%')
        return {std::string(ascii::trimmed(t.substr(0, t.size() - 1), " ")), "%"};
    if (const auto space = t.find(' '); space != std::string::npos)
        return {t.substr(0, space), std::string(ascii::trimmed(t.substr(space + 1), " "))};
    return {t, ""};
}

std::pair<std::string, std::string> twoFigures(const MenuBarItemConfig& c, const ModuleReading& r) {
    if (c.module == MenuBarModule::clock) {
        // The first "HH:mm" of the text; seconds and further zones stay in the tooltip.
        std::size_t start = 0;
        // Goes word by word: "UTC 14:05:33" passes UTC, then gives 14 and 05. Doubled spaces make
        // empty words, which hold no colon. A text without a time goes back whole, with the second
        // figure empty.
        while (start < r.text.size()) {
            const auto end = std::min(r.text.find(' ', start), r.text.size());
            const std::string token = r.text.substr(start, end - start);
            if (const auto colon = token.find(':'); colon != std::string::npos) {
                const auto next = token.find(':', colon + 1);
                return {token.substr(0, colon),
                        token.substr(colon + 1,
                                     next == std::string::npos ? std::string::npos : next - colon - 1)};
            }
            start = end + 1;
        }
        return {r.text, ""};
    }
    return {shortRate(r.up), shortRate(r.down)};
}

// Sizing by a fixed text keeps the font steady while the digits change. "888k" has the form
// shortRate produces: digits and a unit letter.
std::string figureReference(const MenuBarItemConfig& c) {
    if (c.style == MenuBarStyle::speed) return "888k";
    switch (c.module) {
        case MenuBarModule::status: return "";
        case MenuBarModule::cpu:
        case MenuBarModule::gpu: return percentReference(c);
        case MenuBarModule::memory:
            return c.memoryFigure == MenuBarItemConfig::MemoryFigure::percent ? percentReference(c) : "88.8";
        case MenuBarModule::disk:
            switch (c.diskFigure) {
                case MenuBarItemConfig::DiskFigure::free: return "888";
                case MenuBarItemConfig::DiskFigure::usedPercent: return percentReference(c);
                case MenuBarItemConfig::DiskFigure::activity: return "88.8";
            }
            return "88.8";
        case MenuBarModule::temperature: return c.showDecimals ? "88.8\u00B0" : "88\u00B0";
        case MenuBarModule::fans: return "8888";
        case MenuBarModule::battery: return "100";
        case MenuBarModule::clock: return "88";
        case MenuBarModule::network:
        case MenuBarModule::power: return "88.8";
    }
    return "88.8";
}

namespace {

// The font size that fits the reference into `width` and its digits into `height`; a current number wider
// than the reference shrinks it for as long as it lasts.
double fittedFont(double width, double height, double referenceEm, double currentEm, double digitEm) {
    // The em arguments are sizes at a font of 1 pixel. A space of 20 by 10 with digitEm 0.5 allows
    // 20; a reference of 2 em cuts that to 10, and a current number of 2.5 em, then 25 wide, to 8.
    double px = digitEm > 0 ? height / digitEm : height;
    if (referenceEm > 0) px = std::min(px, width / referenceEm);
    if (currentEm > 0 && currentEm * px > width) px = width / currentEm;
    return std::max(px, 0.0);
}

}  // namespace

TrayFigureLayout figureLayout(double cell, bool caption, double referenceEm, double currentEm,
                              double digitEm) {
    TrayFigureLayout l;
    if (!(cell > 0)) return l;
    // In a cell of 22 the caption takes 7 and the number the 14 from 8 down. The baseline is the
    // digits' lower edge: digits 12 high sit at 8 + (14 + 12) / 2 = 21.
    if (caption) {
        l.captionHeight = std::round(cell * 0.34);
        const double zoneTop = l.captionHeight + 1;
        const double zoneHeight = cell - zoneTop;
        l.fontPixels = fittedFont(cell - 2, zoneHeight - 2, referenceEm, currentEm, digitEm);
        l.firstBaseline = std::round(zoneTop + (zoneHeight + digitEm * l.fontPixels) / 2);
        l.mark = {cell - l.captionHeight, 0, l.captionHeight, l.captionHeight};
        return l;
    }
    // The number in the middle, lowered where the mark's corner needs the room; the mark's place is kept
    // whether or not it shows, so the number never moves.
    const double side = std::max(5.0, std::round(cell * 0.3));
    l.fontPixels = fittedFont(cell - 2, cell - side - 2, referenceEm, currentEm, digitEm);
    const double digits = digitEm * l.fontPixels;
    // In a cell of 22, where side is 7, digits 13 high would centre with their top at 4.5; side +
    // 1 lowers it to 8 and the baseline to 21. Digits 5 high centre at 8.5 and are not moved.
    l.firstBaseline = std::round(std::max((cell - digits) / 2, side + 1) + digits);
    l.mark = {cell - side, 0, side, side};
    return l;
}

// In a cell of 22 the gap is 2 and each line may be 9 high, so the block starts at 1 with
// baselines at 10 and 21. One font size serves both lines, so currentEm has to cover the wider of
// the two.
TrayFigureLayout twoFiguresLayout(double cell, double referenceEm, double currentEm, double digitEm) {
    TrayFigureLayout l;
    if (!(cell > 0)) return l;
    const double gap = std::max(1.0, std::round(cell * 0.1));
    l.fontPixels = fittedFont(cell - 2, (cell - 2 - gap) / 2, referenceEm, currentEm, digitEm);
    const double digits = digitEm * l.fontPixels;
    const double top = (cell - (2 * digits + gap)) / 2;
    l.firstBaseline = std::round(top + digits);
    l.secondBaseline = std::round(top + 2 * digits + gap);
    const double side = std::round(cell * 0.3);
    l.mark = {cell - side, 0, side, side};
    return l;
}

}  // namespace korvista::MenuBarGlyph
