#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KorvistaCore/Alerts/AlertEngine.hpp"
#include "KorvistaCore/Alerts/AlertSupport.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCoreTests/Alerts/AlertTestSupport.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::kGiB;
using test::kMinuteStart;
using test::makeApp;
using test::makeProcess;
using test::makeSnapshot;

// Keys of the alerts, the way the engine names them: kind, ":" and the app id or "system".
std::vector<std::string> keys(const std::vector<AppAlert>& alerts) {
    std::vector<std::string> out;
    for (const auto& a : alerts)
        out.push_back(std::string(toString(a.kind)) + ":" + a.appID.value_or("system"));
    return out;
}

// Feeds one snapshot a minute (each covering its minute), `values.size()` minutes from kMinuteStart + 30,
// then one snapshot in the minute after them, and returns the alerts of that last one (earlier ones must
// raise nothing).
std::vector<AppAlert> runMinutes(AlertEngine& engine, const std::vector<double>& values,
                                 const std::function<AppGroup(double)>& app) {
    const auto minute = [](double date, std::vector<AppGroup> apps) {
        auto s = makeSnapshot(date, std::move(apps));
        s.interval = 60;
        return s;
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto alerts = engine.evaluate(minute(kMinuteStart + 30 + 60.0 * i, {app(values[i])}));
        EXPECT_TRUE(alerts.empty()) << "minute " << i;
    }
    return engine.evaluate(
        minute(kMinuteStart + 30 + 60.0 * values.size(), {app(values.empty() ? 0 : values.back())}));
}

TEST(AlertEngine, ProcessorLoadFiresInTheEleventhClockMinute) {
    AlertEngine engine;
    // From the middle of the first minute, every 10 s; the eleventh minute starts 600 s after the first.
    const auto every10s = [](double t) {
        auto snap = makeSnapshot(t, {makeApp("tool:busy", 85)});
        snap.interval = 10;
        return snap;
    };
    for (double t = kMinuteStart + 30; t < kMinuteStart + 600; t += 10)
        ASSERT_TRUE(engine.evaluate(every10s(t)).empty()) << t;
    const auto alerts = engine.evaluate(every10s(kMinuteStart + 600));
    ASSERT_EQ(keys(alerts), std::vector<std::string>{"cpu:tool:busy"});
    const auto& a = alerts[0];
    EXPECT_EQ(a.date, kMinuteStart + 600);
    EXPECT_EQ(a.appName, "app.tool:busy");
    EXPECT_EQ(a.title, "app.tool:busy is keeping the CPU busy");
    // The first minute was watched for its last 30 s only.
    EXPECT_EQ(a.detail, "81% on average for 10 minutes.");
    EXPECT_FALSE(a.reportPath);
}

// A program that starts 32 s into a minute and runs two cores flat out has used 176 core-seconds by the end
// of the next minute: 147 % over those two minutes, not the 200 % of the moments it was seen.
TEST(AlertEngine, AMinuteCountsForTheSecondsItWasWatched) {
    const auto feed = [](AlertEngine& engine, double from, double to) {
        std::vector<std::pair<double, AppAlert>> raised;
        for (double t = from; t <= to; t += 2)
            for (auto& a : engine.evaluate(makeSnapshot(kMinuteStart + t, {makeApp("tool:yes", 200)})))
                raised.emplace_back(t, std::move(a));
        return raised;
    };
    AlertSettings s;
    s.cpuMinutes = 2;
    s.cpuPercent = 100;
    AlertEngine strict(s);
    // The first minute holds 93 %: not a hot minute, so the alert waits for two whole ones.
    const auto late = feed(strict, 32, 240);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].first, 180);
    EXPECT_EQ(late[0].second.detail, "200% on average for 2 minutes.");

    s.cpuPercent = 50;
    AlertEngine lenient(s);
    const auto early = feed(lenient, 32, 120);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].first, 120);
    EXPECT_EQ(early[0].second.detail, "147% on average for 2 minutes.");

    // Traffic over a window watched in part is spread over the whole window too.
    s.ioMinutes = 2;
    s.cpuPercent = 1000;
    AlertEngine io(s);
    std::vector<AppAlert> disk;
    for (double t = 32; t <= 120; t += 2) {
        auto snap = makeSnapshot(kMinuteStart + t, {makeApp("tool:dd", 0, 0, 120e6)});
        for (auto& a : io.evaluate(snap)) disk.push_back(std::move(a));
    }
    ASSERT_EQ(disk.size(), 1u);
    EXPECT_EQ(disk[0].detail, "88.0 MB/s for 2 minutes, 10.6 GB in total.");
}

