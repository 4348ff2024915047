#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::processSample;
using test::RawDatabase;
using test::snapshotAt;

constexpr int kApps = 200;
constexpr int kProcessesPerApp = 3;

// Writes one five-minute window after another, each with kApps busy apps of three processes, until killed.
[[noreturn]] void writeWindowsForever(const std::filesystem::path& path) {
    try {
        HistoryStore store(path);
        double date = Clock::system().now() + 1'000;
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

}  // namespace
}  // namespace korvista
