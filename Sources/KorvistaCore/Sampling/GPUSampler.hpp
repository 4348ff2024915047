#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "Platform/Base/FsRoot.hpp"

namespace korvista {

class Clock;

// The graphics load and video memory in use that the graphics drivers publish, and each process's share of
// the graphics engines since the previous call, from the engine time the driver keeps per client.
//
// Not thread-safe: called from the system sampler's serial context only.
class GPUSampler {
public:
    struct Result {
        std::optional<GPUStats> gpuReading;             // absent when no card publishes statistics
        std::map<std::int32_t, double> processPercent;  // pid -> share since the previous call, 0 to 100
        // The shares were computed: a pid missing from `processPercent` then did no graphics work. Otherwise
        // (per-process work off, no client reporting engine time, or no earlier call) they are unknown.
        bool processesMeasured = false;
    };

    explicit GPUSampler(const platform::FsRoot& root = platform::FsRoot::system(),
                        const Clock* clock = nullptr);

    // With `perProcess` false no per-process work is done and `processPercent` is empty.
    Result sample(bool perProcess);

private:
    std::string cardName(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> device,
                         const std::string& driver);

    platform::FsRoot root_;
    const Clock& clock_;
    std::map<std::int32_t, std::uint64_t> previousAppTime_;  // pid -> engine nanoseconds of the previous call
    std::uint64_t previousTime_ = 0;                         // boot-time clock of that call; 0 = none
    // Names looked up in the PCI id database, which is too large to read on every call.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::optional<std::string>> pciNames_;
};

}  // namespace korvista