TEST(AlertEngine, ProcessorLoadNeedsHotMinutesAndMean) {
    struct Case {
        const char* what;
        int64_t minutes;
        std::vector<double> perMinute;
        bool fires;
    };
    const Case cases[] = {
        {"8 hot of 10, mean 80", 10, {100, 100, 100, 100, 100, 100, 100, 100, 0, 0}, true},
        {"7 hot of 10, mean 140", 10, {0, 200, 200, 200, 200, 200, 200, 200, 0, 0}, false},
        {"8 hot of 10 at the threshold, mean below", 10, {70, 70, 70, 70, 70, 70, 70, 70, 0, 0}, false},
        {"10 at exactly the threshold", 10, {70, 70, 70, 70, 70, 70, 70, 70, 70, 70}, true},
        {"2 of 2", 2, {90, 90}, true},
        {"1 of 2, mean high", 2, {300, 0}, false},
        {"one minute short", 10, {100, 100, 100, 100, 100, 100, 100, 100, 100}, false},
    };
    for (const auto& c : cases) {
        AlertSettings s;
        s.cpuMinutes = c.minutes;
        AlertEngine engine(s);
        const auto alerts = runMinutes(engine, c.perMinute, [](double v) { return makeApp("tool:a", v); });
        EXPECT_EQ(alerts.size(), c.fires ? 1u : 0u) << c.what;
    }
}

TEST(AlertEngine, MemoryGrowthNeedsRisingSteps) {
    // 60 complete minutes: 59 steps, of which `rising` go up by equal amounts adding up to at least 1 GiB;
    // the others stay level (equal averages do not count).
    struct Case {
        int rising;
        bool fires;
    };
    for (const auto& c : {Case{36, true}, Case{35, false}, Case{59, true}}) {
        const double step = std::ceil(kGiB / c.rising);
        std::vector<double> memory;
        double m = 2 * kGiB;
        for (int i = 0; i < 60; ++i) {
            if (i > 0 && i <= c.rising) m += step;
            memory.push_back(m);
        }
        AlertEngine engine;
        const auto alerts = runMinutes(
            engine, memory, [](double v) { return makeApp("tool:grow", 0, static_cast<uint64_t>(v)); });
        EXPECT_EQ(alerts.size(), c.fires ? 1u : 0u) << c.rising;
    }

    // Growth short of the threshold fires nothing even when every step rises.
    AlertEngine engine;
    std::vector<double> memory;
    for (int i = 0; i < 60; ++i) memory.push_back(2 * kGiB + i * 1000.0);
    EXPECT_TRUE(
        runMinutes(engine, memory, [](double v) { return makeApp("tool:g", 0, uint64_t(v)); }).empty());
}

TEST(AlertEngine, AMissingMinuteSilencesProcessorButNotMemory) {
    AlertSettings s;
    s.cpuMinutes = 3;
    s.memoryWindowMinutes = 3;
    AlertEngine engine(s);
    // One reading a minute, each covering the time since the one before.
    const auto at = [&](int minute, uint64_t memory, double interval = 60) {
        auto snap = makeSnapshot(kMinuteStart + 60.0 * minute + 5, {makeApp("tool:a", 100, memory)});
        snap.interval = interval;
        return keys(engine.evaluate(snap));
    };
    const uint64_t g = static_cast<uint64_t>(kGiB);
    EXPECT_TRUE(at(0, 1 * g).empty());
    EXPECT_TRUE(at(1, 2 * g).empty());
    // Minute 2 has no evaluation at all.
    EXPECT_TRUE(at(3, 3 * g, 120).empty());
    // Complete minutes 0, 1 and 3: growth of 2 GiB in rising steps; the processor window is broken.
    EXPECT_EQ(at(4, 4 * g), std::vector<std::string>{"memoryGrowth:tool:a"});
    EXPECT_TRUE(at(5, 5 * g).empty());  // 1, 3, 4: still broken; memory cooling down
    EXPECT_EQ(at(6, 6 * g), std::vector<std::string>{"cpu:tool:a"});  // 3, 4, 5
}

