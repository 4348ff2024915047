#include "Platform/Base/Spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace korvista::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string errorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(error);
}

// The caller's environment with the options' variables set on top, as "NAME=value" texts.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
        if (!replaced) env.emplace_back(entry);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        const auto& added = extra[i];
        const bool later = std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.end(),
                                       [&](const auto& kv) { return kv.first == added.first; });
        if (!later) env.push_back(added.first + "=" + added.second);
    }
    return env;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // pidfds are always close-on-exec.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return static_cast<int>(fd);
#else
    (void)pid;
#endif
    return -1;
}

// True once the child has ended; it stays unreaped (a zombie) so its pid and process group are not reused
// while this call may still signal them.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;  // nothing to wait for: treat as ended
    }
}

struct Stream {
    FileDescriptor fd;
    std::string* sink = nullptr;
};

void sendThroughPidfd(int pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0) return;
#else
    (void)pidfd;
#endif
    ::kill(pid, signal);
}

SteadyClock::duration secondsFromNow(double s) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(std::min(s, 3.2e8)));
}

// The reason no child is started at all: no program, or a cancel that came first.
bool refusedBeforeStart(const std::vector<std::string>& argv, const SpawnOptions& options,
                        SpawnResult& result) {
    if (argv.empty() || argv.front().empty()) {
        result.startError = errorText(ENOENT);
        return true;
    }
    if (options.cancel != nullptr && options.cancel->cancelled()) {
        result.cancelled = true;
        result.startError = errorText(ECANCELED);
        return true;
    }
    return false;
}

// The pipes of the child's output; without its own pipe, standard error shares standard output's.
struct OutputPipes {
    FileDescriptor outRead, outWrite;
    FileDescriptor errRead, errWrite;
};

bool openPipe(FileDescriptor& read, FileDescriptor& write) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

bool openPipes(bool mergeStderr, OutputPipes& pipes, SpawnResult& result) {
    if (!openPipe(pipes.outRead, pipes.outWrite) ||
        (!mergeStderr && !openPipe(pipes.errRead, pipes.errWrite))) {
        result.startError = errorText(errno);
        return false;
    }
    return true;
}

// Starts the child on the pipes and closes their write ends; the system's error number, 0 once started.
int startChild(const std::vector<std::string>& argv, const SpawnOptions& options, OutputPipes& pipes,
               pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipes.outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(
        &actions, options.mergeStderr ? pipes.outWrite.get() : pipes.errWrite.get(), STDERR_FILENO);
    // Descriptors the caller opened without close-on-exec must not leak into the tool either.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (!options.workingDirectory.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // Own process group; every signal back to its default and none blocked, whatever the caller set up
    // (an ignored SIGPIPE would otherwise be inherited).
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto envStrings = childEnvironment(options.environment);
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // The write ends belong to the child now; holding them would keep end of file from ever coming.
    pipes.outWrite.reset();
    pipes.errWrite.reset();
    return rc;
}

// A started child while its output is read: the streams, its pidfd, and how far its ending has gone.
struct RunningChild {
    enum class Stage { running, terminated, killed };

    RunningChild(pid_t childPid, OutputPipes& pipes, const SpawnOptions& spawnOptions, SpawnResult& out)
        : pid(childPid),
          streams{Stream{std::move(pipes.outRead), &out.output},
                  Stream{std::move(pipes.errRead), &out.errorOutput}},
          options(spawnOptions),
          result(out) {
        for (auto& s : streams)
            if (s.fd) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
        pidfd.reset(openPidfd(pid));
        if (options.timeoutSeconds > 0)
            deadline = SteadyClock::now() + secondsFromNow(options.timeoutSeconds);
    }

    bool pipesOpen() const { return streams[0].fd.valid() || streams[1].fd.valid(); }

    pid_t pid;
    FileDescriptor pidfd;
    bool ended = false;
    std::array<Stream, 2> streams;
    std::optional<SteadyClock::time_point> deadline;
    Stage stage = Stage::running;
    const SpawnOptions& options;
    SpawnResult& result;
};

// After the forced kill, output still held open by a process outside the group is abandoned after this.
constexpr auto abandonAfter = std::chrono::seconds(1);

// A cancel asks the child to end, once, and gives it the grace period.
void stopIfCancelled(RunningChild& child) {
    const SpawnOptions& options = child.options;
    if (options.cancel != nullptr && options.cancel->cancelled() && !child.result.cancelled && !child.ended &&
        child.stage == RunningChild::Stage::running) {
        // The child itself through its pidfd, so a reused pid is never hit; its group for descendants
        // that hold the output (the group's leader is not reaped yet, so the group id is still its).
        child.result.cancelled = true;
        sendThroughPidfd(child.pidfd.get(), child.pid, SIGTERM);
        ::kill(-child.pid, SIGTERM);
        child.stage = RunningChild::Stage::terminated;
        child.deadline = SteadyClock::now() + secondsFromNow(std::max(options.killGraceSeconds, 0.0));
    }
}

