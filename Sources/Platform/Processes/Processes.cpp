#include "Platform/Processes/Processes.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

int statusOf(char state) {
    switch (state) {
        case 'R': return kProcessRunning;
        case 'S':
        case 'D':
        case 'I':
        case 'W':
        case 'P':
        case 'K': return kProcessSleeping;
        case 'T':
        case 't': return kProcessStopped;
        case 'Z':
        case 'X':
        case 'x': return kProcessZombie;
        default: return 0;
    }
}

std::string procPath(std::int32_t pid, std::string_view file) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// A link to a file or folder removed since carries this mark; it is not part of the path.
void withoutDeletedMark(std::string& path) {
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
}

class LinuxProcessSource final : public ProcessSource {
public:
    // The boot time is fixed for the life of the system and is read once: /proc/stat is costly to build and
    // would otherwise be read again for every process of every tick.
    explicit LinuxProcessSource(FsRoot root)
        : root_(std::move(root)), bootTime_(bootTimeSeconds(root_).value_or(0)) {}

    std::vector<std::int32_t> allPids() override {
        std::vector<std::int32_t> pids;
        for (const auto& name : root_.list("/proc")) {
            if (const auto pid = text::integer<std::int32_t>(name); pid && *pid > 0) pids.push_back(*pid);
        }
        std::sort(pids.begin(), pids.end());
        return pids;
    }

    std::optional<ProcessInfo> info(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        const auto stat = root_.read(procPath(pid, "stat"), 65536);
        if (!stat) return std::nullopt;
        ProcessInfo info;
        info.pid = pid;
        if (!parseProcessStat(*stat, bootTime_, info)) return std::nullopt;
        const auto status = root_.read(procPath(pid, "status"), 65536);
        if (!status || !parseProcessStatus(*status, info)) {
            // The folder belongs to the process's effective user.
            struct stat st {};
            if (::stat(root_.path(procPath(pid, "")).c_str(), &st) == 0) {
                info.uid = st.st_uid;
                info.ruid = st.st_uid;
                info.gid = st.st_gid;
            }
        }
        if (const auto io = root_.read(procPath(pid, "io"), 4096)) {
            info.readBytes = text::keyedNumber(*io, "read_bytes");
            info.writtenBytes = text::keyedNumber(*io, "write_bytes");
        }
        return info;
    }

    std::optional<std::string> path(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        auto target = root_.readLink(procPath(pid, "exe"));
        if (!target || target->empty()) return std::nullopt;
        withoutDeletedMark(*target);
        return target;
    }

    std::vector<std::string> arguments(std::int32_t pid) override { return processArguments(pid, root_); }

    std::optional<std::string> workingDirectory(std::int32_t pid) override {
        return processWorkingDirectory(pid, root_);
    }

    std::optional<std::string> cgroup(std::int32_t pid) override {
        if (pid <= 0) return std::nullopt;
        const auto text = root_.read(procPath(pid, "cgroup"), 65536);
        if (!text) return std::nullopt;
        return parseCgroup(*text);
    }

private:
    FsRoot root_;
    std::int64_t bootTime_ = 0;
};

std::uint64_t ticksToNanos(std::uint64_t ticks, std::uint64_t hz) {
    return ticks / hz * 1'000'000'000 + ticks % hz * 1'000'000'000 / hz;
}

}  // namespace