TEST(AlertEngine, AReadingWithoutIntervalChangesNothing) {
    AlertSettings s;
    s.cpuMinutes = 3;
    AlertEngine engine(s);
    const auto feed = [&](double t, double interval) {
        auto snap = makeSnapshot(t, {makeApp("tool:a", 100)});
        snap.interval = interval;
        return engine.evaluate(snap);
    };
    feed(kMinuteStart + 5, 60);
    feed(kMinuteStart + 65, 0);  // minute 1 seen only by first readings
    feed(kMinuteStart + 70, -1);
    feed(kMinuteStart + 125, 60);
    feed(kMinuteStart + 185, 60);
    // Complete minutes 0, 2: minute 1 is missing, so three unbroken minutes are reached only at minute 5.
    EXPECT_TRUE(feed(kMinuteStart + 245, 60).empty());
    EXPECT_EQ(feed(kMinuteStart + 305, 60).size(), 1u);

    // Even critical pressure, a full disk and heat raise nothing without an interval.
    auto first = makeSnapshot(kMinuteStart + 400);
    first.interval = 0;
    first.memory.pressure = MemoryPressure::critical;
    first.thermal = ThermalLevel::critical;
    first.disk.free = 1;
    EXPECT_TRUE(engine.evaluate(first).empty());
}

TEST(AlertEngine, DiskAndNetworkTraffic) {
    AlertSettings s;
    s.ioMinutes = 2;
    AlertEngine engine(s);
    const auto alerts =
        runMinutes(engine, {60e6, 60e6}, [](double v) { return makeApp("tool:io", 0, 0, v, v / 2); });
    ASSERT_EQ(keys(alerts), (std::vector<std::string>{"disk:tool:io", "network:tool:io"}));
    EXPECT_EQ(alerts[0].title, "app.tool:io is hammering the disk");
    EXPECT_EQ(alerts[0].detail, "60.0 MB/s for 2 minutes, 7.20 GB in total.");
    EXPECT_EQ(alerts[1].title, "app.tool:io is using a lot of network");
    EXPECT_EQ(alerts[1].detail, "30.0 MB/s for 2 minutes.");

    // One minute is one minute.
    s.ioMinutes = 1;
    AlertEngine single(s);
    const auto one = runMinutes(single, {60e6}, [](double v) { return makeApp("tool:io", 0, 0, v, 0); });
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].detail, "60.0 MB/s for 1 minute, 3.60 GB in total.");

    // A minute in which the app's sockets could not be read tells no rate: 100 MB/s in the other minute is no
    // 50 MB/s over the two, and a window never measured is no quiet one either. The disk still counts.
    s.ioMinutes = 2;
    for (const auto& minutes : {std::vector<double>{0, 100e6}, std::vector<double>{0, 0}}) {
        AlertEngine unread(s);
        const auto raised = runMinutes(unread, minutes, [](double v) {
            auto app = makeApp("tool:io", 0, 0, 60e6, v);
            if (v == 0) app.netInRate = app.netOutRate = std::nullopt;
            return app;
        });
        EXPECT_EQ(keys(raised), std::vector<std::string>{"disk:tool:io"}) << minutes[1];
    }

    // Just below either threshold.
    AlertEngine quiet(s);
    EXPECT_TRUE(runMinutes(quiet, {49.9e6, 49.9e6}, [](double v) {
                    return makeApp("tool:io", 0, 0, v, 19.9e6);
                }).empty());
}

// The disk speed test runs inside the program: its traffic is not the program hammering the disk. Another
// app's traffic in the same minutes still counts, and so does the program's own once the test is over.
TEST(AlertEngine, TheProgramsOwnDiskWorkIsNotBlamedOnIt) {
    AlertSettings s;
    s.ioMinutes = 1;
    AlertEngine engine(s);
    const auto minute = [](double date) {
        auto self = makeApp("korvista", 0, 0, 100e6);
        self.processes = {makeProcess(4242, "Korvista", 0)};
        auto other = makeApp("tool:dd", 0, 0, 100e6);
        other.processes = {makeProcess(77, "dd", 0)};
        auto snap = makeSnapshot(date, {self, other});
        snap.interval = 60;
        return snap;
    };
    const double start = kMinuteStart + 30;
    engine.ownDiskWorkStarted(4242);
    EXPECT_TRUE(engine.evaluate(minute(start)).empty());
    engine.ownDiskWorkEnded(start + 50);
    EXPECT_EQ(keys(engine.evaluate(minute(start + 60))), std::vector<std::string>{"disk:tool:dd"});
    // This minute's snapshot still covered the test's last seconds.
    EXPECT_TRUE(engine.evaluate(minute(start + 120)).empty());
    EXPECT_EQ(keys(engine.evaluate(minute(start + 180))), std::vector<std::string>{"disk:korvista"});
}

