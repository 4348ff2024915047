#pragma once

#include <cstdint>
#include <optional>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class Clock;
namespace platform {
class MemorySource;
class SysctlSource;
}  // namespace platform

// Memory figures, swap and pressure, with the swap-out rate measured against the previous call.
class MemorySampler {
public:
    // This machine's figures.
    MemorySampler();
    MemorySampler(platform::MemorySource& memory, platform::SysctlSource& sysctl, const Clock& clock,
                  std::uint64_t pageSize);

    MemorySampler(const MemorySampler&) = delete;
    MemorySampler& operator=(const MemorySampler&) = delete;

    MemoryStats sample();

private:
    platform::MemorySource& memory_;
    platform::SysctlSource& sysctl_;
    const Clock& clock_;
    std::uint64_t pageSize_;
    std::optional<std::uint64_t> previousSwapouts_;
    std::uint64_t previousTime_ = 0;
};

}  // namespace korvista
