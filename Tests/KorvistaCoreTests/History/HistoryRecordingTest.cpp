#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::ClockedStore;
using test::processSample;
using test::RawDatabase;
using test::snapshotAt;
using Rows = std::vector<std::vector<std::string>>;

constexpr double T0 = 1'700'000'000;

TEST(HistoryRecording, IntervalRules) {
    struct Case {
        double interval;
        bool counted;
    };
    const Case cases[] = {{120, true}, {0.5, true}, {120.5, false}, {0, false}, {-2, false}};
    for (const auto& c : cases) {
        ClockedStore s;
        s.feed(snapshotAt(T0 + 10, c.interval));
        s.store.flush();
        RawDatabase db(s.path);
        if (c.counted)
            EXPECT_EQ(db.real("SELECT secs FROM system"), c.interval) << c.interval;
        else
            EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), 0) << c.interval;
    }
}

TEST(HistoryRecording, BusyThresholdsAreStrict) {
    struct Case {
        const char* what;
        double cpu;
        std::uint64_t memory;
        double disk, net, power;
        bool busy;
    };
    const Case cases[] = {
        {"idle", 0, 0, 0, 0, 0, false},
        {"cpu at the limit", 0.2, 0, 0, 0, 0, false},
        {"cpu above", 0.21, 0, 0, 0, 0, true},
        {"memory at the limit", 0, 50'000'000, 0, 0, 0, false},
        {"memory one byte above", 0, 50'000'001, 0, 0, 0, true},
        {"disk at the limit", 0, 0, 10'000, 0, 0, false},
        {"disk above", 0, 0, 10'000.5, 0, 0, true},
        {"network at the limit", 0, 0, 0, 5'000, 0, false},
        {"network above", 0, 0, 0, 5'001, 0, true},
        {"power at the limit", 0, 0, 0, 0, 0.05, false},
        {"power above", 0, 0, 0, 0, 0.051, true},
    };
    for (const auto& c : cases) {
        auto g = appGroup("a", "A", c.cpu, c.memory);
        // Read and write rates (and in and out) are added before the comparison.
        g.diskReadRate = c.disk / 2;
        g.diskWriteRate = c.disk / 2;
        g.netInRate = c.net / 2;
        g.netOutRate = c.net / 2;
        g.powerWatts = c.power;
        EXPECT_EQ(HistoryWriter::isBusy(g), c.busy) << c.what;
    }
}

TEST(HistoryRecording, MinuteRowHoldsTimeWeightedMeans) {
    ClockedStore s;
    auto a = snapshotAt(T0 + 20, 1);
    a.cpu.user = 10;
    a.cpu.system = 10;
    a.memory.app = 1000;
    a.memory.wired = 500;
    a.memory.compressed = 500;
    a.disk.readRate = 100;
    a.network.outRate = 40;
    a.gpu = GPUStats{"GPU", 30, 0};
    auto b = snapshotAt(T0 + 60, 3);  // closes the minute: 60 s after its start
    b.cpu.user = 40;
    b.memory.app = 6000;
    b.disk.readRate = 500;
    b.network.outRate = 0;
    s.feed(a);
    s.feed(b);
    RawDatabase db(s.path);
    // cpu (1×20 + 3×40) / 4 = 35; mem (1×2000 + 3×6000) / 4 = 5000; gpu 30, the mean of the ticks with a
    // reading: a tick without one is no idle card. Neither heat nor memory pressure was measured: both are
    // NULL, not normal.
    EXPECT_EQ(
        db.rows(
            "SELECT ts, secs, cpu, mem, gpu, disk_r, disk_w, net_in, net_out, battery, power, on_battery, "
            "battery_watts, adapter_watts, thermal, pressure, wifi_rssi, wifi_noise, fan_rpm FROM system"),
        (Rows{{"1700000060", "4.0", "35.0", "5000.0", "30.0", "400.0", "0.0", "0.0", "10.0", "NULL", "NULL",
               "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
    // A minute without a card is unknown, not idle.
    s.feed(snapshotAt(T0 + 120, 60));
    EXPECT_EQ(db.rows("SELECT gpu FROM system ORDER BY ts"), (Rows{{"30.0"}, {"NULL"}}));
    // Readings over unequal ticks are weighted by their time: (2×10 + 6×50) / 8 = 40.
    auto c = snapshotAt(T0 + 122, 2);
    c.gpu = GPUStats{"GPU", 10, 0};
    auto d = snapshotAt(T0 + 128, 6);
    d.gpu = GPUStats{"GPU", 50, 0};
    s.feed(c);
    s.feed(d);
    s.feed(snapshotAt(T0 + 180, 52));
    EXPECT_EQ(db.rows("SELECT gpu FROM system ORDER BY ts"), (Rows{{"30.0"}, {"NULL"}, {"40.0"}}));
}

TEST(HistoryRecording, MinuteBatteryThermalPressureWifiAndFans) {
    struct Case {
        const char* what;
        int snapshots;
        int onBattery;
        int expectedFlag;
    };
    // More than half the snapshots on battery sets the flag: 15 of 30 do not, 16 do.
    for (const Case& c : {Case{"half", 30, 15, 0}, Case{"more than half", 30, 16, 1}}) {
        ClockedStore s;
        for (int k = 0; k < c.snapshots; ++k) {
            auto snap = snapshotAt(T0 + 2 + 2 * k, 2);
            BatteryStats battery;
            battery.percent = 80 - k * 0.1;
            battery.isPluggedIn = k >= c.onBattery;
            battery.batteryPower = k < c.onBattery ? -10 : 5;
            if (k % 2 == 0) battery.systemPower = 12;
            if (k >= c.onBattery) battery.adapterInputPower = 30;
            snap.battery = battery;
            snap.thermal =
                k == 3 ? ThermalLevel::serious : (k == 2 ? ThermalLevel::fair : ThermalLevel::nominal);
            snap.memory.pressure = k == 5 ? MemoryPressure::critical : MemoryPressure::normal;
            WiFiInfo wifi;
            wifi.rssi = k % 3 == 0 ? 0 : -60;  // 0 dBm readings are no readings
            wifi.noise = 0;
            snap.wifi = wifi;
            if (k == 7) snap.sensors.fans = {{"left", 1200, {}, {}}, {"right", 2400, {}, {}}};
            s.feed(snap);
        }
        s.store.flush();
        RawDatabase db(s.path);
        const auto row = db.rows(
            "SELECT on_battery, thermal, pressure, wifi_rssi, wifi_noise, fan_rpm, power, "
            "battery_watts, adapter_watts FROM system");
        ASSERT_EQ(row.size(), 1u) << c.what;
        EXPECT_EQ(row[0][0], std::to_string(c.expectedFlag)) << c.what;
        EXPECT_EQ(row[0][1], "2") << c.what;  // fair and serious reached: serious
        EXPECT_EQ(row[0][2], "4") << c.what;
        EXPECT_EQ(row[0][3], "-60.0") << c.what;
        EXPECT_EQ(row[0][4], "NULL") << c.what;
        EXPECT_EQ(row[0][5], "2400.0") << c.what;
        EXPECT_EQ(row[0][6], "12.0") << c.what;  // plain mean of the readings that had it
        const double drain = (c.onBattery * -10.0 + (c.snapshots - c.onBattery) * 5.0) / c.snapshots;
        EXPECT_NEAR(*db.real("SELECT battery_watts FROM system"), drain, 1e-9) << c.what;
        EXPECT_EQ(row[0][8], "30.0") << c.what;
    }
}

// A kernel without pressure stall information and a machine without heat signals: NULL, never "normal"; a
// minute with one measured tick keeps that tick's level.
TEST(HistoryRecording, UnmeasuredPressureAndHeatAreStoredAsNull) {
    for (const bool oneMeasured : {false, true}) {
        ClockedStore s;
        for (int k = 0; k < 4; ++k) {
            auto snap = snapshotAt(T0 + 2 + 2 * k, 2);
            if (oneMeasured && k == 2) {
                snap.memory.pressure = MemoryPressure::warning;
                snap.thermal = ThermalLevel::fair;
            }
            s.feed(snap);
        }
        s.store.flush();
        RawDatabase db(s.path);
        EXPECT_EQ(db.rows("SELECT thermal, pressure FROM system"),
                  (Rows{oneMeasured ? std::vector<std::string>{"1", "2"}
                                    : std::vector<std::string>{"NULL", "NULL"}}))
            << oneMeasured;
        const auto points = s.store.reader().systemSeries(HistoryStore::Range::hours12, T0 + 60);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].pressure, oneMeasured ? std::optional<std::int64_t>(2) : std::nullopt);
        EXPECT_EQ(points[0].thermal, oneMeasured ? std::optional(ThermalLevel::fair) : std::nullopt);
    }
}

TEST(HistoryRecording, MinuteClosesAtTheTickNearestSixtySeconds) {
    ClockedStore s;
    s.feed(snapshotAt(T0 + 58.9, 2));  // not yet: the next tick is nearer the mark
    s.feed(snapshotAt(T0 + 59.9, 2));  // closes the first minute, at most half a tick early
    s.feed(snapshotAt(T0 + 118, 2));   // the next minute began at that snapshot's date
    s.feed(snapshotAt(T0 + 119, 2));
    RawDatabase db(s.path);
    EXPECT_EQ(db.rows("SELECT ts, secs FROM system ORDER BY ts"),
              (Rows{{"1700000059", "4.0"}, {"1700000119", "4.0"}}));
    // A flush right after a row was written has nothing to write.
    s.store.flush();
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), 2);
}

TEST(HistoryRecording, RowsKeepTheirPaceWhenTheWriteComesAfterTheSample) {
    // Background pace: a tick every 5 s whose date is a few milliseconds either side of the grid, recorded
    // 0.3 s after it was taken. Every minute holds 12 ticks, every window 60.
    ClockedStore s;
    const double jitter[] = {0.004, -0.003, 0.001, -0.004, 0.002};
    for (int k = 1; k <= 240; ++k) {
        auto snap = snapshotAt(T0 + 5 * k + jitter[k % 5], 5);
        snap.apps.push_back(appGroup("tool:make", "make", 30, 0));
        s.clock.setNow(snap.date + 0.3);
        s.store.writer().record(snap);
        (void)s.store.reader().oldestSample();
    }
    RawDatabase db(s.path);
    const auto stamps = db.rows("SELECT ts, secs FROM system ORDER BY ts");
    ASSERT_EQ(stamps.size(), 20u);
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_NEAR(std::stod(stamps[i][0]), T0 + 60 * static_cast<double>(i + 1), 1) << i;
        EXPECT_EQ(stamps[i][1], "60.0") << i;
    }
    // Three windows are written together; the fourth waits for a read of the apps.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 3);
    s.writeHeldWindows();
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 4);
}

TEST(HistoryRecording, AppWindowAveragesOverTheWholeWindow) {
    ClockedStore s;
    // 150 snapshots of 2 s; the app is busy at 50 % in 10 of them.
    for (int k = 0; k < 150; ++k) {
        auto snap = snapshotAt(T0 + 2 * (k + 1), 2);
        if (k < 10) {
            auto g = appGroup("/usr/share/applications/editor.desktop", "Editor", 50, 1'000);
            g.bundlePath = "/usr/share/applications/editor.desktop";
            g.diskWriteRate = 100;
            g.diskReadRate = 50;
            g.powerWatts = 1.8;
            g.processes = {processSample(10, "editor", 50, 1'000)};
            snap.apps.push_back(g);
        }
        s.feed(snap);
    }
    s.writeHeldWindows();
    RawDatabase db(s.path);
    const auto rows =
        db.rows("SELECT ts, app_id, name, bundle, mem_peak, disk, disk_w, on_battery, procs FROM apps");
    EXPECT_EQ(rows,
              (Rows{{"1700000300", "/usr/share/applications/editor.desktop", "Editor",
                     "/usr/share/applications/editor.desktop", "1000.0", "3000.0", "2000.0", "0", "1"}}));
    EXPECT_NEAR(*db.real("SELECT energy FROM apps"), 10 * 2 * 1.8 / 3600, 1e-12);  // watt-hours
    EXPECT_NEAR(*db.real("SELECT cpu FROM apps"), 50.0 * 10 / 150, 1e-9);
    EXPECT_NEAR(*db.real("SELECT mem FROM apps"), 1000.0 * 10 / 150, 1e-9);
    // A single-process app gets no process rows.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM app_procs"), 0);
}

TEST(HistoryRecording, WindowWithoutBusyAppsWritesNothingButStartsAfresh) {
    ClockedStore s;
    // First window: 150 idle snapshots. Second window: 10 snapshots, the app busy in all of them.
    for (int k = 1; k <= 150; ++k) s.feed(snapshotAt(T0 + 2 * k, 2));
    RawDatabase db(s.path);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 0);
    for (int k = 1; k <= 10; ++k) {
        auto snap = snapshotAt(T0 + 300 + 2 * k, 2);
        snap.apps.push_back(appGroup("tool:make", "make", 30, 0));
        s.feed(snap);
    }
    s.store.flush();
    // The first window's 150 snapshots no longer count: the divisor is this window's 10.
    EXPECT_NEAR(*db.real("SELECT cpu FROM apps"), 30, 1e-9);
    EXPECT_EQ(db.integer("SELECT ts FROM apps"), 1'700'000'320);
}

TEST(HistoryRecording, WindowOnBatteryFlag) {
    ClockedStore s;
    for (int k = 1; k <= 4; ++k) {
        auto snap = snapshotAt(T0 + 2 * k, 2);
        BatteryStats b;
        b.isPluggedIn = k == 4;  // three of four on battery
        snap.battery = b;
        snap.apps.push_back(appGroup("tool:a", "a", 5, 0));
        s.feed(snap);
    }
    s.store.flush();
    RawDatabase db(s.path);
    EXPECT_EQ(db.integer("SELECT on_battery FROM apps"), 1);
}

TEST(HistoryRecording, AppGraphicsShareIsStoredOnlyWhereItWasMeasured) {
    ClockedStore s;
    RawDatabase db(s.path);
    // Four ticks each; the first window's shares are unknown (no card reports engine time per client), the
    // second's measured in every tick.
    for (const bool measured : {false, true}) {
        for (int k = 1; k <= 4; ++k) {
            auto snap = snapshotAt(T0 + (measured ? 12 : 0) + 2 * k, 2);
            auto g = appGroup("tool:game", "game", 5, 0);
            if (measured) g.gpuPercent = 12;
            snap.apps.push_back(g);
            s.feed(snap);
        }
        s.clock.setNow(T0 + (measured ? 12 : 0) + 9);
        s.store.flush();
    }
    EXPECT_EQ(db.rows("SELECT ts, gpu IS NULL FROM apps ORDER BY ts"),
              (Rows{{"1700000009", "1"}, {"1700000021", "0"}}));
    EXPECT_NEAR(*db.real("SELECT gpu FROM apps WHERE ts = 1700000021"), 12, 1e-9);
}

// A window's network and storage are stored only where every tick of the app measured them: ticks that could
// not see the app's sockets or counters (another user's processes, per-app network off) are no silent ticks.
// A graphics share is the average of the ticks that measured it.
TEST(HistoryRecording, AppNetworkAndStorageAreStoredOnlyWhereEveryTickMeasuredThem) {
    struct Case {
        const char* what;
        int measuredTicks;  // of four, the first ones
        const char* net;
        const char* disk;
        const char* diskWritten;
        const char* gpu;
    };
    const Case cases[] = {{"never measured", 0, "NULL", "NULL", "NULL", "NULL"},
                          {"measured in two ticks of four", 2, "NULL", "NULL", "NULL", "12.0"},
                          {"measured in every tick", 4, "1200.0", "1200.0", "400.0", "12.0"}};
    ClockedStore s;
    RawDatabase db(s.path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const double start = T0 + 12 * static_cast<double>(i);
        for (int k = 1; k <= 4; ++k) {
            auto snap = snapshotAt(start + 2 * k, 2);
            auto seen = processSample(10, "seen", 3, 0);
            auto hidden = processSample(11, "hidden", 2, 0);
            if (k <= cases[i].measuredTicks) {
                seen.netInRate = hidden.netInRate = seen.diskReadRate = hidden.diskReadRate = 100;
                seen.netOutRate = hidden.netOutRate = seen.diskWriteRate = hidden.diskWriteRate = 50;
            } else {
                seen.netInRate = seen.netOutRate = seen.diskReadRate = seen.diskWriteRate = 0;
                hidden.diskReadRate = hidden.diskWriteRate = std::nullopt;
            }
            auto g = appGroup("tool:" + std::to_string(i), cases[i].what, 5, 0, {seen, hidden});
            g.netInRate = hidden.netInRate;
            g.netOutRate = hidden.netOutRate;
            g.diskReadRate = hidden.diskReadRate;
            g.diskWriteRate = hidden.diskWriteRate;
            if (k <= cases[i].measuredTicks) g.gpuPercent = 12;
            snap.apps.push_back(g);
            s.feed(snap);
        }
        s.clock.setNow(start + 9);
        s.store.flush();
        const auto ts = std::to_string(static_cast<std::int64_t>(start + 9));
        EXPECT_EQ(db.rows("SELECT net, disk, disk_w, gpu FROM apps WHERE ts = " + ts),
                  (Rows{{cases[i].net, cases[i].disk, cases[i].diskWritten, cases[i].gpu}}))
            << cases[i].what;
        // The process whose sockets and counters were read in every tick keeps its bytes; the other's are
        // unknown.
        const auto seenBytes = fmt::format("{:.1f}", 300.0 * cases[i].measuredTicks);
        const auto hiddenBytes = cases[i].measuredTicks == 4 ? seenBytes : "NULL";
        EXPECT_EQ(db.rows("SELECT name, net, disk FROM app_procs WHERE ts = " + ts + " ORDER BY name"),
                  (Rows{{"hidden", hiddenBytes, hiddenBytes}, {"seen", seenBytes, seenBytes}}))
            << cases[i].what;
    }
    // Read back as unmeasured, not as 0 bytes, by the period's totals and the app's processes.
    const auto totals = s.store.reader().topApps(T0, T0 + 60, false);
    ASSERT_EQ(totals.size(), 3u);
    for (const auto& total : totals) {
        EXPECT_EQ(total.networkBytes.has_value(), total.appID == "tool:2") << total.appID;
        EXPECT_EQ(total.diskBytes.has_value(), total.appID == "tool:2") << total.appID;
    }
    const auto processes = s.store.reader().topProcesses("tool:0", T0, T0 + 60, 5);
    ASSERT_EQ(processes.size(), 2u);
    for (const auto& p : processes) {
        EXPECT_EQ(p.networkBytes.has_value(), p.name == "seen") << p.name;
        EXPECT_EQ(p.diskBytes.has_value(), p.name == "seen") << p.name;
    }
}

// A writer that ends within the window: what it wrote after its last reading (by its exit record, beside
// the app's members) is on its own process row as on its app's, and its shell keeps only its own.
TEST(HistoryRecording, AProcessRowHoldsWhatItWroteAfterItsLastReading) {
    ClockedStore s;
    RawDatabase db(s.path);
    for (int k = 1; k <= 3; ++k) {
        auto snap = snapshotAt(T0 + 2 * k, 2);
        auto shell = processSample(10, "bash", 1, 0);
        auto dd = processSample(11, "dd", 90, 0);
        dd.diskWriteRate = 100;
        std::vector<ProcessSample> members{shell};
        if (k < 3) members.push_back(dd);
        auto g = appGroup("app:term", "Terminal", 50, 0, members);
        if (k == 3) g.endedDisk = {{11, dd.startTime, 0, 300}};
        g.recomputeTotals();
        snap.apps.push_back(g);
        s.feed(snap);
    }
    s.clock.setNow(T0 + 9);
    s.store.flush();
    EXPECT_EQ(db.rows("SELECT disk_w FROM apps"), (Rows{{"1000.0"}}));
    EXPECT_EQ(db.rows("SELECT name, disk FROM app_procs ORDER BY name"),
              (Rows{{"bash", "0.0"}, {"dd", "1000.0"}}));
}

TEST(HistoryRecording, FlushWritesThePartialMinuteAndWindowAtTheCurrentTime) {
    ClockedStore s;
    auto snap = snapshotAt(T0 + 10, 2);
    snap.apps.push_back(appGroup("tool:a", "a", 5, 0));
    s.feed(snap);
    s.clock.setNow(T0 + 25.8);
    s.store.flush();
    RawDatabase db(s.path);
    EXPECT_EQ(db.integer("SELECT ts FROM system"), 1'700'000'025);
    EXPECT_EQ(db.integer("SELECT ts FROM apps"), 1'700'000'025);
    s.store.flush();
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), 1);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 1);
}

// A quit writes the partial window, as long as the time since the window before. It is used in that share
// and is no damage: a clean history of two runs, each ended by a quit, has no row left out, and the apps'
// averages are over the time recorded.
TEST(HistoryRecording, TheWindowsWrittenAtQuitAreUsedInTheirShareAndNoneIsLeftOut) {
    ClockedStore s;
    const auto run = [&](HistoryStore& store, double from, int ticks) {
        for (int k = 1; k <= ticks; ++k) {
            auto snap = snapshotAt(from + 2 * k, 2);
            snap.apps = {
                appGroup("tool:make", "make", 20, 1'000'000, {processSample(1, "make", 20, 1'000'000)}),
                appGroup("tool:cc", "cc", 5, 1'000'000, {processSample(2, "cc", 5, 1'000'000)})};
            s.clock.setNow(snap.date);
            store.writer().record(snap);
            (void)store.reader().oldestSample();
        }
        // The quit: the partial minute and window, then the close.
        store.flush();
        store.close();
    };
    // Thirteen minutes: two whole windows and one of three minutes written at quit.
    run(s.store, T0, 390);
    HistoryStore again(s.path, s.clock);
    {
        RawDatabase db(s.path);
        EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT ts) FROM apps"), 3);
    }
    // Started again a minute later, for seven minutes: one whole window and one of two minutes.
    run(again, T0 + 840, 210);
    HistoryStore third(s.path, s.clock);
    std::int64_t leftOut = -1;
    const auto apps = third.reader().topApps(T0 - 3'600, T0 + 1'300, false, &leftOut);
    EXPECT_EQ(leftOut, 0);
    ASSERT_EQ(apps.size(), 2u);
    for (const auto& expected : {std::pair{"tool:make", 20.0}, std::pair{"tool:cc", 5.0}}) {
        const std::string id = expected.first;
        const double cpu = expected.second;
        const auto app = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.appID == id; });
        ASSERT_NE(app, apps.end()) << id;
        EXPECT_NEAR(app->averageCPU, cpu, 1e-6) << id;
    }
    EXPECT_EQ(third.reader().totals(T0 - 3'600).leftOutRows, 0);
}

TEST(HistoryRecording, ClosedWindowsAreWrittenThreeAtATimeOrBeforeAReadOrTheClose) {
    const auto busyWindow = [](ClockedStore& s, int window) {
        for (int k = 1; k <= 150; ++k) {
            auto snap = snapshotAt(T0 + 300 * window + 2 * k, 2);
            snap.apps.push_back(appGroup("tool:make", "make", 30, 0));
            s.feed(snap);
        }
    };
    {
        ClockedStore s;
        RawDatabase db(s.path);
        busyWindow(s, 0);
        busyWindow(s, 1);
        // Another process reading the file sees the minutes, not yet the two windows.
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), 10);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 0);
        busyWindow(s, 2);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 3);
        busyWindow(s, 3);
        // A read of the apps in this process writes what is held first.
        EXPECT_EQ(s.store.reader().topProcesses("tool:make", T0, T0 + 1'200, 5).size(), 0u);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 4);
        busyWindow(s, 4);
        s.store.close();
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 5);
        EXPECT_EQ(db.integer("PRAGMA page_size"), 1024);
    }
    {
        // The leak forecast's series, read every minute, takes the held windows from memory and writes
        // nothing; the baselines are a read of the apps that writes them first.
        ClockedStore s;
        RawDatabase db(s.path);
        busyWindow(s, 0);
        EXPECT_EQ(s.store.reader().appSeries("tool:make", T0).size(), 1u);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 0);
        busyWindow(s, 1);
        const auto baselines = s.store.reader().baselines(T0, T0 + 1'000);
        ASSERT_TRUE(baselines.contains("tool:make"));
        EXPECT_EQ(baselines.at("tool:make").windows, 2);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 2);
        // Written and held windows together, in time order, as they read once all are written.
        busyWindow(s, 2);
        // Baselines of a range that ends before the held window leave it held.
        EXPECT_EQ(s.store.reader().baselines(T0, T0 + 800).at("tool:make").windows, 2);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 2);
        const auto mixed = s.store.reader().appSeries("tool:make", T0);
        ASSERT_EQ(mixed.size(), 3u);
        EXPECT_LT(mixed[1].date, mixed[2].date);
        EXPECT_EQ(s.store.reader().appSeries("tool:make", mixed[2].date).size(), 1u);
        s.writeHeldWindows();
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 3);
        EXPECT_EQ(s.store.reader().appSeries("tool:make", T0), mixed);
        EXPECT_EQ(s.store.reader().appSeries("tool:other", T0).size(), 0u);
    }
    {
        // Erasing the history drops what is held too.
        ClockedStore s;
        busyWindow(s, 0);
        s.store.writer().eraseAll();
        s.store.close();
        RawDatabase db(s.path);
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 0);
    }
}