// The disk alert and the history's five-minute app row describe the same minutes with the same figures, also
// when the pace changes: background ticks of 5 s, foreground ticks of 2 s, the short first tick after a
// change of pace, and a child's totals arriving within one short interval.
TEST(AlertEngine, DiskAlertFiguresEqualTheHistoryRowOfTheSameMinutes) {
    ManualClock clock{kMinuteStart};
    const auto path = test::freshDatabasePath("alert");
    HistoryStore store(path, clock);
    AlertSettings settings;
    settings.ioMinutes = 5;
    settings.diskMBps = 10;
    AlertEngine engine(settings);

    const auto snapshot = [](double date, double interval, double rate) {
        auto s = makeSnapshot(date, {makeApp("tool:bash", 1, 0, rate)});
        s.interval = interval;
        return s;
    };
    std::vector<AppAlert> raised;
    const auto feed = [&](const SystemSnapshot& s) {
        clock.setNow(s.date);
        store.writer().record(s);
        (void)store.reader().oldestSample();  // waits for the store's queue
        for (auto& a : engine.evaluate(s)) raised.push_back(std::move(a));
    };
    double date = kMinuteStart + 1;
    double seconds = 2;
    feed(snapshot(date, 2, 6e6));
    for (int tick = 1;; ++tick) {
        // A minute in the background, then the window shows and its pace changes every 40 s.
        const bool background = date < kMinuteStart + 60;
        double interval = background ? 5 : 2;
        double rate = 6e6;
        if (!background && tick % 20 == 0) {
            interval = 0.2;
            rate = 500e6 / 0.2;
        }
        if (date + interval >= kMinuteStart + 297) break;
        date += interval;
        seconds += interval;
        feed(snapshot(date, interval, rate));
    }
    // The last tick of the fifth minute closes the history's window, the first of the sixth evaluates.
    const double last = kMinuteStart + 299 - date;
    seconds += last;
    feed(snapshot(kMinuteStart + 299, last, 6e6));
    ASSERT_TRUE(raised.empty());
    feed(snapshot(kMinuteStart + 301, 2, 6e6));

    (void)store.reader().topApps(0, HistoryStore::distantFuture, false);  // writes the held window
    test::RawDatabase db(path);
    const auto bytes = db.real("SELECT disk FROM apps WHERE app_id = 'tool:bash'");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(keys(raised), std::vector<std::string>{"disk:tool:bash"});
    EXPECT_EQ(raised[0].detail, Format::rate(*bytes / seconds) + " for 5 minutes, " +
                                    Format::storage(alerts::wholeBytes(*bytes)) + " in total.");
}

TEST(AlertEngine, MemoryGrowthTexts) {
    AlertSettings s;
    s.memoryWindowMinutes = 2;
    AlertEngine engine(s);
    const auto alerts = runMinutes(engine, {1 * kGiB, 2.5 * kGiB},
                                   [](double v) { return makeApp("tool:m", 0, uint64_t(v)); });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AppAlert::Kind::memoryGrowth);
    EXPECT_EQ(alerts[0].title, "app.tool:m keeps using more memory");
    EXPECT_EQ(alerts[0].detail, "Up 1.50 GB in 2 minutes, now 2.50 GB.");
}

TEST(AlertEngine, MinutesText) {
    EXPECT_EQ(AlertEngine::minutesText(60), "an hour");
    EXPECT_EQ(AlertEngine::minutesText(120), "2 hours");
    EXPECT_EQ(AlertEngine::minutesText(90), "90 minutes");
    EXPECT_EQ(AlertEngine::minutesText(10), "10 minutes");
}

TEST(AlertEngine, CooldownPerKey) {
    AlertSettings s;
    s.cpuMinutes = 2;
    AlertEngine engine(s);
    std::vector<std::pair<double, std::string>> fired;
    // Two apps hot from the start, the second one joining ten minutes later; samples every 30 s for two
    // hours.
    for (double t = kMinuteStart; t < kMinuteStart + 7200; t += 30) {
        std::vector<AppGroup> apps{makeApp("tool:a", 150)};
        if (t >= kMinuteStart + 600) apps.push_back(makeApp("tool:b", 150));
        auto snap = makeSnapshot(t, apps);
        snap.interval = 30;
        for (const auto& k : keys(engine.evaluate(snap))) fired.emplace_back(t - kMinuteStart, k);
    }
    const std::vector<std::pair<double, std::string>> expected{
        {120, "cpu:tool:a"}, {720, "cpu:tool:b"}, {3720, "cpu:tool:a"}, {4320, "cpu:tool:b"}};
    EXPECT_EQ(fired, expected);
}

