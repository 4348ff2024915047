// The programs of bench/ended-time-vs-kernel.sh's lanes, copied under a name of its own for each lane so
// that each program is an app of its own (tool:<name>).
//
//   ended_lanes burn --ms L [--threads N] [--sleep S] [--log FILE] [--forever]
//       sleeps S seconds (no processor time), then spins on the clock for L ms on N threads (or until
//       SIGTERM with --forever; SIGTERM also ends a timed burn early); at its end appends to FILE what the
//       process used by its own count (getrusage RUSAGE_SELF, every thread):
//         <name> <pid> <ppid> <busy from, boot s> <end, boot s> <processor s>
//           [<group> <processor s> <group's usage s> <moved, boot s>]
//       Its end (its memory and files torn down after that line) is in no count of its own: with
//       KORV_END_GROUPS naming a cpuacct folder it may write, it first moves into a group of its own there
//       (<group>; what it and the group had used just after the move), whose usage read after its reap adds
//       the end.
//   ended_lanes subreaper [--log FILE] PROGRAM ARGS...
//       becomes a subreaper (PR_SET_CHILD_SUBREAPER), starts PROGRAM and reaps every process that ends below
//       it, orphans included, until none is left; with --log, for each orphan it reaps, the orphan's whole
//       time (its RUSAGE_CHILDREN step at the reap: exit teardown and reaped descendants included) as a line
//       of the burn's form, busy from the orphan's start
//   ended_lanes forkloop --ms L --seconds S [--rest R] [--log FILE]
//       for S seconds: forks a child that spins L ms and ends (no exec: the same program), waits for it, then
//       rests R x L ms; every 50 ms appends to FILE one line of the burn's form whose processor seconds are
//       the whole time of the children reaped since (their RUSAGE_CHILDREN step) and the loop's own
//   ended_lanes forker --rate R --seconds S --max N [--workers W]
//       starts R processes a second that end at once, each reaped, for S seconds or N processes at most, from
//       W processes of its own (one cannot keep up where a fork takes milliseconds); prints how many it
//       started
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> stopBurning{false};

void onTerm(int) {
    stopBurning.store(true);
}

double clockSeconds(clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ownProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

void spin(double until, bool forever) {
    volatile unsigned long work = 0;
    while (!stopBurning.load(std::memory_order_relaxed) && (forever || clockSeconds(CLOCK_MONOTONIC) < until))
        for (int i = 0; i < 2000; ++i) work = work + static_cast<unsigned long>(i);
}

double childrenSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// One line of the burn's form, in one write with O_APPEND: lines of processes ending together do not mix.
void appendLine(const std::string& log, const char* name, pid_t pid, pid_t ppid, double from, double end,
                double seconds, const std::string& extra = {}) {
    char line[320];
    const int n = std::snprintf(line, sizeof line, "%s %d %d %.4f %.4f %.6f%s\n", name, pid, ppid, from, end,
                                seconds, extra.c_str());
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && n > 0) {
        [[maybe_unused]] const auto written = ::write(fd, line, static_cast<size_t>(n));
        ::close(fd);
    }
}

// Moves the process into a cpuacct group of its own under KORV_END_GROUPS, named by its pid and start (a pid
// comes back when the counter wraps): " <group> <processor s> <the group's usage then, s> <boot s>" for its
// line, read just after the move, empty where it cannot. The move takes a while on a crowded machine, and
// what it used in the move is in its own count, of which the group holds the part after the move.
std::string joinEndGroup() {
    const char* base = std::getenv("KORV_END_GROUPS");
    if (!base || !*base) return {};
    char group[64];
    std::snprintf(group, sizeof group, "%d.%.0f", ::getpid(), clockSeconds(CLOCK_BOOTTIME) * 1e6);
    const std::string dir = std::string(base) + "/" + group;
    if (::mkdir(dir.c_str(), 0755) != 0) return {};
    const int fd = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::string pid = std::to_string(::getpid());
    const bool moved = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    ::close(fd);
    if (!moved) return {};
    const double own = ownProcessorSeconds();
    char usage[32] = {};
    const int counter = ::open((dir + "/cpuacct.usage").c_str(), O_RDONLY | O_CLOEXEC);
    const auto got = counter >= 0 ? ::read(counter, usage, sizeof usage - 1) : -1;
    if (counter >= 0) ::close(counter);
    if (got <= 0) return {};
    char extra[160];
    std::snprintf(extra, sizeof extra, " %s %.6f %.6f %.4f", group, own, std::atof(usage) / 1e9,
                  clockSeconds(CLOCK_BOOTTIME));
    return extra;
}

