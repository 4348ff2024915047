/*
 * Opens real SQLite files through HistoryStore and checks what it leaves on disk, mostly by
 * looking at the same file over a second, plain connection. The first tests cover the schema:
 * creating it, reopening it, upgrading an old file, and rebuilding or living with indexes in
 * another column order. The next cover the file's permissions, its location and a path that cannot
 * be opened, and the last what pruning and erasing remove. Old layouts are set up before the store
 * under test is constructed, because opening is what upgrades them. Erasing is queued, so the test
 * reads through the store before it counts rows.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "KorvistaCore/History/HistorySchema.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::freshDatabasePath;
using test::RawDatabase;

// Leaves out names starting with sqlite_, which SQLite keeps for its own objects, so only what the
// schema declares is compared. A set makes the order of creation irrelevant.
std::set<std::string> names(RawDatabase& db, const char* type) {
    std::set<std::string> out;
    for (const auto& row :
         db.rows("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'",
                 {std::string(type)}))
        out.insert(row[0]);
    return out;
}

std::vector<std::string> columns(RawDatabase& db, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& row : db.rows("SELECT name FROM pragma_table_info(?)", {table})) out.push_back(row[0]);
    return out;
}

// The whole schema as SQLite keeps it: every table, index and column definition.
std::vector<std::vector<std::string>> schemaText(RawDatabase& db) {
    return db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
}

// Permission bits without the file type; 07777 keeps the setuid, setgid and sticky bits too, so a
// stray one fails a comparison with 0600. A missing file gives 0, which matches none of the
// expected modes.
unsigned mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(HistorySchema, NewFileHasTheTablesIndexesWalAndUserVersion) {
    const auto path = freshDatabasePath();
    { HistoryStore store(path); }
    // The store above is already destroyed, so what follows was read from the file and not from a
    // live store's connection. WAL mode is recorded in the database file, which is why a new
    // connection reports it.
    RawDatabase db(path);
    EXPECT_EQ(names(db, "table"),
              (std::set<std::string>{"system", "sessions", "session_samples", "session_apps", "pings",
                                     "app_procs", "slow_moments", "app_stops", "apps"}));
    EXPECT_EQ(
        names(db, "index"),
        (std::set<std::string>{"system_ts", "session_samples_id", "pings_ts", "app_procs_ts", "app_procs_app",
                               "slow_moments_start", "app_stops_ts", "apps_ts", "apps_app"}));
    EXPECT_EQ(db.rows("PRAGMA journal_mode")[0][0], "wal");
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
    EXPECT_EQ(
        columns(db, "system"),
        (std::vector<std::string>{"ts", "secs", "cpu", "mem", "gpu", "disk_r", "disk_w", "net_in", "net_out",
                                  "battery", "power", "on_battery", "battery_watts", "adapter_watts",
                                  "thermal", "pressure", "wifi_rssi", "wifi_noise", "fan_rpm"}));
    EXPECT_EQ(columns(db, "apps"),
              (std::vector<std::string>{"ts", "app_id", "name", "bundle", "cpu", "mem", "mem_peak", "disk",
                                        "net", "energy", "gpu", "on_battery", "procs", "disk_w"}));
    EXPECT_EQ(columns(db, "session_apps").back(), "top_process");
    // Index columns, as the time-range and per-app reads rely on them.
    EXPECT_EQ(
        db.rows("SELECT name FROM pragma_index_info('apps_app')"),
        (std::vector<std::vector<std::string>>{
            {"NULL"}, {"app_id"}, {"ts"}, {"name"}, {"cpu"}, {"mem"}, {"procs"}}));  // the hour, then app
}

// The store writes version 3 itself, so 5 stands for a file that a later version has touched:
// opening it must neither lower the number nor alter a definition.
TEST(HistorySchema, ReopeningChangesNothingAndKeepsAHigherUserVersion) {
    const auto path = freshDatabasePath();
    { HistoryStore store(path); }
    // Declared outside the block so that the raw connection is closed before the store opens the
    // file again.
    std::vector<std::vector<std::string>> before;
    {
        RawDatabase db(path);
        before = schemaText(db);
        db.exec("PRAGMA user_version = 5");
    }
    { HistoryStore store(path); }
    RawDatabase db(path);
    // Compares the stored SQL text, so an index dropped and recreated with different wording would
    // show here even if its columns were the same.
    EXPECT_EQ(schemaText(db), before);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 5);
}

TEST(HistorySchema, OldFileIsUpgradedAndItsRowsKept) {
    const auto path = freshDatabasePath();
    {
        // A file of the first schema: tables with only the columns of their CREATE statements, one index.
        RawDatabase db(path);
        db.exec(
            "CREATE TABLE system (ts INTEGER NOT NULL, secs REAL NOT NULL, cpu REAL, mem REAL, gpu REAL, "
            "disk_r REAL, disk_w REAL, net_in REAL, net_out REAL, battery REAL, power REAL);"
            "CREATE TABLE apps (ts INTEGER NOT NULL, app_id TEXT NOT NULL, name TEXT, bundle TEXT, cpu REAL, "
            "mem REAL, mem_peak REAL, disk REAL, net REAL, energy REAL, gpu REAL);"
            "CREATE TABLE session_apps (session_id INTEGER NOT NULL, app_id TEXT NOT NULL, name TEXT, "
            "cpu_avg REAL, cpu_peak REAL, mem_peak REAL, energy_wh REAL, disk REAL, net REAL);"
            "CREATE INDEX system_ts ON system(ts);"
            "INSERT INTO system (ts, secs, cpu) VALUES (100, 60, 12.5);"
            "INSERT INTO apps (ts, app_id, name, cpu) VALUES (300, 'tool:make', 'make', 4);");
    }
    { HistoryStore store(path); }
    RawDatabase db(path);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
    EXPECT_EQ(db.rows("PRAGMA journal_mode")[0][0], "wal");
    // The old table has 11 columns and the upgrade adds 8; apps goes from 11 to 14 in the same
    // way.
    EXPECT_EQ(columns(db, "system").size(), 19u);
    EXPECT_EQ(columns(db, "apps").size(), 14u);
    EXPECT_EQ(columns(db, "session_apps").back(), "top_process");
    // Only system_ts existed before; the other eight indexes are made on opening, some of them
    // over columns that the upgrade has to add first, such as procs in apps_app.
    EXPECT_EQ(names(db, "index").size(), 9u);
    // The old row keeps its 12.5. Of the added columns, on_battery reads 0 in rows that predate
    // it, while the measurements read NULL, so a value never taken is not mistaken for a zero.
    EXPECT_EQ(db.rows("SELECT cpu, on_battery, battery_watts, adapter_watts, thermal, pressure, wifi_rssi, "
                      "wifi_noise, fan_rpm FROM system"),
              (std::vector<std::vector<std::string>>{
                  {"12.5", "0", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(db.rows("SELECT name, on_battery, procs, disk_w FROM apps"),
              (std::vector<std::vector<std::string>>{{"make", "0", "NULL", "NULL"}}));
}

// The app and process indexes as earlier versions made them, by app first.
void orderIndexesByApp(RawDatabase& db) {
    db.exec(
        "DROP INDEX app_procs_app; CREATE INDEX app_procs_app ON app_procs(app_id, ts);"
        "DROP INDEX apps_app; CREATE INDEX apps_app ON apps(app_id, ts)");
}

// An index column that is an expression has no name, so SQLite reports NULL for it; that is the
// leading {"NULL"} expected of apps_app.
std::vector<std::vector<std::string>> indexColumns(RawDatabase& db, const std::string& index) {
    return db.rows("SELECT name FROM pragma_index_info(?)", {index});
}

TEST(HistorySchema, IndexesByAppAreRebuiltByTimeOnceAndTheRowsStayFound) {
    const auto path = freshDatabasePath();
    { HistoryStore store(path); }
    {
        RawDatabase db(path);
        // The file already carries user_version 3 and this leaves it so; the rebuild therefore
        // cannot depend on finding a lower version number.
        orderIndexesByApp(db);
        for (std::int64_t ts : {300, 600, 3900}) {
            db.insertApp(ts, "a", {{"name", "A"}, {"cpu", 2.0}});
            db.insertApp(ts, "b", {{"name", "B"}});
            db.run("INSERT INTO app_procs VALUES (?, 'a', 1, 'one', 'one --x', 4, 10, 0, 0)", {ts});
            db.run("INSERT INTO app_procs VALUES (?, 'b', 2, 'two', 'two', 8, 20, 0, 0)", {ts});
        }
    }
    std::vector<std::vector<std::string>> schema;
    {
        HistoryStore store(path);
        // One process at 4 % in each of the app's three windows: 12 / 3 = 4. Rows of app b at the
        // same stamps must not leak in.
        const auto top = store.reader().topProcesses("a", 0, 4000, 5);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0].command, "one --x");
        EXPECT_DOUBLE_EQ(top[0].averageCPU, 4);
        // Two rows, one per app, although six were stored over three stamps.
        EXPECT_EQ(store.reader().processesAround(500, 5).size(), 2u);
        EXPECT_EQ(store.reader().appSeries("a", 0).size(), 3u);
        RawDatabase db(path);
        EXPECT_EQ(indexColumns(db, "app_procs_app"),
                  (std::vector<std::vector<std::string>>{{"ts"}, {"app_id"}}));
        EXPECT_EQ(indexColumns(db, "apps_app"),
                  (std::vector<std::vector<std::string>>{
                      {"NULL"}, {"app_id"}, {"ts"}, {"name"}, {"cpu"}, {"mem"}, {"procs"}}));
        // Also checks that index entries agree with the table rows, which a comparison of the
        // schema alone would not reveal.
        EXPECT_EQ(db.rows("PRAGMA integrity_check")[0][0], "ok");
        EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 6);
        schema = schemaText(db);
    }
    // Done once: the next opening finds them ordered and changes nothing.
    { HistoryStore store(path); }
    RawDatabase db(path);
    EXPECT_EQ(schemaText(db), schema);
}

// An app's rows are read hour by hour: rows on either side of hour marks, hours without rows and other apps'
// rows between them, through the app index as it is made now and as earlier versions made it (a newer
// version's file is read as it is, never converted). Rows stamped before 1970 (where integer division rounds
// up) are in no period.
TEST(HistorySchema, AnAppsRowsAreFoundHourByHourThroughEitherIndexOrder) {
    // Pairs such as 3599 and 3600 sit on either side of an hour mark. 7200 falls in hour 2 and
    // 50'000 in hour 13, so hours 3 to 12 are empty and must be skipped over. -1 / 3600 is 0 in
    // integer division, which would put that row in hour 0 beside the row stamped 0.
    const std::vector<std::int64_t> times{-7300, -3600, -1, 0, 3599, 3600, 7199, 7200, 50'000, 50'300};
    for (const bool byApp : {false, true}) {
        SCOPED_TRACE(byApp ? "index by app" : "index by hour");
        const auto path = freshDatabasePath();
        { HistoryStore store(path); }
        {
            RawDatabase db(path);
            if (byApp) orderIndexesByApp(db);
            for (const auto ts : times) {
                // The names are chosen for their sort order: "Old" is greater than "Newest", which
                // is greater than "New". If rows before 1970 were considered, the greatest name
                // would come out as "Old".
                db.insertApp(ts, "a",
                             {{"name", ts < 0         ? "Old"
                                       : ts >= 50'000 ? "Newest"
                                                      : "New"},
                              {"cpu", static_cast<double>(ts % 7)}});
                // One second after the other app's row, so the two apps alternate; after 3599 this
                // one lands on 3600, the very stamp of the next "a" row.
                db.insertApp(ts + 1, "b", {{"name", "B"}});
                db.run("INSERT INTO app_procs VALUES (?, 'a', 1, 'one', 'one', ?, 10, 0, 0)",
                       {ts, static_cast<double>(ts % 5 + 5)});
            }
            // Marks the file as a newer version's, so the store leaves its indexes alone. At
            // version 3 the by-app order would be converted on opening and both passes would test
            // the same index.
            db.exec("PRAGMA user_version = 4");
        }
        HistoryStore store(path);
        ASSERT_EQ(store.status().kind, HistoryStore::Status::Kind::newerVersion);
        RawDatabase db(path);
        // Covers starts before 1970, one with a fraction, one exactly on a row and one past the
        // last row. From 3601, for example, 7199, 7200, 50'000 and 50'300 are expected; from
        // 60'000, nothing.
        for (const double since : {-1e6, -3600.5, -1.0, 3600.0, 3601.0, 50'300.0, 60'000.0}) {
            SCOPED_TRACE(since);
            std::vector<double> expected;
            for (const auto ts : times)
                if (ts >= 0 && static_cast<double>(ts) >= std::trunc(since))
                    expected.push_back(static_cast<double>(ts));
            std::vector<double> found;
            for (const auto& point : store.reader().appSeries("a", since)) found.push_back(point.date);
            EXPECT_EQ(found, expected);
        }
        // The second range holds only the row at 0 once its start is raised to 0. The last lies
        // wholly in the gap, where app b has a row at 7201 but app a has none.
        for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {-8000, 60'000}, {-3600, 0}, {3599, 7199}, {7201, 49'999}}) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            const std::int64_t first = std::max<std::int64_t>(from, 0);
            // Over no rows SUM gives NULL, so the result is dereferenced only after the check for
            // zero windows. Only app a has process rows here, hence no filter on the app.
            const auto sum = db.real("SELECT SUM(cpu) FROM app_procs WHERE ts BETWEEN ? AND ?", {first, to});
            const auto windows = db.integer(
                "SELECT COUNT(*) FROM apps WHERE app_id = 'a' AND ts BETWEEN ? AND ?", {first, to});
            const auto top =
                store.reader().topProcesses("a", static_cast<double>(from), static_cast<double>(to), 5);
            ASSERT_EQ(top.size(), windows > 0 ? 1u : 0u);
            if (windows == 0) continue;
            // The divisor is the number of the app's own rows in the period. From 3599 to 7199 the
            // loads are 9, 5 and 9, so the average is 23 / 3.
            EXPECT_DOUBLE_EQ(top[0].averageCPU, *sum / static_cast<double>(windows));
            EXPECT_EQ(top[0].appName, "Newest");  // the greatest name of the app's rows, whatever the period
        }
    }
}

TEST(HistorySchema, SchemaStatementsAreIdempotentOnAnyConnection) {
    // `korv` runs the same statements on its own connection while the app holds the file open.
    const auto path = freshDatabasePath();
    HistoryStore store(path);
    RawDatabase db(path);
    const auto before = schemaText(db);
    applyHistorySchema(db.handle());
    applyHistorySchema(db.handle());
    EXPECT_EQ(schemaText(db), before);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
    // Has to be changed together with the list whenever a statement is added or removed.
    EXPECT_EQ(kHistorySchemaStatements.size(), 33u);
}

TEST(HistoryStoreFile, DatabaseIsPrivateAndTheDataFolderExists) {
    const auto path = freshDatabasePath();
    {
        RawDatabase loose(path);  // a file that some earlier run left readable by others
        loose.exec("PRAGMA user_version = 1");
    }
    ::chmod(path.c_str(), 0644);
    HistoryStore store(path);
    store.startSession("one", 1);  // a write, so the -wal and -shm companions exist
    EXPECT_EQ(mode(path), 0600u);
    // These companions are checked while the store is open, since SQLite normally deletes them
    // when the last connection closes.
    EXPECT_EQ(mode(path.string() + "-wal"), 0600u);
    EXPECT_EQ(mode(path.string() + "-shm"), 0600u);
    // The data folder is made even with a location given, and only its owner may enter it.
    EXPECT_TRUE(std::filesystem::is_directory(Paths::applicationSupport()));
    EXPECT_EQ(mode(Paths::applicationSupport()), 0700u);
    EXPECT_GT(store.fileSize(), 0u);
}

TEST(HistoryStoreFile, DefaultLocationIsTheHistoryDatabasePath) {
    HistoryStore store;
    EXPECT_EQ(store.url(), Paths::historyDatabase());
}

// SQLite creates a missing file but not a missing folder, and the store does not make the folder
// either. Calls on such a store must still return: writes vanish, reads come back empty and
// startSession gives -1.
TEST(HistoryStoreFile, UnopenableFileLeavesAStoreWithoutEffect) {
    const auto path = std::filesystem::path(test::homeDir()) / "no-such-folder" / "history.sqlite";
    HistoryStore store(path);
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_EQ(store.fileSize(), 0u);
    store.writer().record(test::snapshotAt(1'700'000'100));
    store.flush();
    EXPECT_TRUE(store.reader().systemSeries(HistoryStore::Range::hours12, 1'700'000'100).empty());
    EXPECT_FALSE(store.reader().oldestSample().has_value());
    EXPECT_EQ(store.startSession("x", 1), -1);
    EXPECT_TRUE(store.reader().sessions().empty());
    EXPECT_EQ(store.reader().totals(0.0, 2e9), HistoryStore::Totals{});
}

TEST(HistoryStoreRetention, PruneKeepsTheCutoffAndSessions) {
    test::ClockedStore s;
    RawDatabase db(s.path);
    const double now = 1'700'000'000;
    // Thirty days are 2'592'000 s, so the cut-off is 1'697'408'000. Tables get a row one second
    // before it and one exactly on it; only the second may survive.
    const std::int64_t cutoff = static_cast<std::int64_t>(now) - 30 * 86'400;
    db.insertSystem(cutoff - 1, 60);
    db.insertSystem(cutoff, 60);
    db.insertApp(cutoff - 1, "a");
    db.insertApp(cutoff, "a");
    db.run("INSERT INTO app_procs (ts, app_id) VALUES (?, 'a'), (?, 'a')", {cutoff - 1, cutoff});
    db.run("INSERT INTO pings VALUES (?, 't', 1, 1, 1, 1), (?, 't', 1, 1, 1, 1)",
           {cutoff - 1.0, double(cutoff)});
    // A moment that began before the cut-off but ended at it stays.
    db.run("INSERT INTO slow_moments VALUES (?, ?, 1, '[]'), (?, ?, 1, '[]')",
           {cutoff - 100, cutoff - 1, cutoff - 100, cutoff});
    db.run(
        "INSERT INTO app_stops VALUES (?, 1, 'n', 'i', NULL, 'app', 0, 1), (?, 1, 'n', 'i', NULL, 'app', 0, "
        "1)",
        {cutoff - 1, cutoff});
    // Far older than the cut-off, yet it must stay: sessions and their samples do not expire with
    // the rest.
    db.run("INSERT INTO sessions (name, started) VALUES ('old', 1)");
    db.run("INSERT INTO session_samples (session_id, ts, secs) VALUES (1, 1, 2)");
    s.clock.setNow(now);
    // The read after this is made only for its waiting: it returns once the queued prune is done,
    // so the raw connection sees the result.
    s.store.writer().prune(30);
    (void)s.store.reader().oldestSample();
    for (const char* table : {"system", "apps", "app_procs", "app_stops"})
        EXPECT_EQ(db.rows(std::string("SELECT ts FROM ") + table),
                  (std::vector<std::vector<std::string>>{{std::to_string(cutoff)}}))
            << table;
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM pings"), 1);
    EXPECT_EQ(db.integer("SELECT end FROM slow_moments"), cutoff);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM session_samples"), 1);
}

TEST(HistoryStoreRetention, EraseAllEmptiesOnlyTheMinuteAndAppHistory) {
    test::ClockedStore s;
    RawDatabase db(s.path);
    db.insertSystem(100, 60);
    db.insertApp(100, "a");
    db.run("INSERT INTO app_procs (ts, app_id) VALUES (100, 'a')");
    db.run("INSERT INTO pings VALUES (100, 't', 1, 1, 1, 1)");
    db.run("INSERT INTO slow_moments VALUES (1, 2, 1, '[]')");
    db.run("INSERT INTO app_stops VALUES (1, 1, 'n', 'i', NULL, 'app', 0, 1)");
    db.run("INSERT INTO sessions (name, started) VALUES ('s', 1)");
    s.store.writer().eraseAll();
    // The erase is queued: a read waits for it.
    EXPECT_EQ(s.store.reader().oldestSample(), std::nullopt);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM system"), 0);
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM apps"), 0);
    // Each of these tables was given exactly one row, so a count of 1 shows that the erase did not
    // touch it.
    for (const char* table : {"app_procs", "pings", "slow_moments", "app_stops", "sessions"})
        EXPECT_EQ(db.integer(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
}

}  // namespace
}  // namespace korvista
