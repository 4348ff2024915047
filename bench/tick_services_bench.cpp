// What the threads beside the sampler do with every snapshot for every app, per call, with as many apps as
// a busy desktop or a build machine shows (tools named after their programs, apps by their desktop files):
// the live history's per-app series (twice a tick on the main thread, once on the pipeline's) and the alert
// rules' minutes. Run it from two builds to compare them:
//   build/bench/tick_services_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace {

using namespace korvista;

// `count` apps as the sampler lists them (by load, so not in id order), a third of them desktop apps, the
// system's group among them.
std::vector<AppGroup> apps(int count) {
    std::vector<AppGroup> out;
    for (int i = 0; i < count; ++i) {
        AppGroup g;
        const std::string n = std::to_string((i * 7919) % 1000);
        if (i == 0) {
            g.id = std::string(AppGroup::systemID);
            g.kind = AppGroup::Kind::system;
        } else if (i % 3 == 0) {
            g.id = "/usr/share/applications/org.example.Application" + n + ".desktop";
        } else {
            g.id = "tool:program-" + n;
            g.kind = AppGroup::Kind::tool;
        }
        g.name = g.id;
        g.cpuPercent = 1 + i % 13;
        g.memory = 100'000'000 + static_cast<std::uint64_t>(i) * 1'000'000;
        g.diskReadRate = 1000;
        g.diskWriteRate = 1000;
        g.netInRate = 100;
        g.netOutRate = 100;
        g.processes.resize(3);
        out.push_back(std::move(g));
    }
    return out;
}

void BM_AppendPerApp(benchmark::State& state) {
    const auto list = apps(static_cast<int>(state.range(0)));
    std::map<std::string, Series> series;
    // Full series, as after five minutes.
    for (int i = 0; i < 150; ++i) appendPerApp(series, list, [](const AppGroup& a) { return a.cpuPercent; });
    for (auto _ : state) {
        appendPerApp(series, list, [](const AppGroup& a) { return a.cpuPercent; });
        benchmark::DoNotOptimize(series);
    }
}
BENCHMARK(BM_AppendPerApp)->Arg(8)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_AlertEvaluate(benchmark::State& state) {
    const auto list = apps(static_cast<int>(state.range(0)));
    AlertEngine engine(AlertSettings{}, [](int32_t, std::string_view name) { return std::string(name); });
    SystemSnapshot s;
    s.interval = 2;
    s.apps = list;
    s.disk.total = 1'000'000'000'000;
    s.disk.free = 500'000'000'000;
    // An hour and more of ticks, so every app holds all the minutes its rules look at.
    double date = 1'700'000'000;
    for (int i = 0; i < 2'000; ++i, date += 2) {
        s.date = date;
        benchmark::DoNotOptimize(engine.evaluate(s));
    }
    for (auto _ : state) {
        s.date = date;
        date += 2;
        benchmark::DoNotOptimize(engine.evaluate(s));
    }
}
BENCHMARK(BM_AlertEvaluate)->Arg(8)->Arg(60)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
