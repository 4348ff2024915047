/*
 * Checks that the queue runs one scan at a time and refuses, rather than stores, a scan asked for
 * meanwhile. The scanner's socket listing serves as the gate: it reports that the first scan has
 * begun, then blocks until the test releases it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Projects/ProjectScanQueue.hpp"

namespace korvista {
namespace {

using namespace std::chrono_literals;

TEST(ProjectScanQueue, DropsAScanAskedForWhileOneRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    int listings = 0;
    auto scanner = std::make_unique<ProjectScanner>(
        ProjectScanner::Environment{"/home/ann", platform::FsRoot("/nonexistent"), [&] {
                                        // Blocks the first scan only, so the later one passes
                                        // straight through; setting the promise a second time
                                        // would also throw.
                                        if (++listings == 1) {
                                            entered.set_value();
                                            released.wait();
                                        }
                                        return ProjectScanner::SocketMap{};
                                    }});
    ProjectScanQueue queue(std::move(scanner));

    std::promise<ProjectScanner::Result> first;
    ASSERT_TRUE(queue.scan({}, [&](ProjectScanner::Result r) { first.set_value(std::move(r)); }));
    // The refusal below proves something only once the first scan is known to be inside its
    // listing.
    ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(queue.isScanningForTests());
    EXPECT_FALSE(queue.scan({}, [](ProjectScanner::Result) { ADD_FAILURE() << "a dropped scan ran"; }));
    queue.observe({}, 1.0);  // observations still queue behind the running scan

    release.set_value();
    auto done = first.get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(done.get(), ProjectScanner::Result{});

    // Once the result is handed over, the next scan is accepted.
    std::promise<void> second;
    // The result can arrive shortly before the queue stops counting as scanning, so this polls for
    // up to 6000 times 10 ms, one minute.
    for (int tries = 0; tries < 6000 && queue.isScanningForTests(); ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(queue.scan({}, [&](ProjectScanner::Result) { second.set_value(); }));
    EXPECT_EQ(second.get_future().wait_for(60s), std::future_status::ready);
    // Two listings for three requests: the dropped scan did not reach the scanner.
    EXPECT_EQ(listings, 2);
}

}  // namespace
}  // namespace korvista
