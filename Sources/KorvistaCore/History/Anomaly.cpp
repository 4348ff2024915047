/*
 * Finds apps that use far more memory or processor time than their stored history says is usual,
 * and words each finding for display. Memory is judged by the current figure, processor load by
 * the mean of the latest samples, and an app can be reported for both. The findings are then
 * ranked together by how many times the usual value they reach.
 */
#include "KorvistaCore/History/Anomaly.hpp"

#include <algorithm>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/NumberText.hpp"

namespace korvista {

// The kind is part of the id because one app can have a memory and a processor finding in the same
// result.
std::string Anomaly::id() const {
    return std::string(toString(kind)) + ":" + appID;
}

std::string_view toString(Anomaly::Kind kind) {
    // The same table serves JSON in both directions and the ids, so changing a text also changes
    // which stored values can be read back.
    return record::textOf(kAnomalyKindNames, kind);
}

void to_json(nlohmann::json& j, const Anomaly::Kind& kind) {
    j = std::string(toString(kind));
}

void from_json(const nlohmann::json& j, Anomaly::Kind& kind) {
    kind = record::decodeCase(j, kAnomalyKindNames, "Anomaly.Kind");
}

namespace AnomalyDetector {

namespace {
constexpr std::int64_t kMinimumWindows = 36;
constexpr std::uint64_t kMemoryFloor = 500'000'000;
constexpr double kMemoryFactor = 2.5;
constexpr double kPeakFactor = 1.5;
constexpr std::size_t kMinimumSamples = 30;
constexpr std::size_t kRecentSamples = 60;
constexpr double kCPUFloor = 30;
constexpr double kCPUFactor = 3;
}  // namespace

std::vector<Anomaly> detect(const std::vector<AppGroup>& apps,
                            const std::map<std::string, HistoryStore::Baseline>& baselines,
                            const std::map<std::string, std::vector<double>>& recentCPU) {
    std::vector<Anomaly> result;
    for (const auto& group : apps) {
        if (group.kind == AppGroup::Kind::system) continue;
        const auto baseline = baselines.find(group.id);
        // Without enough history there is nothing to compare with, so both checks are skipped.
        if (baseline == baselines.end() || baseline->second.windows < kMinimumWindows) continue;
        const auto& b = baseline->second;

        const double m = static_cast<double>(group.memory);
        // At least one byte, so the division below never meets zero.
        const double usualMemory = b.averageMemory <= 1 ? 1 : b.averageMemory;
        const double memoryFactor = m / usualMemory;
        // All three tests must hold. With 1.5 GB now, an average of 500 MB and a typical peak of
        // 800 MB, the factor is 3 and 1.5 GB exceeds 1.2 GB, so it is reported; a typical peak of
        // 1 GB would stop it.
        if (group.memory > kMemoryFloor && memoryFactor >= kMemoryFactor &&
            m > kPeakFactor * b.typicalPeakMemory) {
            // The factor is written with a point whatever the number locale; the byte counts follow it.
            result.push_back(
                {group.id, group.name, Anomaly::Kind::memory,
                 group.name + " uses " + formatDouble(memoryFactor, 1) + "\u00d7 its usual memory",
                 Format::memory(group.memory) + " now; normally about " +
                     Format::memory(static_cast<std::uint64_t>(usualMemory)) + ".",
                 memoryFactor});
        }

        const auto samples = recentCPU.find(group.id);
        // Skips the processor check only; a memory finding is already in the result, so this must
        // stay after it.
        if (samples == recentCPU.end() || samples->second.size() < kMinimumSamples) continue;
        const auto& values = samples->second;
        // Takes the newest samples from the end: 45 values are all used, 200 are read from index
        // 140.
        const std::size_t used = std::min(values.size(), kRecentSamples);
        double sum = 0;
        for (std::size_t i = values.size() - used; i < values.size(); ++i) sum += values[i];
        const double mean = sum / static_cast<double>(used);
        // Counting at least 1 % as usual keeps a nearly idle app from getting a huge factor and
        // leading the ranking.
        const double usualCPU = b.averageCPU <= 1 ? 1 : b.averageCPU;
        const double cpuFactor = mean / usualCPU;
        if (mean > kCPUFloor && cpuFactor >= kCPUFactor) {
            result.push_back({group.id, group.name, Anomaly::Kind::cpu,
                              group.name + " is much busier than usual",
                              Format::percent(mean, 0) + " CPU for the last minutes; it usually averages " +
                                  Format::percent(usualCPU, 0) + ".",
                              cpuFactor});
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Anomaly& a, const Anomaly& b) { return a.factor > b.factor; });
    return result;
}

}  // namespace AnomalyDetector

}  // namespace korvista

// Covers the same fields as the defaulted equality, so equal anomalies hash alike.
std::size_t std::hash<korvista::Anomaly>::operator()(const korvista::Anomaly& v) const noexcept {
    return korvista::record::hashFields(v.appID, v.appName, v.kind, v.title, v.detail, v.factor);
}
