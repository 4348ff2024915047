/*
 * Holds the values and calculations behind the notch panel: hints, modes, sizes, screen geometry,
 * the outline, and the colours and fills of the live values. NotchGeometry::find picks the notch
 * from the screens, NotchModel::size turns a mode and the notch size into a panel size, and
 * panelFrame places that size on the screen. NotchShape gives the outline to draw inside such a
 * rectangle. Apart from the model's two setters and the hint id counter, nothing here changes
 * state.
 */
#include "Korvista/Models/Notch/NotchModel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace korvista {

NotchHint NotchHint::make(Kind kind, std::string key, std::string symbol, NotchTint tint, std::string text,
                          std::optional<std::string> trailing, std::string page) {
    // Starts at 1, leaving 0 to hints built by hand, such as the placeholder in largest. Being
    // atomic, it gives distinct ids even to concurrent callers.
    static std::atomic<std::uint64_t> next{1};
    return NotchHint{next.fetch_add(1),   kind,           std::move(key),
                     std::move(symbol),   tint,           std::move(text),
                     std::move(trailing), std::move(page)};
}

// These words become part of the setting keys that post looks up, so changing one makes it read a
// different setting.
std::string_view rawValue(NotchHint::Kind kind) {
    switch (kind) {
        case NotchHint::Kind::memory: return "memory";
        case NotchHint::Kind::hang: return "hang";
        case NotchHint::Kind::thermal: return "thermal";
        case NotchHint::Kind::charger: return "charger";
        case NotchHint::Kind::recording: return "recording";
        case NotchHint::Kind::findCause: return "findCause";
    }
    // Reached only by a value outside the enum, as are the returns after the other switches here.
    return "memory";
}

std::string_view title(NotchHint::Kind kind) {
    switch (kind) {
        case NotchHint::Kind::memory: return "Memory pressure";
        case NotchHint::Kind::hang: return "App not responding";
        case NotchHint::Kind::thermal: return "Computer running hot";
        case NotchHint::Kind::charger: return "Charger connected";
        case NotchHint::Kind::recording: return "Recording";
        case NotchHint::Kind::findCause: return "Find the Cause";
    }
    return "";
}

std::string hintSettingKey(NotchHint::Kind kind) {
    return "notch.hint." + std::string(rawValue(kind));
}

NotchModel::NotchModel(NotchSize notch, NotchMode mode) {
    setNotch(notch);
    setMode(std::move(mode));
}

bool NotchModel::setMode(NotchMode mode) {
    // Compared before the assignment overwrites the old mode. Two hints with the same words still
    // differ, because their ids do.
    const bool changed = !(mode == mode_);
    mode_ = std::move(mode);
    return changed;
}

bool NotchModel::setNotch(NotchSize notch) {
    const bool changed = !(notch == notch_);
    notch_ = notch;
    return changed;
}

// For a 185 × 32 notch, idle is 183 × 32, a hint 321 × 62 and the expanded panel 416 × 150, where
// the 400 minimum applies. The 12 and 16 added last equal twice the top radii 6 and 8 in
// NotchShape::of, the width the outline's two flares take up, so change them together.
NotchSize NotchModel::size(const NotchMode& mode) const {
    const double w = notch_.width;
    const double h = notch_.height;
    switch (mode.mode) {
        case NotchMode::Case::idle: return {std::max(w - 2, 10.0), h};
        case NotchMode::Case::hint: return {std::max(w + 124, 300.0) + 12, h + 30};
        case NotchMode::Case::expanded: return {std::max(w + 200, 400.0) + 16, h + 118};
    }
    return {w, h};
}

// The size of a hint does not depend on its content, so an empty placeholder is enough to measure
// it.
NotchSize NotchModel::largest() const {
    const auto placeholder =
        NotchHint{0, NotchHint::Kind::memory, "", "", NotchTint::white, "", std::nullopt, ""};
    const NotchSize expanded = size(NotchMode::expanded());
    const NotchSize hint = size(NotchMode::showing(placeholder));
    return {std::max(expanded.width, hint.width), std::max(expanded.height, hint.height)};
}

std::optional<NotchGeometry> NotchGeometry::find(const std::vector<NotchScreen>& screens) {
    for (const auto& screen : screens) {
        if (screen.topInset <= 0) continue;
        // A screen without a readable display number is not skipped for that.
        if (screen.displayNumber && !screen.builtIn) continue;
        if (!screen.auxiliaryTopLeft || !screen.auxiliaryTopRight) continue;
        // The notch is what the two areas beside it leave free: a 1512 wide screen with areas of
        // 663 and 664 gives 185.
        const double width =
            screen.frame.width - screen.auxiliaryTopLeft->width - screen.auxiliaryTopRight->width;
        if (width <= 40) continue;
        // With y growing upwards, the notch's lower edge is the screen's top minus the inset: 982
        // − 32 = 950 on a screen 982 high.
        return NotchGeometry{{screen.frame.x + screen.auxiliaryTopLeft->width,
                              screen.frame.maxY() - screen.topInset, width, screen.topInset},
                             screen.frame};
    }
    return std::nullopt;
}

// With a notch from x 663 to 848 on a screen 982 high, a 321 × 62 hint lands at x 755.5 − 160.5 =
// 595 and y 920.
NotchRect NotchGeometry::panelFrame(NotchSize size) const {
    // std::round takes halves away from zero.
    return {std::round(notch.midX() - size.width / 2), screenFrame.maxY() - size.height, size.width,
            size.height};
}

