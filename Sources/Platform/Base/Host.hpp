#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Base/FsRoot.hpp"

// Machine-wide constants, the boot time and the machine's model.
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

// The machine's model as its firmware names it: the product name (/sys/class/dmi/id/product_name, "ThinkPad
// X1 Carbon Gen 9"), else the device tree's model ("Raspberry Pi 4 Model B Rev 1.4"); empty when neither
// names one, also when the firmware holds one of the makers' placeholders ("To Be Filled By O.E.M.").
std::string hardwareModelIdentifier(const FsRoot& root = FsRoot::system());

// The name a person gave the machine: the pretty host name (/etc/machine-info), else the host name; none
// when neither is set.
std::optional<std::string> hostDisplayName(const FsRoot& root = FsRoot::system());

// Raises this process's soft limit on open descriptors to `wanted` where it is lower, up to the hard limit;
// never lowers it. Gives the soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseOpenFileLimit(std::uint64_t wanted);

// This process's id, and the user it runs as (real and effective).
std::int32_t ownProcessId();
std::uint32_t ownUserId();
std::uint32_t ownEffectiveUserId();

// The processors this process may run on (its affinity, which taskset and cgroups narrow), at least 1.
unsigned processorsAllowed();

}  // namespace korvista::platform
