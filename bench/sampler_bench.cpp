// One SystemSampler::sample() call on this machine, as the application makes it once per tick.
//
// The sampler's cadences run on its clock, so a manual clock moved 2 s per call gives each iteration the
// work of one real tick (the process listing on every third call, the cadenced readers on theirs) without
// waiting 2 s between calls. The readings themselves are this machine's.
#include <benchmark/benchmark.h>

#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"

using namespace korvista;

namespace {

void runTicks(benchmark::State& state, SystemSampler::Options options, bool listing = true) {
    ManualClock clock(Clock::system().now(), Clock::system().monotonicNanos());
    SystemSampler::Environment env;
    env.clock = &clock;
    if (!listing) env.listProcesses = [] { return std::vector<ProcessSampler::Listed>{}; };
    SystemSampler sampler(std::move(env));
    sampler.setOptions(options);
    sampler.sample();  // the first call fills the caches (paths, app assignments)
    std::int64_t processes = 0, apps = 0;
    for (auto _ : state) {
        clock.advance(2);
        const auto s = sampler.sample();
        processes = s.processCount;
        apps = static_cast<std::int64_t>(s.apps.size());
        benchmark::DoNotOptimize(s);
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["apps"] = static_cast<double>(apps);
}

}  // namespace

// Foreground: every 2 s, the process listing every 5 s.
static void BM_SampleTick(benchmark::State& state) {
    runTicks(state, SystemSampler::Options{});
}
BENCHMARK(BM_SampleTick)->Unit(benchmark::kMillisecond);

// Background: the costly readers skipped, the process listing every 15 s.
static void BM_SampleTickBackground(benchmark::State& state) {
    SystemSampler::Options options;
    options.background = true;
    runTicks(state, options);
}
BENCHMARK(BM_SampleTickBackground)->Unit(benchmark::kMillisecond);

// A tick without the listing: the per-process reads of /proc, grouping and the machine counters alone.
static void BM_SampleTickWithoutListing(benchmark::State& state) {
    runTicks(state, SystemSampler::Options{}, false);
}
BENCHMARK(BM_SampleTickWithoutListing)->Unit(benchmark::kMillisecond);

// The process listing by the system's ps.
static void BM_ProcessListing(benchmark::State& state) {
    std::size_t rows = 0;
    for (auto _ : state) rows = ProcessSampler::listProcesses().size();
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ProcessListing)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
