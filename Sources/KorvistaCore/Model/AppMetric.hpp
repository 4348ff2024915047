#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "KorvistaCore/Model/ProcessRecords.hpp"

namespace korvista {

// The six live figures by which apps and processes are ranked, shown and watched.
enum class Metric { cpu, memory, gpu, disk, network, energy };

inline constexpr std::array kMetricNames{std::pair{Metric::cpu, std::string_view{"cpu"}},
                                         std::pair{Metric::memory, std::string_view{"memory"}},
                                         std::pair{Metric::gpu, std::string_view{"gpu"}},
                                         std::pair{Metric::disk, std::string_view{"disk"}},
                                         std::pair{Metric::network, std::string_view{"network"}},
                                         std::pair{Metric::energy, std::string_view{"energy"}}};
inline constexpr std::array allMetrics{Metric::cpu,  Metric::memory,  Metric::gpu,
                                       Metric::disk, Metric::network, Metric::energy};

std::string_view toString(Metric metric);                       // the raw value
std::optional<Metric> metricFromString(std::string_view text);  // exact raw values only

// A process's or an app's figure in the metric's unit: percent, bytes, bytes per second (read and written,
// received and sent together) or watts.
double figureOf(Metric metric, const ProcessSample& process);
double figureOf(Metric metric, const AppGroup& app);

}  // namespace korvista
