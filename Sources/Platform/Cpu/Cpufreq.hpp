#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Processor clock policies (/sys/devices/system/cpu/cpufreq/policyN).
namespace korvista::platform {

struct CpufreqPolicy {
    std::string name;                        // "policy0"
    std::vector<int> cpus;                   // the CPUs it governs (affected_cpus, else related_cpus)
    std::optional<std::int64_t> currentKHz;  // scaling_cur_freq
    std::optional<std::int64_t> minimumKHz;  // cpuinfo_min_freq
    std::optional<std::int64_t> maximumKHz;  // cpuinfo_max_freq
    // stats/time_in_state: each clock in kHz with the time spent at it (10 ms units, cumulative), in the
    // kernel's order; empty where the driver keeps no statistics.
    std::vector<std::pair<std::int64_t, std::uint64_t>> timeInState;

    friend bool operator==(const CpufreqPolicy&, const CpufreqPolicy&) = default;
};

// Every policy by number; empty without cpufreq.
std::vector<CpufreqPolicy> readCpufreqPolicies(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
