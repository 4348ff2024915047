#include "Platform/Processes/ExitRecordFolding.hpp"

#include <linux/acct.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>

#include <algorithm>
#include <charconv>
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

// A field of the kernel's struct, read where this header places it; zero when the kernel sent a struct too
// short to hold it. Fields are only added at the struct's end, so a longer one keeps them where they are.
template <typename T>
T field(std::span<const std::uint8_t> payload, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= payload.size()) std::memcpy(&value, payload.data() + offset, sizeof value);
    return value;
}

#define KORVISTA_TASKSTATS_FIELD(payload, name) \
    field<decltype(taskstats::name)>(payload, offsetof(taskstats, name))

// Reads only the fields used, in place: `version` tells which of them the kernel filled.
std::optional<ThreadExit> threadExit(std::span<const std::uint8_t> payload) {
    // Before 12 no record names its process nor the group's end.
    if (payload.size() < offsetof(taskstats, ac_tgetime) || KORVISTA_TASKSTATS_FIELD(payload, version) < 12)
        return std::nullopt;
    ThreadExit out;
    out.pid = static_cast<std::int32_t>(KORVISTA_TASKSTATS_FIELD(payload, ac_pid));
    out.tgid = static_cast<std::int32_t>(KORVISTA_TASKSTATS_FIELD(payload, ac_tgid));
    if (out.pid <= 0 || out.tgid <= 0) return std::nullopt;
    out.ppid = static_cast<std::int32_t>(KORVISTA_TASKSTATS_FIELD(payload, ac_ppid));
    out.uid = KORVISTA_TASKSTATS_FIELD(payload, ac_uid);
    const auto* comm = reinterpret_cast<const char*>(payload.data() + offsetof(taskstats, ac_comm));
    out.command.assign(comm, ::strnlen(comm, TS_COMM_LEN));
    const auto start64 = KORVISTA_TASKSTATS_FIELD(payload, ac_btime64);
    out.startSeconds =
        start64 != 0 ? static_cast<std::int64_t>(start64) : KORVISTA_TASKSTATS_FIELD(payload, ac_btime);
    // The scheduler's run time of the thread in nanoseconds (what rusage and /proc report, short only of the
    // part since its last tick or switch); utime and stime are whole ticks sampled, tens of milliseconds off
    // for a few threads of a tenth of a second. A kernel without delay accounting leaves it zero: the ticks,
    // which the kernel gives in microseconds.
    const auto ran = KORVISTA_TASKSTATS_FIELD(payload, cpu_run_virtual_total);
    out.cpuNanos =
        ran != 0
            ? ran
            : (KORVISTA_TASKSTATS_FIELD(payload, ac_utime) + KORVISTA_TASKSTATS_FIELD(payload, ac_stime)) *
                  1000;
    out.readBytes = KORVISTA_TASKSTATS_FIELD(payload, read_bytes);
    out.writtenBytes = KORVISTA_TASKSTATS_FIELD(payload, write_bytes);
    out.groupEnd = (KORVISTA_TASKSTATS_FIELD(payload, ac_flag) & AGROUP) != 0;
    // The kernel encodes the device as stat() does (new_encode_dev, which glibc's makedev matches for every
    // device number the kernel makes), so it compares with st_dev as it is.
    out.exeDevice = KORVISTA_TASKSTATS_FIELD(payload, ac_exe_dev);
    out.exeInode = KORVISTA_TASKSTATS_FIELD(payload, ac_exe_inode);
    return out;
}

#undef KORVISTA_TASKSTATS_FIELD

}  // namespace

void parseThreadExits(std::span<const std::uint8_t> bytes, std::uint16_t family,
                      std::vector<ThreadExit>& out) {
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
        // threads' own records sum to them. What a message adds is taken back when it turns out malformed.
        const std::size_t before = out.size();
        const bool whole = forEachTaskAttribute(
            message.subspan(NLMSG_HDRLEN + GENL_HDRLEN),
            [&](std::uint16_t type, std::span<const std::uint8_t> in) {
                if (type != TASKSTATS_TYPE_AGGR_PID) return;
                std::optional<std::uint32_t> pid;
                std::span<const std::uint8_t> stats;
                bool statsSeen = false;
                const bool nested =
                    forEachTaskAttribute(in, [&](std::uint16_t inner, std::span<const std::uint8_t> v) {
                        if (inner == TASKSTATS_TYPE_PID && v.size() >= sizeof(std::uint32_t)) {
                            std::uint32_t value;
                            std::memcpy(&value, v.data(), sizeof value);
                            pid = value;
                        } else if (inner == TASKSTATS_TYPE_STATS) {
                            stats = v;
                            statsSeen = true;
                        }
                    });
                if (!nested || !statsSeen || !pid) return;
                auto thread = threadExit(stats);
                // The thread named beside the stats is the one they are of; anything else is not trusted.
                if (thread && static_cast<std::int32_t>(*pid) == thread->pid)
                    out.push_back(std::move(*thread));
            });
        if (!whole) out.resize(before);
    }
}

std::vector<ThreadExit> parseThreadExits(std::span<const std::uint8_t> bytes, std::uint16_t family) {
    std::vector<ThreadExit> out;
    parseThreadExits(bytes, family, out);
    return out;
}

std::optional<std::uint64_t> netlinkSocketDrops(std::string_view table, std::uint64_t inode) {
    const auto fieldsOf = [](std::string_view line) {
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const auto begin = line.find_first_not_of(" \t", at);
            if (begin == std::string_view::npos) break;
            const auto end = std::min(line.find_first_of(" \t", begin), line.size());
            fields.push_back(line.substr(begin, end - begin));
            at = end;
        }
        return fields;
    };
    const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    const auto firstEnd = table.find('\n');
    if (firstEnd == std::string_view::npos) return std::nullopt;
    const auto heading = fieldsOf(table.substr(0, firstEnd));
    const auto column = [&](std::string_view name) {
        return static_cast<std::size_t>(std::find(heading.begin(), heading.end(), name) - heading.begin());
    };
    const std::size_t drops = column("Drops"), inodes = column("Inode");
    if (drops >= heading.size() || inodes >= heading.size()) return std::nullopt;
    std::size_t at = firstEnd + 1;
    while (at < table.size()) {
        const auto end = std::min(table.find('\n', at), table.size());
        const auto fields = fieldsOf(table.substr(at, end - at));
        at = end + 1;
        if (fields.size() != heading.size() || number(fields[inodes]) != inode) continue;
        return number(fields[drops]);
    }
    return std::nullopt;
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
    // The thread that ended the process is the last of it: its executable is the process's at its end.
    record.exeDevice = thread.exeDevice;
    record.exeInode = thread.exeInode;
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
