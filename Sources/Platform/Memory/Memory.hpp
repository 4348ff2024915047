#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

// Virtual-memory statistics, swap usage and memory pressure.
namespace korvista::platform {

// Page counts in the shape of the 64-bit VM statistics record; a page is pageSize() bytes. Each field is
// mapped from the nearest Linux figure (/proc/meminfo sizes in KiB turned into pages, /proc/vmstat counters):
//
//   free_count            MemFree
//   active_count          Active
//   inactive_count        Inactive
//   wire_count            Unevictable + KernelStack + PageTables + SecPageTables + SUnreclaim + Percpu
//                         (memory the kernel cannot reclaim or page out)
//   speculative_count     0 (no counterpart: read-ahead pages are ordinary page cache here)
//   throttled_count       0
//   purgeable_count       0 (no counterpart: MADV_FREE pages are not counted by the kernel)
//   internal_page_count   Active(anon) + Inactive(anon): anonymous memory, tmpfs and shared memory
//   external_page_count   Active(file) + Inactive(file): the file-backed page cache
//   compressor_page_count Zswap (compressed pool) + mem_used_total of every zram device: the memory that
//                         compressed pages occupy, not their uncompressed size
//   total_uncompressed_pages_in_compressor
//                         Zswapped + orig_data_size of every zram device
//   pageins / pageouts    pgpgin / pgpgout of /proc/vmstat (KiB read from and written to block devices)
//   swapins / swapouts    pswpin / pswpout (pages)
//   faults                pgfault
//   compressions          zswpout; decompressions: zswpin (0 without zswap)
//
//   hasCompressor         a zram device exists or zswap is enabled (/sys/module/zswap/parameters/enabled):
//                         without one nothing is ever compressed and the figure is not shown
//
// A zram device is also a swap device, so the swap it holds shows in SwapUsage as well.
struct VmStatistics {
    std::uint64_t free_count = 0;
    std::uint64_t active_count = 0;
    std::uint64_t inactive_count = 0;
    std::uint64_t wire_count = 0;
    std::uint64_t speculative_count = 0;
    std::uint64_t throttled_count = 0;
    std::uint64_t purgeable_count = 0;
    std::uint64_t internal_page_count = 0;
    std::uint64_t external_page_count = 0;
    std::uint64_t compressor_page_count = 0;
    std::uint64_t total_uncompressed_pages_in_compressor = 0;
    std::uint64_t pageins = 0;
    std::uint64_t pageouts = 0;
    std::uint64_t swapins = 0;
    std::uint64_t swapouts = 0;
    std::uint64_t faults = 0;
    std::uint64_t compressions = 0;
    std::uint64_t decompressions = 0;
    bool hasCompressor = false;
    friend bool operator==(const VmStatistics&, const VmStatistics&) = default;
};

// Swap in bytes, from SwapTotal and SwapFree of /proc/meminfo (all swap devices and files together).
struct SwapUsage {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t used = 0;
    friend bool operator==(const SwapUsage&, const SwapUsage&) = default;
};

// Pressure stall information for memory (/proc/pressure/memory): the share of time in percent that some or
// all runnable tasks waited for memory over 10, 60 and 300 seconds, and the total stall in microseconds.
struct PressureStall {
    struct Line {
        double avg10 = 0;
        double avg60 = 0;
        double avg300 = 0;
        std::uint64_t total = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    Line some;
    Line full;
    friend bool operator==(const PressureStall&, const PressureStall&) = default;
};

// The memory-pressure level numbers the system uses: 1 normal, 2 warning, 4 critical.
inline constexpr int kPressureNormal = 1;
inline constexpr int kPressureWarning = 2;
inline constexpr int kPressureCritical = 4;

// The pressure level of a stall reading. Critical when all tasks stalled at least 20 % of the last 10 s
// (the machine spends a fifth of its time doing nothing but reclaim); warning when some task stalled at
// least 10 % or all tasks at least 5 %; normal otherwise.
int pressureLevel(const PressureStall& stall);

// What one reading of /proc/meminfo (and the counters beside it) gives.
struct MemoryReading {
    std::optional<VmStatistics> vm;
    std::optional<SwapUsage> swap;
    std::optional<std::uint64_t> physical;  // MemTotal in bytes; absent where the source keeps it apart
};

class MemorySource {
public:
    virtual ~MemorySource() = default;

    // Absent when /proc/meminfo cannot be read; the vmstat counters are 0 when only that file is missing.
    virtual std::optional<VmStatistics> vmStatistics() = 0;
    // Absent when /proc/meminfo cannot be read.
    virtual std::optional<SwapUsage> swapUsage() = 0;
    // Absent when the kernel keeps no pressure information (no PSI).
    virtual std::optional<PressureStall> pressure() = 0;
    // MemTotal in bytes; absent when it cannot be read.
    virtual std::optional<std::uint64_t> physicalMemory() = 0;
    // The statistics, the swap and the physical memory from one reading, so that a tick reads the file once.
    virtual MemoryReading reading() { return {vmStatistics(), swapUsage(), std::nullopt}; }

    static MemorySource& system();
};

// The Linux backend: /proc/meminfo, /proc/vmstat, /proc/pressure/memory and /sys/block/zram*/mm_stat.
std::unique_ptr<MemorySource> makeLinuxMemorySource(const FsRoot& root = FsRoot::system());

// Exposed for tests and for the sysctl layer.
std::optional<PressureStall> parsePressure(std::string_view text);

}  // namespace korvista::platform
