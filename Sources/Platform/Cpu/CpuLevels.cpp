/*
 * Groups logical CPUs into performance levels and counts the physical cores behind them.
 * readPerfLevels asks hybridPmuLevels first and turns to capacityLevels when that yields nothing;
 * both pass their groups through ordered(), which rejects a single group or numbering with gaps
 * and puts the block with CPU 0 last. Core counts are filled in at the end from the topology
 * folders. onlineCpus is independent of the levels.
 */
#include "Platform/Cpu/CpuLevels.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

std::string cpuFolder(int cpu) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
}

// Orders the groups by their first CPU, checks that they tile 0..N, and returns them last-first.
std::vector<PerfLevel> ordered(std::vector<PerfLevel> groups) {
    if (groups.size() < 2) return {};
    // Vectors compare element by element, so an empty list sorts first and is caught by the loop
    // below.
    std::sort(groups.begin(), groups.end(),
              [](const PerfLevel& a, const PerfLevel& b) { return a.cpus < b.cpus; });
    int next = 0;
    for (const auto& g : groups) {
        if (g.cpus.empty()) return {};
        for (const int cpu : g.cpus) {
            // For 0-7 and 8-11 next runs from 0 to 12; a gap, an overlap or a first CPU other than
            // 0 breaks the match.
            if (cpu != next) return {};
            ++next;
        }
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

std::vector<PerfLevel> hybridPmuLevels(const FsRoot& root) {
    const auto core = root.readLine("/sys/devices/cpu_core/cpus");
    const auto atom = root.readLine("/sys/devices/cpu_atom/cpus");
    // One list alone cannot give two levels.
    if (!core || !atom) return {};
    PerfLevel p{"Performance", text::cpuList(*core), 0};
    PerfLevel e{"Efficiency", text::cpuList(*atom), 0};
    return ordered({p, e});
}

std::vector<PerfLevel> capacityLevels(const FsRoot& root) {
    std::map<long, std::vector<int>> byCapacity;
    for (const auto& name : root.list("/sys/devices/system/cpu")) {
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0) continue;
        const auto cpu = text::integer<int>(std::string_view(name).substr(3));
        // Skips names such as cpufreq, where no number follows the prefix.
        if (!cpu) continue;
        const auto line = root.readLine(cpuFolder(*cpu) + "/cpu_capacity");
        const auto capacity = line ? text::integer<long>(text::trim(*line)) : std::nullopt;
        if (!capacity) return {};  // a CPU of unknown kind: no grouping can be trusted
        byCapacity[*capacity].push_back(*cpu);
    }
    if (byCapacity.size() < 2) return {};
    std::vector<PerfLevel> groups;
    // The map is sorted by capacity, so its ends are the lowest and the highest.
    const long lowest = byCapacity.begin()->first;
    const long highest = byCapacity.rbegin()->first;
    for (auto& [capacity, cpus] : byCapacity) {
        // The folder listing may put cpu10 before cpu2, while ordered() compares the numbers in
        // sequence.
        std::sort(cpus.begin(), cpus.end());
        PerfLevel level;
        if (capacity == highest)
            level.name = "Performance";
        else if (capacity == lowest)
            level.name = "Efficiency";
        level.cpus = std::move(cpus);
        groups.push_back(std::move(level));
    }
    return ordered(std::move(groups));
}

}  // namespace

std::vector<PerfLevel> readPerfLevels(const FsRoot& root) {
    auto levels = hybridPmuLevels(root);
    if (levels.empty()) levels = capacityLevels(root);
    for (auto& level : levels) level.physicalCpus = physicalCoreCount(root, level.cpus);
    return levels;
}

std::vector<int> onlineCpus(const FsRoot& root) {
    if (const auto line = root.readLine("/sys/devices/system/cpu/online")) {
        auto cpus = text::cpuList(*line);
        if (!cpus.empty()) return cpus;
    }
    std::vector<int> cpus;
    if (const auto stat = root.read("/proc/stat")) {
        for (const auto line : text::lines(*stat)) {
            const auto parts = text::fields(line);
            // The length test leaves out the summary line "cpu", which names no CPU.
            if (parts.empty() || parts[0].size() < 4 || parts[0].substr(0, 3) != "cpu") continue;
            if (const auto n = text::integer<int>(parts[0].substr(3))) cpus.push_back(*n);
        }
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

int physicalCoreCount(const FsRoot& root, const std::vector<int>& cpus) {
    // SMT siblings report the same list and collapse into one set element: CPUs 0 and 8 both
    // giving 0,8 count as one core.
    std::set<std::vector<int>> cores;
    for (const int cpu : cpus) {
        auto line = root.readLine(cpuFolder(cpu) + "/topology/core_cpus_list");
        if (!line) line = root.readLine(cpuFolder(cpu) + "/topology/thread_siblings_list");
        auto siblings = line ? text::cpuList(*line) : std::vector<int>{};
        if (siblings.empty()) siblings = {cpu};
        cores.insert(std::move(siblings));
    }
    return static_cast<int>(cores.size());
}

}  // namespace korvista::platform
