#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Processes/ExitRecords.hpp"

// The kernel's taskstats exit messages read into thread records, and thread records folded into processes:
// apart from the socket so both are tried on captured bytes.
namespace korvista::platform::taskexits {

// One thread's exit as the kernel accounted it.
struct ThreadExit {
    std::int32_t pid = 0;   // the thread
    std::int32_t tgid = 0;  // its process
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;
    std::string command;
    std::int64_t startSeconds = 0;  // the thread's own start, whole seconds since 1970
    std::uint64_t cpuNanos = 0;
    std::uint64_t readBytes = 0;
    std::uint64_t writtenBytes = 0;
    bool groupEnd = false;  // its exit ended the whole process
    // The executable it ran: the device as stat's st_dev gives it, and the inode (0 for a kernel thread).
    std::uint64_t exeDevice = 0;
    std::uint64_t exeInode = 0;
    friend bool operator==(const ThreadExit&, const ThreadExit&) = default;
};

// The thread records of the TASKSTATS_CMD_NEW messages of `family` in one read of the socket, in order,
// appended to `out` (read in place: nothing is allocated once `out` has room). Messages of another family
// or command, malformed ones (a length past the bytes, an attribute that overruns its message) and records
// of a struct too old to name the process (before version 12) are left out; what follows a message whose
// length cannot be trusted is left out too.
void parseThreadExits(std::span<const std::uint8_t> bytes, std::uint16_t family,
                      std::vector<ThreadExit>& out);
std::vector<ThreadExit> parseThreadExits(std::span<const std::uint8_t> bytes, std::uint16_t family);

// The drop count of the netlink socket with this inode in /proc/net/netlink's table (its Drops column);
// none when the table has no such socket or no such column.
std::optional<std::uint64_t> netlinkSocketDrops(std::string_view table, std::uint64_t inode);

// Folds thread records into one record per process, completed by the record of the thread whose exit
// ended the process.
class ExitFolder {
public:
    // Processes that started before `listeningSince` (seconds since 1970) may have had threads end unseen.
    explicit ExitFolder(double listeningSince);
    // The process's record when this thread's exit ended it; none while the process lives on.
    std::optional<ExitRecord> add(const ThreadExit& thread, std::uint64_t endedAt);
    // Forgets the sums of processes that saw no record for `quietNanos` and are gone (`alive` false): their
    // end was lost (a full socket buffer). Called now and then with the CLOCK_BOOTTIME time.
    void prune(std::uint64_t now, std::uint64_t quietNanos, const std::function<bool(std::int32_t)>& alive);
    std::size_t pending() const { return sums_.size(); }
    // A bound on the processes with threads ended whose sums are kept, far above what the pruning leaves (the
    // live processes that had a thread end, and a minute of lost ends): beyond it another process's early
    // threads are not summed, and its record leaves them out.
    static constexpr std::size_t maxPending = 1 << 20;

private:
    struct Sums {
        std::uint64_t cpuNanos = 0;
        std::uint64_t readBytes = 0;
        std::uint64_t writtenBytes = 0;
        bool leaderSeen = false;
        std::int64_t leaderStart = 0;
        std::string leaderCommand;
        std::uint64_t touched = 0;
    };
    std::int64_t listeningSince_;
    std::unordered_map<std::int32_t, Sums> sums_;
};

}  // namespace korvista::platform::taskexits
