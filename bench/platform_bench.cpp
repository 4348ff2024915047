// The OS-layer reads a sampler makes on every tick, on this machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/Cpu/Cpu.hpp"
#include "Platform/Memory/Memory.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Storage/Disks.hpp"

using namespace korvista::platform;

// Times process, processor, memory, disk and network reads with Google Benchmark. Each function
// loops over its reads, and the BENCHMARK line after it registers it and sets the unit it is
// reported in. Results go through DoNotOptimize or into a counter, so the compiler can't drop the
// reads. The listing benchmark makes a process table of its own.
static void BM_ProcessTable(benchmark::State& state) {
    auto& procs = ProcessSource::system();
    std::size_t count = 0;
    for (auto _ : state) {
        const auto pids = procs.allPids();
        count = pids.size();
        for (const auto pid : pids) benchmark::DoNotOptimize(procs.info(pid));
    }
    // The size of the last iteration's listing, not an average.
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessTable)->Unit(benchmark::kMillisecond);

// The kept table's listing alone, as the sampler takes it: every listed process is read between listings (not
// timed, its readings tell the table which processes ended), and the machine goes on between listings for a
// pace (KORVISTA_LISTING_PACE seconds, default 0.5). Beside it, /proc opened and listed in full each time.
static void BM_ProcessListing(benchmark::State& state) {
    const char* paced = std::getenv("KORVISTA_LISTING_PACE");
    // Text that isn't a number gives 0 from atof, so there is no pause.
    const auto pace = std::chrono::duration<double>(paced ? std::atof(paced) : 0.5);
    auto table = makeLinuxProcessTable();
    std::size_t count = 0;
    // Reads every process once first, so the first timed listing also follows a round of readings.
    for (const auto pid : table->allPids()) benchmark::DoNotOptimize(table->info(pid));
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(pace);
        state.ResumeTiming();
        const auto pids = table->allPids();
        state.PauseTiming();
        count = pids.size();
        for (const auto pid : pids) benchmark::DoNotOptimize(table->info(pid));
        // The timer must run again before the next iteration pauses it; only allPids() falls in
        // the timed stretch.
        state.ResumeTiming();
    }
    state.counters["processes"] = static_cast<double>(count);
}
// A fixed count bounds the untimed sleep: 40 iterations at 0.5 s are 20 s. Left to choose, the
// library would add iterations until the short timed part sufficed.
BENCHMARK(BM_ProcessListing)->Unit(benchmark::kMicrosecond)->Iterations(40);

static void BM_ProcessListingInFull(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) count = procPids().size();
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessListingInFull)->Unit(benchmark::kMicrosecond);

static void BM_ProcessPaths(benchmark::State& state) {
    auto& procs = ProcessSource::system();
    // Listed once outside the loop, so the time covers the path lookups alone.
    const auto pids = procs.allPids();
    for (auto _ : state)
        for (const auto pid : pids) benchmark::DoNotOptimize(procs.path(pid));
}
BENCHMARK(BM_ProcessPaths)->Unit(benchmark::kMillisecond);

// One iteration's time is the sum of the three reads.
static void BM_CpuTicks(benchmark::State& state) {
    auto& cpu = CpuSource::system();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpu.total());
        benchmark::DoNotOptimize(cpu.perCpu());
        benchmark::DoNotOptimize(cpu.loadAverage());
    }
}
BENCHMARK(BM_CpuTicks)->Unit(benchmark::kMicrosecond);

static void BM_Memory(benchmark::State& state) {
    auto& memory = MemorySource::system();
    for (auto _ : state) {
        benchmark::DoNotOptimize(memory.vmStatistics());
        benchmark::DoNotOptimize(memory.swapUsage());
        benchmark::DoNotOptimize(memory.pressure());
    }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMicrosecond);

static void BM_DiskAndNetworkCounters(benchmark::State& state) {
    for (auto _ : state) {
        // Here system() is called inside the loop, so its cost is timed too.
        benchmark::DoNotOptimize(DiskSource::system().wholeDisks());
        benchmark::DoNotOptimize(NetworkSource::system().interfaces());
    }
}
BENCHMARK(BM_DiskAndNetworkCounters)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
