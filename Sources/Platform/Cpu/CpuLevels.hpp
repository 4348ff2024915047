#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Performance levels of a hybrid processor: groups of logical CPUs of one kind of core.
namespace korvista::platform {

struct PerfLevel {
    std::optional<std::string> name;  // "Performance", "Efficiency", or absent when the kind is not known
    std::vector<int> cpus;            // the kernel's CPU numbers of the level, ascending and contiguous
    int physicalCpus = 0;             // distinct cores among them (SMT siblings count once)
    friend bool operator==(const PerfLevel&, const PerfLevel&) = default;
};

// The levels of this machine, level 0 first, or none when the processor has one kind of core.
//
// Sources: the hybrid-PMU device lists /sys/devices/cpu_core/cpus (performance cores) and
// /sys/devices/cpu_atom/cpus (efficiency cores); else, when the CPUs report more than one distinct
// /sys/devices/system/cpu/cpuN/cpu_capacity, one level per capacity: the highest is "Performance", the
// lowest "Efficiency", any between them stays unnamed.
//
// The levels are ordered so that the last one holds CPU 0 and each earlier one the next block of CPU
// numbers: a reader that hands out CPU numbers from the last level back to the first then matches the
// kernel's numbering. When the groups are not contiguous blocks that tile 0..N, no levels are given.
std::vector<PerfLevel> readPerfLevels(const FsRoot& root = FsRoot::system());

// The online CPUs (/sys/devices/system/cpu/online, else the cpuN lines of /proc/stat).
std::vector<int> onlineCpus(const FsRoot& root = FsRoot::system());

// The number of distinct physical cores among `cpus`, from each CPU's topology/core_cpus_list (or the older
// thread_siblings_list); a CPU without topology counts as a core of its own.
int physicalCoreCount(const FsRoot& root, const std::vector<int>& cpus);

}  // namespace korvista::platform
