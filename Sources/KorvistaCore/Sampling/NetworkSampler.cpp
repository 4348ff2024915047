#include "KorvistaCore/Sampling/NetworkSampler.hpp"

#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Network/Network.hpp"

namespace korvista {

NetworkSampler::NetworkSampler() : NetworkSampler(platform::NetworkSource::shared(), Clock::system()) {}

NetworkSampler::NetworkSampler(platform::NetworkSource& source, const Clock& clock)
    : source_(source), clock_(clock) {}

NetworkStats NetworkSampler::sample() {
    const std::uint64_t now = clock_.monotonicNanos();
    NetworkStats stats;

    const auto interfaces = source_.interfaces();
    // The list always holds at least the loopback interface, so an empty one is a failed read. It is
    // skipped: counting it as zeros would make the next good reading report all traffic since boot as one
    // interval.
    if (interfaces.empty()) {
        if (baseline_ && previous_) {
            stats.receivedSinceLaunch = previous_->first - baseline_->first;
            stats.sentSinceLaunch = previous_->second - baseline_->second;
        }
        return stats;
    }

    std::uint64_t in = 0, out = 0;
    for (const auto& i : interfaces) {
        if (!i.isOwnTraffic) continue;
        in += i.receivedBytes;
        out += i.sentBytes;
    }

    if (!baseline_) baseline_ = Pair{in, out};
    if (previous_) {
        if (in < previous_->first || out < previous_->second) {
            // An interface went away or was reset: move the baseline so the totals stay where they were.
            baseline_->first += in - previous_->first;
            baseline_->second += out - previous_->second;
        } else if (previousTime_ != 0 && now > previousTime_) {
            const double dt = static_cast<double>(now - previousTime_) / 1e9;
            stats.inRate = static_cast<double>(in - previous_->first) / dt;
            stats.outRate = static_cast<double>(out - previous_->second) / dt;
        }
    }
    stats.receivedSinceLaunch = in - baseline_->first;
    stats.sentSinceLaunch = out - baseline_->second;
    previous_ = Pair{in, out};
    previousTime_ = now;
    return stats;
}

}  // namespace korvista
