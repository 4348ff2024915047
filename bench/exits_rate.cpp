// The exit records at a high rate of ended processes: bench/exit_forker makes RATE a second for SECONDS
// while a source of records is taken from once a second; the records named exit_forker are counted.
//
//   exits_rate kernel|taskstats|bpf FORKER RATE SECONDS
//       the kernel's records in this process (root; `kernel` as the programs choose it, BPF where it loads,
//       else taskstats): records of the forker's children heard, per second, and the loss; the processor time
//       of the source's own threads (every thread but the main one) and of the main thread's takes, per
//       record heard (every process that ended on the machine, not only the forker's). RATE 0 starts no
//       forker: the machine's own ends over SECONDS. Where `bpftool` is found and kernel.bpf_stats_enabled
//       is 1, also the BPF programs' own run time, per run and per record.
//   exits_rate helper FORKER RATE SECONDS HELPER [USERS]
//       the helper program (run as root) on a socket of its own, asked by USERS clients (default 1), each a
//       process of another allowed user (uids 65534, 65533, ...) taking once a second as the application
//       does: per client the records heard and its readings during the storm with records, said estimated
//       and silent (neither); the helper's processor time and largest resident size over the run
// Both: the processes the forker made and the rate it reached, and the run time of the BPF programs the
// listener or the helper holds (a BPF source of records runs in the kernel at each task's end, outside every
// process's own time), counted while this program runs.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HelperShared/HelperConnection.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/BpfExitRecords.hpp"
#include "Platform/Processes/ExitRecords.hpp"
#include "bpf_run_time.hpp"

extern char** environ;

using namespace korvista;

namespace {

// Starts a program; its standard output goes to `output` where given.
pid_t spawn(std::vector<std::string> argv, int output = -1) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output >= 0) ::posix_spawn_file_actions_adddup2(&actions, output, 1);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// The forker, its output read back: it prints the processes it made and the seconds it took.
struct Forker {
    pid_t pid = -1;
    int output = -1;
};

Forker startForker(const std::string& program, const std::string& rate, const std::string& seconds) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn({program, rate, seconds}, out[1]);
    ::close(out[1]);
    return {pid, out[0]};
}

// Waits for the forker and says what rate it reached.
void finishForker(const Forker& forker) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(forker.output, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(forker.output);
    ::waitpid(forker.pid, nullptr, 0);
    char* end = nullptr;
    const double made = std::strtod(text.c_str(), &end);
    const double took = std::strtod(end, nullptr);
    if (made > 0 && took > 0)
        std::printf("forker made %.0f processes in %.1f s (%.0f a second)\n", made, took, made / took);
    else
        std::fputs("forker made nothing it told of\n", stdout);
}

