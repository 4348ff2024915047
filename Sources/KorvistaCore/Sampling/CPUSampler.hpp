#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

namespace platform {
class CpuSource;
struct CpuTicks;
}  // namespace platform

// Processor load from the kernel's cumulative tick counters: each call measures against the previous one.
class CPUSampler {
public:
    // This machine's counters and topology.
    CPUSampler();
    CPUSampler(platform::CpuSource& source, CoreTopology topology);

    CPUSampler(const CPUSampler&) = delete;
    CPUSampler& operator=(const CPUSampler&) = delete;

    CPUStats sample();

private:
    using Ticks = std::array<std::uint32_t, 4>;  // user, system, idle, nice

    platform::CpuSource& source_;
    std::optional<Ticks> previousTotal_;
    std::vector<Ticks> previousCores_;
    CoreTopology topology_;
};

}  // namespace korvista
