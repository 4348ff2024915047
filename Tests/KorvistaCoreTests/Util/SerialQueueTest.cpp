#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "KorvistaCore/Util/SerialQueue.hpp"
#include "Support/LogCapture.hpp"

using korvista::SerialQueue;
using namespace std::chrono_literals;

namespace {

// Waits generously for a condition that another thread makes true; CI machines can be slow.
template <typename F>
bool eventually(F&& condition, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

}  // namespace

TEST(SerialQueue, RunsItemsInOrderOnOneThread) {
    SerialQueue queue("at.quorvel.korvista.test");
    std::vector<int> order;  // touched only on the queue
    std::thread::id worker;
    bool sameThread = true;
    for (int i = 0; i < 1000; ++i)
        queue.async([&, i] {
            if (i == 0) worker = std::this_thread::get_id();
            sameThread = sameThread && worker == std::this_thread::get_id() && queue.isCurrent();
            order.push_back(i);
        });
    const auto copy = queue.sync([&] { return order; });
    ASSERT_EQ(copy.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "at.quorvel.korvista.test");
}

TEST(SerialQueue, SyncFromManyThreadsAndFromItself) {
    SerialQueue queue;
    int counter = 0;  // only the queue touches it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) queue.sync([&] { ++counter; });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(queue.sync([&] { return counter; }), 1000);
    // A sync issued on the queue runs in place instead of waiting for itself.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }) + 1; }), 8);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST(SerialQueue, EscapingExceptionIsLoggedAndTheQueueGoesOn) {
    korvista::test::LogCapture log;
    SerialQueue queue("sampler");
    queue.async([] { throw std::runtime_error("dropped"); });
    queue.async([] { throw 5; });
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
    using Level = korvista::platform::log::Level;
    EXPECT_EQ(log.lines(), (std::vector<korvista::test::LogCapture::Line>{
                               {Level::error, "Work item on queue sampler failed: dropped"},
                               {Level::error, "Work item on queue sampler failed"}}));
}

TEST(SerialQueue, OneShotTimersRunInDueOrderAndCancel) {
    SerialQueue queue;
    std::vector<int> fired;  // touched only on the queue
    // Set and cancelled from a work item of the queue, so none can fire before the cancel; half a second
    // apart, so a pause between two of them does not swap their order.
    queue.sync([&] {
        queue.after(1.0, [&] { fired.push_back(3); });
        queue.after(0.01, [&] { fired.push_back(1); });
        const auto dropped = queue.after(0.5, [&] { fired.push_back(99); });
        queue.after(0.5, [&] { fired.push_back(2); });
        queue.cancel(dropped);
        queue.cancel(12345);  // unknown ids are ignored
    });
    ASSERT_TRUE(eventually([&] { return queue.sync([&] { return !fired.empty() && fired.back() == 3; }); }));
    EXPECT_EQ(queue.sync([&] { return fired; }), (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, RepeatingTimerRunsUntilCancelledEvenFromItself) {
    SerialQueue queue;
    std::atomic<int> ticks{0};
    const auto id = queue.every(
        0.005, [&] { ++ticks; }, 0);
    ASSERT_TRUE(eventually([&] { return ticks.load() >= 5; }));
    queue.cancel(id);
    queue.sync([] {});  // a run in progress at the cancel has finished now
    const int stopped = ticks.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks.load(), stopped);

    std::atomic<int> selfTicks{0};
    auto selfId = std::make_shared<std::atomic<SerialQueue::TimerId>>(0);
    std::promise<void> idSet;
    auto idReady = idSet.get_future().share();
    selfId->store(queue.every(0.005, [&, selfId, idReady] {
        idReady.wait();
        if (++selfTicks == 3) queue.cancel(selfId->load());
    }));
    idSet.set_value();
    ASSERT_TRUE(eventually([&] { return selfTicks.load() >= 3; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(selfTicks.load(), 3);
}

TEST(SerialQueue, TimersDoNotStarveItemsNorTheReverse) {
    SerialQueue queue;
    std::atomic<int> ticks{0};
    queue.every(0.001, [&] {
        ++ticks;
        std::this_thread::sleep_for(1ms);
    });
    std::atomic<bool> itemRan{false};
    queue.async([&] { itemRan = true; });
    EXPECT_TRUE(eventually([&] { return itemRan.load(); }));
    EXPECT_TRUE(eventually([&] { return ticks.load() >= 3; }));
}

TEST(SerialQueue, DestructionRunsPendingItemsAndDropsTimers) {
    std::atomic<int> ran{0};
    std::atomic<bool> timerRan{false};
    {
        SerialQueue queue;
        queue.async([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
        queue.after(30, [&] { timerRan = true; });  // neither waited for nor run
    }
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(timerRan.load());
}

TEST(SerialQueue, MayBeDestroyedFromItsOwnWorkItem) {
    auto queue = std::make_unique<SerialQueue>();
    auto* raw = queue.release();
    std::promise<void> done;
    auto finished = done.get_future();
    std::atomic<bool> laterRan{false};
    // The deleting item waits until the second is queued: queueing on a deleted queue would be the test's
    // own fault.
    std::promise<void> queued;
    auto bothQueued = queued.get_future().share();
    raw->async([raw, bothQueued] {
        bothQueued.wait();
        delete raw;
    });
    raw->async([&] {
        laterRan = true;
        done.set_value();
    });
    queued.set_value();
    ASSERT_EQ(finished.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(laterRan.load());
}
