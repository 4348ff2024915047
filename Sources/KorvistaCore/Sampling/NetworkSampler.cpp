#include "KorvistaCore/Sampling/NetworkSampler.hpp"

#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Network/Network.hpp"

namespace korvista {

NetworkSampler::NetworkSampler() : NetworkSampler(platform::NetworkSource::system(), Clock::system()) {}

NetworkSampler::NetworkSampler(platform::NetworkSource& source, const Clock& clock)
    : source_(source), clock_(clock) {}

NetworkStats NetworkSampler::sample() {
    const std::uint64_t now = clock_.monotonicNanos();
    NetworkStats stats;

    const auto interfaces = source_.interfaces();
    // The list always holds at least the loopback interface, so an empty one is a failed read. It is
    // skipped: the last good counters stay the reference, so the next good reading measures across the gap.
    if (interfaces.empty()) {
        stats.receivedSinceLaunch = received_;
        stats.sentSinceLaunch = sent_;
        return stats;
    }

    std::map<std::string, Pair> current;
    for (const auto& i : interfaces) {
        if (!i.isOwnTraffic) continue;
        current[i.name] = Pair{i.receivedBytes, i.sentBytes};
    }

    if (previous_) {
        std::uint64_t in = 0, out = 0;
        for (const auto& [name, counts] : current) {
            const auto before = previous_->find(name);
            // New since the last reading, or its counters started again: a start, not traffic.
            if (before == previous_->end() || counts.first < before->second.first ||
                counts.second < before->second.second)
                continue;
            in += counts.first - before->second.first;
            out += counts.second - before->second.second;
        }
        if (now > previousTime_) {
            const double dt = static_cast<double>(now - previousTime_) / 1e9;
            stats.inRate = static_cast<double>(in) / dt;
            stats.outRate = static_cast<double>(out) / dt;
        }
        received_ += in;
        sent_ += out;
    }
    stats.receivedSinceLaunch = received_;
    stats.sentSinceLaunch = sent_;
    previous_ = std::move(current);
    previousTime_ = now;
    return stats;
}

}  // namespace korvista
