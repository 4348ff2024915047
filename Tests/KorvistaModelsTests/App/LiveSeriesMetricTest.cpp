/*
 * Checks how snapshots become chart series, and how metric values become text and axis scales.
 * LiveHistory::append takes one snapshot at a time and extends the series, which the figures card
 * later reads together with the current snapshot. A missing reading must stay distinct from 0,
 * either as no point at all or as NaN, and several tests here guard that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"

using namespace korvista;

namespace {
// The id doubles as the name, and the disk and network rates keep their defaults, which the scale
// test below counts on.
AppGroup app(std::string id, double cpu, std::uint64_t memory) {
    AppGroup g;
    g.id = std::move(id);
    g.name = g.id;
    g.cpuPercent = cpu;
    g.memory = memory;
    return g;
}
}  // namespace

TEST(Series, KeepsTheNewestValuesUpToItsCapacity) {
    Series s(3);
    for (double v : {1.0, 2.0, 3.0, 4.0}) s.append(v);
    EXPECT_EQ(s.history, (std::vector<double>{2, 3, 4}));

    Series empty;
    EXPECT_EQ(empty.average(), 0);

    // values() yields the newest 300 of the 1800 held, 1500 to 1799, and average() covers the same
    // stretch: 1649.5, where the whole history would give 899.5.
    Series full(1800);
    for (int i = 0; i < 1800; ++i) full.append(i);
    ASSERT_EQ(full.values().size(), 300u);
    EXPECT_EQ(full.values().front(), 1500);
    EXPECT_DOUBLE_EQ(full.average(), (1500 + 1799) / 2.0);
}

TEST(LiveHistory, AppendsSystemAndAppSeries) {
    LiveHistory h;
    SystemSnapshot s;
    // The points are sums: 10 + 5 gives 15 for the processor, and 100 + 20 + 3 gives 123 for
    // memory.
    s.cpu.user = 10;
    s.cpu.system = 5;
    s.memory.app = 100;
    s.memory.wired = 20;
    s.memory.compressed = 3;
    s.apps = {app("a", 1, 10), app("b", 2, 20)};
    h.append(s);
    EXPECT_EQ(h.cpu.history, (std::vector<double>{15}));
    EXPECT_EQ(h.memory.history, (std::vector<double>{123}));
    EXPECT_TRUE(h.gpu.history.empty()) << "no graphics reading is no value, not 0";
    EXPECT_TRUE(h.battery.history.empty());
    EXPECT_TRUE(h.power.history.empty());
    EXPECT_TRUE(h.cpuTemperature.history.empty());
    EXPECT_EQ(h.appCPU.at("b").capacity, LiveHistory::appCapacity);

    // An app that is gone loses both series; when it comes back they start empty.
    s.apps = {app("a", 3, 30)};
    h.append(s);
    EXPECT_FALSE(h.appCPU.contains("b"));
    EXPECT_FALSE(h.appMemory.contains("b"));
    EXPECT_EQ(h.appCPU.at("a").history, (std::vector<double>{1, 3}));
    s.apps = {app("a", 3, 30), app("b", 9, 90)};
    h.append(s);
    EXPECT_EQ(h.appMemory.at("b").history, (std::vector<double>{90}));
}

// Graphics load read, then not, then again: the unread tick is a gap, and the figures over the series are
// those of the readings.
TEST(LiveHistory, AnUnreadGraphicsLoadIsAGap) {
    Format::setLocale(std::nullopt);
    LiveHistory h;
    for (const std::optional<double> load :
         {std::optional<double>(), std::optional(40.0), std::optional<double>(), std::optional(60.0)}) {
        SystemSnapshot s;
        if (load) s.gpu = GPUStats{"GPU", *load, 0};
        h.append(s);
    }
    // Four snapshots give three points: the first is dropped because no reading has come yet,
    // while the third holds its place as NaN so that later points stay at their own tick.
    ASSERT_EQ(h.gpu.history.size(), 3u) << "nothing before the first reading";
    EXPECT_EQ(h.gpu.history[0], 40);
    EXPECT_TRUE(std::isnan(h.gpu.history[1]));
    EXPECT_EQ(h.gpu.history[2], 60);
    // (40 + 60) / 2: the gap is left out of both sum and count, since one NaN in the sum would
    // make the result NaN.
    EXPECT_DOUBLE_EQ(h.gpu.average(), 50);

    SystemSnapshot now;
    now.gpu = GPUStats{"GPU", 60, 0};
    const auto card = MetricPageRules::figuresCard(Metric::gpu, now, h, "");
    EXPECT_EQ(card.rows[card.rows.size() - 2],
              (MetricPageRules::FigureRow{"Average", Format::percent(50, 0), std::nullopt}));
    EXPECT_EQ(card.rows.back(), (MetricPageRules::FigureRow{"Peak", Format::percent(60, 0), std::nullopt}));
}

TEST(LiveHistory, PowerFromTheBatteryReading) {
    struct Case {
        const char* what;
        std::optional<double> systemPower;
        double batteryPower;
        double expected;
    };
    const double gap = std::numeric_limits<double>::quiet_NaN();
    // Charging or held, nothing measures the computer's draw: a gap, not 0 W.
    const Case cases[] = {{"draining", std::nullopt, -12.5, 12.5},
                          {"charging", std::nullopt, 3, gap},
                          {"held, neither charging nor draining", std::nullopt, 0, gap},
                          {"system reading wins", 7.25, -12.5, 7.25}};
    // A fresh history per row shows that, unlike the graphics load, power may begin with a gap. A
    // negative battery power is a drain, so -12.5 becomes 12.5 W.
    for (const auto& c : cases) {
        LiveHistory h;
        SystemSnapshot s;
        BatteryStats b;
        b.percent = 80;
        b.systemPower = c.systemPower;
        b.batteryPower = c.batteryPower;
        s.battery = b;
        s.sensors.cpuTemperature = 55;
        h.append(s);
        // NaN is unequal to itself, so comparing the vectors with == would fail the gap rows.
        EXPECT_TRUE(sameValues(h.power.history, {c.expected})) << c.what;
        EXPECT_EQ(h.battery.history, (std::vector<double>{80})) << c.what;
        EXPECT_EQ(h.cpuTemperature.history, (std::vector<double>{55})) << c.what;
    }
}

TEST(Metric, RawValuesTitlesAndFormats) {
    Format::setLocale(std::nullopt);
    EXPECT_EQ(metricFromString("memory"), Metric::memory);
    EXPECT_EQ(metricFromString("Memory"), std::nullopt);
    EXPECT_EQ(toString(Metric::energy), "energy");
    EXPECT_EQ(title(Metric::gpu), "GPU");
    // The number of decimals follows the raw value: 9.96 is below 10 and keeps one, although it
    // rounds to 10.0, while 10 itself gets none.
    EXPECT_EQ(format(Metric::cpu, 9.96), Format::percent(9.96, 1));
    EXPECT_EQ(format(Metric::cpu, 10), "10%");
    EXPECT_EQ(format(Metric::memory, -5), Format::memory(0));
    EXPECT_EQ(format(Metric::memory, std::nan("")), Format::memory(0));
    EXPECT_FALSE(format(Metric::memory, std::numeric_limits<double>::infinity()).empty());
    EXPECT_EQ(format(Metric::energy, 3.25), Format::watts(3.25));
}

TEST(Metric, ScaleIsNeverZero) {
    SystemSnapshot s;
    EXPECT_EQ(scale(Metric::cpu, s), 100) << "no per-core values count as one";
    s.cpu.perCore.assign(10, 0);
    EXPECT_EQ(scale(Metric::cpu, s), 1000);
    EXPECT_EQ(scale(Metric::memory, s), 1) << "a total of 0 is raised to 1";
    EXPECT_EQ(scale(Metric::disk, s), 1) << "no apps";
    s.apps = {app("a", 0, 0), app("b", 0, 0)};
    // Two idle apps still leave a small positive scale, so a division by it stays defined.
    EXPECT_EQ(scale(Metric::disk, s), 0.0001);
    s.apps[1].netInRate = 300;
    s.apps[1].netOutRate = 200;
    // Both directions count: 300 in plus 200 out, with the other app at 0.
    EXPECT_EQ(scale(Metric::network, s), 500);
    EXPECT_EQ(scale(Metric::gpu, s), 100);
}
