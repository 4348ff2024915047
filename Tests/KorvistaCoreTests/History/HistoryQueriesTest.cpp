#include <algorithm>
#include <limits>

#include "KorvistaCore/History/HistoryStoreState.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"
#include "Platform/Cpu/CpuLevels.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::ClockedStore;
using test::RawDatabase;
using test::snapshotAt;
using Range = HistoryStore::Range;

class StoredHistory : public ::testing::Test {
protected:
    ClockedStore s;
    RawDatabase db{s.path};
};

TEST(HistoryRange, TextSpanAndBucket) {
    struct Case {
        Range range;
        const char* text;
        std::int64_t span, bucket;
    };
    const Case cases[] = {{Range::hours12, "12 h", 43'200, 180},
                          {Range::hours24, "24 h", 86'400, 300},
                          {Range::days7, "7 d", 604'800, 1'800},
                          {Range::days30, "30 d", 2'592'000, 7'200}};
    for (const auto& c : cases) {
        EXPECT_EQ(toString(c.range), c.text);
        EXPECT_EQ(seconds(c.range), c.span);
        EXPECT_EQ(bucketSeconds(c.range), c.bucket);
    }
    EXPECT_EQ(HistoryStore::allRanges.size(), 4u);
}

TEST_F(StoredHistory, BucketStamps) {
    db.insertSystem(1'700'000'100, 60, {{"cpu", 10.0}});
    db.insertSystem(1'700'000'279, 60, {{"cpu", 20.0}});
    db.insertSystem(1'700'000'280, 60, {{"cpu", 90.0}});
    const auto twelve = s.store.reader().systemSeries(Range::hours12, 1'700'000'300);
    ASSERT_EQ(twelve.size(), 2u);
    EXPECT_EQ(twelve[0].date, 1'700'000'100);
    EXPECT_EQ(twelve[0].cpu, 15);
    EXPECT_EQ(twelve[1].date, 1'700'000'280);
    const auto week = s.store.reader().systemSeries(Range::days7, 1'700'000'300);
    ASSERT_EQ(week.size(), 1u);
    EXPECT_EQ(week[0].date, 1'699'999'200);
    EXPECT_NEAR(week[0].cpu, 40, 1e-9);
}

TEST_F(StoredHistory, SeriesStartsAtTheTruncatedRangeStartAndEndsAtItsDate) {
    db.insertSystem(1'699'956'799, 60);
    db.insertSystem(1'699'956'800, 60);
    db.insertSystem(1'700'000'000, 60);
    db.insertSystem(1'700'100'000, 60);  // after U, ahead of the clock: not in the series
    const auto points = s.store.reader().systemSeries(Range::hours12, 1'700'000'000.7);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].date, 1'699'956'720);  // the bucket of the row at 1,699,956,800
    EXPECT_EQ(points[1].date, 1'699'999'920);
}

// A minute counts once, never past now, never longer than itself and never below zero, in the totals and in
// the series and its bands alike; a row that cannot be true, stored again or stamped where no period lies is
// left out and counted.
TEST_F(StoredHistory, EveryRecordedSecondCountsOnceUpToNow) {
    const std::int64_t now = 1'700'000'000;  // the store's clock
    const std::int64_t first = now - 600;
    constexpr double kEndless = std::numeric_limits<double>::infinity();
    // Ten good minutes cover the ten minutes up to now; each case adds rows beside them.
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, double>> extra;               // end, length
        std::vector<std::pair<std::string, RawDatabase::Value>> columns;  // the extra rows' own figures
        std::int64_t leftOut;
    };
    const Case cases[] = {
        {"nothing else", {}, {}, 0},
        {"a row ten years ahead", {{now + 315'360'000, 60}}, {}, 1},
        {"a row 2^62 s ahead", {{std::int64_t{1} << 62, 60}}, {}, 1},
        {"a row 2^62 s before 1970", {{-(std::int64_t{1} << 62), 60}}, {}, 1},
        {"one minute stored fifty times",
         std::vector<std::pair<std::int64_t, double>>(49, {first + 60, 60}),
         {},
         49},
        // Used from where the one before ended: not left out, but it and the next one are cut, and counted.
        {"a minute again, 30 s later, after the clock went back", {{first + 90, 60}}, {}, 2},
        {"a minute a billion seconds long", {{first + 30, 1e9}}, {}, 1},
        {"a minute of no length", {{first + 30, 0}}, {}, 1},
        {"a negative write rate", {{first + 30, 30}}, {{"disk_w", -1e9}}, 1},
        {"an endless processor load", {{first + 30, 30}}, {{"cpu", kEndless}}, 1},
        {"an endless power", {{first + 30, 30}}, {{"power", kEndless}}, 1},
    };
    const double seconds = 600;
    for (const auto& c : cases) {
        db.exec("DELETE FROM system");
        for (int k = 1; k <= 10; ++k)
            db.insertSystem(first + 60 * k, 60, {{"disk_w", 1e6}, {"cpu", 10.0}, {"thermal", 3}});
        for (const auto& [end, length] : c.extra) {
            auto columns = c.columns;
            columns.insert(columns.end(), {{"disk_w", 1e6}, {"cpu", 10.0}, {"thermal", 3}});
            // The first value given for a column is the one bound: later ones name it again.
            std::vector<std::pair<std::string, RawDatabase::Value>> unique;
            for (const auto& column : columns)
                if (std::none_of(unique.begin(), unique.end(),
                                 [&](const auto& u) { return u.first == column.first; }))
                    unique.push_back(column);
            db.insertSystem(end, length, unique);
        }
        const auto totals = s.store.reader().totals(first - 3600);
        EXPECT_DOUBLE_EQ(totals.diskWritten, 1e6 * seconds) << c.what;
        EXPECT_DOUBLE_EQ(totals.averageCPU, 10) << c.what;
        EXPECT_EQ(totals.energyWh, std::nullopt) << c.what;
        EXPECT_EQ(totals.leftOutRows, c.leftOut) << c.what;
        EXPECT_EQ(totals.firstMinute, std::optional<double>(first)) << c.what;
        EXPECT_EQ(s.store.reader().totals(first - 3600, now + 400'000'000).diskWritten, 1e6 * seconds)
            << c.what;
        double recorded = 0, hot = 0, written = 0;
        std::int64_t leftOut = 0;
        for (const auto& p : s.store.reader().systemSeries(Range::hours24, static_cast<double>(now))) {
            recorded += p.recordedSeconds;
            hot += p.heatTime.worst;
            written += p.diskWrite * p.recordedSeconds;
            leftOut += p.leftOutRows;
            EXPECT_EQ(p.cpu, 10) << c.what;
        }
        EXPECT_EQ(recorded, seconds) << c.what;
        EXPECT_EQ(hot, seconds) << c.what;
        EXPECT_DOUBLE_EQ(written, 1e6 * seconds) << c.what;
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
    }
}

// An app window whose figures cannot be true is left out of the ranking and counted.
TEST_F(StoredHistory, AppWindowsThatCannotBeTrueAreLeftOut) {
    const std::int64_t now = 1'700'000'000;
    db.insertApp(now - 600, "app:a", {{"name", "A"}, {"cpu", 20.0}, {"disk", 100.0}, {"mem", 10.0}});
    db.insertApp(now - 300, "app:a", {{"name", "A"}, {"cpu", -500.0}, {"disk", -1e12}, {"mem", 10.0}});
    db.insertApp(now - 300, "app:b",
                 {{"name", "B"}, {"cpu", 5.0}, {"disk", std::numeric_limits<double>::infinity()}});
    std::int64_t leftOut = -1;
    const auto apps = s.store.reader().topApps(now - 3600, static_cast<double>(now), false, &leftOut);
    EXPECT_EQ(leftOut, 2);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].appID, "app:a");
    EXPECT_EQ(apps[0].averageCPU, 10);  // over both windows of the period
    EXPECT_EQ(apps[0].diskBytes, 100);
}

// Every figure has a physical range, wide enough for any real machine: a figure beyond it, or text where a
// number belongs, leaves its row out, counted, in the minutes and the app windows alike.
TEST_F(StoredHistory, FiguresOutsideTheirRangesAreLeftOut) {
    const std::int64_t now = 1'700'000'000;  // the store's clock
    const std::int64_t first = now - 600;
    const double processors = static_cast<double>(platform::onlineCpus().size());
    using Columns = std::vector<std::pair<std::string, RawDatabase::Value>>;
    struct Case {
        const char* what;
        Columns columns;
        std::int64_t leftOut;
    };
    const Case minutes[] = {
        {"a machine at full load, writing and receiving at its links' speed",
         {{"cpu", 100.0}, {"disk_w", 14e9}, {"disk_r", 14e9}, {"net_in", 12.5e9}, {"mem", 2e12}},
         0},
        {"a busy workstation's power, its battery charging",
         {{"power", 2'000.0}, {"battery_watts", -100.0}},
         0},
        {"the highest thermal level and pressure", {{"thermal", 3}, {"pressure", 4}}, 0},
        {"a weak Wi-Fi signal and a fast fan", {{"wifi_rssi", -95.0}, {"fan_rpm", 20'000.0}}, 0},
        {"a write rate of 1e307 B/s", {{"disk_w", 1e307}}, 1},
        {"a processor load of 150 % of the machine", {{"cpu", 150.0}}, 1},
        {"a charge of 1000 %", {{"battery", 1'000.0}}, 1},
        {"NaN as text for the processor load", {{"cpu", "NaN"}}, 1},
        {"inf as text for the bytes received", {{"net_in", "inf"}}, 1},
        {"a thermal level of 99", {{"thermal", 99}}, 1},
        {"a pressure of 12345678901", {{"pressure", std::int64_t{12'345'678'901}}}, 1},
        {"a pressure between its levels", {{"pressure", 3}}, 1},
        {"a fan at a billion turns a minute", {{"fan_rpm", 1e9}}, 1},
    };
    for (const auto& c : minutes) {
        db.exec("DELETE FROM system");
        for (int k = 1; k <= 10; ++k) db.insertSystem(first + 60 * k, 60, {{"disk_w", 1e6}, {"cpu", 10.0}});
        db.insertSystem(first - 30, 30, c.columns);
        const auto totals = s.store.reader().totals(first - 3600);
        EXPECT_EQ(totals.leftOutRows, c.leftOut) << c.what;
        std::int64_t leftOut = 0;
        for (const auto& p : s.store.reader().systemSeries(Range::hours24, static_cast<double>(now)))
            leftOut += p.leftOutRows;
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        if (c.leftOut > 0) {
            EXPECT_DOUBLE_EQ(totals.diskWritten, 1e6 * 600) << c.what;
        }
    }
    const Case windows[] = {
        {"an app on every processor, writing at a drive's speed",
         {{"cpu", 100 * processors}, {"mem", 2e12}, {"disk", 14e9 * 300}, {"gpu", 400.0}, {"procs", 30'000}},
         0},
        {"an app using more processors than the machine has", {{"cpu", 200 * processors}}, 1},
        {"NaN as text for an app's memory", {{"mem", "NaN"}}, 1},
        {"a window's writes of 1e307 bytes", {{"disk_w", 1e307}}, 1},
        {"a graphics share of a billion percent", {{"gpu", 1e9}}, 1},
        {"a count of processes no kernel allows", {{"procs", std::int64_t{1} << 40}}, 1},
    };
    for (const auto& c : windows) {
        db.exec("DELETE FROM apps");
        db.insertApp(now - 600, "app:a", {{"name", "A"}, {"cpu", 10.0}});
        auto columns = c.columns;
        columns.insert(columns.begin(), {"name", "B"});
        db.insertApp(now - 300, "app:b", columns);
        std::int64_t leftOut = -1;
        const auto apps = s.store.reader().topApps(now - 3600, static_cast<double>(now), false, &leftOut);
        EXPECT_EQ(leftOut, c.leftOut) << c.what;
        EXPECT_EQ(apps.size(), c.leftOut > 0 ? 1u : 2u) << c.what;
    }
}

// A window stored twice (written twice, or the clock stepped back across it) counts once in the averages,
// the app's processes too, and the second copy is counted as left out.
TEST_F(StoredHistory, AWindowStoredTwiceCountsOnce) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        const char* what;
        int windows;
        double cpu;
    };
    for (const Case& c : {Case{"seven windows at 10 %", 7, 10}, Case{"three windows at 20 %", 3, 20}}) {
        db.exec("DELETE FROM apps");
        db.exec("DELETE FROM app_procs");
        for (int w = 1; w <= c.windows; ++w) {
            const std::int64_t ts = now - 300 * w;
            for (int copy = 0; copy < (w == 2 ? 2 : 1); ++copy) {
                db.insertApp(ts, "app:a", {{"name", "A"}, {"cpu", c.cpu}, {"mem", 100.0}, {"disk_w", 1e6}});
                db.run(
                    "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak) VALUES "
                    "(?, 'app:a', 7, 'worker', 'worker --run', ?, 50)",
                    {ts, c.cpu});
            }
        }
        std::int64_t leftOut = -1;
        const auto apps = s.store.reader().topApps(now - 86'400, static_cast<double>(now), false, &leftOut);
        ASSERT_EQ(apps.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(apps[0].averageCPU, c.cpu) << c.what;
        EXPECT_DOUBLE_EQ(apps[0].averageMemory, 100) << c.what;
        EXPECT_EQ(leftOut, 1) << c.what;
        const auto processes = s.store.reader().topProcesses("app:a", now - 86'400, now, 5);
        ASSERT_EQ(processes.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(processes[0].averageCPU, c.cpu) << c.what;
        EXPECT_EQ(s.store.reader().appSeries("app:a", now - 86'400).size(),
                  static_cast<std::size_t>(c.windows))
            << c.what;
        const auto writers = s.store.reader().topWriters(0, 5).apps;
        ASSERT_EQ(writers.size(), 1u) << c.what;
        EXPECT_DOUBLE_EQ(writers[0].bytes, 1e6 * c.windows) << c.what;
        for (const auto& window : s.store.reader().appLoadWindows(now - 86'400, now))
            EXPECT_EQ(window.apps.size(), 1u) << c.what;
        const auto baselines = s.store.reader().baselines(now - 86'400, now);
        ASSERT_TRUE(baselines.contains("app:a")) << c.what;
        EXPECT_EQ(baselines.at("app:a"), (HistoryStore::Baseline{"app:a", c.cpu, 100, 0, c.windows}))
            << c.what;
    }
}

// The clock set back between two runs: the second run's minutes and app windows overlap the first's. The
// minutes and the windows alike count each second once (a row overlapping the one before from where that
// one ended), so an app never writes more than the machine, and the minutes cut are counted in the note. The
// windows are used in their share, not left out: a window written at quit overlaps by its stamps the same
// way, and is no damage.
TEST_F(StoredHistory, AClockSetBackCountsTheOverlapOnceInMinutesAndWindowsAndSaysIt) {
    const std::int64_t now = 1'700'000'000;
    const std::int64_t base = now - 7'200;
    // The first run: 20 minutes and 4 windows from base; the second, 10 minutes ending at base + 1170.
    for (int k = 1; k <= 20; ++k) db.insertSystem(base + 60 * k, 60, {{"disk_w", 1e6}, {"cpu", 10.0}});
    for (int k = 0; k < 10; ++k) db.insertSystem(base + 630 + 60 * k, 60, {{"disk_w", 1e6}, {"cpu", 10.0}});
    for (const std::int64_t ts : {300, 600, 900, 1'200, 870, 1'170})
        db.insertApp(base + ts, "app:a",
                     {{"name", "A"}, {"cpu", 10.0}, {"disk", 300e6}, {"disk_w", 300e6}, {"mem", 100.0}});
    const auto totals = s.store.reader().totals(static_cast<double>(base));
    EXPECT_DOUBLE_EQ(totals.diskWritten, 1'200 * 1e6);
    EXPECT_EQ(totals.leftOutRows, 20);  // every minute from the second run's first on was cut
    std::int64_t seriesLeftOut = 0;
    for (const auto& p : s.store.reader().systemSeries(Range::hours12, static_cast<double>(now)))
        seriesLeftOut += p.leftOutRows;
    EXPECT_EQ(seriesLeftOut, 20);

    std::int64_t leftOut = -1;
    const auto apps =
        s.store.reader().topApps(static_cast<double>(base), static_cast<double>(now), false, &leftOut);
    EXPECT_EQ(leftOut, 0);
    ASSERT_EQ(apps.size(), 1u);
    ASSERT_TRUE(apps[0].diskBytes);
    EXPECT_NEAR(*apps[0].diskBytes, 1'200 * 1e6, 1);
    EXPECT_NEAR(apps[0].averageCPU, 10, 1e-9);
    const auto writers = s.store.reader().topWriters(static_cast<double>(base), 5).apps;
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_NEAR(writers[0].bytes, totals.diskWritten, 1);
}

// App rows stamped 2^62 s either side of 1970 choose no range a read walks: the reads of the app's windows,
// processes and name end with the rows of the period, and the far rows are counted as left out.
TEST_F(StoredHistory, FarStampedAppRowsAreLeftOutAndWalkedPast) {
    const std::int64_t now = 1'700'000'000;
    constexpr std::int64_t far = std::int64_t{1} << 62;
    for (int w = 1; w <= 3; ++w) {
        db.insertApp(now - 300 * w, "app:a", {{"name", "A"}, {"cpu", 30.0}, {"mem", 100.0}, {"procs", 1}});
        db.run(
            "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak) VALUES "
            "(?, 'app:a', 7, 'worker', 'worker', 30, 50)",
            {now - 300 * w});
    }
    for (const std::int64_t ts : {far, -far})
        db.insertApp(ts, "app:a", {{"name", "Zz far"}, {"cpu", 30.0}, {"mem", 1e12}, {"procs", 1}});
    const auto points = s.store.reader().appSeries("app:a", static_cast<double>(now - 7'200));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.back(), (HistoryStore::AppPoint{static_cast<double>(now - 300), 30, 100, 1}));
    EXPECT_EQ(s.store.reader().appSeries("app:a", -1e30).size(), 3u) << "no time before 1970";
    const auto processes = s.store.reader().topProcesses("app:a", now - 7'200, now, 5);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].appName, "A") << "the far rows' name is none the app had";
    std::int64_t leftOut = -1;
    const auto apps = s.store.reader().topApps(Range::hours24, static_cast<double>(now), &leftOut);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].averageCPU, 30);
    EXPECT_EQ(leftOut, 2);
}

// A clock set right after years: app windows of 2001 and of now, both within [1970, now]. The reads find
// both, and the walk of the app index takes a step per hour that holds rows, not one per hour between.
TEST_F(StoredHistory, AppRowsYearsApartAreWalkedAStepPerHourWithRows) {
    const std::int64_t now = 1'700'000'000, then = 1'000'000'000;
    for (const std::int64_t ts : {then, now - 300}) {
        db.insertApp(ts, "app:a", {{"name", "A"}, {"cpu", 30.0}, {"mem", 100.0}, {"procs", 1}});
        db.run(
            "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu, mem_peak) VALUES "
            "(?, 'app:a', 7, 'worker', 'worker', 30, 50)",
            {ts});
    }
    const auto points = s.store.reader().appSeries("app:a", 0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.front().date, then);
    const auto processes = s.store.reader().topProcesses("app:a", 0, now, 5);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].appName, "A");
    EXPECT_DOUBLE_EQ(processes[0].averageCPU, 30);
    // The walk itself over this file, from 1970 to now: the hours it steps through.
    EXPECT_EQ(
        db.integer("WITH RECURSIVE " + history::appHours("hour", "?1", "?2") + " SELECT COUNT(h) FROM hour",
                   {std::int64_t{0}, now}),
        2);
}

TEST_F(StoredHistory, BucketsAverageOnlyTheReadingsAndTakeTheWorstLevels) {
    // The 180 s buckets start at 999,900 and 1,000,080.
    db.insertSystem(
        999'900, 60,
        {{"gpu", 20.0}, {"battery", 80.0}, {"thermal", 1}, {"pressure", 1}, {"wifi_rssi", -60.0}});
    db.insertSystem(999'960, 60, {{"battery", nullptr}, {"thermal", 3}, {"pressure", 4}});
    db.insertSystem(1'000'020, 60,
                    {{"battery", 70.0}, {"thermal", 0}, {"pressure", 2}, {"wifi_rssi", -70.0}});
    db.insertSystem(1'000'080, 60, {{"power", 5.0}});
    const auto points = s.store.reader().systemSeries(Range::hours12, 1'000'300);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].battery, 75);
    EXPECT_EQ(points[0].thermal, ThermalLevel::critical);
    EXPECT_EQ(points[0].pressure, 4);
    EXPECT_EQ(points[0].wifiRSSI, -65);
    EXPECT_EQ(points[0].wifiNoise, std::nullopt);
    EXPECT_EQ(points[0].power, std::nullopt);
    EXPECT_EQ(points[0].gpu, 20);  // the minutes without a card are left out
    EXPECT_EQ(points[1].battery, std::nullopt);
    EXPECT_EQ(points[1].thermal, std::nullopt);
    EXPECT_EQ(points[1].power, 5);
    EXPECT_EQ(points[1].gpu, std::nullopt);  // no card: no point, not 0 %
    EXPECT_EQ(points[1].cpu, 0);             // all NULL reads 0
}

TEST_F(StoredHistory, BucketsTellTheTimeTheirMinutesRecorded) {
    // One hot minute, then 20 h later four minutes (one without a heat reading) in the next 300 s bucket.
    // Rows are stamped with the end of their minute.
    const std::int64_t start = 1'700'000'100;  // a bucket's start
    db.insertSystem(start + 60, 60, {{"thermal", 2}, {"pressure", 4}});
    const std::int64_t later = start + 72'000;
    for (int k = 1; k <= 4; ++k)
        db.insertSystem(
            later + 60 * k, k == 4 ? 30 : 60,
            {{"thermal", k == 3 ? RawDatabase::Value(nullptr) : RawDatabase::Value(k <= 2 ? 1 : 0)},
             {"pressure", k == 1 ? 2 : 1}});
    const auto points = s.store.reader().systemSeries(Range::hours24, later + 300);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].recordedFrom, start);
    EXPECT_EQ(points[0].recordedTo, start + 60);
    EXPECT_EQ(points[0].recordedSeconds, 60);
    EXPECT_EQ(points[0].heatTime, (HistoryStore::SystemPoint::ConditionTime{60, 0, 60}));
    EXPECT_EQ(points[0].pressureTime, (HistoryStore::SystemPoint::ConditionTime{60, 0, 60}));
    EXPECT_EQ(points[1].recordedFrom, later);
    EXPECT_EQ(points[1].recordedTo, later + 240);
    EXPECT_EQ(points[1].recordedSeconds, 210);
    EXPECT_EQ(points[1].heatTime, (HistoryStore::SystemPoint::ConditionTime{150, 120, 0}));
    EXPECT_EQ(points[1].pressureTime, (HistoryStore::SystemPoint::ConditionTime{210, 60, 0}));
}

TEST_F(StoredHistory, EmptyTables) {
    EXPECT_TRUE(s.store.reader().systemSeries(Range::days30, 1e9).empty());
    EXPECT_EQ(s.store.reader().oldestSample(), std::nullopt);
    EXPECT_TRUE(s.store.reader().appSeries("tool:never", 0).empty());
    EXPECT_TRUE(s.store.reader().batterySeries(0, 1e10).empty());
    db.insertSystem(500, 60);
    db.insertSystem(400, 60);
    EXPECT_EQ(s.store.reader().oldestSample(), 400);
}

TEST_F(StoredHistory, BatterySeriesKeepsTheFractionOfItsBounds) {
    db.insertSystem(10, 60, {{"battery", 50.0}, {"battery_watts", -3.5}});
    db.insertSystem(11, 60, {{"adapter_watts", 20.0}});
    db.insertSystem(12, 60);
    const auto points = s.store.reader().batterySeries(9.5, 11.5);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (HistoryStore::BatteryPoint{10, 50, -3.5, std::nullopt}));
    EXPECT_EQ(points[1], (HistoryStore::BatteryPoint{11, std::nullopt, std::nullopt, 20}));
    EXPECT_TRUE(s.store.reader().batterySeries(10.5, 10.9).empty());
}

TEST_F(StoredHistory, AppSeries) {
    db.insertApp(300, "tool:a", {{"cpu", 4.0}, {"mem", 100.0}, {"procs", 3}});
    db.insertApp(600, "tool:a", {{"cpu", 5.0}, {"mem", 200.0}});
    db.insertApp(600, "tool:b", {{"cpu", 9.0}});
    const auto points = s.store.reader().appSeries("tool:a", 299.9);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (HistoryStore::AppPoint{300, 4, 100, 3}));
    EXPECT_EQ(points[1], (HistoryStore::AppPoint{600, 5, 200, std::nullopt}));
    EXPECT_EQ(s.store.reader().appSeries("tool:a", 301).size(), 1u);
}

TEST_F(StoredHistory, TopAppsDivideByEveryWindowOfThePeriod) {
    // Twelve windows; the app is in three of them at 40 %.
    for (int w = 1; w <= 12; ++w) db.insertApp(300 * w, "tool:other", {{"cpu", 1.0}, {"on_battery", 0}});
    for (int w : {1, 2, 3})
        db.insertApp(300 * w, "tool:a",
                     {{"name", "A"},
                      {"cpu", 40.0},
                      {"mem", 12.0},
                      {"mem_peak", 100.0 * w},
                      {"disk", 1.0},
                      {"net", 2.0},
                      {"energy", 0.5},
                      {"gpu", 3.0},
                      {"on_battery", 1}});
    const auto all = s.store.reader().topApps(0, 3600, false);
    ASSERT_EQ(all.size(), 2u);
    const auto& a = all[0].appID == "tool:a" ? all[0] : all[1];
    EXPECT_EQ(a, (HistoryStore::AppTotal{"tool:a", "A", std::nullopt, 10, 3, 300, 3, 6, 1.5, 0.75}));
    // Stored without a graphics share or network (never measured): unknown, not 0 % and not 0 bytes.
    EXPECT_FALSE((all[0].appID == "tool:a" ? all[1] : all[0]).gpuAverage);
    EXPECT_FALSE((all[0].appID == "tool:a" ? all[1] : all[0]).networkBytes);
    // On battery only: the windows flagged on battery, three of them.
    const auto battery = s.store.reader().topApps(0, 3600, true);
    ASSERT_EQ(battery.size(), 1u);
    EXPECT_EQ(battery[0].averageCPU, 40);
    EXPECT_TRUE(s.store.reader().topApps(3601, 7200, false).empty());
    // The range form ends at U and spans the range.
    EXPECT_EQ(s.store.reader().topApps(Range::hours12, 3600).size(), 2u);
}

TEST_F(StoredHistory, TopWriters) {
    db.insertApp(100, "tool:old", {{"disk_w", nullptr}});
    EXPECT_TRUE(s.store.reader().topWriters(0, 5).apps.empty());
    EXPECT_EQ(s.store.reader().topWriters(0, 5).countingSince, std::nullopt);
    for (int k = 1; k <= 8; ++k)
        db.insertApp(200 + k, "tool:w" + std::to_string(k), {{"disk_w", 1000.0 * k}});
    db.insertApp(300, "tool:none", {{"disk_w", 0.0}});
    const auto top = s.store.reader().topWriters(0, 5);
    ASSERT_EQ(top.apps.size(), 5u);
    EXPECT_EQ(top.apps[0].appID, "tool:w8");
    EXPECT_EQ(top.apps[0].bytes, 8000);
    EXPECT_EQ(top.apps[4].appID, "tool:w4");
    EXPECT_EQ(top.countingSince, 201 - 300) << "the first window began five minutes before its row";
    EXPECT_EQ(s.store.reader().topWriters(205, 10).apps.size(), 4u);
}

TEST_F(StoredHistory, WritersAreCountedSinceTheFirstWindowsStart) {
    // A writer ran at 13:22; the window holding it closed at 13:26:30. Minute rows are stamped with their
    // end.
    const std::int64_t end = 1'700'000'000;  // 13:26:30
    struct Case {
        const char* name;
        std::int64_t firstMinuteEnd;  // the recording's first minute, 60 s long
        double since;
    };
    const Case cases[] = {
        {"recorded the whole window", end - 240, end - 300.0},
        {"launched within the window", end - 90, end - 150.0},
        {"a minute of an earlier run before the window", end - 330, end - 300.0},
    };
    for (const auto& c : cases) {
        db.run("DELETE FROM system");
        db.run("DELETE FROM apps");
        for (std::int64_t t = c.firstMinuteEnd; t <= end; t += 60) db.insertSystem(t, 60);
        db.insertApp(end, "tool:writer", {{"disk_w", 5e6}});
        EXPECT_EQ(s.store.reader().topWriters(0, 5).countingSince, c.since) << c.name;
    }
}

TEST_F(StoredHistory, DailyWrites) {
    const double now = 1'700'000'000;
    s.clock.setNow(now);
    struct Case {
        const char* what;
        double spanSeconds;
        double expectedPerDay;
        double expectedDays;
    };
    const Case cases[] = {
        {"three days", 3 * 86'400, 10'000'000'000, 3},
        {"half a day", 43'200, 30'000'000'000, 0.5},
        {"thirty minutes", 1'800, 0, 1'800 / 86'400.0},
    };
    for (const auto& c : cases) {
        db.exec("DELETE FROM system");
        // Two minutes at the ends of the span, 30,000,000,000 bytes written in all.
        const auto last = static_cast<std::int64_t>(now) - 10;
        db.insertSystem(last - static_cast<std::int64_t>(c.spanSeconds), 60, {{"disk_w", 250'000'000.0}});
        db.insertSystem(last, 60, {{"disk_w", 250'000'000.0}});
        const auto w = s.store.reader().dailyWrites(7);
        EXPECT_NEAR(w.bytesPerDay, c.expectedPerDay, 1e-3) << c.what;
        EXPECT_NEAR(w.coveredDays, c.expectedDays, 1e-12) << c.what;
    }
    db.exec("DELETE FROM system");
    EXPECT_EQ(s.store.reader().dailyWrites(7), (HistoryStore::DailyWrites{0, 0}));
}

TEST_F(StoredHistory, Baselines) {
    for (int w = 1; w <= 40; ++w)
        db.insertApp(300 * w, "tool:a", {{"cpu", 2.0 * (w % 2)}, {"mem", 10.0}, {"mem_peak", 20.0}});
    db.insertApp(300 * 50, "tool:b", {{"cpu", 1.0}});
    const auto baselines = s.store.reader().baselines(0, 300 * 40);
    ASSERT_EQ(baselines.size(), 1u);
    EXPECT_EQ(baselines.at("tool:a"), (HistoryStore::Baseline{"tool:a", 1, 10, 20, 40}));
}

TEST_F(StoredHistory, BatteryDrain) {
    struct Case {
        const char* what;
        std::int64_t thirdStamp;
        double percent;
    };
    for (const Case& c : {Case{"steady", 180, 2}, Case{"gap before the third", 301, 1}}) {
        db.exec("DELETE FROM system");
        db.insertSystem(60, 60, {{"battery", 80.0}, {"power", 10.0}, {"on_battery", 1}});
        db.insertSystem(120, 60, {{"battery", 79.0}, {"power", 10.0}, {"on_battery", 1}});
        db.insertSystem(c.thirdStamp, 60, {{"battery", 78.0}, {"power", 10.0}, {"on_battery", 1}});
        db.insertSystem(400, 60, {{"battery", 50.0}, {"power", 10.0}, {"on_battery", 0}});  // plugged in
        const auto drain = s.store.reader().batteryDrain(0);
        EXPECT_NEAR(drain.hoursOnBattery, 0.05, 1e-12) << c.what;
        EXPECT_NEAR(drain.percentUsed, c.percent, 1e-12) << c.what;
        EXPECT_NEAR(drain.energyWh, 0.5, 1e-12) << c.what;
        EXPECT_TRUE(drain.batteryRecorded) << c.what;
        EXPECT_EQ(drain.recordedSeconds, 240) << c.what << ": plugged in or not";
    }
    // The recorded time is what the minutes cover, each second once and none ahead of the clock: ten minutes
    // plugged in, one of them stored twice, one stamped after now, and two whose figures cannot be true (a
    // power state that is neither, a draw no computer has).
    db.exec("DELETE FROM system");
    for (int m = 1; m <= 10; ++m) db.insertSystem(60 * m, 60, {{"battery", 90.0}, {"on_battery", 0}});
    db.insertSystem(300, 60, {{"battery", 90.0}, {"on_battery", 0}});
    db.insertSystem(1'700'000'060, 60, {{"battery", 90.0}, {"on_battery", 1}});
    db.insertSystem(660, 60, {{"battery", 90.0}, {"on_battery", 7}});
    db.insertSystem(720, 60, {{"battery", 90.0}, {"power", 1e307}, {"on_battery", 1}});
    EXPECT_EQ(s.store.reader().batteryDrain(0), (HistoryStore::BatteryDrain{0, 0, 0, true, 600}));
    // A rise in charge and a minute without a reading add nothing.
    db.exec("DELETE FROM system");
    db.insertSystem(60, 60, {{"battery", 70.0}, {"on_battery", 1}});
    db.insertSystem(120, 60, {{"battery", 75.0}, {"on_battery", 1}});
    db.insertSystem(180, 60, {{"battery", nullptr}, {"on_battery", 1}});
    db.insertSystem(240, 60, {{"battery", 60.0}, {"on_battery", 1}});
    EXPECT_EQ(s.store.reader().batteryDrain(0).percentUsed, 0);
    EXPECT_EQ(s.store.reader().batteryDrain(1000), HistoryStore::BatteryDrain{});
    // A computer without a battery records none: plugged in the whole time is not what it was.
    db.exec("DELETE FROM system");
    db.insertSystem(60, 60, {{"battery", nullptr}, {"power", 10.0}, {"on_battery", 0}});
    EXPECT_FALSE(s.store.reader().batteryDrain(0).batteryRecorded);
}

TEST_F(StoredHistory, TotalsBetweenDates) {
    db.insertSystem(100, 60,
                    {{"disk_w", 10.0},
                     {"disk_r", 1.0},
                     {"net_in", 2.0},
                     {"net_out", 3.0},
                     {"power", 6.0},
                     {"cpu", 10.0}});
    db.insertSystem(160, 30, {{"disk_w", 20.0}, {"cpu", 30.0}});
    db.insertSystem(220, 60, {{"disk_w", 1e9}});
    EXPECT_EQ(s.store.reader().totals(100, 160),
              (HistoryStore::Totals{1200, 60, 120, 180, 0.1, (10 * 60 + 30 * 30) / 90.0, 0, std::nullopt}))
        << "the processor's average over the seconds, as the bytes";
    EXPECT_FALSE(s.store.reader().totals(160, 230).energyWh) << "no window there measured the power";
    EXPECT_EQ(s.store.reader().totals(300, 400), HistoryStore::Totals{});
    // Since a date, the start of the first stored minute says where the figures start.
    EXPECT_EQ(s.store.reader().totals(50).firstMinute, std::optional<double>(40));
    EXPECT_EQ(s.store.reader().totals(150).firstMinute, std::optional<double>(130));
    EXPECT_FALSE(s.store.reader().totals(300).firstMinute);
}

TEST(HistoryTotals, SinceAddsTheMinuteBeingCollected) {
    ClockedStore s;
    const double start = 1'700'000'000;  // the first minute starts when the store is made
    for (int k = 1; k <= 10; ++k) {
        auto snap = snapshotAt(start + 2 * k, 2);
        snap.disk.writeRate = 1'000'000;
        snap.disk.readRate = 10;
        snap.network.inRate = 5;
        snap.disk.writtenSinceLaunch = 5'000'000 + 2'000'000 * static_cast<std::uint64_t>(k);
        s.feed(snap);
    }
    const auto before = s.store.reader().totals(start - 1);
    EXPECT_EQ(before.diskWritten, 20'000'000);
    // What the disk sampler counts after the last recorded snapshot adds to the total, live.
    EXPECT_EQ(before.writtenSinceLaunch, 25'000'000u);
    EXPECT_EQ(before.diskRead, 200);
    EXPECT_EQ(before.received, 100);
    EXPECT_EQ(before.energyWh, std::nullopt) << "no minute measured the power";
    EXPECT_EQ(before.firstMinute, std::optional<double>(start)) << "the minute being collected";
    const auto after = s.store.reader().totals(start + 0.5);
    EXPECT_EQ(after.diskWritten, 0);
    EXPECT_FALSE(after.firstMinute);
}

// After a break in the recording the totals tell where the last stretch began and what it wrote, whether the
// stretch is stored or only being collected; the start stays where it is once the minute is stored.
TEST(HistoryTotals, TheLastStretchBeginsAfterTheLastBreak) {
    ClockedStore s;
    const double start = 1'700'000'000;
    RawDatabase db{s.path};
    // An hour recorded, ending three hours before the store was made (the program was closed).
    for (int k = 1; k <= 60; ++k)
        db.insertSystem(static_cast<std::int64_t>(start) - 3 * 3600 - 3600 + 60 * k, 60, {{"disk_w", 1e6}});
    const auto feed = [&](int from, int to) {
        for (int k = from; k <= to; ++k) {
            auto snap = snapshotAt(start + 2 * k, 2);
            snap.disk.writeRate = 5e6;
            s.feed(snap);
        }
    };
    feed(1, 10);  // 20 s of the minute being collected
    const double since = start - 86'400;
    auto t = s.store.reader().totals(since);
    EXPECT_EQ(t.firstMinute, std::optional<double>(start - 4 * 3600));
    EXPECT_EQ(t.lastStretchStart, std::optional<double>(start));
    EXPECT_DOUBLE_EQ(t.lastStretchWritten, 100e6);
    EXPECT_DOUBLE_EQ(t.diskWritten, 3600e6 + 100e6);
    feed(11, 40);  // the minute is stored, and 20 s of the next collected
    t = s.store.reader().totals(since);
    EXPECT_EQ(t.lastStretchStart, std::optional<double>(start));
    EXPECT_DOUBLE_EQ(t.lastStretchWritten, 400e6);
    // Without a break the stretch is the whole period.
    db.exec("DELETE FROM system WHERE ts < " + std::to_string(static_cast<std::int64_t>(start)));
    t = s.store.reader().totals(since);
    EXPECT_EQ(t.lastStretchStart, t.firstMinute);
    EXPECT_DOUBLE_EQ(t.lastStretchWritten, t.diskWritten);
}

// The leak forecasts read the windows of several apps at once, through one statement bound anew for each:
// every app gets its own windows as its own read gives them (none carried over from the app before, a window
// stored twice once), and an app without windows an empty list.
TEST_F(StoredHistory, SeveralAppsSeriesReadAsEachAlone) {
    const std::int64_t now = 1'700'000'000;  // the store's clock
    for (int w = 1; w <= 3; ++w)
        db.insertApp(now - 300 * w, "app:a", {{"cpu", 10.0 * w}, {"mem", 100.0 * w}, {"procs", 1}});
    db.insertApp(now - 600, "app:b", {{"cpu", 5.0}, {"mem", 50.0}, {"procs", 2}});
    db.insertApp(now - 600, "app:b", {{"cpu", 6.0}, {"mem", 60.0}, {"procs", 2}});
    db.insertApp(now - 9'000, "app:b", {{"cpu", 7.0}, {"mem", 70.0}, {"procs", 2}});  // before `since`
    const double since = static_cast<double>(now - 7'200);
    const std::vector<std::string> ids{"app:b", "app:none", "app:a"};
    const auto read = s.store.reader().appSeries(ids, since);
    ASSERT_EQ(read.size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(read.at(id), s.store.reader().appSeries(id, since)) << id;
    EXPECT_EQ(read.at("app:a").size(), 3u);
    ASSERT_EQ(read.at("app:b").size(), 1u);
    EXPECT_EQ(read.at("app:b")[0].processes, 2);
    EXPECT_TRUE(read.at("app:none").empty());
    EXPECT_TRUE(s.store.reader().appSeries(std::vector<std::string>{}, since).empty());
}

}  // namespace
}  // namespace korvista
