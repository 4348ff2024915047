#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCoreTests/Alerts/AlertTestSupport.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using test::kMinuteStart;

// The test's own thread is the service's queue.
class OwnThread final : public TaskQueue {
public:
    void async(std::function<void()> work) override { work(); }
    TimerId after(double, std::function<void()>) override { return 0; }
    TimerId every(double, std::function<void()>, double) override { return 0; }
    void cancel(TimerId) override {}
    bool isCurrent() const override { return true; }
};

// An alert service over its own log file, restarted at will: each start reads what the last one kept.
struct AlertRestarts : ::testing::Test {
    AlertRestarts() {
        static int counter = 0;
        folder = fs::path(test::homeDir()) / ("alert-service-" + std::to_string(++counter));
        fs::create_directories(folder);
        AlertSettings s;
        s.cpuMinutes = 2;
        AlertSettings::store(defaults, s);
        outputs.alertRecorded = [this](AppAlert a) { notified.push_back(a.date - kMinuteStart); };
        start();
    }
    void start() {
        service.reset();
        service = std::make_unique<AlertService>(ctx, folder / "alerts.json");
    }
    // A program two cores busy, a snapshot every 10 s from `from` to `to` seconds after kMinuteStart.
    void busy(double from, double to) {
        for (double t = from; t <= to; t += 10) {
            clock.setNow(kMinuteStart + t);
            auto snap = test::makeSnapshot(kMinuteStart + t, {test::makeApp("tool:yes", 200)});
            snap.interval = 10;
            service->evaluate(snap);
        }
    }

    fs::path folder;
    MemoryDefaults defaults;
    ManualClock clock{kMinuteStart};
    OwnThread queue;
    BackgroundQueue background{"test.alerts"};
    BackgroundTasks tasks{background};
    PipelineOutputs outputs;
    PipelineContext ctx{defaults, clock, queue, tasks, outputs};
    std::unique_ptr<AlertService> service;
    std::vector<double> notified;  // seconds after kMinuteStart
};

// "Repeat at most every 60 min" holds for the rule, not for one run of the program: a relaunch three minutes
// after an alert stays quiet until the hour is over, whether the firing comes from the file kept beside the
// log, or (a log written before that file existed) from the log itself; clearing the log keeps it too.
TEST_F(AlertRestarts, TheRepeatLimitHoldsAcrossARestart) {
    enum class Kept { both, logOnly, firingsOnly };
    for (const Kept kept : {Kept::both, Kept::logOnly, Kept::firingsOnly}) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        notified.clear();
        start();
        busy(0, 180);
        ASSERT_EQ(notified, std::vector<double>{120});
        if (kept == Kept::logOnly) fs::remove(folder / "alerts-fired.json");
        if (kept == Kept::firingsOnly) service->clear();

        start();
        busy(190, 3600 + 180);
        EXPECT_EQ(notified, (std::vector<double>{120, 3720})) << static_cast<int>(kept);
    }
}

}  // namespace
}  // namespace korvista
