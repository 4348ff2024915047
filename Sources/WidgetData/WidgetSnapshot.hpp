#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvista {

// The display-ready summary of the latest reading that the application publishes for the desktop widgets.
// Every text is final: the publisher formats it with the user's units and locale, readers show it as it is.
struct WidgetSnapshot {
    // One figure of a widget.
    struct Reading {
        std::string text{};  // the figure with its unit, as shown
        std::optional<double>
            fraction{};  // how full its gauge is, 0 to 1; absent for figures without a gauge
        std::optional<std::string> detail{};  // a secondary line

        Reading() = default;
        // Stores a given fraction clamped to 0...1 (not-a-number gives 0).
        Reading(std::string text, std::optional<double> fraction = std::nullopt,
                std::optional<std::string> detail = std::nullopt);

        friend bool operator==(const Reading&, const Reading&) = default;
    };

    // One of the busiest apps.
    struct App {
        std::string id{};  // the app group's identifier
        std::string name{};
        std::string cpuText{};
        std::string memoryText{};
        double cpuPercent = 0;
        std::optional<std::vector<std::uint8_t>> icon{};  // PNG image data
        std::optional<std::string> symbol{};              // symbol to draw when there is no icon

        friend bool operator==(const App&, const App&) = default;
    };

    enum class Pressure { normal = 1, warning = 2, critical = 4 };

    // A snapshot older than this many seconds is stale.
    static constexpr double staleAfter = 900;

    double date = 0;  // seconds since 1970 when the reading was taken
    Reading cpu{};
    Reading memory{};
    std::optional<Pressure> memoryPressure = Pressure::normal;  // none where the kernel does not measure it
    std::optional<Reading> gpu{};
    Reading disk{};
    Reading networkIn{};
    Reading networkOut{};
    std::optional<Reading> temperature{};
    std::optional<double> temperatureCelsius{};
    std::optional<Reading> battery{};
    bool batteryCharging = false;
    std::vector<App> topApps{};  // at most three, busiest first

    // True when `now` (seconds since 1970) is more than staleAfter past the date; never for a future date.
    bool isStale(double now) const;

    // The fixed record the widgets show as their placeholder and as their preview when no file can be read,
    // dated `date`.
    static WidgetSnapshot sample(double date);

    // Reads the JSON form (which KorvistaCore's WidgetSnapshotFile writes). Throws nlohmann's parse_error for
    // malformed JSON and std::invalid_argument for a missing required key, a value of the wrong type or an
    // unknown memory pressure.
    static WidgetSnapshot decode(std::string_view bytes);

    friend bool operator==(const WidgetSnapshot&, const WidgetSnapshot&) = default;
};

inline constexpr std::array kWidgetPressureValues{
    std::pair{WidgetSnapshot::Pressure::normal, 1},
    std::pair{WidgetSnapshot::Pressure::warning, 2},
    std::pair{WidgetSnapshot::Pressure::critical, 4},
};
int rawValue(WidgetSnapshot::Pressure pressure);
// Absent for any value other than 1, 2 or 4.
std::optional<WidgetSnapshot::Pressure> widgetPressureFromRawValue(std::int64_t value);

// The JSON form; the from_json functions check types strictly and throw std::invalid_argument.
void to_json(nlohmann::json& j, const WidgetSnapshot::Reading& reading);
void from_json(const nlohmann::json& j, WidgetSnapshot::Reading& reading);
void to_json(nlohmann::json& j, const WidgetSnapshot::App& app);
void from_json(const nlohmann::json& j, WidgetSnapshot::App& app);
void to_json(nlohmann::json& j, const WidgetSnapshot& snapshot);
void from_json(const nlohmann::json& j, WidgetSnapshot& snapshot);

}  // namespace korvista
