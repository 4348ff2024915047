// The exit records at a high rate of ended processes: bench/exit_forker makes RATE a second for SECONDS
// while a source of records is taken from once a second; the records named exit_forker are counted.
//
//   exits_rate kernel FORKER RATE SECONDS
//       the kernel listener in this process (root): records of the forker's children heard, per second,
//       and the lost count
//   exits_rate helper FORKER RATE SECONDS HELPER
//       the helper program on a socket of its own, asked by a client as a user would: the same counts, and
//       the helper's processor time and largest resident size over the run
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "HelperShared/HelperConnection.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/ExitRecords.hpp"

extern char** environ;

using namespace korvista;

namespace {

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4 || (args[0] == "helper" && args.size() != 5) ||
        (args[0] != "helper" && args[0] != "kernel")) {
        std::fputs("usage: exits_rate kernel|helper FORKER RATE SECONDS [HELPER]\n", stderr);
        return 2;
    }
    pid_t helper = -1;
    std::unique_ptr<platform::ExitRecordSource> source;
    const std::string socket = "/tmp/exits-rate-" + std::to_string(::getpid()) + ".sock";
    if (args[0] == "kernel") {
        source = platform::kernelExitRecords();
    } else {
        helper = spawn({args[4], "--socket", socket});
        for (int i = 0; i < 500; ++i) {
            const int fd = platform::connectUnixSocket(
                socket, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ConnectionBox::Options options;
        options.socketPath = socket;
        options.requireRootPeer = false;
        options.timeoutSeconds = 5;
        source = helperExitRecords(options);
    }
    if (!source->take().listening) {
        std::fputs("exits_rate: not listening\n", stderr);
        return 1;
    }
    const auto before = helper > 0 ? costOf(helper) : std::pair<double, long>{};
    const pid_t forker = spawn({args[1], args[2], args[3]});
    std::uint64_t heard = 0, lost = 0, takes = 0;
    bool forkerDone = false;
    const auto start = std::chrono::steady_clock::now();
    auto takeOnce = [&] {
        const auto batch = source->take();
        ++takes;
        lost += batch.lost.records;
        for (const auto& r : batch.records) heard += r.command == "exit_forker";
    };
    while (!forkerDone) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        takeOnce();
        int status = 0;
        forkerDone = ::waitpid(forker, &status, WNOHANG) == forker;
    }
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last ends reach the listener within a moment.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    takeOnce();
    std::printf("heard %llu ended processes in %.1f s (%.0f a second), lost %llu, %llu takes\n",
                static_cast<unsigned long long>(heard), span, static_cast<double>(heard) / span,
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(takes));
    if (helper > 0) {
        const auto after = costOf(helper);
        std::printf("helper: %.2f s of processor over the run (%.1f%% of one core), peak resident %ld KiB\n",
                    after.first - before.first, 100 * (after.first - before.first) / span, after.second);
        ::kill(helper, SIGTERM);
        ::waitpid(helper, nullptr, 0);
        ::unlink(socket.c_str());
    }
    return 0;
}
