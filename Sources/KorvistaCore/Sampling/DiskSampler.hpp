#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class Clock;
namespace platform {
class DiskSource;
}

// The startup volume and the machine's disk traffic, as rates between consecutive calls and totals since
// this sampler was created.
class DiskSampler {
public:
    // This machine's disks.
    DiskSampler();
    DiskSampler(platform::DiskSource& source, const Clock& clock);

    DiskSampler(const DiskSampler&) = delete;
    DiskSampler& operator=(const DiskSampler&) = delete;

    DiskStats sample();

    // Each whole disk's read and write rates (bytes per second) of the last sample, by the kernel's name;
    // a disk without a rate in that sample (new, or its counters reset) is left out.
    struct Rates {
        double read = 0;
        double write = 0;
    };
    const std::map<std::string, Rates>& diskRates() const { return diskRates_; }

private:
    struct Counters {
        std::uint64_t read = 0;
        std::uint64_t write = 0;
    };
    struct Volume {
        std::string name;
        std::uint64_t total = 0;
        std::uint64_t free = 0;
        std::uint64_t reserved = 0;
    };

    platform::DiskSource& source_;
    const Clock& clock_;
    std::map<std::uint64_t, Counters> previous_;
    std::map<std::string, Rates> diskRates_;
    std::uint64_t previousTime_ = 0;
    std::uint64_t readSinceLaunch_ = 0;
    std::uint64_t writtenSinceLaunch_ = 0;
    std::optional<Volume> cachedVolume_;
    std::uint64_t volumeCheckedAt_ = 0;
};

}  // namespace korvista
