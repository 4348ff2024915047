#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace korvista {

// What a metric widget can be set to show; stored as its raw text.
enum class WidgetMetric { cpu, memory, gpu, disk, network, temperature, battery };

inline constexpr std::array kWidgetMetricNames{
    std::pair{WidgetMetric::cpu, std::string_view{"cpu"}},
    std::pair{WidgetMetric::memory, std::string_view{"memory"}},
    std::pair{WidgetMetric::gpu, std::string_view{"gpu"}},
    std::pair{WidgetMetric::disk, std::string_view{"disk"}},
    std::pair{WidgetMetric::network, std::string_view{"network"}},
    std::pair{WidgetMetric::temperature, std::string_view{"temperature"}},
    std::pair{WidgetMetric::battery, std::string_view{"battery"}},
};
// Every metric, in its declared order.
inline constexpr std::array allWidgetMetrics{
    WidgetMetric::cpu,     WidgetMetric::memory,      WidgetMetric::gpu,    WidgetMetric::disk,
    WidgetMetric::network, WidgetMetric::temperature, WidgetMetric::battery};

std::string_view toString(WidgetMetric metric);
// Absent for any text other than a raw value.
std::optional<WidgetMetric> widgetMetricFromString(std::string_view text);

void to_json(nlohmann::json& j, WidgetMetric metric);
// Throws std::invalid_argument for anything but one of the raw texts.
void from_json(const nlohmann::json& j, WidgetMetric& metric);

}  // namespace korvista
