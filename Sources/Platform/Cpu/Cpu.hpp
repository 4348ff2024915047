#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Processor tick counters and load average.
namespace korvista::platform {

struct ProcStatTicks;

// Cumulative processor ticks in the four buckets user, system, idle, nice. Each is the kernel's counter
// truncated to 32 bits, so differences are taken modulo 2^32 exactly as with any 32-bit tick counter.
// From /proc/stat: user = user (guest time is already inside it), system = system + irq + softirq,
// idle = idle + iowait, nice = nice. Steal time belongs to another machine and is left out.
struct CpuTicks {
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;
    friend bool operator==(const CpuTicks&, const CpuTicks&) = default;
};

class CpuSource {
public:
    virtual ~CpuSource() = default;

    // The whole machine's counters; absent when the read fails.
    virtual std::optional<CpuTicks> total() = 0;
    // One entry per logical CPU, indexed by the kernel's CPU number. A CPU that is present but offline
    // (missing from /proc/stat) keeps all-zero counters so the numbering stays that of the kernel.
    // Empty when the read fails.
    virtual std::vector<CpuTicks> perCpu() = 0;
    // Both of the above from one reading, so that a tick reads the kernel's counters once.
    virtual ProcStatTicks ticks();
    // The 1-, 5- and 15-minute load averages; absent when they cannot be read.
    virtual std::optional<std::array<double, 3>> loadAverage() = 0;

    // The backend of this machine (process-wide, stateless, usable from any thread).
    static CpuSource& system();
};

// The Linux backend: /proc/stat, /sys/devices/system/cpu/present and /proc/loadavg under `root`.
std::unique_ptr<CpuSource> makeLinuxCpuSource(const FsRoot& root = FsRoot::system());

// Parses the cpu lines of /proc/stat text: the "cpu" line into `total`, the "cpuN" lines into `perCpu`
// (indexed by N, padded with zero counters up to at least `minimumCpus`). Exposed for tests.
struct ProcStatTicks {
    std::optional<CpuTicks> total;
    std::vector<CpuTicks> perCpu;
};
ProcStatTicks parseProcStatTicks(std::string_view procStat, std::size_t minimumCpus = 0);

}  // namespace korvista::platform
