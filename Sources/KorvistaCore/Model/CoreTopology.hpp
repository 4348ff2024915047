#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Processor clusters: groups of logical CPUs of one kind of core.
namespace korvista {

enum class CoreKind { super, performance, efficiency, unknown };

inline constexpr std::array kCoreKindNames{
    std::pair{CoreKind::super, std::string_view("super")},
    std::pair{CoreKind::performance, std::string_view("performance")},
    std::pair{CoreKind::efficiency, std::string_view("efficiency")},
    std::pair{CoreKind::unknown, std::string_view("unknown")},
};

// The raw value ("super", "performance", "efficiency", "unknown").
std::string_view toString(CoreKind kind);
// The kind a performance level's name stands for: lower-cased, containing "super", else "perf", else "eff";
// otherwise unknown.
CoreKind coreKindFromMacOSName(std::string_view name);

// A half-open range of logical CPU numbers: lowerBound included, upperBound excluded.
struct CpuRange {
    int lowerBound = 0;
    int upperBound = 0;

    int count() const { return upperBound - lowerBound; }
    bool contains(int cpu) const { return cpu >= lowerBound && cpu < upperBound; }
    friend bool operator==(const CpuRange&, const CpuRange&) = default;
};

struct CoreCluster {
    std::string name;
    CoreKind kind = CoreKind::unknown;
    CpuRange cpus;

    int count() const { return cpus.count(); }
    // "Super", "Performance" or "Efficiency" by kind; the cluster's own name for unknown.
    std::string label() const;
    // "S", "P" or "E" by kind; for unknown the name's first character upper-cased, or "?" for no name.
    std::string letter() const;

    friend bool operator==(const CoreCluster&, const CoreCluster&) = default;
};

// The two lookups a topology is read through: integer and text values by name.
struct SysctlReader {
    std::function<std::optional<std::int64_t>(std::string_view)> integer;
    std::function<std::optional<std::string>(std::string_view)> string;

    // This machine's values (Sys::sysctlInt and Sys::sysctlString).
    static SysctlReader system();
};

struct CoreTopology {
    std::vector<CoreCluster> clusters;

    // Reads the performance levels: "hw.nperflevels", then per level "hw.perflevelN.logicalcpu" and
    // "hw.perflevelN.name". CPU numbers are handed out from the last level back to the first, from 0.
    static CoreTopology read(const SysctlReader& reader);
    // This machine's topology, read once per process on first use.
    static const CoreTopology& current();

    // The upper bound of the last cluster; 0 without clusters.
    int totalCores() const;
    // This topology when its last cluster ends exactly at `count`; otherwise one "CPU" cluster of kind
    // unknown over 0..<count, or no clusters for a count of 0 or less.
    CoreTopology fitted(int count) const;
    // The first cluster whose range holds the CPU number.
    std::optional<CoreCluster> cluster(int cpu) const;
    // CPUs in efficiency clusters.
    int efficiencyCores() const;
    // One performance cluster alone, or with one efficiency cluster in either order.
    bool isClassic() const;

    friend bool operator==(const CoreTopology&, const CoreTopology&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::CoreCluster> {
    std::size_t operator()(const korvista::CoreCluster& cluster) const noexcept;
};

template <>
struct std::hash<korvista::CoreTopology> {
    std::size_t operator()(const korvista::CoreTopology& topology) const noexcept;
};
