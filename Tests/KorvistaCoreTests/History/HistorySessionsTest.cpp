#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "KorvistaCore/History/Sqlite.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::ClockedStore;
using test::processSample;
using test::RawDatabase;
using test::snapshotAt;

constexpr double T0 = 1'700'000'000;

SystemSnapshot sample(double date, double interval, double cpu, std::vector<AppGroup> apps = {}) {
    auto s = snapshotAt(date, interval);
    s.cpu.user = cpu;
    s.memory.app = 1'000;
    s.apps = std::move(apps);
    return s;
}

TEST(HistorySessions, IntervalRulesSamplesAndAggregates) {
    ClockedStore s;
    const auto id = s.store.startSession("Build", T0 + 0.25);
    ASSERT_GE(id, 1);
    s.store.writer().recordSession(id, sample(T0 + 1, 0, 99));
    s.store.writer().recordSession(id, sample(T0 + 2, -1, 99));
    s.store.writer().recordSession(id, sample(T0 + 3, 120.5, 99));
    auto withPower = sample(T0 + 10.5, 2, 50);
    BatteryStats battery;
    battery.systemPower = 36;
    withPower.battery = battery;
    withPower.sensors.cpuTemperature = 71.5;
    withPower.memory.pressure = MemoryPressure::warning;
    withPower.gpu = GPUStats{"card0", 25, 0};
    s.store.writer().recordSession(id, withPower);
    s.store.writer().recordSession(id, sample(T0 + 130.5, 120, 10));  // exactly 120 s is recorded
    // While it runs, its figures so far.
    const auto running = s.store.reader().session(id);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->ended);
    EXPECT_EQ(running->samples, 2);
    EXPECT_EQ(running->peakCPU, 50);
    s.store.writer().stopSession(id, T0 + 131);

    const auto samples = s.store.reader().sessionSamples(id);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0], (SessionSample{T0 + 10.5, 2, 50, 1'000, 25, 0, 0, 0, 0, 36, 71.5, 2}));
    EXPECT_EQ(samples[1].power, std::nullopt);  // no battery reading: no power, no energy
    EXPECT_EQ(samples[1].cpuTemperature, std::nullopt);
    EXPECT_EQ(samples[1].pressure, std::nullopt);  // no pressure reading: NULL, not normal
    EXPECT_EQ(samples[1].gpu, std::nullopt);       // no card: unknown, stored NULL

    const auto sessions = s.store.reader().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& r = sessions[0];
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.name, "Build");
    EXPECT_EQ(r.started, T0 + 0.25);  // seconds keep their fraction
    EXPECT_EQ(r.ended, T0 + 131);
    EXPECT_EQ(r.samples, 2);
    EXPECT_NEAR(r.averageCPU, (2 * 50 + 120 * 10) / 122.0, 1e-9);
    EXPECT_EQ(r.peakCPU, 50);
    EXPECT_EQ(r.peakMemory, 1'000);
    EXPECT_NEAR(r.energyWh.value_or(-1), 36 * 2 / 3600.0, 1e-12) << "the measured sample's";
    EXPECT_EQ(r.duration(T0 + 999), 130.75);
    EXPECT_EQ(s.store.reader().session(id), r);
    EXPECT_FALSE(s.store.reader().session(id + 1));
}

TEST(HistorySessions, SessionWithoutSamplesIsListedWithZeros) {
    ClockedStore s;
    const auto id = s.store.startSession("", T0);
    s.store.writer().stopSession(id, T0 + 5);
    const auto sessions = s.store.reader().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0], (RecordingSession(id, "", T0, T0 + 5)));
    EXPECT_TRUE(s.store.reader().sessionApps(id).empty());
}