TEST(AlertEngine, IgnoredAppsAndSwitches) {
    AlertSettings s;
    s.cpuMinutes = 2;
    s.ignoredApps = {"tool:a"};
    AlertEngine engine(s);
    auto hot = [](double t, double interval = 30) {
        auto snap = makeSnapshot(t, {makeApp("tool:a", 150)});
        snap.interval = interval;
        snap.thermal = ThermalLevel::serious;
        return snap;
    };
    // Ignored: only the system rule speaks, while the minutes are still collected.
    EXPECT_EQ(keys(engine.evaluate(hot(kMinuteStart, 60))), std::vector<std::string>{"thermal:system"});
    EXPECT_TRUE(engine.evaluate(hot(kMinuteStart + 60, 60)).empty());
    EXPECT_TRUE(engine.evaluate(hot(kMinuteStart + 120, 60)).empty());
    s.ignoredApps.clear();
    engine.setSettings(s);
    EXPECT_EQ(keys(engine.evaluate(hot(kMinuteStart + 121, 1))), std::vector<std::string>{"cpu:tool:a"});

    // Alerts off: nothing at all, system alerts included, but the minutes keep coming in.
    s.enabled = false;
    AlertEngine off(s);
    for (double t = kMinuteStart; t < kMinuteStart + 180; t += 30) EXPECT_TRUE(off.evaluate(hot(t)).empty());
    s.enabled = true;
    off.setSettings(s);
    EXPECT_EQ(keys(off.evaluate(hot(kMinuteStart + 180))),
              (std::vector<std::string>{"cpu:tool:a", "thermal:system"}));

    // System alerts off: app alerts only.
    s.systemAlerts = false;
    AlertEngine appsOnly(s);
    std::vector<std::string> all;
    for (double t = kMinuteStart; t <= kMinuteStart + 180; t += 30)
        for (const auto& k : keys(appsOnly.evaluate(hot(t)))) all.push_back(k);
    EXPECT_EQ(all, std::vector<std::string>{"cpu:tool:a"});
}

TEST(AlertEngine, AnAppThatLeavesLosesItsMinutes) {
    AlertSettings s;
    s.cpuMinutes = 2;
    AlertEngine engine(s);
    // A reading every 10 s; the app is missing from the one at 90 s. Without that, minutes 0 and 1 would
    // fire at 120 s; from its return, minute 1 holds 20 s of it, so the first two whole minutes are 2 and 3.
    std::vector<double> fired;
    for (double t = 0; t <= 300; t += 10) {
        auto snap = makeSnapshot(kMinuteStart + t, {});
        snap.interval = 10;
        if (t != 90) snap.apps = {makeApp("tool:a", 150)};
        if (!engine.evaluate(snap).empty()) fired.push_back(t);
    }
    EXPECT_EQ(fired, std::vector<double>{240});
}

// Every tick lists the apps in another order, the system's group among them: each app keeps its own minutes
// and its own culprit, and one missing from a tick loses its minutes whatever its place in the id order.
TEST(AlertEngine, AppsInAnyOrderKeepTheirOwnMinutes) {
    AlertSettings s;
    s.cpuMinutes = 2;
    AlertEngine engine(s, [](int32_t, std::string_view fallback) { return std::string(fallback); });
    const auto group = [](const std::string& id) {
        auto g = makeApp(id, 100);
        if (id == "tool:a") g.processes = {makeProcess(11, "a1", 90), makeProcess(12, "a2", 10)};
        if (id == "tool:c") g.processes = {makeProcess(31, "c1", 5), makeProcess(32, "c2", 95)};
        if (id == "system") g.kind = AppGroup::Kind::system;
        return g;
    };
    const std::vector<std::vector<std::string>> orders{{"tool:c", "system", "tool:b", "tool:a"},
                                                       {"tool:a", "tool:c", "system"},
                                                       {"system", "tool:c", "tool:a", "tool:b"}};
    std::vector<AppAlert> last;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        std::vector<AppGroup> apps;
        for (const auto& id : orders[i]) apps.push_back(group(id));
        auto snap = makeSnapshot(kMinuteStart + 30 + 60.0 * static_cast<double>(i), std::move(apps));
        snap.interval = 60;
        last = engine.evaluate(snap);
        if (i + 1 < orders.size()) {
            EXPECT_TRUE(last.empty()) << "minute " << i;
        }
    }
    EXPECT_EQ(keys(last), (std::vector<std::string>{"cpu:tool:a", "cpu:tool:c"}));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].detail, "100% on average for 2 minutes. Mostly a1 (pid 11).");
    EXPECT_EQ(last[1].detail, "100% on average for 2 minutes. Mostly c2 (pid 32).");
}

