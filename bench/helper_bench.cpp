// One helper request for every process on this machine, asked through the helper program's socket as the
// application asks it, against one run of `ps` listing the same processes with start, memory and time.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/Processes.hpp"

extern char** environ;

using namespace korvista;

// The helper is started, the connection opened and the pid list gathered before the timed loop, so
// an iteration measures one request, its reply and the decoding over the same connection.
static void BM_HelperUsageOfEveryProcess(benchmark::State& state) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/korvista-helper-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return state.SkipWithError("no temporary folder");
    const std::string socket = std::string(folder) + "/helper.sock";
    std::string program = KORVISTA_HELPER_PROGRAM, flag = "--socket", path = socket;
    char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
    pid_t helper = -1;
    if (::posix_spawn(&helper, argv[0], nullptr, nullptr, argv, environ) != 0)
        return state.SkipWithError("the helper program does not start");
    // Waits at most 400 × 10 ms = 4 s for the socket to appear. Running out is not reported here
    // but shows as a negative fd in the loop.
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Called anew for each operation: one fixed time point would run out partway through a long
    // run.
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
    const int fd = platform::connectUnixSocket(socket, deadline());
    const auto pids = platform::makeLinuxProcessSource()->allPids();
    const auto request = HelperRequest::usage(pids);
    std::size_t records = 0;
    for (auto _ : state) {
        std::string reply;
        if (fd < 0 || !platform::writeFrame(fd, request, deadline()) ||
            platform::readFrame(fd, reply, HelperConstants::maxReplyBytes, deadline()) !=
                platform::FrameRead::ok) {
            // Leaves by break, not return, so the helper is still stopped and reaped and the
            // folder removed below.
            state.SkipWithError("no answer");
            break;
        }
        const auto decoded = HelperProcessUsage::decode(reply);
        // A reply that does not decode counts as 0 records; the counter shows the last iteration's
        // value.
        records = decoded ? decoded->size() : 0;
    }
    state.counters["processes"] = static_cast<double>(pids.size());
    state.counters["records"] = static_cast<double>(records);
    if (fd >= 0) ::close(fd);
    ::kill(helper, SIGTERM);
    ::waitpid(helper, nullptr, 0);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HelperUsageOfEveryProcess)->Unit(benchmark::kMillisecond);

static void BM_PsEveryProcess(benchmark::State& state) {
    const auto ps = platform::resolveTool("/bin/ps");
    std::size_t lines = 0;
    for (auto _ : state) {
        // The empty titles after each "=" suppress the header line, so newlines count processes
        // only, ps itself among them.
        const auto run = platform::spawn({ps, "-e", "-o", "pid=,lstart=,rss=,time="});
        lines = static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n'));
    }
    state.counters["processes"] = static_cast<double>(lines);
}
BENCHMARK(BM_PsEveryProcess)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