TEST(HistorySessions, AppSumsTopProcessesAndTheTwentyFiveBusiest) {
    ClockedStore s;
    const auto id = s.store.startSession("Apps", T0);
    std::vector<AppGroup> apps;
    for (int k = 1; k <= 30; ++k)
        apps.push_back(appGroup("tool:app" + std::to_string(k), "app" + std::to_string(k), k, 0));
    // Counts through its power alone.
    auto powered = appGroup("tool:powered", "powered", 0.1, 20'000'000);
    powered.powerWatts = 0.011;
    apps.push_back(powered);
    // Below every limit: not summed.
    auto idle = appGroup("tool:idle", "idle", 0.1, 20'000'000);
    idle.powerWatts = 0.01;
    apps.push_back(idle);
    // Processes of one name add up; one never above 0.5 % never becomes the top process.
    apps.push_back(appGroup("tool:web", "Web", 100, 0,
                            {processSample(1, "renderer", 30, 0), processSample(2, "renderer", 30, 0),
                             processSample(3, "main", 40, 0), processSample(4, "idler", 0.5, 0)}));
    apps.push_back(
        appGroup("tool:lazy", "Lazy", 60, 0, {processSample(5, "a", 0.5, 0), processSample(6, "b", 0.4, 0)}));
    apps.push_back(appGroup("tool:solo", "Solo", 70, 0, {processSample(7, "solo", 70, 0)}));
    apps.back().netInRate = 100;  // the only app whose sockets were read
    s.store.writer().recordSession(id, sample(T0 + 2, 2, 10, apps));
    s.store.writer().recordSession(id, sample(T0 + 4, 2, 10, {}));
    s.store.writer().stopSession(id, T0 + 4);
    const auto stored = s.store.reader().sessionApps(id);
    ASSERT_EQ(stored.size(), 25u);
    EXPECT_EQ(stored[0].id, "tool:web");
    EXPECT_EQ(stored[0].topProcess, "renderer");  // 2 × (30 + 30) against 2 × 40
    EXPECT_EQ(stored[0].averageCPU, 50);          // 2 s at 100 % over 4 recorded seconds
    EXPECT_EQ(stored[0].peakCPU, 100);
    EXPECT_EQ(stored[1].id, "tool:solo");
    EXPECT_EQ(stored[1].topProcess, std::nullopt);  // one process: no top process
    // Network: measured bytes where every sample measured it, else unknown rather than 0.
    EXPECT_EQ(stored[1].networkBytes, 200);
    EXPECT_EQ(stored[0].networkBytes, std::nullopt);
    // Energy: none where no sample measured the power (Linux counts none per process), not 0 Wh; the
    // session's own too, as no sample read a battery's.
    EXPECT_EQ(stored[0].energyWh, std::nullopt);
    EXPECT_EQ(s.store.reader().session(id)->energyWh, std::nullopt);
    EXPECT_EQ(stored[2].id, "tool:lazy");
    EXPECT_EQ(stored[2].topProcess, std::nullopt);
    EXPECT_EQ(stored[3].id, "tool:app30");
    // An app seen only through processes that ended has no memory reading: unmeasured, not 0 B; one with
    // live processes was measured, whatever they held.
    EXPECT_EQ(stored[3].peakMemory, std::nullopt);
    EXPECT_EQ(stored[0].peakMemory, 0);
    EXPECT_EQ(stored[24].id, "tool:app9");
    // The powered app was summed but is not among the 25 busiest; check it in a session of its own.
    const auto second = s.store.startSession("Power", T0 + 10);
    s.store.writer().recordSession(second, sample(T0 + 12, 2, 10, {powered, idle}));
    s.store.writer().stopSession(second, T0 + 12);
    const auto poweredOnly = s.store.reader().sessionApps(second);
    ASSERT_EQ(poweredOnly.size(), 1u);
    EXPECT_EQ(poweredOnly[0].id, "tool:powered");
    EXPECT_NEAR(poweredOnly[0].energyWh.value_or(-1), 2 * 0.011 / 3600, 1e-15);
    EXPECT_EQ(poweredOnly[0].peakMemory, 20'000'000);
}

TEST(HistorySessions, DanglingSessionsCloseAtTheirLastSample) {
    const auto path = test::freshDatabasePath();
    std::int64_t withSamples = 0, without = 0;
    {
        ManualClock clock;
        HistoryStore store(path, clock);
        withSamples = store.startSession("crashed", T0);
        store.writer().recordSession(withSamples, sample(T0 + 2, 2, 1, {appGroup("tool:a", "a", 50, 0)}));
        store.writer().recordSession(withSamples, sample(T0 + 4.5, 2, 1));
        without = store.startSession("empty", T0 + 10);
        const auto open = store.reader().sessions();
        ASSERT_EQ(open.size(), 2u);
        EXPECT_EQ(open[1].ended, std::nullopt);
        EXPECT_EQ(open[1].duration(T0 + 100), 100);
        EXPECT_EQ(open[1].duration(T0 + 200), 200);  // an open session's duration grows with the clock
    }
    HistoryStore store(path);
    store.writer().closeDanglingSessions();
    const auto closed = store.reader().sessions();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].id, without);
    EXPECT_EQ(closed[0].ended, T0 + 10);
    EXPECT_EQ(closed[1].ended, T0 + 4.5);
    EXPECT_TRUE(
        store.reader().sessionApps(withSamples).empty());  // its sums went with the run that recorded it
}