// The deadline passed: the time limit ends the group, the grace period forces it. False once even the
// abandon period passed: a descendant that left the group still holds the output, and no one waits for it.
bool escalate(RunningChild& child, SteadyClock::time_point now) {
    if (child.stage == RunningChild::Stage::running) {
        child.result.timedOut = true;
        ::kill(-child.pid, SIGTERM);
        child.stage = RunningChild::Stage::terminated;
        child.deadline = now + secondsFromNow(std::max(child.options.killGraceSeconds, 0.0));
    } else if (child.stage == RunningChild::Stage::terminated) {
        ::kill(-child.pid, SIGKILL);
        child.stage = RunningChild::Stage::killed;
        child.deadline = now + abandonAfter;
    } else {
        return false;
    }
    return true;
}

// Reads what is there now; end of file or an error closes the stream.
void drain(Stream& s, std::array<char, 65536>& buffer, const SpawnOptions& options, SpawnResult& result) {
    for (;;) {
        const ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            const std::size_t room = options.outputLimit - std::min(options.outputLimit, s.sink->size());
            const std::size_t take = std::min(room, static_cast<std::size_t>(n));
            s.sink->append(buffer.data(), take);
            if (take < static_cast<std::size_t>(n)) result.truncated = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        s.fd.reset();
        break;
    }
}

// Waits until a stream, the child's end or a cancel is there (or the deadline), and reads the streams
// that are ready. False when the wait itself failed.
bool waitAndRead(RunningChild& child, SteadyClock::time_point now, std::array<char, 65536>& buffer) {
    const SpawnOptions& options = child.options;
    std::array<pollfd, 4> fds{};
    std::array<Stream*, 4> owner{};
    std::array<bool, 4> isCancel{};
    nfds_t count = 0;
    for (auto& s : child.streams)
        if (s.fd) {
            fds[count] = {s.fd.get(), POLLIN, 0};
            owner[count++] = &s;
        }
    const bool watchExit = child.pidfd && !child.ended;
    if (watchExit) fds[count++] = {child.pidfd.get(), POLLIN, 0};
    const bool watchCancel = options.cancel != nullptr && !child.result.cancelled && !child.ended;
    if (watchCancel && options.cancel->fd() >= 0) {
        isCancel[count] = true;
        fds[count++] = {options.cancel->fd(), POLLIN, 0};
    }

    int waitMs = -1;
    if (child.deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*child.deadline - now).count();
        waitMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    // Without a pidfd the child's end is found by looking again now and then.
    if (!watchExit && !child.ended && !child.pipesOpen()) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
    if (watchCancel && options.cancel->fd() < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);

    const int ready = ::poll(fds.data(), count, waitMs);
    if (ready < 0) return errno == EINTR;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (isCancel[i]) continue;  // acted on before the next wait
        if (owner[i] == nullptr) {
            child.ended = true;  // the pidfd turned readable: the child has ended
            continue;
        }
        drain(*owner[i], buffer, options, child.result);
    }
    return true;
}

// Reads the output until both streams are closed and the child has ended, ending it on a cancel or at the
// time limit.
void readUntilDone(RunningChild& child) {
    std::array<char, 65536> buffer{};
    for (;;) {
        const bool pipesOpen = child.pipesOpen();
        if (!child.ended && !child.pidfd && !pipesOpen) child.ended = hasEnded(child.pid);
        if (!pipesOpen && child.ended) break;
        stopIfCancelled(child);
        const auto now = SteadyClock::now();
        if (child.deadline && now >= *child.deadline) {
            if (!escalate(child, now)) break;
            continue;
        }
        if (!waitAndRead(child, now, buffer)) break;
    }
}

// Closes what is left open and reaps the child, keeping how it ended.
void reap(RunningChild& child) {
    for (auto& s : child.streams) s.fd.reset();
    child.pidfd.reset();
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child.pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child.pid) {
        if (WIFEXITED(status)) {
            child.result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            child.result.termSignal = WTERMSIG(status);
        }
    }
}

}  // namespace

SpawnCancel::SpawnCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SpawnCancel::~SpawnCancel() = default;

void SpawnCancel::cancel() {
    if (cancelled_.exchange(true)) return;
    if (fd_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
    }
}

SpawnResult spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnResult result;
    if (refusedBeforeStart(argv, options, result)) return result;
    OutputPipes pipes;
    if (!openPipes(options.mergeStderr, pipes, result)) return result;
    pid_t pid = -1;
    if (const int rc = startChild(argv, options, pipes, pid); rc != 0) {
        result.startError = errorText(rc);
        return result;
    }
    result.started = true;
    RunningChild child(pid, pipes, options, result);
    readUntilDone(child);
    reap(child);
    return result;
}

namespace {

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string resolveTool(std::string_view systemPath) {
    if (systemPath.empty()) return {};
    if (executable(std::string(systemPath))) return std::string(systemPath);
    if (systemPath.front() != '/') return {};  // only a system path names a tool to look for
    const auto slash = systemPath.rfind('/');
    const std::string name(slash == std::string_view::npos ? systemPath : systemPath.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return {};
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string candidate = std::string(dir) + "/" + name;
        if (executable(candidate)) return candidate;
    }
    return {};
}

std::string findInSearchPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return {};
    const std::string_view dirs(path);
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const auto colon = dirs.find(':', at);
        const auto dir = dirs.substr(at, colon == std::string_view::npos ? dirs.npos : colon - at);
        at = colon == std::string_view::npos ? dirs.size() + 1 : colon + 1;
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (executable(candidate)) return candidate;
    }
    return {};
}

}  // namespace korvista::platform
