// Foreground ticks of the sampler as the application takes them with its window shown: one
// SystemSampler::sample() with the default options, and the project scanner's listening-socket question on
// every third tick (the window asks for a scan every 6 s), from the second tick on: the first reading has no
// rates and goes to no service, so the first scan comes with the second. The sampler's clock moves 2 s per
// tick, so its cadences are those of the application; the ticks themselves are paced in real time by
// --pace, so the machine changes between them as it does between an application's ticks.
//
//   sampler_ticks [--ticks N] [--pace SECONDS] [--each 1] [--bpf 1]
//
// Measured from outside (bench/sampler-vs-top.sh): the program's processor time, children included. With
// --each 1, each tick's own processor time (the sample, then the socket question) goes to stderr, so the
// first, the second (first grouped) and the steady ticks can be told apart. With --bpf 1 (root), the run time
// of the BPF programs it holds (a source of exit records that runs in the kernel, outside its own time) is
// counted and its last line says it: "bpf programs N ms".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "HelperShared/HelperConnection.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "bpf_run_time.hpp"

using namespace korvista;

namespace {

// This program's processor time so far, user and system, in milliseconds.
double processorMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 10;
    double pace = 1.0;
    bool each = false;
    bool bpf = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--ticks") ticks = std::atoi(argv[i + 1]);
        if (flag == "--pace") pace = std::atof(argv[i + 1]);
        if (flag == "--each") each = std::atoi(argv[i + 1]) != 0;
        if (flag == "--bpf") bpf = std::atoi(argv[i + 1]) != 0;
    }
    if (bpf) bench::enableBpfRunTime();
    ManualClock clock(Clock::system().now(), Clock::system().monotonicNanos());
    SystemSampler::Environment env;
    env.clock = &clock;
    SystemSampler sampler(std::move(env));
    // As the application: processes that end are placed from the kernel's exit records (as root, else the
    // helper's); the listener's thread counts in this program's time. KORVISTA_NO_EXIT_RECORDS=1 leaves them
    // out.
    if (std::getenv("KORVISTA_NO_EXIT_RECORDS") == nullptr) {
        std::shared_ptr<platform::ExitRecordSource> exits = exitRecords(ConnectionBox::Options::live());
        sampler.setExitRecords([exits] { return exits->take(); });
    }
    std::int64_t processes = 0;
    std::size_t listeners = 0;
    int exact = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        if (tick > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(pace));
            clock.advance(2);
        }
        const double before = processorMs();
        const auto snapshot = sampler.sample();
        const double sampled = processorMs();
        processes = snapshot.processCount;
        exact += snapshot.endedTimeExact.value_or(false) ? 1 : 0;
        if (tick % 3 == 1) listeners = ProjectScanner::listeningSockets().size();
        if (each)
            std::fprintf(stderr, "tick %d: sample %.2f ms, sockets %.2f ms\n", tick, sampled - before,
                         processorMs() - sampled);
    }
    std::printf("%d ticks, %lld processes, %zu listening processes, %d ticks exact\n", ticks,
                static_cast<long long>(processes), listeners, exact);
    if (bpf)
        std::printf("bpf programs %.3f ms\n", static_cast<double>(bench::bpfRunTime(::getpid()).nanos) / 1e6);
    return 0;
}
