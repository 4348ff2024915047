#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>

#include "KorvistaCore/Events/FanSpinUps.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

using namespace FanSpinUps;

TEST(FanSpinUps, Episodes) {
    EXPECT_TRUE(detect({}, {}, 8, 2).empty());
    EXPECT_TRUE(detect({{0, 1200}, {60, 1200}, {120, 1200}}, {}, 8, 2).empty()) << "all equal";
    EXPECT_TRUE(detect({{0, 0}, {60, 0}}, {}, 8, 2).empty());

    const auto one = detect({{0, 1000}, {600, 1800}}, {}, 8, 2);
    ASSERT_EQ(one.size(), 1u) << "exactly 800 above is high";
    EXPECT_EQ(one[0], (SpinUp{540, 600, 1800, {}}));

    EXPECT_EQ(detect({{1000, 1000}, {0, 2000}, {180, 2000}}, {}, 8, 2).size(), 1u) << "180 s apart: one";
    EXPECT_EQ(detect({{1000, 1000}, {0, 2000}, {181, 2000}}, {}, 8, 2).size(), 2u) << "181 s apart: two";
    const auto bridged = detect({{0, 2000}, {60, 1000}, {120, 2100}, {240, 1000}, {300, 2050}}, {}, 8, 2);
    ASSERT_EQ(bridged.size(), 1u) << "low readings between close high ones";
    EXPECT_EQ(bridged[0].start, -60);
    EXPECT_EQ(bridged[0].end, 300);
    EXPECT_EQ(bridged[0].peakRPM, 2100);
}