TEST(HistorySessions, RenameAndDelete) {
    ClockedStore s;
    const auto keep = s.store.startSession("keep", T0);
    const auto drop = s.store.startSession("drop", T0 + 1);
    for (auto id : {keep, drop}) {
        s.store.writer().recordSession(id, sample(T0 + 2, 2, 1, {appGroup("tool:a", "a", 50, 0)}));
        s.store.writer().stopSession(id, T0 + 3);
    }
    s.store.writer().renameSession(keep, "  it's renamed  ");
    s.store.writer().deleteSession(drop);
    s.store.writer().deleteSession(12345);
    const auto sessions = s.store.reader().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "  it's renamed  ");
    EXPECT_TRUE(s.store.reader().sessionSamples(drop).empty());
    EXPECT_TRUE(s.store.reader().sessionApps(drop).empty());
    EXPECT_EQ(s.store.reader().sessionApps(keep).size(), 1u);
}

TEST(HistoryConcurrency, WritesWaitForAnotherProcessesLock) {
    // `korv` or a second app may hold the write lock for a moment; the store waits for it rather than
    // losing the write.
    ClockedStore s;
    RawDatabase other(s.path);
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO pings VALUES (1, 't', 1, 1, 1, 1)");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        other.exec("COMMIT");
    });
    const auto id = s.store.startSession("waited", T0);
    release.join();
    EXPECT_GE(id, 1);
    EXPECT_EQ(s.store.reader().sessions().size(), 1u);
}

TEST(HistoryConcurrency, WritesThatCannotGetTheLockAreLoggedAndLaterWritesWork) {
    test::CapturedFailures failures;
    ClockedStore s;
    auto busy = sample(T0 + 60, 2, 10, {appGroup("tool:a", "a", 50, 0)});
    s.feed(busy);  // closes the minute, so the flush below has only the window to write
    {
        RawDatabase other(s.path);
        other.exec("BEGIN IMMEDIATE");
        // Held past the busy timeout: the session is not started and the window's row is not written;
        // neither goes unnoticed.
        EXPECT_EQ(s.store.startSession("blocked", T0), -1);
        s.store.flush();
        other.exec("ROLLBACK");
    }
    const auto lines = failures.take();
    const auto logged = [&](const std::string& what) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos && l.find("database is locked") != std::string::npos;
        });
    };
    EXPECT_TRUE(logged("\"INSERT INTO sessions (name, started) VALUES (?, ?)\" failed"))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(logged("\"INSERT INTO apps (ts, app_id")) << ::testing::PrintToString(lines);
    // The connection was left clean: the next writes go through.
    EXPECT_GE(s.store.startSession("after", T0), 1);
    busy.date = T0 + 400;
    s.feed(busy);
    s.store.flush();
    RawDatabase db(s.path);
    // The window that could not be written was kept and went in with the next one.
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 2);
    EXPECT_EQ(s.store.reader().sessions().size(), 1u);
    EXPECT_TRUE(failures.take().empty());
}

