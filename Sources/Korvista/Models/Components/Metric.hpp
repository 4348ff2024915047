#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/AppMetric.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

std::string title(Metric metric);  // "CPU", "Memory", ...
// A value in the metric's unit as display text.
std::string format(Metric metric, double value);
// The value that fills a bar completely for this snapshot; always above 0.
double scale(Metric metric, const SystemSnapshot& snapshot);
// `format`, or "–" for a value that was not measured (per-app power is not, on Linux, nor the graphics share
// where no card reports engine time per client).
std::string valueText(Metric metric, std::optional<double> value);
// Before the first full interval the monitor holds no reading: a figure is a dash and the place that names
// its source says it is measuring, never a 0 that reads as a measurement.
inline constexpr const char* notYetMeasured = "\u2013";
inline constexpr const char* measuringText = "Measuring\u2026";
// Why the Energy figures of apps are missing, for the pages that list them.
inline constexpr const char* appPowerNotMeasured =
    "Power per app is not measured on Linux: the kernel counts energy for the processor as a whole, not for "
    "each process.";
// Why the GPU figures of apps are missing: switched off, or no driver gave them.
inline constexpr const char* appGPUOff =
    "GPU use per app is off. Turn on GPU use per app in Settings \u2192 Performance.";
inline constexpr const char* appGPUNotMeasured =
    "GPU use per app is not measured here: no graphics driver on this computer reports how long each app "
    "uses the GPU.";
// What a list of apps ranked by the metric says in place of its rows when none of `apps` has the figure
// measured, as its rows would be dashes that rank nothing: why power or GPU use per app is missing
// (`perAppGPU`: the setting that reads GPU use per app is on). None while any app's figure is measured, for
// no apps, and for the other metrics.
std::optional<std::string> rankingNotMeasured(Metric metric, const std::vector<AppGroup>& apps,
                                              bool perAppGPU = true);

}  // namespace korvista
