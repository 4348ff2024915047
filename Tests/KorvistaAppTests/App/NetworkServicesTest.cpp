/*
 * Runs one connection probe through AppServices with the gateway lookup and the ping replaced by
 * functions, so nothing depends on a real network. The results are then read from the pipeline,
 * which announces them with a signal, and from the history, which must hold the same ones.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/AppServices.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

// The pipeline's probe reaches the views through the façade: the results, router first, and the signal.
TEST(NetworkServices, AProbesResultsReachTheViews) {
    qtApp();
    const fs::path folder = fs::path(homeDir()) / "network-services";
    fs::create_directories(folder);
    MemoryDefaults defaults;
    ManualClock clock{1'704'000'000};
    defaults.setBool(Performance::connectionQualityKey, true);
    defaults.setString(Performance::pingTargetKey, "example.org");
    AppServices::Environment env;
    env.common.defaults = &defaults;
    env.common.clock = &clock;
    env.common.historyURL = folder / "history.sqlite";
    env.common.alertLogPath = folder / "alerts.json";
    env.pipeline.makeQueue = MainThreadQueue::make;
    env.pipeline.network.gateway = [] { return std::optional<std::string>("192.0.2.1"); };
    env.pipeline.network.ping = [](const std::string& target) {
        PingResult r;
        r.target = target;
        r.date = 1'704'000'000;
        r.sent = 5;
        // The router answers 5 of 5 and the other target 4 of 5, so the count tells which result
        // stands in which place.
        r.received = target == "192.0.2.1" ? 5 : 4;
        r.averageMs = 1.5;
        r.jitterMs = 0.2;
        return std::optional(r);
    };
    AppServices services(env);
    // Connected before the probe starts, or a quick result could be announced unheard.
    QSignalSpy changed(&services.pipeline().pings, &PublishedSignal::changed);
    services.pipeline().probeConnection();
    ASSERT_TRUE(changed.wait(10'000));
    ASSERT_EQ(services.pipeline().pings().size(), 2u);
    EXPECT_EQ(services.pipeline().pings()[0].target, "192.0.2.1");
    EXPECT_EQ(services.pipeline().pings()[1].received, 4);
    // The stored results must equal the published ones, in the same order.
    EXPECT_EQ(services.pipeline().history().reader().pings(0), services.pipeline().pings());
}