// utime + stime of a process, in seconds, and its peak resident size in KiB.
std::pair<double, long> costOf(pid_t pid) {
    double cpu = 0;
    long hwm = 0;
    if (const auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat", 4096)) {
        const auto close = stat->rfind(')');
        std::vector<std::string> fields;
        std::string field;
        for (std::size_t i = close + 2; i <= stat->size(); ++i) {
            if (i == stat->size() || (*stat)[i] == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += (*stat)[i];
            }
        }
        if (fields.size() > 12)
            cpu =
                (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    if (const auto status = platform::readFile("/proc/" + std::to_string(pid) + "/status", 65536)) {
        const auto at = status->find("VmHWM:");
        if (at != std::string::npos) hwm = std::strtol(status->c_str() + at + 6, nullptr, 10);
    }
    return {cpu, hwm};
}

// The scheduler's run time of this process's threads, in nanoseconds: the main thread's, and every other's.
std::pair<std::uint64_t, std::uint64_t> threadTimes() {
    std::uint64_t main = 0, others = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string tid = entry.path().filename();
        const auto text = platform::readFile(entry.path() / "schedstat", 256);
        if (!text) continue;
        const std::uint64_t ran = std::strtoull(text->c_str(), nullptr, 10);
        (tid == self ? main : others) += ran;
    }
    return {main, others};
}

struct Counts {
    std::uint64_t heard = 0, all = 0, lostRecords = 0, takes = 0;
    bool uncounted = false;
    int withRecords = 0, estimated = 0, silent = 0;
    double slowest = 0;
};

// One take, timed; its readings counted while `storm`.
void takeOnce(platform::ExitRecordSource& source, Counts& counts, bool storm) {
    const auto start = std::chrono::steady_clock::now();
    const auto batch = source.take();
    counts.slowest = std::max(
        counts.slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++counts.takes;
    counts.lostRecords += batch.lost.records;
    counts.uncounted = counts.uncounted || batch.lost.uncounted;
    counts.all += batch.records.size();
    std::uint64_t mine = 0;
    for (const auto& r : batch.records) mine += r.command == "exit_forker";
    counts.heard += mine;
    if (!storm) return;
    if (!batch.records.empty()) ++counts.withRecords;
    if (batch.lost.any()) ++counts.estimated;
    if (batch.records.empty() && !batch.lost.any()) ++counts.silent;
}

int runHelper(const std::vector<std::string>& args) {
    const std::string forkerProgram = args[1], rate = args[2], seconds = args[3], helperProgram = args[4];
    const int users = args.size() > 5 ? std::atoi(args[5].c_str()) : 1;
    const int storm = static_cast<int>(std::ceil(std::strtod(seconds.c_str(), nullptr)));
    char folder[] = "/tmp/exits-rate-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    ::chmod(folder, 0755);
    const std::string socket = std::string(folder) + "/helper.sock", allow = std::string(folder) + "/allow";
    std::string uids;
    for (int u = 0; u < users; ++u) uids += std::to_string(65534 - u) + "\n";
    if (!platform::writeFileAtomically(allow, uids, 0644)) return 1;
    const pid_t helper = spawn({helperProgram, "--socket", socket, "--allow", allow});
    for (int i = 0; i < 500; ++i) {
        const int fd = platform::connectUnixSocket(
            socket, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each client: a process of its own user, ready once its source made its first request, then taking once
    // a second from the parent's go: `storm` readings, then two for what came last.
    std::vector<pid_t> clients;
    std::vector<int> readyPipes, goPipes, outPipes;
    for (int u = 0; u < users; ++u) {
        int ready[2], go[2], out[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(out) != 0) return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const uid_t uid = static_cast<uid_t>(65534 - u);
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
            ConnectionBox::Options options;
            options.socketPath = socket;
            options.timeoutSeconds = 0.5;  // the application's
            auto source = helperExitRecords(options);
            const char listening = source->take().listening ? 1 : 0;
            (void)!::write(ready[1], &listening, 1);
            char byte;
            (void)!::read(go[0], &byte, 1);
            Counts counts;
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < storm + 2; ++i) {
                next += std::chrono::seconds(1);
                std::this_thread::sleep_until(next);
                takeOnce(*source, counts, i < storm);
            }
            char line[256];
            const int n = std::snprintf(
                line, sizeof line,
                "user %u: heard %llu, lost count %llu; %d readings in the storm: %d with records, %d said "
                "estimated, %d silent; slowest take %.2f s\n",
                uid, static_cast<unsigned long long>(counts.heard),
                static_cast<unsigned long long>(counts.lostRecords), storm, counts.withRecords,
                counts.estimated, counts.silent, counts.slowest);
            (void)!::write(out[1], line, static_cast<std::size_t>(n));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ::close(out[1]);
        clients.push_back(pid);
        readyPipes.push_back(ready[0]);
        goPipes.push_back(go[1]);
        outPipes.push_back(out[0]);
    }
    for (const int fd : readyPipes) {
        char listening = 0;
        if (::read(fd, &listening, 1) != 1 || listening == 0) {
            std::fputs("exits_rate: a client hears nothing through the helper\n", stderr);
            return 1;
        }
    }
    const auto before = costOf(helper);
    const auto bpfBefore = bench::bpfRunTime(helper);
    const auto start = std::chrono::steady_clock::now();
    const auto forker = startForker(forkerProgram, rate, seconds);
    for (const int fd : goPipes) (void)!::write(fd, "g", 1);
    finishForker(forker);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::string text(512, '\0');
        const auto n = ::read(outPipes[i], text.data(), text.size());
        std::fputs(text.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0).c_str(), stdout);
        ::waitpid(clients[i], nullptr, 0);
    }
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = costOf(helper);
    const double bpf = static_cast<double>(bench::bpfRunTime(helper).nanos - bpfBefore.nanos) / 1e9;
    const double cpu = after.first - before.first;
    std::printf(
        "helper, %d user(s): %.2f s of processor over %.1f s (%.1f%% of one core), peak resident %ld KiB; "
        "its BPF programs %.3f s (%.2f%% of one core), both %.2f%% of one core\n",
        users, cpu, span, 100 * cpu / span, after.second, bpf, 100 * bpf / span, 100 * (cpu + bpf) / span);
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
    ::unlink(socket.c_str());
    ::unlink(allow.c_str());
    ::rmdir(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4 || (args[0] == "helper" && args.size() != 5 && args.size() != 6) ||
        (args[0] != "helper" && args[0] != "kernel" && args[0] != "taskstats" && args[0] != "bpf")) {
        std::fputs(
            "usage: exits_rate kernel|taskstats|bpf FORKER RATE SECONDS | helper FORKER RATE SECONDS "
            "HELPER [USERS]\n",
            stderr);
        return 2;
    }
    if (::geteuid() != 0) {
        std::fputs("exits_rate: needs root\n", stderr);
        return 2;
    }
    const int counting = bench::enableBpfRunTime();
    if (counting < 0)
        std::fputs("exits_rate: the kernel does not count BPF programs' run time here\n", stderr);
    if (args[0] == "helper") return runHelper(args);
    const auto source = args[0] == "taskstats" ? platform::taskstatsExitRecords()
                        : args[0] == "bpf"     ? platform::bpfExitRecords()
                                               : platform::kernelExitRecords();
    if (!source || !source->take().listening) {
        std::fputs("exits_rate: not listening\n", stderr);
        return 1;
    }
    source->take();
    const auto threadsBefore = threadTimes();
    const auto bpfBefore = bench::bpfRunTime(::getpid());
    const bool forking = std::stol(args[2]) > 0;
    const auto forker = forking ? startForker(args[1], args[2], args[3]) : Forker{};
    Counts counts;
    bool forkerDone = false;
    const auto start = std::chrono::steady_clock::now();
    const auto idleUntil = start + std::chrono::duration<double>(std::stod(args[3]));
    while (!forkerDone) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        takeOnce(*source, counts, false);
        int status = 0;
        forkerDone = forking ? ::waitpid(forker.pid, &status, WNOHANG) == forker.pid
                             : std::chrono::steady_clock::now() >= idleUntil;
    }
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last ends reach the listener within a moment.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    takeOnce(*source, counts, false);
    const auto threadsAfter = threadTimes();
    const auto bpfAfter = bench::bpfRunTime(::getpid());
    if (forking) finishForker(forker);
    std::printf("heard %llu ended processes in %.1f s (%.0f a second), lost %llu%s, %llu takes\n",
                static_cast<unsigned long long>(counts.heard), span, static_cast<double>(counts.heard) / span,
                static_cast<unsigned long long>(counts.lostRecords),
                counts.uncounted ? " and some uncounted" : "", static_cast<unsigned long long>(counts.takes));
    const double listener = static_cast<double>(threadsAfter.second - threadsBefore.second);
    const double taker = static_cast<double>(threadsAfter.first - threadsBefore.first);
    const double bpf = static_cast<double>(bpfAfter.nanos - bpfBefore.nanos);
    const double each = counts.all > 0 ? 1e-3 / static_cast<double>(counts.all) : 0;
    std::printf(
        "records %llu (%.0f a second); listener thread %.1f ms (%.2f us a record), takes %.1f ms "
        "(%.2f us a record), both %.2f us a record\n",
        static_cast<unsigned long long>(counts.all), static_cast<double>(counts.all) / span, listener / 1e6,
        listener * each, taker / 1e6, taker * each, (listener + taker) * each);
    // Where the listener is a BPF program, its runs are its cost per exit; they are added to the others.
    std::printf("bpf programs %d, %llu runs, %.1f ms (%.2f us a record); all %.2f us a record\n",
                bpfAfter.programs, static_cast<unsigned long long>(bpfAfter.runs - bpfBefore.runs), bpf / 1e6,
                bpf * each, (listener + taker + bpf) * each);
    return 0;
}