// A session's figures hold the minutes' physical ranges: a sample that cannot be true is left out of its
// figures, its charts and its export, and counted; a session whose dates cannot be true is left out and
// counted. One whose end comes before its start (the clock set back while it recorded) is kept.
TEST(HistorySessions, SamplesAndSessionsThatCannotBeTrueAreLeftOutAndCounted) {
    ClockedStore s;  // now: T0
    RawDatabase db(s.path);
    using Columns = std::vector<std::pair<std::string, RawDatabase::Value>>;
    struct Case {
        const char* what;
        Columns columns;
    };
    const Case damaged[] = {
        {"an endless processor load", {{"cpu", std::numeric_limits<double>::infinity()}}},
        {"endless power", {{"power", std::numeric_limits<double>::infinity()}}},
        {"2^64 bytes a second written", {{"disk_w", 18446744073709551616.0}}},
        {"text for the memory", {{"mem", "NaN"}}},
        {"a length of 5000 s", {{"secs", 5'000.0}}},
        {"a negative length", {{"secs", -2.0}}},
        {"a stamp before 1970", {{"ts", -86'400.0}}},
        {"a pressure between its levels", {{"pressure", 3}}},
    };
    const auto insert = [&](std::int64_t session, double ts, const Columns& columns) {
        Columns all{
            {"session_id", session}, {"ts", ts},      {"secs", 2.0},   {"cpu", 40.0},    {"mem", 1e9},
            {"disk_r", 0.0},         {"disk_w", 1e6}, {"net_in", 0.0}, {"net_out", 0.0}, {"power", 10.0}};
        for (const auto& column : columns) {
            const auto& name = column.first;
            auto found = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.first == name; });
            if (found == all.end()) found = all.insert(all.end(), {name, nullptr});
            found->second = column.second;
        }
        std::string names, marks;
        std::vector<RawDatabase::Value> values;
        for (const auto& [name, value] : all) {
            names += (names.empty() ? "" : ", ") + name;
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(value);
        }
        db.run("INSERT INTO session_samples (" + names + ") VALUES (" + marks + ")", values);
    };
    for (const auto& c : damaged) {
        db.exec("DELETE FROM sessions");
        db.exec("DELETE FROM session_samples");
        db.run("INSERT INTO sessions (id, name, started, ended) VALUES (1, 'Build', ?, ?)",
               {T0 - 100, T0 - 90});
        insert(1, T0 - 96, {});
        insert(1, T0 - 94, {});
        insert(1, T0 - 92, c.columns);
        std::int64_t leftOut = -1;
        const auto sessions = s.store.reader().sessions(&leftOut);
        ASSERT_EQ(sessions.size(), 1u) << c.what;
        EXPECT_EQ(leftOut, 0) << c.what;
        const auto& b = sessions[0];
        EXPECT_EQ(b.samples, 2) << c.what;
        EXPECT_EQ(b.leftOutSamples, 1) << c.what;
        EXPECT_DOUBLE_EQ(b.averageCPU, 40) << c.what;
        EXPECT_DOUBLE_EQ(b.peakMemory, 1e9) << c.what;
        EXPECT_DOUBLE_EQ(b.diskBytes, 4e6) << c.what;
        ASSERT_TRUE(b.energyWh) << c.what;
        EXPECT_DOUBLE_EQ(*b.energyWh, 40.0 / 3600) << c.what;
        EXPECT_EQ(s.store.reader().session(1), b) << c.what;
        EXPECT_EQ(s.store.reader().sessionSamples(1).size(), 2u) << c.what;
    }

    // The sessions' own dates.
    db.exec("DELETE FROM session_samples");
    db.exec("DELETE FROM sessions");
    db.run(
        "INSERT INTO sessions (id, name, started, ended) VALUES (1, 'text start', 'soon', NULL), "
        "(2, 'before 1970', -5, 10), (3, 'ends 2^62 s on', ?1, 4611686018427387904.0), "
        "(4, 'text end', ?1, 'later'), (5, 'clock set back', ?1, ?2), (6, 'fine', ?3, ?1), "
        "(7, 'dated 1970, a start of zero', 0, 60), (8, 'starts 2^62 s on', 4611686018427387904.0, NULL), "
        "(9, 'starts an hour ahead of now', ?4, ?5)",
        {T0 - 60, T0 - 4'960, T0 - 600, T0 + 3'600, T0 + 3'660});
    std::int64_t leftOut = -1;
    const auto sessions = s.store.reader().sessions(&leftOut);
    EXPECT_EQ(leftOut, 7);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].name, "clock set back");
    EXPECT_TRUE(sessions[0].endsBeforeStart(T0));
    EXPECT_EQ(sessions[1].name, "fine");
    EXPECT_FALSE(sessions[1].endsBeforeStart(T0));
    EXPECT_EQ(s.store.reader().session(3), std::nullopt);
}

TEST(SqliteTransaction, FailedCommitIsRolledBack) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite::exec(db, "PRAGMA foreign_keys = ON");
    sqlite::exec(db, "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    sqlite::exec(db, "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        sqlite::Transaction transaction(db);
        ASSERT_TRUE(transaction.begun());
        sqlite::exec(db, "INSERT INTO child VALUES (7)");  // checked only at COMMIT
        EXPECT_FALSE(transaction.commit());
        EXPECT_EQ(sqlite3_get_autocommit(db), 1);  // not left inside the transaction
    }
    {
        sqlite::Transaction transaction(db);
        sqlite::exec(db, "INSERT INTO parent VALUES (7)");
        EXPECT_TRUE(transaction.commit());
    }
    sqlite::Statement count(db, "SELECT COUNT(*) FROM parent");
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.int64(0), 1);
    sqlite3_close(db);
}

}  // namespace
}  // namespace korvista
