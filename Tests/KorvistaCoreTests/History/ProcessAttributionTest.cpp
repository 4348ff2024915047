/*
 * Checks which processes of an app are stored when a history window closes, what their rows hold,
 * and how the reader sums them up again. The writing tests feed snapshots through a store with a
 * manual clock, have the held windows written, and then read the tables over a second connection;
 * without that middle step the rows might not be there yet. The reading tests go the other way:
 * they insert rows directly and query the store's reader. Both sides share the database file, so
 * the column order used here has to match the store's tables.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "KorvistaCore/History/ProcessCommand.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {
namespace {

using test::appGroup;
using test::ClockedStore;
using test::processSample;
using test::RawDatabase;
using test::snapshotAt;
using Rows = std::vector<std::vector<std::string>>;

// Ten snapshots 30 s apart end at T0 + 300, which is the stamp 1700000300 expected on the stored
// rows.
constexpr double T0 = 1'700'000'000;

// Only the pid, processor sum, memory peak and start time vary, as these are what the choice of
// notable processes is tested against.
ProcessAccumulator acc(std::int32_t pid, double cpu, double peak, double start = 1) {
    return ProcessAccumulator{pid, start, "p" + std::to_string(pid), cpu, peak, 0, 0};
}

std::vector<std::int32_t> pids(const std::vector<ProcessAccumulator>& list) {
    std::vector<std::int32_t> out;
    for (const auto& p : list) out.push_back(p.pid);
    return out;
}

// The choice is the three largest processor sums in falling order, then the process with the
// largest memory peak if its pid is not yet among them. The result therefore has at most four
// entries.
TEST(ProcessAttribution, NotableProcesses) {
    struct Case {
        const char* what;
        std::vector<ProcessAccumulator> given;
        std::vector<std::int32_t> expected;
    };
    // In the last case the largest peak, 9, belongs to a second process with pid 1 and another
    // start time. Pid 1 is already listed, so it is not added.
    const Case cases[] = {
        {"a single process is returned unchanged", {acc(1, 0, 0)}, {1}},
        {"biggest memory outside the top three comes last",
         {acc(1, 50, 10), acc(2, 40, 10), acc(3, 30, 10), acc(4, 1, 99)},
         {1, 2, 3, 4}},
        {"biggest memory among the top three adds nothing",
         {acc(4, 1, 1), acc(3, 30, 10), acc(2, 40, 99), acc(1, 50, 10)},
         {1, 2, 3}},
        {"equal sums keep the given order",
         {acc(7, 5, 1), acc(3, 5, 1), acc(9, 5, 1), acc(1, 5, 1)},
         {7, 3, 9}},
        {"among equal peaks the first met wins",
         {acc(1, 50, 1), acc(2, 40, 1), acc(3, 30, 1), acc(4, 1, 9), acc(5, 0, 9)},
         {1, 2, 3, 4}},
        {"the memory entry is compared by pid alone",
         {acc(1, 50, 1, 100), acc(2, 40, 1), acc(3, 30, 1), acc(1, 0, 9, 200)},
         {1, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(pids(HistoryWriter::notable(c.given)), c.expected) << c.what;
}

// A pid that belonged to a process that has now ended.
std::int32_t endedPid() {
    const pid_t child = ::fork();
    // The child leaves through _exit so that it neither runs the test program's exit handlers nor
    // flushes output buffers copied from the parent.
    if (child == 0) ::_exit(0);
    // Waiting reaps the child; until then it would remain in the process table as a zombie and its
    // pid would still be taken.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A process counts in a sample when its processor share is above 0.1 or its memory above
// 20,000,000 bytes. Its command line is looked up when the window is written, and is used only if
// the pid still belongs to the process with the measured start time; otherwise the name stands in
// for it.
TEST(ProcessAttribution, WindowWritesTheNotableProcessesWithTheirCommands) {
    ClockedStore s;
    // The test process itself serves as the one that is certainly still running, and its real
    // start time is what lets the pid be matched.
    const auto self = platform::ProcessSource::system().info(::getpid());
    ASSERT_TRUE(self.has_value());
    const std::int32_t gone = endedPid();
    // 10 snapshots in the window; four qualifying processes and one that never qualifies.
    for (int k = 1; k <= 10; ++k) {
        auto snap = snapshotAt(T0 + 30 * k, 2);
        std::vector<ProcessSample> members = {
            processSample(::getpid(), "self", 50, 1'000, self->startTime()),  // still the measured process
            processSample(gone, "gone", 40, 1'000),  // ended before the window closed
            processSample(::getpid(), "reused", 30, 1'000, self->startTime() - 5),  // same pid, other process
            processSample(999'999'99, "big", 0.05, 20'000'001),                     // counts by memory alone
            processSample(12, "quiet", 0.1, 20'000'000),  // at both limits: never counts
        };
        // The rates become bytes over the window: 10 per second × 2 s × 10 snapshots = 200 read,
        // and 5 × 2 × 10 = 100 sent.
        members[0].diskReadRate = 10;
        members[0].netOutRate = 5;
        snap.apps.push_back(appGroup("/apps/tool.desktop", "Tool", 120, 100'000'000, members));
        s.feed(snap);
    }
    // This has to come before the direct read, since the closed window's rows are still held back
    // by the store.
    s.writeHeldWindows();
    RawDatabase db(s.path);
    // The expected command is built the same way from the live arguments, as it depends on how the
    // test program was started. The check that it is not empty keeps the comparison meaningful.
    const std::string selfCommand = ProcessCommand::short_(ProjectScanner::arguments(::getpid()));
    ASSERT_FALSE(selfCommand.empty());
    // Only "self" had its network measured; the others' is unknown, not 0 bytes.
    EXPECT_EQ(db.rows("SELECT ts, app_id, pid, name, command, cpu, mem_peak, disk, net FROM app_procs ORDER "
                      "BY cpu DESC, name"),
              (Rows{{"1700000300", "/apps/tool.desktop", std::to_string(::getpid()), "self", selfCommand,
                     "50.0", "1000.0", "200.0", "100.0"},
                    {"1700000300", "/apps/tool.desktop", std::to_string(gone), "gone", "gone", "40.0",
                     "1000.0", "0.0", "NULL"},
                    {"1700000300", "/apps/tool.desktop", std::to_string(::getpid()), "reused", "reused",
                     "30.0", "1000.0", "0.0", "NULL"},
                    {"1700000300", "/apps/tool.desktop", "99999999", "big", "big", "0.05", "20000001.0",
                     "0.0", "NULL"}}));
    // The process rows belong to the window's app row.
    EXPECT_EQ(db.integer("SELECT procs FROM apps"), 5);
}

// An app with a single process needs no breakdown, so such samples add nothing to the process
// sums. They still count in the divisor, which is the number of the app's samples.
TEST(ProcessAttribution, ProcessSumsNeedTwoMembersInTheSample) {
    ClockedStore s;
    for (int k = 1; k <= 10; ++k) {
        auto snap = snapshotAt(T0 + 30 * k, 2);
        std::vector<ProcessSample> members = {processSample(5, "worker", 60, 1'000)};
        // The helper is present in the first two of ten samples only, so the worker's other eight
        // samples of 60 are left out too.
        if (k <= 2) members.push_back(processSample(6, "helper", 20, 1'000));
        snap.apps.push_back(appGroup("tool:worker", "worker", 80, 0, members));
        s.feed(snap);
    }
    s.writeHeldWindows();
    RawDatabase db(s.path);
    // Only the two samples with two members were folded: 2 × 60 and 2 × 20 over 10 samples.
    EXPECT_EQ(db.rows("SELECT name, cpu FROM app_procs ORDER BY cpu DESC"),
              (Rows{{"worker", "12.0"}, {"helper", "4.0"}}));
    // The app row reports one process although two process rows exist, as eight of the ten samples
    // had a single member.
    EXPECT_EQ(db.integer("SELECT procs FROM apps"), 1);
}

class StoredProcesses : public ::testing::Test {
protected:
    // The store must be declared before the connection: members are built in this order, and db
    // reads s.path. On destruction the connection closes first.
    ClockedStore s;
    RawDatabase db{s.path};

    // App rows serve two purposes for the reader: they supply the display name, and their number
    // is the divisor for processor averages.
    void window(std::int64_t ts, const std::string& app, const std::string& name) {
        db.insertApp(ts, app, {{"name", name}});
    }
    // The values are bound by position, in the order ts, app_id, pid, name, command, cpu,
    // mem_peak, disk, net. Each row has a disk value of 1 and a net value of 2, so totals reveal
    // how many rows were summed.
    void proc(std::int64_t ts, const std::string& app, int pid, const std::string& name,
              const std::string& command, double cpu, double mem) {
        db.run("INSERT INTO app_procs VALUES (?, ?, ?, ?, ?, ?, ?, 1, 2)",
               {ts, app, pid, name, command, cpu, mem});
    }
};

TEST_F(StoredProcesses, TopProcessesGroupByNameAndCommandOverTheAppsWindows) {
    window(100, "a", "New Name");
    window(400, "a", "Old Name");  // the greatest name is shown, each process row counted once
    window(700, "a", "New Name");
    window(700, "b", "B");
    proc(100, "a", 10, "node", "node server.js", 30, 100);
    proc(400, "a", 11, "node", "node server.js", 30, 300);
    proc(400, "a", 12, "node", "node build.js", 6, 50);
    proc(700, "a", 13, "sh", "sh", 6, 900);
    proc(700, "b", 14, "other", "other", 99, 1);
    const auto top = s.store.reader().topProcesses("a", 0, 1000, 10);
    ASSERT_EQ(top.size(), 3u);
    // App "a" has three windows, so the average is (30 + 30) / 3 = 20 even though the process
    // appears in only two. The peak is the larger one, 300, and disk and net are sums: 1 + 1 and 2
    // + 2.
    EXPECT_EQ(top[0], (ProcessTotal{"a", "Old Name", 11, "node", "node server.js", 20, 300, 2, 4}));
    // Equal CPU sums: the bigger peak first.
    EXPECT_EQ(top[1].name, "sh");
    EXPECT_EQ(top[2].command, "node build.js");
    EXPECT_DOUBLE_EQ(top[2].averageCPU, 2);
    EXPECT_EQ(top[0].id(), "a|node|node server.js");
    EXPECT_EQ(s.store.reader().topProcesses("a", 0, 1000, 1).size(), 1u);
    EXPECT_TRUE(s.store.reader().topProcesses("a", 800, 1000, 10).empty());
    EXPECT_TRUE(s.store.reader().topProcesses("nobody", 0, 1000, 10).empty());
}

// The key holds quotes and a condition that would be true for every row if it became part of the
// SQL text. It has to be compared as a plain value.
TEST_F(StoredProcesses, AppKeyWithQuotesReadsOnlyItsOwnRows) {
    const std::string tricky = "tool:it's' OR '1'='1";
    window(100, tricky, "Tricky");
    window(100, "tool:other", "Other");
    proc(100, tricky, 1, "mine", "mine", 5, 1);
    proc(100, "tool:other", 2, "theirs", "theirs", 50, 1);
    // The other app's process is the busier one, 50 against 5, so it would come first if its row
    // were matched.
    const auto top = s.store.reader().topProcesses(tricky, 0, 1000, 10);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "mine");
    EXPECT_EQ(top[0].appName, "Tricky");
    EXPECT_EQ(s.store.reader().appSeries(tricky, 0).size(), 1u);
}

// A moment belongs to the first window stamped at or after it, because a stamp marks a window's
// end. If there is none, the latest window is used, provided it ended less than 600 s earlier.
TEST_F(StoredProcesses, ProcessesAroundAMoment) {
    window(1000, "a", "A");
    proc(1000, "a", 1, "one", "one", 5, 1);
    proc(1000, "b", 2, "two", "two", 9, 1);  // an app without a row in that window shows its key
    proc(2000, "a", 3, "three", "three", 1, 1);
    struct Case {
        double moment;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {900.9, {"two", "one"}},  // inside the window that ends at 1000
        {1000, {"two", "one"}},
        {1500, {"three"}},
        {2300, {"three"}},  // after the last window, which lies less than 600 s before
        {2599, {"three"}},
        {2600, {}},  // the last window lies 600 s before: too far
        {1300, {}},  // the next window is 700 s later; the earlier one is not looked for
    };
    // Names are compared in order, so this also checks that the busiest process comes first: "two"
    // with 9 before "one" with 5.
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& p : s.store.reader().processesAround(c.moment, 10)) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.moment;
    }
    const auto around = s.store.reader().processesAround(950, 10);
    ASSERT_EQ(around.size(), 2u);
    EXPECT_EQ(around[0].appName, "b");
    EXPECT_EQ(around[1].appName, "A");
    // The limit counts processes over all apps of the window, not per app.
    EXPECT_EQ(s.store.reader().processesAround(950, 1).size(), 1u);
}

// A store that has recorded nothing answers both queries with an empty list.
TEST(ProcessAttribution, EmptyTableGivesNothing) {
    ClockedStore s;
    EXPECT_TRUE(s.store.reader().topProcesses("a", 0, 1e10, 5).empty());
    EXPECT_TRUE(s.store.reader().processesAround(T0, 5).empty());
}

}  // namespace
}  // namespace korvista
