/*
 * Maps a metric to its name and back, and picks the matching figure from a process or an app. Both
 * figureOf overloads and totalOf go through one template, so a metric is read the same way for a
 * single row and for a sum.
 */
#include "KorvistaCore/Model/AppMetric.hpp"

namespace korvista {

namespace {

// Processes and apps carry the same figures under the same names.
template <typename Figures>
std::optional<double> metricFigure(Metric metric, const Figures& f) {
    switch (metric) {
        case Metric::cpu: return f.cpuPercent;
        case Metric::memory: return static_cast<double>(f.memory);
        case Metric::gpu: return f.gpuPercent;
        case Metric::disk: return f.diskRate();
        case Metric::network: return f.networkRate();
        case Metric::energy: return f.powerWatts;
    }
    // Reached only by a value outside the enum.
    return std::nullopt;
}

}  // namespace

std::string_view toString(Metric metric) {
    for (const auto& [m, name] : kMetricNames)
        if (m == metric) return name;
    // A value missing from the table is named as cpu.
    return "cpu";
}

std::optional<Metric> metricFromString(std::string_view text) {
    for (const auto& [m, name] : kMetricNames)
        if (name == text) return m;
    return std::nullopt;
}

std::optional<double> figureOf(Metric metric, const ProcessSample& process) {
    return metricFigure(metric, process);
}

std::optional<double> figureOf(Metric metric, const AppGroup& app) {
    return metricFigure(metric, app);
}

std::optional<double> totalOf(Metric metric, const std::vector<AppGroup>& apps) {
    std::optional<double> total;
    // Unmeasured figures are skipped, and the first measured one turns the total from none into a
    // number: none, 2 and 3 give 5.
    for (const auto& app : apps)
        if (const auto figure = metricFigure(metric, app)) total = total.value_or(0) + *figure;
    return total;
}

}  // namespace korvista
