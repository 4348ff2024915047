/*
 * Each call merges the cards' published figures into one reading, then turns the engine time
 * summed per pid into percentages by comparing it with the previous call's sums. Those sums and
 * their timestamp form one baseline, replaced or cleared together, so shares need two successive
 * calls that both found client time.
 */
#include "KorvistaCore/Sampling/GPUSampler.hpp"

#include <algorithm>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {

GPUSampler::GPUSampler(const platform::FsRoot& root, const Clock* clock)
    : root_(root), clock_(clock ? *clock : Clock::system()) {}

std::string GPUSampler::cardName(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> device,
                                 const std::string& driver) {
    if (vendor && device) {
        const auto key = std::pair{*vendor, *device};
        auto found = pciNames_.find(key);
        // A lookup that finds no name is cached too, as an empty optional, so an unknown device
        // does not cause another database search on each call.
        if (found == pciNames_.end())
            found = pciNames_.emplace(key, platform::pciDeviceName(root_, *vendor, *device)).first;
        if (found->second) return *found->second;
    }
    if (!driver.empty()) return driver;
    return Sys::sysctlString("machdep.cpu.brand_string").value_or("Computer");
}

GPUSampler::Result GPUSampler::sample(bool perProcess) {
    Result result;
    const auto cards = platform::drmCards(root_);

    std::optional<std::string> name;
    double utilization = 0;
    std::uint64_t memory = 0;
    for (const auto& card : cards) {
        // A card counts when its driver publishes a load or memory figure; others add nothing.
        if (!card.busyPercent && !card.vramUsed) continue;
        name = cardName(card.vendorId, card.deviceId, card.driver);  // the last such card names the reading
        // Across cards the load is the highest one, while the memory is a sum.
        utilization = std::max(utilization, card.busyPercent.value_or(0));
        memory += card.vramUsed.value_or(0);
    }
    if (name) result.gpuReading = GPUStats{*name, utilization, memory};

    // Clients exist only where a card does, so the process walk is skipped on a machine without one.
    std::map<std::int32_t, std::uint64_t> appTime;
    if (perProcess && !cards.empty())
        for (const auto& client : platform::drmClients(root_)) appTime[client.pid] += client.engineNanos;

    // Dropping the baseline makes the next call with clients start afresh instead of averaging
    // over the gap.
    if (appTime.empty()) {
        previousAppTime_.clear();
        previousTime_ = 0;
        return result;
    }
    const std::uint64_t now = clock_.monotonicNanos();
    if (previousTime_ != 0 && now > previousTime_) {
        const double span = static_cast<double>(now - previousTime_);
        result.processesMeasured = true;
        for (const auto& [pid, time] : appTime) {
            const auto before = previousAppTime_.find(pid);
            // A sum can shrink when a client goes away, and the unsigned subtraction below would
            // then wrap.
            if (before == previousAppTime_.end() || time <= before->second) continue;
            // 30 ms of engine time over 100 ms gives 30; engines running in parallel can exceed
            // the span, hence the cap.
            result.processPercent[pid] =
                std::min(100.0, static_cast<double>(time - before->second) / span * 100.0);
        }
    }
    previousAppTime_ = std::move(appTime);
    previousTime_ = now;
    return result;
}

}  // namespace korvista
