#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::processSample;
using test::RawDatabase;
using test::snapshotAt;

constexpr double kT0 = 1'700'000'000;

constexpr int kApps = 200;
constexpr int kProcessesPerApp = 3;

// Writes one five-minute window after another, each with kApps busy apps of three processes, until killed.
[[noreturn]] void writeWindowsForever(const std::filesystem::path& path) {
    try {
        // A day back, so the windows end before now: the reads take no row stamped ahead of now.
        ManualClock clock(Clock::system().now() - 86'400);
        HistoryStore store(path, clock);
        double date = clock.now() + 1'000;
        for (;;) {
            auto snap = snapshotAt(date, 2);
            for (int a = 0; a < kApps; ++a) {
                std::vector<ProcessSample> members;
                for (int p = 0; p < kProcessesPerApp; ++p)
                    members.push_back(processSample(50'000'000 + a * 10 + p, "worker", 10 + p, 30'000'000));
                snap.apps.push_back(appGroup("tool:app" + std::to_string(a), "app", 30, 90'000'000, members));
            }
            store.writer().record(snap);
            (void)store.reader().oldestSample();  // one window at a time
            date += 300;
        }
    } catch (...) {
    }
    ::_exit(1);
}

TEST(HistoryDurability, ProcessKilledInTheMiddleOfAWindowWriteLosesNoCommittedRow) {
    const auto path = test::freshDatabasePath("killed");
    { HistoryStore create(path); }
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) writeWindowsForever(path);

    std::int64_t committedApps = 0, committedProcs = 0;
    {
        RawDatabase reader(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            committedApps = reader.integer("SELECT COUNT(*) FROM apps");
            if (committedApps >= 5 * kApps) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        committedProcs = reader.integer("SELECT COUNT(*) FROM app_procs");
    }
    // The writer spends nearly all its time inside window transactions, so the kill lands in one.
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";
    ASSERT_GE(committedApps, 5 * kApps) << "the writer was too slow";

    // The file opens (recovering from its write-ahead log) and holds every row committed before the kill.
    HistoryStore reopened(path);
    RawDatabase db(path);
    EXPECT_EQ(db.rows("PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_GE(db.integer("SELECT COUNT(*) FROM apps"), committedApps);
    EXPECT_GE(db.integer("SELECT COUNT(*) FROM app_procs"), committedProcs);
    // Windows are whole: each holds every app row and every process row, or is absent.
    const auto incomplete = db.rows(
        "SELECT ts, COUNT(*) FROM apps GROUP BY ts HAVING COUNT(*) != ? UNION ALL "
        "SELECT ts, COUNT(*) FROM app_procs GROUP BY ts HAVING COUNT(*) != ?",
        {kApps, kApps * kProcessesPerApp});
    EXPECT_TRUE(incomplete.empty()) << incomplete.size() << " incomplete windows";
    EXPECT_EQ(db.integer("SELECT COUNT(DISTINCT ts) FROM app_procs"),
              db.integer("SELECT COUNT(DISTINCT ts) FROM apps"));
    // And the reopened store works on it, its per-app reads finding every committed window of the app.
    EXPECT_FALSE(reopened.reader().topApps(0, 1e12, false).empty());
    EXPECT_EQ(static_cast<std::int64_t>(reopened.reader().appSeries("tool:app7", 0).size()),
              db.integer("SELECT COUNT(*) FROM apps WHERE app_id = 'tool:app7'"));
}

// Every history action either happens whole or not at all, wherever its process dies: a helper process runs
// the action and kills itself as its Nth statement starts, for every N, and the next start must find the
// file as it was before the action or as the whole action left it.

// Set in the helper only: the statement of the action at which it kills itself (below 0: none), and what
// the action ran so far.
std::atomic<long> killAtStatement{-1};
std::atomic<bool> watching{false};
std::atomic<long> statementsSeen{0};
std::atomic<int> commitsSeen{0};

int onStatement(unsigned, void*, void* statement, void* text) {
    if (!watching) return 0;
    if (statementsSeen.fetch_add(1) == killAtStatement) ::raise(SIGKILL);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    // A commit is an explicit one, or a change made outside any transaction.
    if (std::string_view(static_cast<const char*>(text)) == "COMMIT" ||
        (sqlite3_stmt_readonly(stmt) == 0 && sqlite3_get_autocommit(sqlite3_db_handle(stmt)) != 0))
        commitsSeen.fetch_add(1);
    return 0;
}

int watchConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

struct Action {
    const char* what;
    std::function<void(RawDatabase&)> rows;     // in the file before the helper opens it
    std::function<void(HistoryStore&)> ahead;   // the helper's work before the action, not watched
    std::function<void(HistoryStore&)> action;  // watched
    int commits;                                // of the action run to its end
};

// The helper's exit status when the action ran to its end: this plus the commits it made.
constexpr int kRanToTheEnd = 100;

[[noreturn]] void runAction(const Action& a, const std::filesystem::path& path, long killAt) {
    int status = 1;
    try {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watchConnection));
        ManualClock clock(kT0);
        HistoryStore store(path, clock);
        if (a.ahead) a.ahead(store);
        (void)store.reader().sessions();  // waits for the work ahead
        killAtStatement = killAt;
        watching = true;
        a.action(store);
        (void)store.reader().sessions();  // waits for the action
        watching = false;
        status = kRanToTheEnd + commitsSeen;
    } catch (...) {
    }
    ::_exit(status);
}

// Every row of the history's tables, sorted.
std::vector<std::string> contents(const std::filesystem::path& path) {
    RawDatabase db(path);
    std::vector<std::string> out;
    for (const char* table : {"system", "apps", "app_procs", "pings", "slow_moments", "app_stops", "sessions",
                              "session_samples", "session_apps"}) {
        for (const auto& row : db.rows(std::string("SELECT * FROM ") + table)) {
            std::string line = table;
            for (const auto& value : row) line += "|" + value;
            out.push_back(std::move(line));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Outcome {
    bool killed = false;
    int commits = -1;  // when it ran to its end
    std::vector<std::string> rows;
};

// The file the action starts from: the history's tables and the action's rows.
std::filesystem::path startingFile(const Action& a) {
    const auto path = test::freshDatabasePath("start");
    { HistoryStore create(path); }
    if (a.rows) {
        RawDatabase db(path);
        a.rows(db);
    }
    return path;
}

// Runs the action on a copy of `start` in a helper killed at the action's statement `killAt`, then starts
// on the file as the program would.
Outcome runKilledAt(const Action& a, const std::filesystem::path& start, long killAt) {
    const auto path = test::freshDatabasePath("whole");
    std::filesystem::copy_file(start, path);
    const pid_t child = ::fork();
    if (child == -1) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {};
    }
    if (child == 0) runAction(a, path, killAt);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    Outcome out;
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status) && WEXITSTATUS(status) >= kRanToTheEnd)
        out.commits = WEXITSTATUS(status) - kRanToTheEnd;
    EXPECT_TRUE(out.killed || out.commits >= 0) << a.what << ": the helper failed, status " << status;
    {
        // The next start opens the file as it is: nothing damaged, nothing to keep aside.
        HistoryStore next(path);
        EXPECT_EQ(next.status(), HistoryStore::Status{}) << a.what << ", killed at statement " << killAt;
    }
    out.rows = contents(path);
    return out;
}

// Closed sessions with samples and apps ("Build", id 1, has 40 samples and 16 apps), one left open with
// samples and one left open without.
void sessionRows(RawDatabase& db) {
    const struct {
        int id;
        const char* name;
        bool closed;
        int samples, apps;
    } sessions[] = {{1, "Build", true, 40, 16},
                    {2, "Other", true, 3, 2},
                    {3, "Left open", false, 5, 0},
                    {4, "Never sampled", false, 0, 0}};
    for (const auto& s : sessions) {
        const double started = kT0 + 1'000 * s.id;
        db.run("INSERT INTO sessions (id, name, started, ended) VALUES (?, ?, ?, ?)",
               {s.id, s.name, started, s.closed ? RawDatabase::Value(started + 500) : nullptr});
        for (int i = 0; i < s.samples; ++i)
            db.run("INSERT INTO session_samples (session_id, ts, secs, cpu, mem) VALUES (?, ?, 2, ?, 1e9)",
                   {s.id, started + 2.0 * i, 10.0 + i});
        for (int i = 0; i < s.apps; ++i)
            db.run("INSERT INTO session_apps (session_id, app_id, name, cpu_avg) VALUES (?, ?, 'App', ?)",
                   {s.id, "app" + std::to_string(i), 1.0 * i});
    }
}

// A row in each table that ages, 40 days and 1 day old.
void agedRows(RawDatabase& db) {
    for (const std::int64_t ts :
         {static_cast<std::int64_t>(kT0) - 40 * 86'400, static_cast<std::int64_t>(kT0) - 86'400}) {
        db.insertSystem(ts, 60, {{"cpu", 5.0}});
        db.insertApp(ts, "app", {{"cpu", 3.0}});
        db.run(
            "INSERT INTO app_procs (ts, app_id, pid, name, command, cpu) VALUES (?, 'app', 42, 'w', 'w', 1)",
            {ts});
        db.run("INSERT INTO pings VALUES (?, '1.1.1.1', 3, 3, 12.5, 1)", {static_cast<double>(ts)});
        db.run("INSERT INTO slow_moments VALUES (?, ?, 2, '[]')", {ts - 30, ts});
        db.run("INSERT INTO app_stops VALUES (?, 42, 'app', 'app.desktop', NULL, 'app', 1, 9)", {ts});
    }
}

// A snapshot with two busy apps of two processes each.
SystemSnapshot busy(double date, double interval) {
    auto s = snapshotAt(date, interval);
    s.cpu.user = 20;
    for (int a = 0; a < 2; ++a)
        s.apps.push_back(appGroup("app" + std::to_string(a), "App", 8, 90'000'000,
                                  {processSample(50'000'000 + 2 * a, "worker", 3, 30'000'000),
                                   processSample(50'000'001 + 2 * a, "helper", 2, 40'000'000)}));
    return s;
}

TEST(HistoryDurability, EveryActionIsWholeOrAbsentWhereverItsProcessIsKilled) {
    const Action actions[] = {
        {"delete a session", sessionRows, {}, [](HistoryStore& s) { s.writer().deleteSession(1); }, 1},
        {"rename a session",
         sessionRows,
         {},
         [](HistoryStore& s) { s.writer().renameSession(1, "Renamed"); },
         1},
        {"close dangling sessions",
         sessionRows,
         {},
         [](HistoryStore& s) { s.writer().closeDanglingSessions(); },
         1},
        {"stop a session",
         {},
         [](HistoryStore& s) {
             const auto id = s.startSession("Run", kT0);
             for (int i = 1; i <= 5; ++i) {
                 auto sample = busy(kT0 + 2 * i, 2);
                 for (int a = 2; a < 16; ++a)
                     sample.apps.push_back(appGroup("app" + std::to_string(a), "App", a, 30'000'000));
                 s.writer().recordSession(id, sample);
             }
         },
         // The first session of a fresh file has the id 1.
         [](HistoryStore& s) { s.writer().stopSession(1, kT0 + 20); },
         1},
        // The compaction that follows is a transaction of its own.
        {"erase all", agedRows, {}, [](HistoryStore& s) { s.writer().eraseAll(); }, 2},
        {"prune", agedRows, {}, [](HistoryStore& s) { s.writer().prune(30); }, 1},
        // The minute that closes the third five-minute window: the minute's row, the three windows' app and
        // process rows, and the ping, slow moment and app stop that came during the minute.
        {"the minute's rows",
         {},
         [](HistoryStore& s) {
             for (int m = 1; m < 15; ++m) s.writer().record(busy(kT0 + 60 * m, 60));
             s.writer().record(PingResult{"1.1.1.1", kT0 + 870, 3, 3, 12.5, 1});
             s.writer().recordSlowMoment(SlowMoment{kT0 + 850, kT0 + 860, SlowMoment::Severity::bad, {}});
             AppStop stop;
             stop.date = kT0 + 880;
             stop.pid = 42;
             stop.name = "app";
             stop.identifier = "app.desktop";
             s.writer().recordAppStops({stop});
         },
         [](HistoryStore& s) { s.writer().record(busy(kT0 + 900, 60)); },
         1},
    };
    for (const auto& a : actions) {
        const auto start = startingFile(a);
        std::vector<std::vector<std::string>> killed;  // the rows found, by the statement killed at
        Outcome whole;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 200) << a.what << " never ran to its end";
            auto found = runKilledAt(a, start, k);
            if (!found.killed) {
                whole = std::move(found);
                break;
            }
            killed.push_back(std::move(found.rows));
        }
        ASSERT_FALSE(killed.empty()) << a.what;
        const auto& untouched = killed.front();  // killed as its first statement started
        EXPECT_NE(whole.rows, untouched) << a.what << " changed nothing";
        EXPECT_EQ(whole.commits, a.commits) << a.what;
        for (std::size_t k = 1; k < killed.size(); ++k)
            EXPECT_TRUE(killed[k] == untouched || killed[k] == whole.rows)
                << a.what << ", killed at statement " << k << " of " << killed.size()
                << ", was left half done";
    }
}

}  // namespace
}  // namespace korvista
