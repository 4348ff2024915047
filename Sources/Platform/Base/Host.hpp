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

// The machine's model identifier in the form its maker gives it ("MacBookPro15,1"): the firmware's product
// name (/sys/class/dmi/id/product_name) when the vendor is Apple, else the device tree's model without its
// "Apple " prefix and spaces ("Apple Mac mini (M1, 2020)" reads "Macmini(M1,2020)"); empty when neither says.
std::string hardwareModelIdentifier(const FsRoot& root = FsRoot::system());

// The name a person gave the machine: the pretty host name (/etc/machine-info), else the host name; none
// when neither is set.
std::optional<std::string> hostDisplayName(const FsRoot& root = FsRoot::system());

// Raises this process's soft limit on open descriptors to `wanted` where it is lower, up to the hard limit;
// never lowers it. Gives the soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseOpenFileLimit(std::uint64_t wanted);

// The processors this process may run on (its affinity, which taskset and cgroups narrow), at least 1.
unsigned processorsAllowed();

}  // namespace korvista::platform
