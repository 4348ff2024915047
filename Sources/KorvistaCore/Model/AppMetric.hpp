#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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
// received and sent together) or watts; none where it was not measured (graphics share, energy, storage and
// network of processes out of sight).
std::optional<double> figureOf(Metric metric, const ProcessSample& process);
std::optional<double> figureOf(Metric metric, const AppGroup& app);
// The apps' figures added up; none where no app's was measured (a sum of unknowns would read as 0).
std::optional<double> totalOf(Metric metric, const std::vector<AppGroup>& apps);

// The order of a ranking by a figure: larger first (or smaller first when not `descending`), and an
// unmeasured figure after every measured one either way, since it is no 0 and no maximum.
inline bool rankedBefore(std::optional<double> a, std::optional<double> b, bool descending = true) {
    if (!a || !b) return a.has_value() && !b.has_value();
    return descending ? *a > *b : *a < *b;
}

}  // namespace korvista
