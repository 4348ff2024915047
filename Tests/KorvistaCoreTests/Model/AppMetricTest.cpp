#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KorvistaCore/Model/AppMetric.hpp"

using namespace korvista;

namespace {

// Every figure a distinct value, so a metric that reads a neighbour's field shows.
template <typename Figures>
Figures distinctFigures() {
    Figures f;
    f.cpuPercent = 12.5;
    f.memory = 3'000'000'000ULL;
    f.gpuPercent = 40;
    f.diskReadRate = 1000;
    f.diskWriteRate = 250;
    f.netInRate = 700;
    f.netOutRate = 30;
    f.powerWatts = 4.5;
    return f;
}

struct MetricFigureCase {
    Metric metric;
    double expected;
};

constexpr MetricFigureCase kMetricFigureCases[] = {
    {Metric::cpu, 12.5},  {Metric::memory, 3e9},  {Metric::gpu, 40},
    {Metric::disk, 1250}, {Metric::network, 730}, {Metric::energy, 4.5},
};

}  // namespace

TEST(AppMetric, FigureOfAProcessAndOfAnAppIsTheMetricsOwnField) {
    const auto process = distinctFigures<ProcessSample>();
    const auto app = distinctFigures<AppGroup>();
    for (const auto& c : kMetricFigureCases) {
        EXPECT_DOUBLE_EQ(figureOf(c.metric, process).value_or(-1), c.expected) << toString(c.metric);
        EXPECT_DOUBLE_EQ(figureOf(c.metric, app).value_or(-1), c.expected) << toString(c.metric);
    }
    // Unmeasured graphics share and power stay unknown rather than 0.
    const AppGroup unmeasured;
    EXPECT_EQ(figureOf(Metric::gpu, unmeasured), std::nullopt);
    EXPECT_EQ(figureOf(Metric::energy, unmeasured), std::nullopt);
    EXPECT_EQ(figureOf(Metric::cpu, unmeasured), 0);
}

TEST(AppMetric, NamesReadBackExactlyAndNothingElseIsAMetric) {
    for (const auto metric : allMetrics) EXPECT_EQ(metricFromString(toString(metric)), metric);
    for (const char* other : {"", "CPU", "net", "cpu ", "power"})
        EXPECT_EQ(metricFromString(other), std::nullopt) << other;
}

// Sorted by network either way, the apps whose network was not measured come after every measured one, the
// silent (0) included, and keep their order among themselves.
TEST(AppMetric, UnmeasuredFiguresRankAfterEveryMeasuredOneInBothDirections) {
    struct App {
        const char* name;
        std::optional<double> network;
    };
    const std::vector<App> apps{
        {"Linux", std::nullopt}, {"quiet", 0}, {"busy", 3e6}, {"hidden", std::nullopt}, {"light", 2e3}};
    struct Case {
        bool descending;
        std::vector<std::string> expected;
    };
    const Case cases[] = {{true, {"busy", "light", "quiet", "Linux", "hidden"}},
                          {false, {"quiet", "light", "busy", "Linux", "hidden"}}};
    for (const auto& c : cases) {
        auto sorted = apps;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const App& a, const App& b) {
            return rankedBefore(a.network, b.network, c.descending);
        });
        std::vector<std::string> names;
        for (const auto& a : sorted) names.emplace_back(a.name);
        EXPECT_EQ(names, c.expected) << (c.descending ? "largest first" : "smallest first");
    }
}