int burn(int argc, char** argv) {
    double ms = 100, sleepSeconds = 0;
    int threads = 1;
    bool forever = false;
    std::string log;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--forever") forever = true;
        if (i + 1 >= argc) continue;
        if (flag == "--ms") ms = std::atof(argv[++i]);
        if (flag == "--threads") threads = std::max(1, std::atoi(argv[++i]));
        if (flag == "--sleep") sleepSeconds = std::atof(argv[++i]);
        if (flag == "--log") log = argv[++i];
    }
    struct sigaction action {};
    action.sa_handler = onTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    // Before its threads start, which stay in its group.
    const std::string group = log.empty() ? std::string() : joinEndGroup();
    if (sleepSeconds > 0) {
        timespec pause{
            static_cast<time_t>(sleepSeconds),
            static_cast<long>((sleepSeconds - static_cast<double>(static_cast<time_t>(sleepSeconds))) * 1e9)};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR && !stopBurning.load()) {
        }
    }
    const double from = clockSeconds(CLOCK_BOOTTIME);
    const double until = clockSeconds(CLOCK_MONOTONIC) + ms / 1000;
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(spin, until, forever);
    spin(until, forever);
    for (auto& t : others) t.join();
    if (!log.empty()) {
        char name[32] = {};
        ::prctl(PR_GET_NAME, name);
        appendLine(log, name, ::getpid(), ::getppid(), from, clockSeconds(CLOCK_BOOTTIME),
                   ownProcessorSeconds(), group);
    }
    return 0;
}

// (command, start in boot seconds) of a process, from /proc/PID/stat; a zombie's is still there.
std::pair<std::string, double> commandAndStart(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"?", 0};
    char data[1024];
    const auto n = ::read(fd, data, sizeof data - 1);
    ::close(fd);
    if (n <= 0) return {"?", 0};
    const std::string text(data, static_cast<size_t>(n));
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {"?", 0};
    // Field 22 (starttime, clock ticks after boot) is the 20th after the command.
    size_t at = close + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at) + 1;
    const double start = std::atof(text.c_str() + at) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {text.substr(open + 1, close - open - 1), start};
}

int subreaper(int argc, char** argv) {
    std::string log;
    int first = 2;
    if (argc > 3 && std::string(argv[2]) == "--log") log = argv[3], first = 4;
    if (argc <= first) return 2;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::execv(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    for (;;) {
        // Seen before it is reaped, so that its name and start are still there.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing left below
        }
        const pid_t ended = info.si_pid;
        const auto [command, start] =
            log.empty() || ended == child ? std::pair<std::string, double>{"", 0} : commandAndStart(ended);
        const double before = childrenSeconds();
        if (::waitpid(ended, &status, 0) != ended) continue;
        if (!command.empty())
            appendLine(log, command.c_str(), ended, ::getpid(), start, clockSeconds(CLOCK_BOOTTIME),
                       childrenSeconds() - before);
    }
    return 0;
}

