/*
 * Converts widget metrics to and from their raw texts and JSON strings; both directions search
 * kWidgetMetricNames, so a text written for a listed metric reads back as that metric.
 */
#include "WidgetData/WidgetMetric.hpp"

#include <stdexcept>
#include <string>

namespace korvista {

std::string_view toString(WidgetMetric metric) {
    for (const auto& [m, name] : kWidgetMetricNames)
        if (m == metric) return name;
    return {};
}

std::optional<WidgetMetric> widgetMetricFromString(std::string_view text) {
    for (const auto& [m, name] : kWidgetMetricNames)
        if (name == text) return m;
    return std::nullopt;
}

void to_json(nlohmann::json& j, WidgetMetric metric) {
    j = std::string(toString(metric));
}

void from_json(const nlohmann::json& j, WidgetMetric& metric) {
    if (!j.is_string()) throw std::invalid_argument("widget metric is not a string");
    const auto m = widgetMetricFromString(j.get_ref<const std::string&>());
    if (!m) throw std::invalid_argument("unknown widget metric");
    // Assigned only after both checks pass, so a throw leaves the caller's value unchanged.
    metric = *m;
}

}  // namespace korvista