std::vector<std::string> processArguments(std::int32_t pid, const FsRoot& root) {
    std::vector<std::string> args;
    if (pid <= 0) return args;
    const auto cmdline = root.read(procPath(pid, "cmdline"), 1 << 20);
    if (!cmdline) return args;
    std::string_view rest = *cmdline;
    for (auto nul = rest.find('\0'); nul != std::string_view::npos; nul = rest.find('\0')) {
        args.emplace_back(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    }
    return args;
}

std::optional<std::string> processWorkingDirectory(std::int32_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    auto path = root.readLink(procPath(pid, "cwd"));
    if (path) withoutDeletedMark(*path);
    return path;
}

std::optional<std::uint32_t> processRealUser(std::int32_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    const auto status = root.read(procPath(pid, "status"), 65536);
    ProcessInfo info;
    if (!status || !parseProcessStatus(*status, info)) return std::nullopt;
    return info.ruid;
}

bool processRuns(std::string_view name, std::uint32_t uid, const FsRoot& root) {
    for (const auto& entry : root.list("/proc")) {
        const auto pid = text::integer<std::int32_t>(entry);
        if (!pid || *pid <= 0) continue;
        const auto comm = root.readLine(procPath(*pid, "comm"));
        if (!comm || *comm != name) continue;
        struct stat st {};
        if (::stat(root.path(procPath(*pid, "")).c_str(), &st) == 0 && st.st_uid == uid) return true;
    }
    return false;
}

bool parseProcessStat(std::string_view stat, std::int64_t bootTime, ProcessInfo& info) {
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
    info.name = std::string(stat.substr(open + 1, close - open - 1));
    const auto f = text::fields(stat.substr(close + 1));
    // f[0] is field 3 (state) of proc(5); field k sits at f[k - 3].
    if (f.size() < 22 || f[0].size() != 1) return false;
    const auto at = [&](int field) { return f[static_cast<std::size_t>(field - 3)]; };
    const auto u64 = [&](int field) { return text::integer<std::uint64_t>(at(field)).value_or(0); };
    const auto i64 = [&](int field) { return text::integer<std::int64_t>(at(field)).value_or(0); };

    const std::uint64_t hz = clockTicksPerSecond();
    const std::uint64_t page = pageSize();
    info.state = at(3)[0];
    info.status = statusOf(info.state);
    info.ppid = static_cast<std::int32_t>(i64(4));
    info.terminal = static_cast<std::int32_t>(i64(7));
    info.isKernelThread = (u64(9) & kKernelThreadFlag) != 0;
    info.minorFaults = u64(10);
    info.majorFaults = u64(12);
    info.userNanos = ticksToNanos(u64(14), hz);
    info.systemNanos = ticksToNanos(u64(15), hz);
    info.priority = static_cast<std::int32_t>(i64(18));
    info.nice = static_cast<std::int32_t>(i64(19));
    info.threads = static_cast<std::int32_t>(i64(20));
    info.startTicks = u64(22);
    info.startSeconds = bootTime + static_cast<std::int64_t>(info.startTicks / hz);
    info.startMicros = static_cast<std::int64_t>((info.startTicks % hz) * 1'000'000 / hz);
    info.virtualBytes = u64(23);
    info.residentBytes = u64(24) * page;
    return true;
}

bool parseProcessStatus(std::string_view status, ProcessInfo& info) {
    const auto ids = [&](std::string_view key, std::uint32_t& real, std::uint32_t& effective) {
        const auto value = text::keyed(status, key);
        if (!value) return false;
        const auto parts = text::fields(*value);
        if (parts.size() < 2) return false;
        const auto r = text::integer<std::uint32_t>(parts[0]);
        const auto e = text::integer<std::uint32_t>(parts[1]);
        if (!r || !e) return false;
        real = *r;
        effective = *e;
        return true;
    };
    std::uint32_t realGid = 0;
    if (!ids("Uid", info.ruid, info.uid)) return false;
    ids("Gid", realGid, info.gid);
    const auto kib = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const auto v = text::keyedNumber(status, key);
        if (!v) return std::nullopt;
        return *v * 1024;
    };
    if (const auto rss = kib("VmRSS")) info.residentBytes = *rss;
    info.anonymousBytes = kib("RssAnon").value_or(0);
    info.fileBytes = kib("RssFile").value_or(0);
    info.sharedBytes = kib("RssShmem").value_or(0);
    info.swappedBytes = kib("VmSwap").value_or(0);
    info.footprintBytes = info.anonymousBytes + info.swappedBytes;
    if (const auto threads = text::keyedNumber(status, "Threads"))
        info.threads = static_cast<std::int32_t>(*threads);
    return true;
}

std::optional<std::string> parseCgroup(std::string_view text) {
    std::optional<std::string> systemd;
    for (const auto line : text::lines(text)) {
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) return std::string(path);
        if (controllers == "name=systemd") systemd = std::string(path);
    }
    return systemd;
}

ProcessSource& ProcessSource::shared() {
    static const auto source = makeLinuxProcessSource(FsRoot::system());
    return *source;
}

std::unique_ptr<ProcessSource> makeLinuxProcessSource(const FsRoot& root) {
    return std::make_unique<LinuxProcessSource>(root);
}

}  // namespace korvista::platform
