#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvista::platform {

// One process that ended, from the kernel's own accounting of it: its record at its end (BPF), or its
// taskstats exit record with every thread's record folded into its process's.
struct ExitRecord {
    std::int32_t pid = 0;  // the process (thread group leader)
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string command;  // the kernel's short name at exit
    // The executable it ran at exit, as the kernel names it (device and inode; 0 where none was given):
    // matched to the executables running processes were read with, so an ended one joins their program.
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
    // Seconds since 1970: whole seconds from taskstats, to the clock tick (as a reading gives it) from BPF.
    double startTime = 0;
    std::uint64_t cpuNanos = 0;   // user and system time of every thread of it that the source saw end
    std::uint64_t readBytes = 0;  // storage bytes read and written by those threads
    std::uint64_t writtenBytes = 0;
    // Every thread's end was seen: the listener was on before any thread of it ended. Otherwise cpuNanos and
    // the bytes leave out threads that ended before.
    bool whole = true;
    // When the record arrived (taskstats) or the process ended (BPF): CLOCK_BOOTTIME, ns.
    std::uint64_t endedAt = 0;
    // Read as its last thread left the processor: its time and bytes hold its end (its memory and files
    // torn down, its last slice), so nothing of its reaper's gain beyond the record is its. A taskstats
    // record, sent early in the exit, leaves its end out.
    bool withEnd = false;
    friend bool operator==(const ExitRecord&, const ExitRecord&) = default;
};

// Why records may be missing from a span: any of it and the span cannot be told exact.
struct ExitLoss {
    // Records counted as missing: fallen off a ring's bound, the kernel's own drop count, processes found
    // gone with no record.
    std::uint64_t records = 0;
    // Some were dropped and nobody counted how many (a full socket buffer without a drop count).
    bool uncounted = false;
    // The helper restarted (or its listener stopped and began again): what ended in between is unknown.
    bool restarted = false;
    // The source did not answer in time: this take holds nothing it could vouch for.
    bool unanswered = false;

    bool any() const { return records > 0 || uncounted || restarted || unanswered; }
    void add(const ExitLoss& other) {
        records += other.records;
        uncounted = uncounted || other.uncounted;
        restarted = restarted || other.restarted;
        unanswered = unanswered || other.unanswered;
    }
    friend bool operator==(const ExitLoss&, const ExitLoss&) = default;
};

// What reached a listener since the last take.
struct ExitBatch {
    std::vector<ExitRecord> records;  // in the order they arrived
    // Records that may be missing since the last take: the interval cannot be told exact.
    ExitLoss lost;
    bool listening = false;  // records can be had at all (root, or a helper that answers)
    // Listening began with this take (a helper's first answer, or its first after a restart): what ended
    // before it, since the last reading too, is in no record.
    bool began = false;
    friend bool operator==(const ExitBatch&, const ExitBatch&) = default;
};

// A source of exit records: the kernel's (root only) or the helper's on behalf of another user.
class ExitRecordSource {
public:
    virtual ~ExitRecordSource() = default;
    // Every process end since the last call (since the first call for the first: nothing before it is
    // known). Never blocks for long and never throws.
    virtual ExitBatch take() = 0;
};

// The kernel's exit records from its construction on: the BPF source (BpfExitRecords.hpp) where it loads,
// else the taskstats listener; `listening` false where neither can be had.
std::unique_ptr<ExitRecordSource> kernelExitRecords();

// Listens to the kernel's taskstats exit records on every possible processor from its construction on, on a
// thread of its own; `listening` false where the kernel refused the listener (no CAP_NET_ADMIN, a pid or user
// namespace of its own) or has no taskstats. Only messages the kernel sent are read; a take holds what the
// kernel sent before it.
std::unique_ptr<ExitRecordSource> taskstatsExitRecords();

// What the kernel's generic netlink controller says of the taskstats family (as this network namespace sees
// it): its id, or that there is none. Where there is one, a listener refused is refused for this process's
// rights or namespaces.
struct TaskstatsFamily {
    std::optional<std::uint16_t> id;
    bool absent = false;  // the controller said there is no such family
};
TaskstatsFamily taskstatsFamily();

}  // namespace korvista::platform
