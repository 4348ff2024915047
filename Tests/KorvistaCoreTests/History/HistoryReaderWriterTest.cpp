/*
 * Checks two threading rules of the history store: a read made on the window thread is reported by
 * name, and a read made after queued writes sees them without a flush. WindowThreadCheck installs
 * two callbacks in HistoryReader: one asks whether the current thread is the window thread, the
 * other adds the read's name to a shared, locked list that the tests then take and compare. The
 * queue test needs no callbacks: it writes on the test's thread and reads on a second one.
 */
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "KorvistaCoreTests/History/HistoryTestSupport.hpp"

namespace korvista {
namespace {

using test::ClockedStore;

// Base time in seconds. A whole number this small is exact in a double, so kNoon + 10 can be
// compared with EXPECT_EQ.
constexpr double kNoon = 1'700'000'000;
constexpr double kFar = HistoryStore::distantFuture;

// The thread that stands for the one drawing the windows, and the reads caught on it.
std::thread::id gWindowThread;
std::mutex gCaughtMutex;
std::vector<std::string> gCaught;

// Reads the id without a lock: it is set before the callbacks are installed and before the tests
// start their other threads.
bool onWindowThread() {
    return std::this_thread::get_id() == gWindowThread;
}

void recordCaught(std::string_view read) {
    std::lock_guard lock(gCaughtMutex);
    gCaught.emplace_back(read);
}

// Takes and empties the list under one lock, so the next call sees just the reads caught since
// this one.
std::vector<std::string> takeCaught() {
    std::lock_guard lock(gCaughtMutex);
    return std::exchange(gCaught, {});
}

// Makes the test's own thread the window thread for its lifetime.
struct WindowThreadCheck {
    WindowThreadCheck() {
        gWindowThread = std::this_thread::get_id();
        (void)takeCaught();
        HistoryReader::setMainThreadCheck(&onWindowThread, &recordCaught);
    }
    // The callbacks belong to the class, not to one reader; left installed, they would go on
    // recording the reads of later tests.
    ~WindowThreadCheck() { HistoryReader::setMainThreadCheck(nullptr); }
    // A copy's destructor would remove the callbacks while the original still relies on them.
    WindowThreadCheck(const WindowThreadCheck&) = delete;
    WindowThreadCheck& operator=(const WindowThreadCheck&) = delete;
};

struct NamedRead {
    std::string name;
    std::function<void(HistoryReader&)> read;
};

// Pairs reads with the name expected in the report. "totals" stands twice because both of its call
// forms report the same name.
std::vector<NamedRead> everyRead() {
    return {
        {"systemSeries", [](HistoryReader& r) { (void)r.systemSeries(HistoryStore::Range::hours12, kNoon); }},
        {"batterySeries", [](HistoryReader& r) { (void)r.batterySeries(0, kNoon); }},
        {"powerStates", [](HistoryReader& r) { (void)r.powerStates(0, kNoon); }},
        {"appSeries", [](HistoryReader& r) { (void)r.appSeries("a", 0); }},
        {"oldestSample", [](HistoryReader& r) { (void)r.oldestSample(); }},
        {"topApps", [](HistoryReader& r) { (void)r.topApps(0, kNoon, false); }},
        {"topWriters", [](HistoryReader& r) { (void)r.topWriters(0, 5); }},
        {"dailyWrites", [](HistoryReader& r) { (void)r.dailyWrites(7); }},
        {"baselines", [](HistoryReader& r) { (void)r.baselines(0, kNoon); }},
        {"batteryDrain", [](HistoryReader& r) { (void)r.batteryDrain(0); }},
        {"totals", [](HistoryReader& r) { (void)r.totals(0, kNoon); }},
        {"totals", [](HistoryReader& r) { (void)r.totals(0); }},
        {"pings", [](HistoryReader& r) { (void)r.pings(0); }},
        {"slowMoments", [](HistoryReader& r) { (void)r.slowMoments(0, kFar); }},
        {"appStops", [](HistoryReader& r) { (void)r.appStops(0, kFar); }},
        {"fanSeries", [](HistoryReader& r) { (void)r.fanSeries(0, kNoon); }},
        {"appLoadWindows", [](HistoryReader& r) { (void)r.appLoadWindows(0, kNoon); }},
        {"fanHistory", [](HistoryReader& r) { (void)r.fanHistory(0, kNoon, 4); }},
        {"topProcesses", [](HistoryReader& r) { (void)r.topProcesses("a", 0, kNoon, 5); }},
        {"processesAround", [](HistoryReader& r) { (void)r.processesAround(kNoon, 5); }},
        {"sessions", [](HistoryReader& r) { (void)r.sessions(); }},
        {"session", [](HistoryReader& r) { (void)r.session(1); }},
        {"sessionSamples", [](HistoryReader& r) { (void)r.sessionSamples(1); }},
        {"sessionApps", [](HistoryReader& r) { (void)r.sessionApps(1); }},
    };
}

TEST(HistoryReaderThread, EveryReadOnTheWindowThreadIsCaughtByName) {
    ClockedStore s;
    const WindowThreadCheck check;
    for (const auto& c : everyRead()) {
        c.read(s.store.reader());
        // Taken after each read, so a name left by the previous one cannot satisfy this check.
        const auto caught = takeCaught();
        // A read made of other reads is caught at its own entry first.
        ASSERT_FALSE(caught.empty()) << c.name;
        EXPECT_EQ(caught.front(), c.name);
    }
    (void)s.store.reader().fanSpinUps(0, 4);
    EXPECT_EQ(takeCaught().front(), "fanSpinUps");
    (void)s.store.reader().topApps(HistoryStore::Range::days7, kNoon);
    // The form that takes a Range must report the same name as the one with two dates in the list.
    EXPECT_EQ(takeCaught().front(), "topApps");
}

TEST(HistoryReaderThread, ReadsElsewhereAndWritesAnywhereAreLeftAlone) {
    ClockedStore s;
    const WindowThreadCheck check;
    // Writes only queue their work, so the window thread may make them.
    s.store.writer().record(test::snapshotAt(kNoon));
    s.store.writer().recordAppStops({});
    s.store.writer().prune(30);
    // The test's thread is still running, so this one has a different id and the same reads must
    // go unreported.
    std::thread elsewhere([&] {
        for (const auto& c : everyRead()) c.read(s.store.reader());
        (void)s.store.reader().fanSpinUps(0, 4);
    });
    elsewhere.join();
    EXPECT_EQ(takeCaught(), std::vector<std::string>{});
}

// Each write is queued on one thread and read, with no flush, from another: the one queue orders them.
TEST(HistoryWriterQueue, QueuedWritesAreSeenByALaterReadOnAnotherThread) {
    // The ASSERT macros leave expect with a plain return, so it must return void; a failed size
    // check then skips the element access after it.
    struct Case {
        std::string what;
        std::function<void(HistoryStore&)> write;
        std::function<void(HistoryReader&)> expect;
    };
    const std::vector<Case> cases{
        {"ping",
         [](HistoryStore& h) {
             h.writer().record(PingResult{"gateway", kNoon, 4, 4, 2.5, 0.5});
         },
         [](HistoryReader& r) {
             const auto pings = r.pings(0);
             ASSERT_EQ(pings.size(), 1u);
             EXPECT_EQ(pings[0].target, "gateway");
         }},
        {"slow moment",
         [](HistoryStore& h) {
             h.writer().recordSlowMoment(SlowMoment{kNoon, kNoon + 30, SlowMoment::Severity::bad, {}});
         },
         [](HistoryReader& r) { EXPECT_EQ(r.slowMoments(0, kFar).size(), 1u); }},
        {"app stops",
         [](HistoryStore& h) {
             AppStop stop;
             stop.date = kNoon;
             stop.name = "editor";
             h.writer().recordAppStops({stop});
         },
         [](HistoryReader& r) {
             const auto stops = r.appStops(0, kFar);
             ASSERT_EQ(stops.size(), 1u);
             EXPECT_EQ(stops[0].name, "editor");
         }},
        {"session renamed and stopped",
         [](HistoryStore& h) {
             const auto id = h.startSession("call", kNoon);
             h.writer().recordSession(id, test::snapshotAt(kNoon + 2));
             h.writer().renameSession(id, "long call");
             // Eight seconds after the sample, so the expected end of kNoon + 10 must come from
             // this call and not from the sample at kNoon + 2.
             h.writer().stopSession(id, kNoon + 10);
         },
         [](HistoryReader& r) {
             const auto sessions = r.sessions();
             ASSERT_EQ(sessions.size(), 1u);
             EXPECT_EQ(sessions[0].name, "long call");
             EXPECT_EQ(sessions[0].ended, kNoon + 10);
             EXPECT_EQ(sessions[0].samples, 1);
         }},
        {"session deleted", [](HistoryStore& h) { h.writer().deleteSession(h.startSession("gone", kNoon)); },
         [](HistoryReader& r) { EXPECT_TRUE(r.sessions().empty()); }},
        {"dangling session closed",
         [](HistoryStore& h) {
             (void)h.startSession("left open", kNoon);
             // No sample was recorded, so the end expected below is the session's own start,
             // kNoon.
             h.writer().closeDanglingSessions();
         },
         [](HistoryReader& r) {
             const auto sessions = r.sessions();
             ASSERT_EQ(sessions.size(), 1u);
             EXPECT_EQ(sessions[0].ended, kNoon);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case, since the expectations count rows.
        ClockedStore s;
        c.write(s.store);
        // The lambda holds c and s by reference; the join keeps both alive until the reads are
        // done.
        std::thread reader([&] { c.expect(s.store.reader()); });
        reader.join();
    }
}

}  // namespace
}  // namespace korvista
