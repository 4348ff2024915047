#pragma once

#include "Platform/Memory/Memory.hpp"
#include "Support/Fakes/FakeScript.hpp"

namespace korvista::platform {

// Scripted memory figures: each call of vmStatistics() takes the next scripted reading (the last repeats),
// so swap-out counters can grow, fall back or fail between calls. The other figures are plain settings.
class FakeMemorySource final : public MemorySource {
public:
    FakeScript<std::optional<VmStatistics>>& statistics() { return stats_; }
    void setSwapUsage(std::optional<SwapUsage> value) { swap_ = value; }
    void setPressure(std::optional<PressureStall> value) { pressure_ = value; }
    void setPhysicalMemory(std::optional<std::uint64_t> value) { total_ = value; }

    std::optional<VmStatistics> vmStatistics() override { return stats_.next(); }
    std::optional<SwapUsage> swapUsage() override { return swap_; }
    std::optional<PressureStall> pressure() override { return pressure_; }
    std::optional<std::uint64_t> physicalMemory() override { return total_; }

private:
    FakeScript<std::optional<VmStatistics>> stats_;
    std::optional<SwapUsage> swap_;
    std::optional<PressureStall> pressure_;
    std::optional<std::uint64_t> total_;
};

}  // namespace korvista::platform
