/*
 * Gives each metric its title, its display text and the value that fills its bar. valueText puts a
 * dash before format's work for a missing value, and rankingNotMeasured supplies the sentence that
 * replaces a ranking without figures. A missing figure stays apart from a measured 0 in text, but
 * counts as 0 in scale.
 */
#include "Korvista/Models/Components/Metric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

std::string title(Metric metric) {
    switch (metric) {
        case Metric::cpu: return "CPU";
        case Metric::memory: return "Memory";
        case Metric::gpu: return "GPU";
        case Metric::disk: return "Disk";
        case Metric::network: return "Network";
        case Metric::energy: return "Energy";
    }
    return "CPU";
}

std::string format(Metric metric, double v) {
    switch (metric) {
        case Metric::cpu:
        case Metric::gpu: return Format::percent(v, v < 10 ? 1 : 0);
        case Metric::memory: {
            // Negative and not-a-number count as nothing; beyond the counter's range shows its top.
            if (!(v > 0)) return Format::memory(0);
            // This is 2^64, the first double past the counter's range; casting it or anything
            // larger would be undefined.
            if (v >= 18446744073709551616.0) return Format::memory(std::numeric_limits<std::uint64_t>::max());
            return Format::memory(static_cast<std::uint64_t>(v));
        }
        case Metric::disk: return Format::rate(v);
        case Metric::network: return Format::networkRate(v);
        case Metric::energy: return Format::watts(v);
    }
    return {};
}

double scale(Metric metric, const SystemSnapshot& s) {
    // Bars for these metrics are relative to the largest app. The floor of 0.0001, and 1 without
    // apps, keep the result usable as a divisor.
    const auto largestOfApps = [&](auto value) {
        if (s.apps.empty()) return 1.0;
        double top = value(s.apps.front());
        for (const auto& app : s.apps) top = std::max(top, value(app));
        return top > 0.0001 ? top : 0.0001;
    };
    switch (metric) {
        case Metric::cpu: {
            // Each core counts for 100: eight cores give 800, and an empty core list counts as one
            // core.
            const auto cores = std::max<std::size_t>(s.cpu.perCore.size(), 1);
            return std::max(100.0 * static_cast<double>(cores), 100.0);
        }
        case Metric::memory: return std::max(static_cast<double>(s.memory.total), 1.0);
        case Metric::gpu: return 100;
        case Metric::disk:
        case Metric::network:
        case Metric::energy:
            return largestOfApps([metric](const AppGroup& a) { return figureOf(metric, a).value_or(0); });
    }
    return 1;
}

std::string valueText(Metric metric, std::optional<double> value) {
    return value ? format(metric, *value) : std::string("\u2013");
}

std::optional<std::string> rankingNotMeasured(Metric metric, const std::vector<AppGroup>& apps,
                                              bool perAppGPU) {
    if (metric != Metric::energy && metric != Metric::gpu) return std::nullopt;
    // An empty list returns here too, as it has no rows to explain.
    if (apps.empty() || totalOf(metric, apps)) return std::nullopt;
    if (metric == Metric::energy) return std::string(appPowerNotMeasured);
    return std::string(perAppGPU ? appGPUNotMeasured : appGPUOff);
}

}  // namespace korvista