int forkloop(int argc, char** argv) {
    double ms = 1, seconds = 10, rest = 1;
    std::string log;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--ms") ms = std::atof(argv[i + 1]);
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        if (flag == "--rest") rest = std::atof(argv[i + 1]);
        if (flag == "--log") log = argv[i + 1];
    }
    struct sigaction action {};
    action.sa_handler = onTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    char name[32] = {};
    ::prctl(PR_GET_NAME, name);
    const double end = clockSeconds(CLOCK_MONOTONIC) + seconds;
    double from = clockSeconds(CLOCK_BOOTTIME), children = childrenSeconds(), own = ownProcessorSeconds();
    const auto flush = [&] {
        const double now = clockSeconds(CLOCK_BOOTTIME), c = childrenSeconds(), o = ownProcessorSeconds();
        if (!log.empty()) appendLine(log, name, ::getpid(), ::getppid(), from, now, c - children + o - own);
        from = now, children = c, own = o;
    };
    while (!stopBurning.load() && clockSeconds(CLOCK_MONOTONIC) < end) {
        const pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
            spin(clockSeconds(CLOCK_MONOTONIC) + ms / 1000, false);
            _exit(0);
        }
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (rest > 0) {
            const double wait = rest * ms / 1000;
            timespec pause{0, static_cast<long>(wait * 1e9)};
            ::nanosleep(&pause, nullptr);
        }
        if (clockSeconds(CLOCK_BOOTTIME) - from >= 0.05) flush();
    }
    flush();
    return 0;
}

// One worker: its share of the rate until its share of the count or the time is used up; vfork, as the
// child only ends.
long forkAtRate(double rate, double seconds, long most) {
    const double start = clockSeconds(CLOCK_MONOTONIC);
    long started = 0;
    while (started < most && !stopBurning.load()) {
        const double now = clockSeconds(CLOCK_MONOTONIC);
        if (now - start >= seconds) break;
        const double due = start + static_cast<double>(started) / rate;
        if (due > now) {
            const double wait = due - now;
            timespec pause{static_cast<time_t>(wait),
                           static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        const pid_t child = ::vfork();
        if (child == 0) _exit(0);
        if (child < 0) break;
        ++started;
        ::waitpid(child, nullptr, 0);
    }
    return started;
}

int forker(int argc, char** argv) {
    double rate = 2000, seconds = 10;
    long most = 100000;
    int workers = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rate") rate = std::atof(argv[i + 1]);
        if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
        if (flag == "--max") most = std::atol(argv[i + 1]);
        if (flag == "--workers") workers = std::max(1, std::atoi(argv[i + 1]));
    }
    // SIGTERM ends it early, still with its count: passed on to the workers, which stop and report.
    struct sigaction action {};
    action.sa_handler = onTerm;
    ::sigaction(SIGTERM, &action, nullptr);
    const double start = clockSeconds(CLOCK_MONOTONIC);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    std::vector<pid_t> started;
    for (int w = 0; w < workers; ++w) {
        const pid_t worker = ::fork();
        if (worker > 0) started.push_back(worker);
        if (worker != 0) continue;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the forker stopped early takes its workers along
        const long count = forkAtRate(rate / workers, seconds, most / workers);
        [[maybe_unused]] const auto written = ::write(pipeFds[1], &count, sizeof count);
        _exit(0);
    }
    ::close(pipeFds[1]);
    long all = 0, one = 0;
    for (;;) {
        const auto got = ::read(pipeFds[0], &one, sizeof one);
        if (got == static_cast<ssize_t>(sizeof one))
            all += one;
        else if (got < 0 && errno == EINTR)
            for (const pid_t worker : started) ::kill(worker, SIGTERM);
        else
            break;
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    const double took = clockSeconds(CLOCK_MONOTONIC) - start;
    std::printf("%ld processes in %.1f s: %.0f a second\n", all, took, static_cast<double>(all) / took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "burn") return burn(argc, argv);
    if (command == "subreaper") return subreaper(argc, argv);
    if (command == "forker") return forker(argc, argv);
    if (command == "forkloop") return forkloop(argc, argv);
    std::fprintf(stderr, "ended_lanes burn|subreaper|forker|forkloop ...\n");
    return 2;
}
