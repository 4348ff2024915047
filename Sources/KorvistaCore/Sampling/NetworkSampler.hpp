#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class Clock;
namespace platform {
class NetworkSource;
}

// The machine's own network traffic (the interfaces that carry it to the outside), as rates between
// consecutive calls and totals since this sampler was created.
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
    std::optional<Pair> baseline_;
    std::optional<Pair> previous_;
    std::uint64_t previousTime_ = 0;
};

}  // namespace korvista