TEST(FanSpinUps, Culprits) {
    const double before = 10'000;
    // lower bound 9,400 (exclusive), upper bound before + 300 = 10,300 (window start exclusive).
    const std::vector<AppWindow> windows{
        {9'400, {{"a", "A", 900, 0}}},                        // ends at the lower bound: not counted
        {9'700, {{"b", "Busy", 400, 10}, {"c", "C", 8, 0}}},  // counted
        {10'600, {{"b", "Busy", 400, 10}}},  // starts exactly at the upper bound: not counted
    };
    auto c = culprits(before, 20'000, windows, 8, 2);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], (Culprit{"b", "Busy", 400, 10, 60})) << "400 % of 8 cores and 10 % graphics";
    EXPECT_TRUE(culprits(before, 20'000, windows, 8, 0).empty()) << "limit 0";
    EXPECT_TRUE(culprits(before, 20'000, {windows[0]}, 8, 2).empty()) << "no window counted";

    // A score of exactly 3 stays; averages count the windows an app is missing from.
    const std::vector<AppWindow> two{{9'800, {{"x", "X", 0, 6}}}, {9'900, {{"y", "Y", 0, 1}}}};
    c = culprits(before, 20'000, two, 0, 2);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].appID, "x");
    EXPECT_EQ(c[0].score, 3);
    EXPECT_EQ(c[0].gpu, 3);

    // Graphics shares never measured stay unknown; one measured window makes the average known.
    const std::vector<AppWindow> unknown{{9'800, {{"x", "X", 48, std::nullopt}}},
                                         {9'900, {{"x", "X", 48, std::nullopt}, {"y", "Y", 48, 4}}}};
    c = culprits(before, 20'000, unknown, 1, 2);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (Culprit{"x", "X", 48, std::nullopt, 48}));
    EXPECT_EQ(c[1], (Culprit{"y", "Y", 24, 2, 26}));
}

// The reads run on a database written through the store's own recording.
TEST(FanSpinUps, FromTheHistory) {
    const auto file = std::filesystem::path(test::homeDir()) / "fans.sqlite";
    const double day = 86'400;
    const double end = 1'700'000'000;
    const double start = end - 4 * day;
    ManualClock clock(start);
    {
        HistoryStore store(file, clock);
        // A resting fan for four days, then
        // a spin-up an hour ago with a busy app.
        for (double t = start + 60; t <= end; t += 60) {
            // The store starts each minute at the clock's time: keep it with the snapshots.
            clock.setNow(t);
            SystemSnapshot s;
            s.date = t;
            s.interval = 60;
            const bool spinning = t >= end - 3600 && t < end - 3000;
            SensorStats::Fan fan;
            fan.name = "fan1";
            fan.rpm = spinning ? 3000.0 : 1200.0;
            s.sensors.fans = {fan};
            AppGroup g;
            g.id = "/apps/render.desktop";
            g.name = "Render";
            g.cpuPercent = t >= end - 4200 && t < end - 3000 ? 400 : 0;
            s.apps = {g};
            store.writer().record(s);
            store.reader().oldestSample();  // waits until the snapshot is in
        }
        store.flush();
        const auto series = store.reader().fanSeries(start, clock.now());
        ASSERT_GT(series.size(), 5000u);
        EXPECT_TRUE(std::is_sorted(series.begin(), series.end(),
                                   [](const auto& a, const auto& b) { return a.date < b.date; }));
        const auto windows = store.reader().appLoadWindows(clock.now() - 7200, clock.now());
        ASSERT_FALSE(windows.empty());
        for (const auto& w : windows) EXPECT_EQ(w.apps.size(), 1u) << "only apps above 1 %";
        // The snapshots measured no graphics share: stored and read back as unknown, not 0 %.
        EXPECT_FALSE(windows.front().apps.front().gpu);
        EXPECT_TRUE(store.reader().fanSeries(std::numeric_limits<double>::quiet_NaN(), -1).empty())
            << "NaN bound clamped";
        EXPECT_EQ(
            store.reader()
                .fanSeries(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity())
                .size(),
            series.size());

        const auto spins = store.reader().fanSpinUps(clock.now() - 2 * 3600, 8);
        ASSERT_EQ(spins.size(), 1u);
        EXPECT_EQ(spins[0].peakRPM, 3000);
        EXPECT_NEAR(spins[0].start, clock.now() - 3600, 120);
        ASSERT_EQ(spins[0].topApps.size(), 1u);
        EXPECT_EQ(spins[0].topApps[0].name, "Render");
        EXPECT_FALSE(spins[0].topApps[0].gpu);
        EXPECT_TRUE(store.reader().fanSpinUps(clock.now() - 600, 8).empty()) << "ended before since";
    }
}

// The spin-ups read from the history name the culprits a read of every window since `since` names: the
// windows at the edges of what a spin-up examines, and spin-ups close enough that they examine the same
// windows, are counted as that read counts them.
TEST(FanSpinUps, TheCulpritsOfTheHistoryAreThoseOfEveryWindow) {
    test::ClockedStore s;
    test::RawDatabase db{s.path};
    const std::int64_t now = 1'700'000'000;
    const std::int64_t first = now - 2 * 86'400;
    s.clock.setNow(static_cast<double>(now));
    // Resting at 1200 rpm; spinning in runs of minutes: one long ago, two five minutes apart (two spin-ups
    // that examine the same windows) and one ending now.
    std::set<std::int64_t> high;
    const std::pair<int, int> runs[] = {{500, 5}, {2'400, 8}, {2'412, 3}, {2'870, 10}};
    for (const auto& [from, count] : runs)
        for (int m = from; m < from + count; ++m) high.insert(m);
    for (std::int64_t m = 1; first + 60 * m <= now; ++m)
        db.insertSystem(first + 60 * m, 60, {{"fan_rpm", high.count(m) ? 3000.0 : 1200.0}});
    // A window every five minutes with an app of its own, and around the first of the close two, windows at
    // the edges of what it examines, each with an app busy enough to lead the culprits when counted.
    for (std::int64_t w = first + 300; w <= now; w += 300)
        db.insertApp(w, "app:" + std::to_string(w),
                     {{"name", "W"}, {"cpu", 50.0 + static_cast<double>((w / 300) % 47)}});
    const std::int64_t start = first + 60 * 2'400 - 60;
    for (const std::int64_t at : {start - 600, start - 599, start + 599, start + 600})
        db.insertApp(at, "edge:" + std::to_string(at - start), {{"name", "Edge"}, {"cpu", 100.0}});

    const auto everyWindow = [&](double since) {
        const auto series = s.store.reader().fanSeries(std::min(since, static_cast<double>(now) - 259'200),
                                                       static_cast<double>(now));
        const auto windows = s.store.reader().appLoadWindows(since - 900, static_cast<double>(now) + 600);
        auto spins = detect(series, windows, 1, 2);
        std::erase_if(spins, [&](const SpinUp& spin) { return !(spin.end >= since); });
        return spins;
    };
    for (const double since : {static_cast<double>(now - 86'400), static_cast<double>(now - 604'800),
                               static_cast<double>(start) + 0.5, static_cast<double>(start + 700),
                               -std::numeric_limits<double>::infinity(), std::nan("")}) {
        const auto spins = s.store.reader().fanSpinUps(since, 1);
        EXPECT_EQ(spins, everyWindow(since)) << since;
        for (const auto& spin : spins) EXPECT_FALSE(spin.topApps.empty()) << since;
    }
}

}  // namespace
}  // namespace korvista