TEST(AlertEngine, MemoryPressureSustained) {
    struct Step {
        double at;
        std::optional<MemoryPressure> pressure;  // none: not measured (no pressure stall information)
        bool fires;
    };
    const std::vector<std::vector<Step>> runs{
        {{0, MemoryPressure::critical, false},
         {60, MemoryPressure::critical, false},
         {119, MemoryPressure::critical, false},
         {120, MemoryPressure::critical, true},
         {200, MemoryPressure::critical, false},  // cooling down
         {3720, MemoryPressure::critical, true}},
        {{0, MemoryPressure::critical, false},
         {60, MemoryPressure::warning, false},
         {61, MemoryPressure::critical, false},
         {120, MemoryPressure::critical, false},
         {181, MemoryPressure::critical, true}},
        {{0, std::nullopt, false}, {120, std::nullopt, false}, {3720, std::nullopt, false}},
        {{0, MemoryPressure::critical, false},
         {60, std::nullopt, false},  // unknown is not "still critical"
         {120, MemoryPressure::critical, false}},
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        AlertEngine engine;
        for (const auto& step : runs[r]) {
            auto snap = makeSnapshot(kMinuteStart + step.at);
            snap.memory.pressure = step.pressure;
            EXPECT_EQ(engine.evaluate(snap).size(), step.fires ? 1u : 0u) << "run " << r << " at " << step.at;
        }
    }

    AlertEngine engine;
    auto appSnap = [](double t) {
        AppGroup system = makeApp("system", 0, uint64_t(9 * kGiB));
        system.kind = AppGroup::Kind::system;
        auto snap = makeSnapshot(
            t, {system, makeApp("tool:a", 0, uint64_t(3 * kGiB)), makeApp("tool:b", 0, uint64_t(3 * kGiB))});
        snap.memory.pressure = MemoryPressure::critical;
        return snap;
    };
    engine.evaluate(appSnap(kMinuteStart));
    const auto alerts = engine.evaluate(appSnap(kMinuteStart + 120));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, AppAlert::Kind::memoryPressure);
    EXPECT_FALSE(alerts[0].appID);
    EXPECT_EQ(alerts[0].appName, "Memory");
    EXPECT_EQ(alerts[0].title, "Your computer is running out of memory");
    EXPECT_EQ(alerts[0].detail, "app.tool:a uses the most: 3.00 GB.");  // first of equals; system left out

    AlertEngine empty;
    auto none = makeSnapshot(kMinuteStart);
    none.memory.pressure = MemoryPressure::critical;
    empty.evaluate(none);
    none.date += 120;
    EXPECT_EQ(empty.evaluate(none).at(0).detail, "Quit apps you are not using.");
}

