#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace korvista
