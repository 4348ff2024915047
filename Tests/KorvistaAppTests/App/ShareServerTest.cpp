/*
 * Steps a monitor by hand, through a scripted sampler and a fake queue, and checks what the share
 * server hands out after each reading. The share switches are set before the server is built and
 * cleared right after, so its constructor has to take them up. The secrets folder variable stays
 * set until both are stopped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "App/AppTestSupport.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;

// Each tick the server is handed the monitor's own snapshot, not a copy of it, and what it serves is that
// tick's.
TEST(ShareServerApp, ServesTheMonitorsLatestSnapshotWithoutCopyingIt) {
    qtApp();
    const auto secrets = std::filesystem::path(homeDir()) / "share-latest";
    std::filesystem::remove_all(secrets);
    ::setenv("KORVISTA_SECRETS_DIR", secrets.c_str(), 1);
    ::setenv("KORVISTA_SHARE", "1", 1);
    ::setenv("KORVISTA_SHARE_LOOPBACK", "1", 1);
    ::setenv("KORVISTA_SHARE_PORT", "0", 1);
    MemoryDefaults defaults;
    ManualClock clock;
    auto q = std::make_unique<FakeSamplerQueue>();
    // The monitor takes ownership of the queue below, so this raw pointer is good only while the
    // monitor lives.
    auto* queue = q.get();
    auto sampler = std::make_shared<FakeSampler>();
    sampler->script = {snapshotAt(100, 0), snapshotAt(102), snapshotAt(104)};
    Monitor monitor(sampler, std::move(q), defaults, clock);
    // Built on the monitor's reader, hence declared after the monitor and destroyed before it.
    ShareServer server(defaults, monitor.reader());
    ::unsetenv("KORVISTA_SHARE");
    ::unsetenv("KORVISTA_SHARE_LOOPBACK");
    ::unsetenv("KORVISTA_SHARE_PORT");
    server.start();
    ASSERT_TRUE(server.core()->enabled());
    monitor.start();

    queue->fire();
    EXPECT_EQ(server.core()->latest(), nullptr) << "the first reading has no rates and is not served";
    // The first fire used up the reading at 100, so these two passes get 102 and 104.
    for (const double date : {102.0, 104.0}) {
        queue->fire();
        ASSERT_EQ(monitor.reader().snapshot().date, date);
        // Compares addresses, so an equal copy would fail.
        EXPECT_EQ(server.core()->latest().get(), &monitor.reader().snapshot())
            << "the very snapshot, not a copy";
        const auto served = server.core()->summaryData();
        ASSERT_TRUE(served);
        EXPECT_EQ(nlohmann::json::parse(*served).at("date").get<double>(), date);
    }
    server.stop();
    monitor.stop();
    ::unsetenv("KORVISTA_SECRETS_DIR");
}
