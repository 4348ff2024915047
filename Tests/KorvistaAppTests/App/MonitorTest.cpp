/*
 * Checks how a Monitor paces its sampling and which snapshots it lets through to its observers.
 * The fixture gives it a scripted sampler and a queue that records timers, so a test reads the
 * delays from the list, fires the timers by hand and moves the clock itself. A script starts with
 * a snapshot whose interval is 0, the reference, and the readings that follow are what the reader
 * publishes. The last test uses the real serial queue, where results cross from the sampling
 * thread to the main thread through the event loop.
 */
#include <gtest/gtest.h>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/AppSignals.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {
struct MonitorFixture : ::testing::Test {
    MonitorFixture() {
        qtApp();
        auto q = std::make_unique<FakeSamplerQueue>();
        // Taken before the move below: the monitor owns the queue afterwards, so this pointer is
        // good only while the monitor exists.
        queue = q.get();
        sampler = std::make_shared<FakeSampler>();
        monitor = std::make_unique<Monitor>(sampler, std::move(q), defaults, clock, &appSignals);
    }
    AppSignals appSignals;
    MemoryDefaults defaults;
    ManualClock clock;
    std::shared_ptr<FakeSampler> sampler;
    FakeSamplerQueue* queue = nullptr;
    // Declared last and so destroyed first: the defaults, clock and signals it was given must
    // outlive it.
    std::unique_ptr<Monitor> monitor;
};
}  // namespace

// Follows one list of timers by index through a series of changes. A change of pace cancels the
// running timer and appends a new one, so the size of the list counts the reschedulings.
TEST_F(MonitorFixture, PaceFollowsWhatIsVisible) {
    monitor->control().setWindowVisible(true);
    monitor->control().setInterval(1);
    EXPECT_TRUE(queue->timers.empty()) << "no timer before start";
    EXPECT_EQ(defaults.getDouble("sampleInterval"), 1);
    // Hidden again before the start, so that the first pace is the background one although an
    // interval of 1 was chosen.
    monitor->control().setWindowVisible(false);

    sampler->script = {snapshotAt(100, 0), snapshotAt(101)};
    monitor->start();
    monitor->start();
    ASSERT_EQ(queue->timers.size(), 2u) << "a second start does nothing";
    EXPECT_EQ(queue->timers[0].firstDelay, 0) << "the reference comes at once";
    EXPECT_EQ(queue->timers[0].interval, 0) << "once";
    EXPECT_EQ(queue->timers[1].interval, 5) << "nothing visible: the background interval";
    ASSERT_FALSE(sampler->options.empty());
    EXPECT_TRUE(sampler->options.back().background);
    queue->fire();  // the reference

    monitor->control().setWindowVisible(true);
    // Showing the window swaps timer 1, the background pace of 5, for timer 2 at the chosen pace
    // of 1.
    ASSERT_EQ(queue->timers.size(), 3u);
    EXPECT_TRUE(queue->timers[1].cancelled);
    EXPECT_EQ(queue->timers[2].interval, 1);
    EXPECT_FALSE(sampler->options.back().background);
    queue->fire();  // the first reading
    monitor->control().setInterval(2);
    EXPECT_EQ(queue->timers[3].firstDelay, 0.2) << "once a reading shows, a new pace starts soon";

    monitor->control().setInterval(1);
    monitor->control().setWindowVisible(true);
    // Two timers came from the start, one from showing the window and two from the intervals 2 and
    // 1, which makes five; the repeated flag adds none.
    EXPECT_EQ(queue->timers.size(), 5u) << "an unchanged flag does nothing";

    monitor->control().setInterval(1);
    EXPECT_EQ(queue->timers.size(), 6u) << "writing the same interval still replaces the timer";

    monitor->control().setWindowVisible(false);
    // Counted after the window is hidden, because hiding it already changes the options; the
    // recording must add nothing to them.
    const auto optionsBefore = sampler->options.size();
    monitor->control().setRecordingActive(true);
    EXPECT_EQ(queue->timers.back().interval, 1) << "a recording keeps the chosen pace";
    EXPECT_EQ(sampler->options.size(), optionsBefore) << "but not the foreground sampling";
    EXPECT_TRUE(sampler->options.back().background);

    monitor->control().setInterval(0);
    EXPECT_EQ(monitor->control().interval(), 2) << "a non-positive interval falls back to the default";
    // The reference has run its one time and the replaced timers are cancelled, so a single timer
    // is left.
    EXPECT_EQ(queue->live(), 1u);

    // These two requests reach the sampler directly, with no timer fired in between.
    monitor->control().setSensorListWanted(true);
    EXPECT_EQ(sampler->sensorList, (std::vector<bool>{true}));
    monitor->setPrivilegedUsage({});
    EXPECT_EQ(sampler->privilegedCalls, 1);
}

