#include "Platform/Cpu/PerfCounters.hpp"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

// A process with many threads is counted on its first ones only: two descriptors per thread, for each of
// the few processes counted at once.
constexpr std::size_t kMaxThreads = 32;
constexpr int kCapSysAdmin = 21;
constexpr int kCapPerfmon = 38;

PerfOpen openFailure(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return PerfOpen::refused;
        case ENOENT:
        case EOPNOTSUPP:
        case ENODEV:
        case ENOSYS: return PerfOpen::unsupported;
        case ESRCH: return PerfOpen::gone;
        default: return PerfOpen::failed;
    }
}

int perfEventOpen(perf_event_attr& attr, pid_t tid, int group) {
    return static_cast<int>(::syscall(SYS_perf_event_open, &attr, tid, -1, group, PERF_FLAG_FD_CLOEXEC));
}

// One thread's counters: cycles lead the group, instructions follow, so both count over the same time.
// The member is declared after its leader so that it is closed first: members go in reverse order.
struct ThreadCounters {
    FileDescriptor leader;
    FileDescriptor member;
    PerfTotals last;  // the last reading, scaled to the time the counters were enabled
};

// The thread's counters, or the reason they could not be opened (an errno).
std::variant<ThreadCounters, int> openThread(pid_t tid) {
    perf_event_attr attr{};
    attr.size = sizeof(attr);
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.read_format = PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    // The app's own work: what an unprivileged user may count, and the same for everyone.
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    ThreadCounters t;
    t.leader.reset(perfEventOpen(attr, tid, -1));
    if (!t.leader) return errno;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    t.member.reset(perfEventOpen(attr, tid, t.leader.get()));
    if (!t.member) return errno;
    return t;
}

// Reads the group into `t.last`; false when nothing was read.
bool readThread(ThreadCounters& t) {
    struct {
        std::uint64_t count;
        std::uint64_t enabled;
        std::uint64_t running;
        std::uint64_t values[2];
    } data{};
    if (::read(t.leader.get(), &data, sizeof(data)) != static_cast<ssize_t>(sizeof(data)) || data.count != 2)
        return false;
    // Counters shared with other events in turns count part of the time: scaled to the whole of it.
    const auto scaled = [&](std::uint64_t v) {
        if (data.running == 0 || data.running >= data.enabled) return v;
        return static_cast<std::uint64_t>(static_cast<long double>(v) *
                                          static_cast<long double>(data.enabled) /
                                          static_cast<long double>(data.running));
    };
    const PerfTotals now{scaled(data.values[1]), scaled(data.values[0])};
    // Scaling can move an estimate back a little; the totals only grow.
    if (now.instructions >= t.last.instructions) t.last.instructions = now.instructions;
    if (now.cycles >= t.last.cycles) t.last.cycles = now.cycles;
    return true;
}

class LinuxPerfCounters final : public PerfCounters {
public:
    explicit LinuxPerfCounters(FsRoot root) : root_(std::move(root)) {}
    ~LinuxPerfCounters() override = default;
    LinuxPerfCounters(const LinuxPerfCounters&) = delete;
    LinuxPerfCounters& operator=(const LinuxPerfCounters&) = delete;

    std::optional<int> paranoid() override {
        const auto line = root_.readLine("/proc/sys/kernel/perf_event_paranoid");
        if (!line) return std::nullopt;
        return text::integer<int>(text::trim(*line));
    }

    bool privileged() override {
        if (const auto status = root_.read("/proc/self/status")) {
            for (const auto line : text::lines(*status)) {
                if (!line.starts_with("CapEff:")) continue;
                std::uint64_t caps = 0;
                for (const char c : text::trim(line.substr(7))) {
                    const int digit = c >= '0' && c <= '9'   ? c - '0'
                                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                             : -1;
                    if (digit < 0) return ::geteuid() == 0;
                    caps = (caps << 4) | static_cast<std::uint64_t>(digit);
                }
                return ((caps >> kCapPerfmon) & 1) != 0 || ((caps >> kCapSysAdmin) & 1) != 0;
            }
        }
        return ::geteuid() == 0;
    }

    PerfOpen open(std::int32_t pid) override {
        if (processes_.contains(pid)) return PerfOpen::counting;
        Process p;
        std::optional<PerfOpen> failure;
        for (const auto tid : threads(pid)) {
            if (p.threads.size() >= kMaxThreads) break;
            auto opened = openThread(tid);
            if (auto* t = std::get_if<ThreadCounters>(&opened)) {
                p.threads.emplace(tid, std::move(*t));
            } else if (const auto reason = openFailure(std::get<int>(opened));
                       reason != PerfOpen::gone && !failure) {
                failure = reason;
                // The same answer for every thread: no point asking again.
                if (reason != PerfOpen::failed) break;
            }
        }
        if (p.threads.empty()) return failure.value_or(PerfOpen::gone);
        processes_.emplace(pid, std::move(p));
        return PerfOpen::counting;
    }

    std::optional<PerfTotals> read(std::int32_t pid) override {
        const auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        auto& p = it->second;
        bool any = false;
        for (auto& [tid, t] : p.threads) any = readThread(t) || any;
        // Threads that ended keep their last counts in the totals; new ones are counted from now on.
        const auto live = threads(pid);
        for (auto t = p.threads.begin(); t != p.threads.end();) {
            if (std::binary_search(live.begin(), live.end(), t->first)) {
                ++t;
                continue;
            }
            p.retired.instructions += t->second.last.instructions;
            p.retired.cycles += t->second.last.cycles;
            t = p.threads.erase(t);
        }
        for (const auto tid : live) {
            if (p.threads.size() >= kMaxThreads) break;
            if (p.threads.contains(tid)) continue;
            auto opened = openThread(tid);
            if (auto* t = std::get_if<ThreadCounters>(&opened)) p.threads.emplace(tid, std::move(*t));
        }
        if (!any) return std::nullopt;
        PerfTotals total = p.retired;
        for (const auto& [tid, t] : p.threads) {
            total.instructions += t.last.instructions;
            total.cycles += t.last.cycles;
        }
        return total;
    }

    void close(std::int32_t pid) override {
        const auto it = processes_.find(pid);
        if (it == processes_.end()) return;
        processes_.erase(it);
    }

private:
    struct Process {
        std::map<pid_t, ThreadCounters> threads;
        PerfTotals retired;  // what threads that ended had counted
    };

    // The process's thread ids, ascending (the main thread first).
    std::vector<pid_t> threads(std::int32_t pid) const {
        std::vector<pid_t> out;
        for (const auto& name : root_.list("/proc/" + std::to_string(pid) + "/task"))
            if (const auto tid = text::integer<pid_t>(name)) out.push_back(*tid);
        std::sort(out.begin(), out.end());
        return out;
    }

    FsRoot root_;
    std::map<std::int32_t, Process> processes_;
};

}  // namespace

std::unique_ptr<PerfCounters> makeLinuxPerfCounters(const FsRoot& root) {
    return std::make_unique<LinuxPerfCounters>(root);
}

}  // namespace korvista::platform
