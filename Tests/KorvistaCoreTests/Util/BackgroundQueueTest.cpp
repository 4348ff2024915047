#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "KorvistaCore/Util/BackgroundQueue.hpp"

using korvista::BackgroundQueue;
using namespace std::chrono_literals;

namespace {

// The threads of this process whose name is `name`.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name;
    }
    return count;
}

}  // namespace

// An idle application holds many queues that seldom run anything; each worker thread costs its start and its
// stack, so a queue starts one only when an item finds every worker busy.
TEST(BackgroundQueue, StartsWorkersOnlyAsItemsNeedThem) {
    BackgroundQueue queue("bgq.lazy", 8);
    EXPECT_EQ(threadsNamed("bgq.lazy"), 0) << "no work yet";
    constexpr int kItems = 3;
    for (int i = 0; i < kItems; ++i) {
        std::promise<void> done;
        ASSERT_TRUE(queue.async([&done] { done.set_value(); }));
        ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    }
    // One item at a time: at most a worker per item (one that has just finished an item may not be waiting
    // yet when the next arrives), never the eight the queue may hold.
    const int started = threadsNamed("bgq.lazy");
    EXPECT_GE(started, 1);
    EXPECT_LE(started, kItems);
}

// Items that wait for each other still run side by side, as many as the queue has workers.
TEST(BackgroundQueue, ItemsRunSideBySideUpToTheWorkerCount) {
    constexpr int kWorkers = 4;
    BackgroundQueue queue("bgq.side", kWorkers);
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    int finished = 0;
    for (int i = 0; i < kWorkers; ++i)
        queue.async([&] {
            std::unique_lock lock(mutex);
            ++waiting;
            arrived.notify_all();
            if (arrived.wait_for(lock, 20s, [&] { return waiting == kWorkers; })) ++finished;
        });
    queue.drain();
    EXPECT_EQ(finished, kWorkers) << "each item saw all the others running";
    EXPECT_FALSE(queue.async([] {})) << "drained: no new work";
}
