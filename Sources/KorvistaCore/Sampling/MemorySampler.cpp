/*
 * Converts the page counts of a memory reading into bytes and adds swap, pressure and a swap-out
 * rate. Each part is filled only when its source answers, otherwise the record's defaults stand.
 * The rate needs two calls on the same object, which keeps the last swap-out count and its time.
 */
#include "KorvistaCore/Sampling/MemorySampler.hpp"

#include <algorithm>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Sysctl.hpp"
#include "Platform/Memory/Memory.hpp"

namespace korvista {

MemorySampler::MemorySampler()
    : MemorySampler(platform::MemorySource::system(), platform::SysctlSource::system(), Clock::system(),
                    Sys::pageSize()) {}

MemorySampler::MemorySampler(platform::MemorySource& memory, platform::SysctlSource& sysctl,
                             const Clock& clock, std::uint64_t pageSize)
    : memory_(memory), sysctl_(sysctl), clock_(clock), pageSize_(pageSize) {}

MemoryStats MemorySampler::sample() {
    MemoryStats stats;
    const auto reading = memory_.reading();
    if (reading.physical) {
        stats.total = *reading.physical;
    } else {
        // A zero or negative answer becomes 0, since a negative one would turn into a huge
        // unsigned total.
        const auto total = Sys::sysctlInt(sysctl_, "hw.memsize");
        stats.total = total && *total > 0 ? static_cast<std::uint64_t>(*total) : 0;
    }

    if (const auto& vm = reading.vm) {
        const std::uint64_t p = pageSize_;
        // Purgeable pages count as cached files below, not as app memory. With 1000 internal and
        // 200 purgeable pages of 4096 bytes, app is 3,276,800; the comparison keeps the unsigned
        // subtraction from wrapping.
        stats.app = vm->purgeable_count > vm->internal_page_count
                        ? 0
                        : (vm->internal_page_count - vm->purgeable_count) * p;
        stats.wired = vm->wire_count * p;
        stats.compressed = vm->compressor_page_count * p;
        stats.compressorPresent = vm->hasCompressor;
        stats.cachedFiles = (vm->external_page_count + vm->purgeable_count) * p;

        const std::uint64_t now = clock_.monotonicNanos();
        // A counter that went backwards gives no rate but still becomes the new baseline. For
        // example, 50 pages of 4096 bytes over 2 s give 102,400 bytes per second; the 1 ms floor
        // prevents a division by zero.
        if (previousSwapouts_ && previousTime_ != 0 && vm->swapouts >= *previousSwapouts_ &&
            now >= previousTime_) {
            const double dt = std::max(static_cast<double>(now - previousTime_) / 1e9, 0.001);
            stats.swapOutRate =
                static_cast<double>(p) * static_cast<double>(vm->swapouts - *previousSwapouts_) / dt;
        }
        previousSwapouts_ = vm->swapouts;
        previousTime_ = now;
    }

    if (const auto& swap = reading.swap) {
        stats.swapTotal = swap->total;
        stats.swapUsed = swap->used;
    }

    // Absent where the kernel keeps no pressure stall information: unknown, not normal.
    if (const auto level = Sys::sysctlInt(sysctl_, "kern.memorystatus_vm_pressure_level"))
        stats.pressure = memoryPressureFromRawValue(*level);
    return stats;
}

}  // namespace korvista
