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

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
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
    int fd = -1;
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

}  // namespace

SpawnCancel::SpawnCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SpawnCancel::~SpawnCancel() {
    if (fd_ >= 0) ::close(fd_);
}

void SpawnCancel::cancel() {
    if (cancelled_.exchange(true)) return;
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }
}

SpawnResult spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnResult result;
    if (argv.empty() || argv.front().empty()) {
        result.startError = errorText(ENOENT);
        return result;
    }
    if (options.cancel != nullptr && options.cancel->cancelled()) {
        result.cancelled = true;
        result.startError = errorText(ECANCELED);
        return result;
    }

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.startError = errorText(errno);
        return result;
    }
    if (!options.mergeStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.startError = errorText(errno);
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? outPipe[1] : errPipe[1],
                                       STDERR_FILENO);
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

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attr, args.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // The write ends belong to the child now; holding them would keep end of file from ever coming.
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        result.startError = errorText(rc);
        return result;
    }
    result.started = true;

    std::array<Stream, 2> streams{Stream{outPipe[0], &result.output},
                                  Stream{errPipe[0], &result.errorOutput}};
    for (auto& s : streams)
        if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    int pidfd = openPidfd(pid);
    bool ended = false;

    const auto start = SteadyClock::now();
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(std::min(s, 3.2e8)));
    };
    std::optional<SteadyClock::time_point> deadline;
    if (options.timeoutSeconds > 0) deadline = start + seconds(options.timeoutSeconds);
    enum class Stage { running, terminated, killed } stage = Stage::running;
    // After the forced kill, output still held open by a process outside the group is abandoned after this.
    const auto abandonAfter = std::chrono::seconds(1);

    std::array<char, 65536> buffer{};
    for (;;) {
        const bool pipesOpen = streams[0].fd >= 0 || streams[1].fd >= 0;
        if (!ended && pidfd < 0 && !pipesOpen) ended = hasEnded(pid);
        if (!pipesOpen && ended) break;

        if (options.cancel != nullptr && options.cancel->cancelled() && !result.cancelled && !ended &&
            stage == Stage::running) {
            // The child itself through its pidfd, so a reused pid is never hit; its group for descendants
            // that hold the output (the group's leader is not reaped yet, so the group id is still its).
            result.cancelled = true;
            sendThroughPidfd(pidfd, pid, SIGTERM);
            ::kill(-pid, SIGTERM);
            stage = Stage::terminated;
            deadline = SteadyClock::now() + seconds(std::max(options.killGraceSeconds, 0.0));
        }
        const auto now = SteadyClock::now();
        if (deadline && now >= *deadline) {
            if (stage == Stage::running) {
                result.timedOut = true;
                ::kill(-pid, SIGTERM);
                stage = Stage::terminated;
                deadline = now + seconds(std::max(options.killGraceSeconds, 0.0));
            } else if (stage == Stage::terminated) {
                ::kill(-pid, SIGKILL);
                stage = Stage::killed;
                deadline = now + abandonAfter;
            } else {
                break;  // a descendant that left the group still holds the output: stop waiting for it
            }
            continue;
        }

        std::array<pollfd, 4> fds{};
        std::array<Stream*, 4> owner{};
        std::array<bool, 4> isCancel{};
        nfds_t count = 0;
        for (auto& s : streams)
            if (s.fd >= 0) {
                fds[count] = {s.fd, POLLIN, 0};
                owner[count++] = &s;
            }
        const bool watchExit = pidfd >= 0 && !ended;
        if (watchExit) fds[count++] = {pidfd, POLLIN, 0};
        const bool watchCancel = options.cancel != nullptr && !result.cancelled && !ended;
        if (watchCancel && options.cancel->fd() >= 0) {
            isCancel[count] = true;
            fds[count++] = {options.cancel->fd(), POLLIN, 0};
        }

        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
        // Without a pidfd the child's end is found by looking again now and then.
        if (!watchExit && !ended && !pipesOpen) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
        if (watchCancel && options.cancel->fd() < 0) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);

        const int ready = ::poll(fds.data(), count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (isCancel[i]) continue;  // acted on at the top of the loop
            if (owner[i] == nullptr) {
                ended = true;  // the pidfd turned readable: the child has ended
                continue;
            }
            Stream& s = *owner[i];
            // Read what is there now; end of file or an error closes the stream.
            for (;;) {
                const ssize_t n = ::read(s.fd, buffer.data(), buffer.size());
                if (n > 0) {
                    const std::size_t room =
                        options.outputLimit - std::min(options.outputLimit, s.sink->size());
                    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
                    s.sink->append(buffer.data(), take);
                    if (take < static_cast<std::size_t>(n)) result.truncated = true;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                closeFd(s.fd);
                break;
            }
        }
    }

    for (auto& s : streams) closeFd(s.fd);
    closeFd(pidfd);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid) {
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.termSignal = WTERMSIG(status);
        }
    }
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
