#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Base/FsRoot.hpp"

// Machine-wide constants and the boot time.
namespace korvista::platform {

// The ratio that turns the layer's time units into nanoseconds. Every time this layer hands out (process
// processor times, monotonic clock readings) is already in nanoseconds, so the ratio is 1/1.
struct Timebase {
    std::uint32_t numer = 1;
    std::uint32_t denom = 1;
};
Timebase timebase();

// The kernel's memory page size in bytes.
std::uint64_t pageSize();

// Clock ticks per second of the counters in /proc/stat and /proc/<pid>/stat (USER_HZ).
std::uint64_t clockTicksPerSecond();

// Boot time in whole seconds since 1970, the "btime" line of /proc/stat. This is the value the kernel
// keeps fixed for the life of the system, so process start times built on it stay stable between reads
// (unlike "now minus uptime", which moves with every clock adjustment).
std::optional<std::int64_t> bootTimeSeconds(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
