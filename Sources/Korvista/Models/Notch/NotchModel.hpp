#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// Sizes and rectangles of the notch panel, in points. Rectangles use y growing upwards (the top edge of a
// screen is its maximum y), the same way the screen source reports them.
struct NotchSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const NotchSize&, const NotchSize&) = default;
};

struct NotchRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    friend bool operator==(const NotchRect&, const NotchRect&) = default;
};

struct NotchPoint {
    double x = 0;
    double y = 0;
};

// The colours a hint's symbol or a live value is drawn in; the panel is always dark.
enum class NotchTint { white, white70, white85, red, orange, yellow, green, cyan };

// One hint: a short message the panel shows for a few seconds.
struct NotchHint {
    enum class Kind { memory, hang, thermal, charger, recording, findCause };

    std::uint64_t id = 0;  // new for every hint built; hints are equal exactly when their ids are
    Kind kind = Kind::memory;
    std::string key;  // a hint with the same key is accepted at most once in 600 s
    std::string symbol;
    NotchTint tint = NotchTint::white;
    std::string text;
    std::optional<std::string> trailing;
    std::string page;  // the main-window page a click opens

    // A hint with a fresh id.
    static NotchHint make(Kind kind, std::string key, std::string symbol, NotchTint tint, std::string text,
                          std::optional<std::string> trailing, std::string page);

    friend bool operator==(const NotchHint& a, const NotchHint& b) { return a.id == b.id; }
};

inline constexpr std::array kNotchHintKinds{NotchHint::Kind::memory,    NotchHint::Kind::hang,
                                            NotchHint::Kind::thermal,   NotchHint::Kind::charger,
                                            NotchHint::Kind::recording, NotchHint::Kind::findCause};
std::string_view rawValue(NotchHint::Kind kind);
std::string_view title(NotchHint::Kind kind);
std::string hintSettingKey(NotchHint::Kind kind);  // "notch.hint." + raw value

// What the panel shows: only the black shape, one hint, or the live values.
struct NotchMode {
    enum class Case { hint, idle, expanded };
    Case mode = Case::idle;
    std::optional<NotchHint> hint;  // present exactly for `hint`

    static NotchMode idle() { return {}; }
    static NotchMode expanded() { return {Case::expanded, std::nullopt}; }
    static NotchMode showing(NotchHint hint) { return {Case::hint, std::move(hint)}; }
    bool isHint() const { return mode == Case::hint; }
    bool isIdle() const { return mode == Case::idle; }
    bool isExpanded() const { return mode == Case::expanded; }

    friend bool operator==(const NotchMode& a, const NotchMode& b) {
        if (a.mode != b.mode) return false;
        return a.mode != Case::hint || a.hint->id == b.hint->id;
    }
};

// The panel's mode and the notch it hangs from. The setters report whether the value really changed, which
// is when the views redraw.
class NotchModel {
public:
    explicit NotchModel(NotchSize notch = {185, 32}, NotchMode mode = {});

    const NotchMode& mode() const { return mode_; }
    const NotchSize& notch() const { return notch_; }
    bool setMode(NotchMode mode);
    bool setNotch(NotchSize notch);

    // The panel size of a mode, from the current notch.
    NotchSize size(const NotchMode& mode) const;
    // The size every non-idle mode fits in.
    NotchSize largest() const;

private:
    NotchMode mode_;
    NotchSize notch_{185, 32};
};

// One screen as the screen source reports it.
struct NotchScreen {
    NotchRect frame;
    double topInset = 0;
    std::optional<std::uint32_t> displayNumber;
    bool builtIn = false;  // whether the display with that number is the built-in one
    std::optional<NotchRect> auxiliaryTopLeft;
    std::optional<NotchRect> auxiliaryTopRight;
};

// The notch of the first screen that has one, and the frame of that screen.
struct NotchGeometry {
    NotchRect notch;
    NotchRect screenFrame;

    static std::optional<NotchGeometry> find(const std::vector<NotchScreen>& screens);
    // The panel frame for a panel of `size`: centred on the notch, top edge on the screen's top edge.
    NotchRect panelFrame(NotchSize size) const;
    // The menu-bar band at the notch's height across the whole screen (minimum edges in, maximum out).
    bool inMenuBarBand(NotchPoint point) const;

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

// The outline of the black shape: flares at the top corners, rounded bottom corners.
struct NotchShape {
    double topRadius = 0;
    double bottomRadius = 0;

    // The radii of a mode's outline and the flare its content is inset by.
    static NotchShape of(const NotchMode& mode);
    // The radii limited to what a width × height rectangle can hold.
    NotchShape limited(double width, double height) const;
    // The outline in a rectangle with y growing downwards: a start point, then segments that are either a
    // line (no control point) or a quadratic curve.
    struct Segment {
        NotchPoint to;
        std::optional<NotchPoint> control;
    };
    struct Outline {
        NotchPoint start;
        std::vector<Segment> segments;
    };
    Outline outline(NotchRect rect) const;
};

// The live values of the expanded panel.
namespace NotchValues {
NotchTint loadTint(double percent);  // processor and graphics
NotchTint pressureTint(std::optional<MemoryPressure> pressure);
NotchTint thermalTint(std::optional<ThermalLevel> level);
std::string batterySymbol(const BatteryStats& battery);
NotchTint batteryTint(const BatteryStats& battery);
// The bar's fill width in a track `width` wide: the fraction clamped to 0…1, never below 4 points.
double barFill(double fraction, double width);
double memoryFraction(const MemoryStats& memory);
// The app busiest right now, leaving the system's own group out unless it is the only one.
const AppGroup* busiest(const std::vector<AppGroup>& apps);
// The page a value opens.
inline constexpr std::string_view overviewPage = "overview";
}  // namespace NotchValues

}  // namespace korvista
