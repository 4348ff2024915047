#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Base/FsRoot.hpp"

// Instructions and processor cycles counted per process by the kernel's performance counters
// (perf_event_open), user-space work only.
namespace korvista::platform {

// What became of asking the kernel to count a process.
enum class PerfOpen {
    counting,     // counters are open on the process
    refused,      // the kernel does not let this user count it (perf_event_paranoid, another user's process)
    unsupported,  // the processor's counters are not available to Linux here (no PMU, a virtual machine)
    gone,         // the process ended
    failed,       // any other failure (out of descriptors)
};

// Counts since the process's counters were opened; they only grow.
struct PerfTotals {
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    friend bool operator==(const PerfTotals&, const PerfTotals&) = default;
};

class PerfCounters {
public:
    virtual ~PerfCounters() = default;

    // kernel.perf_event_paranoid: -1 to 2 grade what users may count (2, the usual default: user-space work
    // of their own processes), 3 and above (a distribution's addition) nothing; absent when unreadable.
    virtual std::optional<int> paranoid() = 0;
    // Root, or a holder of CAP_PERFMON (or CAP_SYS_ADMIN), whom the setting does not bind.
    virtual bool privileged() = 0;

    // Starts counting the process's threads (and the threads they start from then on).
    virtual PerfOpen open(std::int32_t pid) = 0;
    // Totals over the process's counted threads since open(); threads started since the last call are
    // counted from now on. Absent when the process is not open here or nothing could be read.
    virtual std::optional<PerfTotals> read(std::int32_t pid) = 0;
    // Closes the process's counters; nothing happens for a process not open.
    virtual void close(std::int32_t pid) = 0;
};

// The Linux backend; the setting and the capabilities are read under `root`, the counters are this
// machine's.
std::unique_ptr<PerfCounters> makeLinuxPerfCounters(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
