/*
 * Reports the startup volume's space and the traffic of the whole disks. The volume figures are
 * cached for a while, whereas the disk counters are read on each call and compared, by disk id,
 * with those of the last good read. The differences are summed into the rates and the running
 * totals, so the first good read only sets the reference.
 */
#include "KorvistaCore/Sampling/DiskSampler.hpp"

#include <algorithm>

#include "KorvistaCore/Storage/DiskSpace.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista {

namespace {
constexpr std::uint64_t kVolumeMaxAge = 10'000'000'000;  // ns
}

DiskSampler::DiskSampler() : DiskSampler(platform::DiskSource::system(), Clock::system()) {}

DiskSampler::DiskSampler(platform::DiskSource& source, const Clock& clock) : source_(source), clock_(clock) {}

DiskStats DiskSampler::sample() {
    const std::uint64_t now = clock_.monotonicNanos();
    DiskStats stats;

    if (!cachedVolume_ || now - volumeCheckedAt_ > kVolumeMaxAge) {
        // Cleared before the read, so a failure reports default figures rather than old ones. The
        // empty cache also makes the next call try again without waiting for the age limit.
        cachedVolume_.reset();
        if (const auto volume = source_.startupVolume()) {
            const auto space = DiskSpace::figures(*volume);
            cachedVolume_ = Volume{volume->name.empty() ? stats.volumeName : volume->name, space.total,
                                   space.free, space.reserved};
        }
        volumeCheckedAt_ = now;
    }
    if (cachedVolume_) {
        stats.volumeName = cachedVolume_->name;
        stats.total = cachedVolume_->total;
        stats.free = cachedVolume_->free;
        stats.reserved = cachedVolume_->reserved;
    }

    const auto disks = source_.wholeDisks();
    // A failed read is skipped: the last good counters stay the reference, so the next reading measures
    // across the gap rather than losing it or reporting it against zeros.
    if (disks.empty()) {
        stats.readSinceLaunch = readSinceLaunch_;
        stats.writtenSinceLaunch = writtenSinceLaunch_;
        return stats;
    }

    std::map<std::uint64_t, Counters> current;
    // These point into disks, which must stay alive and unchanged until the rates are stored.
    std::map<std::uint64_t, const std::string*> names;
    for (const auto& d : disks) {
        current[d.id] = Counters{d.readBytes, d.writtenBytes};
        names[d.id] = &d.name;
    }

    // The boot-time clock never goes back; two readings within the same nanosecond give no rate.
    const double dt =
        previousTime_ != 0 && now > previousTime_ ? static_cast<double>(now - previousTime_) / 1e9 : 0;
    diskRates_.clear();
    std::uint64_t r = 0, w = 0;
    for (const auto& [id, c] : current) {
        const auto it = previous_.find(id);
        // A new disk has no reference, and a counter that fell, say from 500 to 20, would wrap to
        // a huge unsigned difference. Either way the disk is skipped this time and measured from
        // its current counters next time.
        if (it == previous_.end() || c.read < it->second.read || c.write < it->second.write) continue;
        const std::uint64_t diskRead = c.read - it->second.read;
        const std::uint64_t diskWritten = c.write - it->second.write;
        r += diskRead;
        w += diskWritten;
        if (dt > 0)
            diskRates_[*names[id]] =
                Rates{static_cast<double>(diskRead) / dt, static_cast<double>(diskWritten) / dt};
    }
    if (previousTime_ != 0) {
        // With 3,000,000 bytes over 2 s the rate is 1,500,000 bytes per second. When no time has
        // passed the rates keep their defaults, yet the bytes still enter the totals below, as the
        // reference moves on.
        if (dt > 0) {
            stats.readRate = static_cast<double>(r) / dt;
            stats.writeRate = static_cast<double>(w) / dt;
        }
        readSinceLaunch_ += r;
        writtenSinceLaunch_ += w;
    }
    // Replaces the whole map, so a disk that has gone is forgotten and starts as new if it
    // returns.
    previous_ = std::move(current);
    previousTime_ = now;
    stats.readSinceLaunch = readSinceLaunch_;
    stats.writtenSinceLaunch = writtenSinceLaunch_;
    return stats;
}

}  // namespace korvista
