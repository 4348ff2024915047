#include "Platform/Processes/ExitRecordFolding.hpp"

#include <linux/acct.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace korvista::platform::taskexits {

namespace {

// The attributes of `bytes` (type, payload) until the first that overruns them; false when one did.
template <typename Visit>
bool forEachTaskAttribute(std::span<const std::uint8_t> bytes, Visit&& visit) {
    std::size_t at = 0;
    while (at + NLA_HDRLEN <= bytes.size()) {
        nlattr header;
        std::memcpy(&header, bytes.data() + at, sizeof header);
        if (header.nla_len < NLA_HDRLEN || header.nla_len > bytes.size() - at) return false;
        visit(static_cast<std::uint16_t>(header.nla_type & NLA_TYPE_MASK),
              bytes.subspan(at + NLA_HDRLEN, header.nla_len - NLA_HDRLEN));
        at += NLA_ALIGN(header.nla_len);
    }
    return at >= bytes.size();
}

// The kernel may send a longer struct than this header knows (fields added at its end) or, older, a shorter
// one: what is known is copied, the rest stays zero, and `version` tells which fields the kernel filled.
std::optional<ThreadExit> threadExit(std::span<const std::uint8_t> payload) {
    taskstats stats;
    std::memset(&stats, 0, sizeof stats);
    std::memcpy(&stats, payload.data(), std::min(payload.size(), sizeof stats));
    // Before 12 no record names its process nor the group's end.
    if (payload.size() < offsetof(taskstats, ac_tgetime) || stats.version < 12) return std::nullopt;
    ThreadExit out;
    out.pid = static_cast<std::int32_t>(stats.ac_pid);
    out.tgid = static_cast<std::int32_t>(stats.ac_tgid);
    out.ppid = static_cast<std::int32_t>(stats.ac_ppid);
    out.uid = stats.ac_uid;
    out.command.assign(stats.ac_comm, ::strnlen(stats.ac_comm, sizeof stats.ac_comm));
    out.startSeconds = stats.ac_btime64 != 0 ? static_cast<std::int64_t>(stats.ac_btime64) : stats.ac_btime;
    // The scheduler's run time of the thread in nanoseconds (what rusage and /proc report, short only of the
    // part since its last tick or switch); utime and stime are whole ticks sampled, tens of milliseconds off
    // for a few threads of a tenth of a second. A kernel without delay accounting leaves it zero: the ticks.
    out.cpuNanos = stats.cpu_run_virtual_total != 0 ? stats.cpu_run_virtual_total
                                                    : (stats.ac_utime + stats.ac_stime) * 1000;
    out.readBytes = stats.read_bytes;
    out.writtenBytes = stats.write_bytes;
    out.groupEnd = (stats.ac_flag & AGROUP) != 0;
    if (out.pid <= 0 || out.tgid <= 0) return std::nullopt;
    return out;
}

}  // namespace

std::vector<ThreadExit> parseThreadExits(std::span<const std::uint8_t> bytes, std::uint16_t family) {
    std::vector<ThreadExit> out;
    std::size_t at = 0;
    while (at + NLMSG_HDRLEN <= bytes.size()) {
        nlmsghdr header;
        std::memcpy(&header, bytes.data() + at, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > bytes.size() - at) break;
        const auto message = bytes.subspan(at, header.nlmsg_len);
        at += NLMSG_ALIGN(header.nlmsg_len);
        if (header.nlmsg_type != family || message.size() < NLMSG_HDRLEN + GENL_HDRLEN) continue;
        genlmsghdr generic;
        std::memcpy(&generic, message.data() + NLMSG_HDRLEN, sizeof generic);
        if (generic.cmd != TASKSTATS_CMD_NEW) continue;
        // One message, one thread (AGGR_PID); the group's totals beside it (AGGR_TGID) are not needed: the
        // threads' own records sum to them.
        std::vector<ThreadExit> found;
        const bool whole = forEachTaskAttribute(
            message.subspan(NLMSG_HDRLEN + GENL_HDRLEN),
            [&](std::uint16_t type, std::span<const std::uint8_t> in) {
                if (type != TASKSTATS_TYPE_AGGR_PID) return;
                std::optional<std::uint32_t> pid;
                std::optional<ThreadExit> thread;
                const bool nested =
                    forEachTaskAttribute(in, [&](std::uint16_t inner, std::span<const std::uint8_t> v) {
                        if (inner == TASKSTATS_TYPE_PID && v.size() >= sizeof(std::uint32_t)) {
                            std::uint32_t value;
                            std::memcpy(&value, v.data(), sizeof value);
                            pid = value;
                        } else if (inner == TASKSTATS_TYPE_STATS) {
                            thread = threadExit(v);
                        }
                    });
                // The thread named beside the stats is the one they are of; anything else is not trusted.
                if (nested && thread && pid && static_cast<std::int32_t>(*pid) == thread->pid)
                    found.push_back(std::move(*thread));
            });
        if (whole)
            out.insert(out.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    }
    return out;
}

ExitFolder::ExitFolder(double listeningSince)
    : listeningSince_(static_cast<std::int64_t>(std::floor(listeningSince))) {}

std::optional<ExitRecord> ExitFolder::add(const ThreadExit& thread, std::uint64_t endedAt) {
    Sums own;
    Sums* sums = &own;
    if (const auto it = sums_.find(thread.tgid); it != sums_.end()) {
        sums = &it->second;
    } else if (!thread.groupEnd && sums_.size() < maxPending) {
        sums = &sums_[thread.tgid];
    }
    sums->cpuNanos += thread.cpuNanos;
    sums->readBytes += thread.readBytes;
    sums->writtenBytes += thread.writtenBytes;
    sums->touched = endedAt;
    if (thread.pid == thread.tgid) {
        sums->leaderSeen = true;
        sums->leaderStart = thread.startSeconds;
        sums->leaderCommand = thread.command;
    }
    if (!thread.groupEnd) return std::nullopt;

    ExitRecord record;
    record.pid = thread.tgid;
    record.ppid = thread.ppid;
    record.uid = thread.uid;
    // The leader's name and start are the process's: another thread may have named itself, and started later.
    record.command = sums->leaderSeen ? sums->leaderCommand : thread.command;
    const auto start = sums->leaderSeen ? sums->leaderStart : thread.startSeconds;
    record.startTime = static_cast<double>(start);
    record.cpuNanos = sums->cpuNanos;
    record.readBytes = sums->readBytes;
    record.writtenBytes = sums->writtenBytes;
    // A leader that ended unseen ended before the listener began. The kernel's start is whole seconds worked
    // out from the thread's age, so it may come out a second early: a second of slack.
    record.whole = sums->leaderSeen && start + 1 >= listeningSince_;
    record.endedAt = endedAt;
    sums_.erase(thread.tgid);
    return record;
}

void ExitFolder::prune(std::uint64_t now, std::uint64_t quietNanos,
                       const std::function<bool(std::int32_t)>& alive) {
    std::erase_if(sums_, [&](const auto& entry) {
        return now >= entry.second.touched && now - entry.second.touched >= quietNanos && !alive(entry.first);
    });
}

}  // namespace korvista::platform::taskexits