// The reference is taken at once and the first reading half an interval after it (and a quarter second for
// the work queued before it): the widgets take a reading over half an interval as a full one. A change of
// pace before that reading moves it to the new pace's half, never closer to the reference than that.
TEST_F(MonitorFixture, TheFirstReadingComesHalfAnIntervalAfterTheReference) {
    monitor->control().setWindowVisible(true);
    monitor->control().setInterval(2);
    sampler->script = {snapshotAt(100, 0), snapshotAt(101.25, 1.25)};
    monitor->start();
    ASSERT_EQ(queue->live(), 2u);
    EXPECT_EQ(queue->timers[0].interval, 0) << "the reference, once";
    EXPECT_EQ(queue->timers[0].firstDelay, 0);
    EXPECT_EQ(queue->timers[1].interval, 2);
    // Half of the interval 2 is 1, and the quarter second makes 1.25.
    EXPECT_DOUBLE_EQ(queue->timers[1].firstDelay, 1.25);

    clock.advance(0.5);
    monitor->control().setWindowVisible(false);  // the background pace, 5 s
    // At the background pace the reading is due 2.5 + 0.25 = 2.75 after the reference; 0.5 has
    // passed, so 2.25 is left.
    EXPECT_DOUBLE_EQ(queue->timers.back().firstDelay, 2.25);
    monitor->control().setWindowVisible(true);
    // Back at the pace of 2 the reading is due at 1.25 again, less the 0.5 that has passed.
    EXPECT_DOUBLE_EQ(queue->timers.back().firstDelay, 0.75);
    clock.advance(0.7);
    monitor->control().setWindowVisible(false);
    monitor->control().setWindowVisible(true);
    // Now 1.2 has passed and only 0.05 would be left of the 1.25, so the lower bound of 0.2 takes
    // over.
    EXPECT_DOUBLE_EQ(queue->timers.back().firstDelay, 0.2) << "never sooner than any change of pace";

    queue->fire();
    EXPECT_EQ(monitor->reader().sampleCount(), 0);
    queue->fire();
    EXPECT_EQ(monitor->reader().sampleCount(), 1) << "the one-shot reference ran once";
    clock.advance(10);
    monitor->control().setInterval(1);
    // With a reading published, the distance to the reference no longer counts and the short delay
    // applies.
    EXPECT_DOUBLE_EQ(queue->timers.back().firstDelay, 0.2);
    EXPECT_EQ(queue->live(), 1u);
}

// The settings are written straight to the defaults, so the monitor takes them up on the signal.
// The window is not visible, which is why the background interval of 12 shows in the timer.
TEST_F(MonitorFixture, PerformanceChangeReappliesAndReschedules) {
    monitor->start();
    defaults.setDouble("perf.backgroundInterval", 12);
    defaults.setBool("perf.sensors", false);
    emit appSignals.performanceChanged();
    EXPECT_EQ(queue->timers.back().interval, 12);
    EXPECT_FALSE(sampler->options.back().sensors);
    const auto timers = queue->timers.size();
    emit appSignals.menuBarItemsChanged();
    EXPECT_EQ(queue->timers.size(), timers) << "the tray items change only the options";
}