TEST(AlertEngine, DiskAlmostFull) {
    struct Case {
        const char* what;
        uint64_t free;
        uint64_t total;
        bool fires;
        uint64_t reserved = 0;
    };
    const Case cases[] = {
        {"just under 10 GB of a huge disk", 9'999'999'999, 100'000'000'000'000, true},
        {"10 GB of 300 GB is 3.3 %", 10'000'000'000, 300'000'000'000, true},
        {"20 GB of 300 GB is 6.7 %", 20'000'000'000, 300'000'000'000, false},
        // The share is of what users can fill, as df's: the reserve is not theirs to fill.
        {"14 GB of 300 GB, 200 GB for root, is 14 %", 14'000'000'000, 300'000'000'000, false,
         200'000'000'000},
        {"unknown size", 0, 0, false},
    };
    for (const auto& c : cases) {
        AlertEngine engine;
        auto snap = makeSnapshot(kMinuteStart);
        snap.disk.free = c.free;
        snap.disk.total = c.total;
        snap.disk.reserved = c.reserved;
        snap.disk.volumeName = "Data";
        const auto alerts = engine.evaluate(snap);
        const std::vector<std::string> expected =
            c.fires ? std::vector<std::string>{"diskFull:system"} : std::vector<std::string>{};
        EXPECT_EQ(keys(alerts), expected) << c.what;
    }
    AlertEngine engine;
    auto snap = makeSnapshot(kMinuteStart);
    snap.disk.free = 10'000'000'000;
    snap.disk.total = 300'000'000'000;
    snap.disk.volumeName = "Data";
    const auto a = engine.evaluate(snap).at(0);
    EXPECT_EQ(a.appName, "Disk");
    EXPECT_EQ(a.title, "The disk is almost full");
    EXPECT_EQ(a.detail, "Only 10.0 GB free on Data.");
}

TEST(AlertEngine, BatteryDrainingOnTheAdapter) {
    const auto battery = [](bool plugged, bool full, double power) {
        BatteryStats b;
        b.isPluggedIn = plugged;
        b.isFullyCharged = full;
        b.batteryPower = power;
        b.adapterWatts = 30;
        b.systemPower = 45.2;
        return b;
    };
    struct Case {
        const char* what;
        BatteryStats between;  // the reading at 90 s
        bool firesAt180;
    };
    const Case cases[] = {
        {"draining throughout", battery(true, false, -1.5), true},
        {"exactly -1 W is not draining", battery(true, false, -1.0), false},
        {"unplugged", battery(false, false, -1.5), false},
        {"full", battery(true, true, -1.5), false},
    };
    for (const auto& c : cases) {
        AlertEngine engine;
        for (const double at : {0.0, 90.0, 179.0, 180.0}) {
            auto snap = makeSnapshot(kMinuteStart + at);
            snap.battery = at == 90 ? c.between : battery(true, false, -1.5);
            const auto alerts = engine.evaluate(snap);
            EXPECT_EQ(alerts.size(), at == 180 && c.firesAt180 ? 1u : 0u) << c.what << " at " << at;
        }
    }

    AlertEngine engine;
    auto snap = makeSnapshot(kMinuteStart);
    snap.battery = battery(true, false, -3);
    engine.evaluate(snap);
    snap.date += 180;
    auto a = engine.evaluate(snap).at(0);
    EXPECT_EQ(a.kind, AppAlert::Kind::power);
    EXPECT_EQ(a.appName, "Power");
    EXPECT_EQ(a.title, "The battery drains while plugged in");
    EXPECT_EQ(a.detail,
              "The 30 W adapter cannot keep up: the computer draws 45 W. Use a stronger adapter or close "
              "heavy apps.");

    AlertEngine unknown;
    snap.battery->adapterWatts.reset();
    snap.battery->systemPower.reset();
    unknown.evaluate(snap);
    snap.date += 180;
    EXPECT_EQ(unknown.evaluate(snap).at(0).detail,
              "The adapter cannot keep up: the computer draws more than it delivers. Use a stronger adapter "
              "or close "
              "heavy apps.");

    // No battery at all: never.
    AlertEngine desktop;
    EXPECT_TRUE(desktop.evaluate(makeSnapshot(kMinuteStart)).empty());
    EXPECT_TRUE(desktop.evaluate(makeSnapshot(kMinuteStart + 500)).empty());
}

TEST(AlertEngine, Heat) {
    for (const auto level :
         {ThermalLevel::nominal, ThermalLevel::fair, ThermalLevel::serious, ThermalLevel::critical}) {
        AlertEngine engine;
        auto snap = makeSnapshot(kMinuteStart);
        snap.thermal = level;
        EXPECT_EQ(engine.evaluate(snap).empty(),
                  level == ThermalLevel::nominal || level == ThermalLevel::fair)
            << toString(level);
    }
    // The computer at any state, or unmeasured, beside a drive's alarm: the alert names the drive and does
    // not claim the processor is slowed.
    for (const auto level : {std::optional(ThermalLevel::nominal), std::optional(ThermalLevel::fair),
                             std::optional(ThermalLevel::serious), std::optional(ThermalLevel::critical),
                             std::optional<ThermalLevel>()}) {
        AlertEngine engine;
        auto snap = makeSnapshot(kMinuteStart);
        snap.thermal = level;
        snap.thermalSignals = {{platform::ThermalSignal::Kind::criticalAlarm, "nvme"}};
        const auto alerts = engine.evaluate(snap);
        ASSERT_EQ(alerts.size(), 1u) << label(level);
        EXPECT_EQ(alerts[0].appName, "Temperature");
        EXPECT_EQ(alerts[0].title, "A drive (nvme) is running hot");
        EXPECT_EQ(
            alerts[0].detail,
            "A drive (nvme) raised its critical temperature alarm: the device protects itself; Linux does "
            "not slow the processor for it.");
    }
}

TEST(AlertEngine, SystemAlertsComeAfterAppAlertsInRuleOrder) {
    AlertSettings s;
    s.cpuMinutes = 3;
    AlertEngine engine(s);
    // Every condition is timed to fire first at 180 s.
    for (double t = kMinuteStart; t <= kMinuteStart + 180; t += 30) {
        auto snap = makeSnapshot(t, {makeApp("tool:z", 150), makeApp("tool:b", 150)});
        snap.interval = 30;
        if (t >= kMinuteStart + 60) snap.memory.pressure = MemoryPressure::critical;
        BatteryStats b;
        b.isPluggedIn = true;
        b.batteryPower = -5;
        snap.battery = b;
        const bool last = t == kMinuteStart + 180;
        if (last) {
            snap.disk.free = 1;
            snap.thermal = ThermalLevel::critical;
        }
        const std::vector<std::string> expected =
            last ? std::vector<std::string>{"cpu:tool:b",      "cpu:tool:z",   "memoryPressure:system",
                                            "diskFull:system", "power:system", "thermal:system"}
                 : std::vector<std::string>{};
        EXPECT_EQ(keys(engine.evaluate(snap)), expected) << t - kMinuteStart;
    }
}

TEST(AlertEngine, CulpritNamesTheProcessBehindTheLoad) {
    struct Case {
        const char* what;
        std::vector<ProcessSample> processes;
        std::string culprit;
    };
    const Case cases[] = {
        {"40 % of the load",
         {makeProcess(11, "a", 40), makeProcess(12, "b", 30), makeProcess(13, "c", 30)},
         " Mostly a (pid 11)."},
        {"39.9 %",
         {makeProcess(11, "a", 39.9), makeProcess(12, "b", 30.05), makeProcess(13, "c", 30.05)},
         ""},
        {"first of equals", {makeProcess(11, "a", 50), makeProcess(12, "b", 50)}, " Mostly a (pid 11)."},
        {"one process", {makeProcess(11, "a", 100)}, ""},
        {"no load in the processes", {makeProcess(11, "a", 0), makeProcess(12, "b", 0)}, ""},
        {"details: the command line",
         {makeProcess(11, "a", 10), makeProcess(21, "node", 90, true)},
         " Mostly node server.js --port 3000 (pid 21)."},
        {"details but unreadable: the name",
         {makeProcess(11, "a", 10), makeProcess(22, "ruby", 90, true)},
         " Mostly ruby (pid 22)."},
    };
    for (const auto& c : cases) {
        AlertSettings s;
        s.cpuMinutes = 2;
        std::vector<int32_t> asked;
        AlertEngine engine(s, [&asked](int32_t pid, std::string_view fallback) {
            asked.push_back(pid);
            return pid == 21 ? std::string("node server.js --port 3000") : std::string(fallback);
        });
        const auto alerts = runMinutes(engine, {100, 100}, [&](double v) {
            auto g = makeApp("tool:c", v);
            g.processes = c.processes;
            return g;
        });
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_EQ(alerts[0].detail, "100% on average for 2 minutes." + c.culprit) << c.what;
        // The command line is read only for a culprit with details, and only when an alert is made.
        const bool reads = c.culprit.find("(pid 2") != std::string::npos;
        EXPECT_EQ(asked.size(), reads ? 1u : 0u) << c.what;
    }
}

TEST(AlertEngine, SettingsOutOfRangeDoNotFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        AlertSettings settings;
    };
    auto with = [](auto change) {
        AlertSettings s;
        s.cpuMinutes = 2;
        s.ioMinutes = 2;
        s.memoryWindowMinutes = 2;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"no thresholds", with([&](AlertSettings& s) {
             s.cpuPercent = nan;
             s.memoryGrowthGB = -1;
             s.diskMBps = 0;
             s.networkMBps = inf;
         })},
        {"minutes out of range", with([](AlertSettings& s) {
             s.cpuMinutes = -5;
             s.memoryWindowMinutes = std::numeric_limits<int64_t>::max();
             s.ioMinutes = 0;
         })},
    };
    for (const auto& c : cases) {
        AlertEngine engine(c.settings);
        for (double t = kMinuteStart; t < kMinuteStart + 600; t += 30) {
            const auto alerts = engine.evaluate(makeSnapshot(
                t, {makeApp("tool:a", 500, uint64_t(t - kMinuteStart) * uint64_t(kGiB), 1e9, 1e9)}));
            EXPECT_TRUE(alerts.empty()) << c.what;
        }
    }

    // A negative cool-down repeats as often as it holds, and a date that is no number changes nothing.
    AlertSettings s;
    s.cooldownMinutes = -10;
    AlertEngine engine(s);
    auto hot = makeSnapshot(kMinuteStart);
    hot.thermal = ThermalLevel::critical;
    EXPECT_EQ(engine.evaluate(hot).size(), 1u);
    hot.date += 2;
    EXPECT_EQ(engine.evaluate(hot).size(), 1u);
    hot.date = nan;
    EXPECT_TRUE(engine.evaluate(hot).empty());
    hot.date = 1e300;
    EXPECT_TRUE(engine.evaluate(hot).empty());
}

}  // namespace
}  // namespace korvista
