#include "Platform/Processes/ProcessControl.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista::platform {

namespace {

// The start in clock ticks after boot: field 22 of stat. The name (field 2) may hold spaces and parentheses,
// so the fields are counted from the last ')'.
std::optional<std::uint64_t> startTicks(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    int field = 2;
    while (!rest.empty()) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find_first_of(" \n"), rest.size());
        if (++field == 22) {
            std::uint64_t ticks = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, ticks);
            if (ec != std::errc{} || ptr != rest.data() + end) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int sendThroughPidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    (void)pidfd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

SignalResult fromErrno(int error) {
    switch (error) {
        case ESRCH: return SignalResult::noProcess;
        case EPERM: return SignalResult::notPermitted;
        default: return SignalResult::failed;
    }
}

SignalResult checkIdentity(pid_t pid, double expectedStartTime) {
    const auto now = processStartTime(pid);
    if (!now) return SignalResult::noProcess;
    if (!(std::fabs(*now - expectedStartTime) < 0.001)) return SignalResult::identityChanged;
    return SignalResult::sent;
}

}  // namespace

std::optional<double> processStartTime(pid_t pid, const FsRoot& root) {
    if (pid <= 0) return std::nullopt;
    const auto stat = root.read("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    const auto ticks = startTicks(*stat);
    const auto boot = bootTimeSeconds(root);
    if (!ticks || !boot) return std::nullopt;
    const std::uint64_t hz = clockTicksPerSecond();
    const auto seconds = *boot + static_cast<std::int64_t>(*ticks / hz);
    const auto micros = static_cast<std::int64_t>((*ticks % hz) * 1'000'000 / hz);
    return static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
}

SignalResult signalProcess(pid_t pid, double expectedStartTime, int signal) {
    // 0 and negative pids address groups or every process: never a single sampled one.
    if (pid <= 0) return SignalResult::noProcess;
    const FileDescriptor pidfd(openPidfd(pid));
    if (!pidfd) {
        const int error = errno;
        if (error == ESRCH) return SignalResult::noProcess;
        if (error != ENOSYS) return SignalResult::failed;
        // An old kernel: the check and the kill are as close together as it allows.
        if (const auto checked = checkIdentity(pid, expectedStartTime); checked != SignalResult::sent)
            return checked;
        return ::kill(pid, signal) == 0 ? SignalResult::sent : fromErrno(errno);
    }
    // The pidfd names the process it was opened for even if the pid is reused from now on; the start time
    // read after opening it tells whether that is the sampled process.
    SignalResult result = checkIdentity(pid, expectedStartTime);
    if (result == SignalResult::sent && sendThroughPidfd(pidfd.get(), signal) != 0) result = fromErrno(errno);
    return result;
}

int signalZeroError(pid_t pid) {
    return ::kill(pid, 0) == 0 ? 0 : errno;
}

}  // namespace korvista::platform