bool NotchGeometry::inMenuBarBand(NotchPoint point) const {
    // The extra point matches recheckPointer: a pointer pushed against the top edge still counts
    // as in the band.
    const NotchRect band{screenFrame.x, notch.y, screenFrame.width, notch.height + 1};
    return point.x >= band.x && point.x < band.maxX() && point.y >= band.y && point.y < band.maxY();
}

NotchShape NotchShape::of(const NotchMode& mode) {
    switch (mode.mode) {
        case NotchMode::Case::hint: return {6, 16};
        case NotchMode::Case::idle: return {0, 10};
        case NotchMode::Case::expanded: return {8, 22};
    }
    return {0, 10};
}

// The top radius comes first because the bottom one gets what it leaves. Radii 6 and 16 in a 20 ×
// 10 rectangle become 5 and 5: a quarter of the width, then half of the remaining 10.
NotchShape NotchShape::limited(double width, double height) const {
    const double top = std::min(topRadius, width * 0.25);
    const double bottom = std::min({bottomRadius, (width - 2 * top) * 0.5, height - top});
    return {top, bottom};
}

// Runs from the top left corner down, along the bottom and up to the top right corner, leaving the
// top edge without a segment. The sides stand in by the top radius, so only the flares reach the
// full width. With a top radius of 0, as in idle, the flares shrink to a point and the sides are
// straight to the top.
NotchShape::Outline NotchShape::outline(NotchRect r) const {
    const auto [top, bottom] = limited(r.width, r.height);
    const double minX = r.x, minY = r.y, maxX = r.maxX(), maxY = r.maxY();
    Outline out{{minX, minY}, {}};
    out.segments = {
        {{minX + top, minY + top}, NotchPoint{minX + top, minY}},
        {{minX + top, maxY - bottom}, std::nullopt},
        {{minX + top + bottom, maxY}, NotchPoint{minX + top, maxY}},
        {{maxX - top - bottom, maxY}, std::nullopt},
        {{maxX - top, maxY - bottom}, NotchPoint{maxX - top, maxY}},
        {{maxX - top, minY + top}, std::nullopt},
        {{maxX, minY}, NotchPoint{maxX - top, minY}},
    };
    return out;
}

namespace NotchValues {

// Each limit belongs to the stronger colour: 80 is orange, 95 is red. NaN fails both comparisons
// and gets the plain tint.
NotchTint loadTint(double percent) {
    if (percent >= 95) return NotchTint::red;
    if (percent >= 80) return NotchTint::orange;
    return NotchTint::white85;
}

NotchTint pressureTint(std::optional<MemoryPressure> pressure) {
    if (!pressure) return NotchTint::white70;  // not measured: no colour that reads as a level
    switch (*pressure) {
        case MemoryPressure::normal: return NotchTint::green;
        case MemoryPressure::warning: return NotchTint::orange;
        case MemoryPressure::critical: return NotchTint::red;
    }
    return NotchTint::green;
}

NotchTint thermalTint(std::optional<ThermalLevel> level) {
    if (!level) return NotchTint::white70;  // not measured: no colour that reads as a level
    switch (*level) {
        case ThermalLevel::nominal: return NotchTint::white70;
        case ThermalLevel::fair: return NotchTint::yellow;
        case ThermalLevel::serious: return NotchTint::orange;
        case ThermalLevel::critical: return NotchTint::red;
    }
    return NotchTint::white70;
}

// The limits lie about halfway between the symbols' levels, so the nearest one is chosen: 62 shows
// 50 percent, 63 shows 75. Charging overrides the level.
std::string batterySymbol(const BatteryStats& battery) {
    const double charge = battery.percent;
    if (battery.isCharging) return "battery.100percent.bolt";
    if (charge >= 88) return "battery.100percent";
    if (charge >= 63) return "battery.75percent";
    if (charge >= 38) return "battery.50percent";
    if (charge >= 13) return "battery.25percent";
    return "battery.0percent";  // below 13, or not a number
}

NotchTint batteryTint(const BatteryStats& battery) {
    // Checked first, so a nearly empty battery on the charger is green, not red.
    if (battery.isCharging || battery.isPluggedIn) return NotchTint::green;
    if (battery.percent <= 15) return NotchTint::red;
    return NotchTint::white;
}

double barFill(double fraction, double width) {
    // std::clamp would pass NaN through, so it is turned into 0 first. In a track 100 wide, 0.5
    // fills 50 points and 0.01 fills the minimum of 4.
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return std::max(width * f, 4.0);
}

double memoryFraction(const MemoryStats& memory) {
    // Avoids a division by zero.
    if (memory.total == 0) return 0;
    return static_cast<double>(memory.used()) / static_cast<double>(memory.total);
}

// Returns a pointer into apps, valid only while that vector is left unchanged, or null when it is
// empty.
const AppGroup* busiest(const std::vector<AppGroup>& apps) {
    const bool onlySystem = std::none_of(apps.begin(), apps.end(),
                                         [](const AppGroup& g) { return g.kind != AppGroup::Kind::system; });
    const AppGroup* best = nullptr;
    for (const auto& group : apps) {
        // With the system at 40 percent and one app at 12, the app is returned; the system group
        // competes only when no other kind is present.
        if (!onlySystem && group.kind == AppGroup::Kind::system) continue;
        // The first of equal values wins.
        if (best == nullptr || group.cpuPercent > best->cpuPercent) best = &group;
    }
    return best;
}

}  // namespace NotchValues

}  // namespace korvista