// The commits in the file's write-ahead log so far: frames whose header carries the file's size after them.
int commitsInLog(const std::filesystem::path& file) {
    std::ifstream log(file.string() + "-wal", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (bytes.size() < 32) return 0;
    const auto word = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    const std::size_t frame = 24 + word(8);
    int commits = 0;
    for (std::size_t at = 32; at + frame <= bytes.size(); at += frame)
        if (word(at + 4) != 0) ++commits;
    return commits;
}

TEST(HistoryRecording, RowsThatComeDuringAMinuteAreCommittedWithIt) {
    ClockedStore s;
    RawDatabase db(s.path);
    const auto counts = [&] {
        return std::vector<std::int64_t>{
            db.integer("SELECT COUNT(*) FROM system"), db.integer("SELECT COUNT(*) FROM slow_moments"),
            db.integer("SELECT COUNT(*) FROM app_stops"), db.integer("SELECT COUNT(*) FROM pings")};
    };
    for (int k = 1; k <= 15; ++k) s.feed(snapshotAt(T0 + 2 * k, 2));
    AppStop stop;
    stop.date = T0 + 20;
    stop.pid = 4242;
    stop.name = "editor";
    stop.identifier = "org.example.editor";
    stop.kind = AppStop::Kind::app;
    PingResult ping;
    ping.target = "192.0.2.1";
    ping.date = T0 + 25;
    ping.sent = 3;
    ping.received = 3;
    s.store.writer().recordSlowMoment(SlowMoment{T0 + 10, T0 + 28, SlowMoment::Severity::bad, {}});
    s.store.writer().recordAppStops({stop});
    s.store.writer().record(ping);
    const int before = commitsInLog(s.path);
    for (int k = 16; k <= 29; ++k) s.feed(snapshotAt(T0 + 2 * k, 2));
    // Another process sees them once the minute closes, not before, and the minute is one commit.
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(commitsInLog(s.path), before);
    s.feed(snapshotAt(T0 + 60, 2));
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(commitsInLog(s.path), before + 1);

    // A read of their table in this process sees them at once; the close writes what is still waiting.
    s.store.writer().record(ping);
    EXPECT_EQ(s.store.reader().pings(T0).size(), 2u);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM pings"), 2);
    s.store.writer().recordSlowMoment(SlowMoment{T0 + 70, T0 + 80, SlowMoment::Severity::bad, {}});
    s.store.writer().recordAppStops({stop});  // the same stop read again stays one row
    s.store.close();
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{1, 2, 1, 2}));
}

TEST(HistoryRecording, LogIsFoldedBackWhileItsFramesFitTheFirstPageOfItsIndex) {
    // A minute's commit adds two frames (the table's and the index's last page); the -shm keeps the page
    // numbers of the first 990 frames in the page it rewrites on every commit anyway.
    ClockedStore s;
    constexpr int kMinutes = 700;
    for (int k = 1; k <= kMinutes; ++k) s.feed(snapshotAt(T0 + 60.0 * k, 60));
    const auto log = s.path.string() + "-wal";
    constexpr std::uintmax_t kHeader = 32, kFrame = 24 + 1024;
    EXPECT_LE(std::filesystem::file_size(log), kHeader + 990 * kFrame);
    RawDatabase db(s.path);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), kMinutes);
}

TEST(HistoryRecording, RecordingReturnsBeforeTheWriteAndReadsSeeIt) {
    // Reads wait for the queue, so a read right after recording sees the rows of the snapshot.
    HistoryStore store(test::freshDatabasePath());
    for (int k = 1; k <= 40; ++k) store.writer().record(snapshotAt(Clock::system().now() + 3 * k, 3));
    store.flush();
    EXPECT_TRUE(store.reader().oldestSample().has_value());
}

}  // namespace
}  // namespace korvista
