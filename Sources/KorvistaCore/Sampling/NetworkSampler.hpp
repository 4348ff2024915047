#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class Clock;
namespace platform {
class NetworkSource;
}

// The machine's own network traffic (the interfaces that carry it to the outside), as rates between
// consecutive calls and totals since this sampler was created. Each interface is measured against its own
// previous reading: one that turns up (plugged in, brought up, counted as the machine's own from now on) or
// whose counters start again begins from what it shows, so traffic from before it was seen is never taken
// for traffic of the last interval.
class NetworkSampler {
public:
    // This machine's interfaces.
    NetworkSampler();
    NetworkSampler(platform::NetworkSource& source, const Clock& clock);

    NetworkSampler(const NetworkSampler&) = delete;
    NetworkSampler& operator=(const NetworkSampler&) = delete;

    NetworkStats sample();

private:
    using Pair = std::pair<std::uint64_t, std::uint64_t>;  // received, sent

    platform::NetworkSource& source_;
    const Clock& clock_;
    std::optional<std::map<std::string, Pair>> previous_;  // by interface name
    std::uint64_t previousTime_ = 0;
    std::uint64_t received_ = 0;  // since the first reading
    std::uint64_t sent_ = 0;
};

}  // namespace korvista
