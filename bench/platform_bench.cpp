// The OS-layer reads a sampler makes on every tick, on this machine.
#include <benchmark/benchmark.h>

#include "Platform/Cpu/Cpu.hpp"
#include "Platform/Memory/Memory.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Storage/Disks.hpp"

using namespace korvista::platform;

static void BM_ProcessTable(benchmark::State& state) {
    auto& procs = ProcessSource::system();
    std::size_t count = 0;
    for (auto _ : state) {
        const auto pids = procs.allPids();
        count = pids.size();
        for (const auto pid : pids) benchmark::DoNotOptimize(procs.info(pid));
    }
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessTable)->Unit(benchmark::kMillisecond);

static void BM_ProcessPaths(benchmark::State& state) {
    auto& procs = ProcessSource::system();
    const auto pids = procs.allPids();
    for (auto _ : state)
        for (const auto pid : pids) benchmark::DoNotOptimize(procs.path(pid));
}
BENCHMARK(BM_ProcessPaths)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(DiskSource::system().wholeDisks());
        benchmark::DoNotOptimize(NetworkSource::system().interfaces());
    }
}
BENCHMARK(BM_DiskAndNetworkCounters)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