// The first reading has no interval: its zero rates are not figures. Nothing shows it (the views, the tray,
// the share server go by the published snapshot), nothing records or alerts on it.
TEST_F(MonitorFixture, FirstSnapshotWithoutIntervalIsNotPublished) {
    std::vector<std::string> calls;
    monitor->reader().addObserver([&](const SystemSnapshot&) {
        calls.push_back("first");
        // Adds an observer while the observers are being called: the list must stand growing
        // during a delivery. Another "late" is added at each delivery, and it takes part from the
        // next one on.
        monitor->reader().addObserver([&](const SystemSnapshot&) { calls.push_back("late"); });
    });
    monitor->reader().addObserver([&](const SystemSnapshot&) { calls.push_back("second"); });
    int published = 0;
    QObject::connect(&monitor->reader(), &MonitorReader::snapshotChanged, [&] { ++published; });
    sampler->script = {snapshotAt(100, 0), snapshotAt(102), snapshotAt(104)};
    monitor->start();

    queue->fire();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(monitor->reader().sampleCount(), 0);
    EXPECT_NE(monitor->reader().snapshot().date, 100) << "still the empty snapshot of before the first tick";
    EXPECT_TRUE(monitor->reader().history().cpu.history.empty());
    EXPECT_TRUE(calls.empty());

    queue->fire();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(monitor->reader().snapshot().date, 102);
    EXPECT_EQ(monitor->reader().history().cpu.history.size(), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}))
        << "an observer added now waits for the next";
    calls.clear();
    queue->fire();
    // One "late" only: the one added at the previous delivery. The one added during this delivery
    // is not called yet.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late"}));
    EXPECT_EQ(monitor->reader().sampleCount(), 2);
}

TEST_F(MonitorFixture, SnapshotsThatArriveAfterTheMonitorAreDropped) {
    int delivered = 0;
    monitor->reader().addObserver([&](const SystemSnapshot&) { ++delivered; });
    monitor->start();
    sampler->script = {snapshotAt(100, 0), snapshotAt(102), snapshotAt(104)};
    // The work is copied and called directly, so that its result stays in the event loop until the
    // test drains it, and the copy outlasts the monitor. The first call takes the reference, which
    // is not delivered; the second takes the reading of 102.
    auto tick = queue->timers.back().work;
    tick();
    tick();
    drainEvents();
    ASSERT_EQ(delivered, 1) << "the second reading reaches the observers";
    tick();  // queued for the main thread
    monitor.reset();
    drainEvents();  // must not touch the destroyed monitor
    EXPECT_EQ(delivered, 1);
}

TEST(MonitorLive, SamplesOnItsOwnQueue) {
    // The real serial queue: ticks run off the main thread and reach it through the event loop.
    qtApp();
    MemoryDefaults defaults;
    // Both paces are short, since the window starts hidden and the background interval is the one
    // in force.
    defaults.setDouble("perf.backgroundInterval", 0.05);
    defaults.setDouble("sampleInterval", 0.05);
    auto sampler = std::make_shared<FakeSampler>();
    // The first snapshot is the reference with interval 0. Fifty leave plenty in the script after
    // three readings, so the count taken after the stop can still show a further sample.
    for (int i = 0; i < 50; ++i) sampler->script.push_back(snapshotAt(100 + i, i == 0 ? 0 : 0.05));
    Monitor monitor(sampler, SamplerQueue::serial("at.quorvel.korvista.sampler"), defaults, Clock::system());
    std::vector<bool> onMain;
    monitor.reader().addObserver(
        [&](const SystemSnapshot&) { onMain.push_back(QThread::currentThread() == qtApp().thread()); });
    monitor.start();
    ASSERT_TRUE(waitUntil([&] { return onMain.size() >= 3; }));
    for (bool main : onMain) EXPECT_TRUE(main);

    // At quit sampling ends for good: no sample is taken afterwards, and later changes of pace do nothing.
    const auto remaining = [&] {
        // The sampling thread takes snapshots from the script under the same mutex.
        std::lock_guard lock(sampler->mutex);
        return sampler->script.size();
    };
    monitor.stop();
    const auto left = remaining();
    monitor.control().setInterval(0.02);
    monitor.control().setWindowVisible(true);
    // The condition is never true, so the wait lasts its full time and gives several intervals of
    // 0.05 the chance to take a sample.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(remaining(), left);
    EXPECT_GE(monitor.reader().sampleCount(), 3);
}
