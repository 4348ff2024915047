/*
 * Drives the network service step by step on the test's own thread, with real loopback pings and a
 * fake NetworkManager on a private bus. Calls into the service start reads in the background;
 * their results are posted to the step queue and take effect once settle() has waited for the
 * reads and drained it. That gives each test a fixed point at which to compare state, history and
 * alerts. Time passes when a test sets the manual clock, and timers fire when a test calls their
 * work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Services/AlertService.hpp"
#include "KorvistaCore/Services/NetworkWatchService.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "Support/Fakes/FakeNetworkManager.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

namespace {

// The pipeline's queue as the test's own thread: work handed in there runs in place, work from the
// background waits until drain(); timers are kept and fired by hand.
class StepQueue final : public TaskQueue {
public:
    struct Timer {
        double interval = 0;
        double firstDelay = 0;
        std::function<void()> work;
        bool cancelled = false;
    };

    // In-place work runs without the mutex, so it may hand in more work itself; work from another
    // thread is appended under it and keeps its order.
    void async(std::function<void()> work) override {
        if (isCurrent()) return work();
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    TimerId after(double delay, std::function<void()> work) override {
        return every(0, std::move(work), delay);
    }
    // The id is the new size of the list, so the first timer gets 1 and sits at index 0. Timers
    // are not removed, as that would shift the positions the later ids stand for; at() throws for
    // an id that was not handed out.
    TimerId every(double interval, std::function<void()> work, double firstDelay) override {
        timers.push_back({interval, firstDelay, std::move(work)});
        return timers.size();
    }
    void cancel(TimerId timer) override { timers.at(timer - 1).cancelled = true; }
    bool isCurrent() const override { return std::this_thread::get_id() == owner_; }

    // Takes the whole batch out under the lock and runs it unlocked, so background threads can
    // post meanwhile; the loop ends when a pass finds nothing pending.
    void drain() {
        for (;;) {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(pending_);
            }
            if (work.empty()) return;
            for (auto& w : work) w();
        }
    }

    std::vector<Timer> timers;

private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

// The network service over a private history and alert log, a manual clock and memory settings; the router
// is 127.0.0.1 and the pings are real loopback runs, counted.
struct NetworkWatch : ::testing::Test {
    NetworkWatch() {
        static int counter = 0;
        folder = fs::path(homeDir()) / ("network-watch-" + std::to_string(++counter));
        fs::create_directories(folder);
        outputs.pings = [this](std::vector<PingResult>) { ++pingsPublished; };
        outputs.alertRecorded = [this](AppAlert alert) { notified.push_back(alert.title); };
        history = std::make_unique<HistoryStore>(folder / "history.sqlite", clock);
        alerts = std::make_unique<AlertService>(ctx, folder / "alerts.json");
    }
    // Settles before the members go, because reads still running use the counters and the bus
    // address through this.
    ~NetworkWatch() override { settle(); }

    NetworkWatchService& service() {
        if (!object) {
            NetworkWatchService::Environment env;
            env.gateway = [] { return std::optional<std::string>("127.0.0.1"); };
            env.ping = [this](const std::string& target) {
                ++pingRuns;
                return ConnectionProbe::ping(target, 5, 4);
            };
            // The address is taken at each read, so setting busAddress in a test also reaches a
            // service already built.
            env.readVPN = [this] {
                ++vpnReads;
                return VPNWatch::read(busAddress);
            };
            object = std::make_unique<NetworkWatchService>(ctx, *history, env, *alerts);
        }
        return *object;
    }

    // Waits for the background reads and runs what they sent back.
    void settle() {
        // Waiting comes first: a read posts its result before it ends, so the drain then finds all
        // of them. The other way round, late results would stay in the queue.
        tasks.wait();
        queue.drain();
    }

    fs::path folder;
    MemoryDefaults defaults;
    ManualClock clock{1'704'000'000};
    StepQueue queue;
    BackgroundQueue background{"test.network"};
    BackgroundTasks tasks{background};
    PipelineOutputs outputs;
    PipelineContext ctx{defaults, clock, queue, tasks, outputs};
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<AlertService> alerts;
    std::atomic<int> pingRuns{0};
    std::atomic<int> vpnReads{0};
    int pingsPublished = 0;
    std::vector<std::string> notified;
    std::string busAddress = "unix:path=/nonexistent/bus";
    // Declared last and so destroyed first, while the history, the alert service and the context
    // it was given still exist.
    std::unique_ptr<NetworkWatchService> object;
};

}  // namespace

TEST_F(NetworkWatch, ProbesOnlyWhileSwitchedOnAndNeverTwiceAtOnce) {
    // The timers always run; with the pings off (the default) a tick reads and stores nothing.
    service().attach();
    ASSERT_EQ(queue.timers.size(), 2u);
    EXPECT_EQ(queue.timers[0].interval, 30);
    EXPECT_EQ(queue.timers[1].interval, 20);
    queue.timers[0].work();
    settle();
    EXPECT_EQ(pingRuns, 0);
    EXPECT_FALSE(service().pinging());

    defaults.setBool(Performance::connectionQualityKey, true);
    defaults.setString(Performance::pingTargetKey, " ::1\t");
    service().probeConnection();
    queue.timers[0].work();  // still running: no second probe
    // The first probe's result can at most be waiting in the queue here, since nothing has drained
    // it, so this holds however quickly the pings end.
    EXPECT_TRUE(service().pinging());
    settle();
    EXPECT_FALSE(service().pinging());
    EXPECT_EQ(pingRuns, 2);
    const auto pings = service().pings();
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].target, "127.0.0.1");  // the router first
    EXPECT_EQ(pings[1].target, "::1");
    EXPECT_EQ(pings[0].received, 5);
    EXPECT_EQ(pingsPublished, 1);
    EXPECT_EQ(history->reader().pings(0), pings);

    // A target equal to the router is pinged twice; an invalid one gives no result.
    defaults.setString(Performance::pingTargetKey, "127.0.0.1");
    service().probeConnection();
    settle();
    ASSERT_EQ(service().pings().size(), 2u);
    EXPECT_EQ(service().pings()[1].target, "127.0.0.1");
    defaults.setString(Performance::pingTargetKey, "not valid");
    service().probeConnection();
    settle();
    EXPECT_EQ(service().pings().size(), 1u);
    // The history keeps the results of all three probes, 2 + 2 + 1, while pings() holds those of
    // the last one.
    EXPECT_EQ(history->reader().pings(0).size(), 5u);

    // Stopped, no timer is left to fire.
    service().stop();
    EXPECT_TRUE(
        std::all_of(queue.timers.begin(), queue.timers.end(), [](const auto& t) { return t.cancelled; }));
}

TEST_F(NetworkWatch, AVPNThatStaysDownRaisesOneAlertPerDrop) {
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    busAddress = bus.address();
    const std::string office = "5E2B1F3C-8A4D-4B6E-9C1A-2F3D4E5F6A7B";
    const std::string home = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    // Index 0, Office, starts up and index 1, wg-home, starts down; set() below addresses them by
    // these indexes.
    FakeNetworkManager nm(bus.address(),
                          {{"vpn", office, "Office", true}, {"wireguard", home, "wg-home", false}});
    ASSERT_TRUE(nm.serving());
    const auto check = [&](double at) {
        clock.setNow(1'704'000'000 + at);
        service().checkVPN();
        settle();
    };
    const auto set = [&](std::size_t i, bool on) {
        auto hold = nm.hold();
        nm.connections_[i].activated = on;
    };
    auto settings = alerts->settings();
    settings.enabled = true;
    settings.systemAlerts = true;
    alerts->setSettings(settings);
    const auto vpnAlerts = [&] {
        return std::count_if(alerts->log().begin(), alerts->log().end(),
                             [](const AppAlert& a) { return a.kind == AppAlert::Kind::vpn; });
    };

    // Office has to be seen up first, so that the later checks find a drop and not a connection
    // that was off all along.
    check(0);
    set(0, false);  // a 50 s drop
    check(20);
    check(40);
    set(0, true);
    check(70);
    // Seen off from 20 to 70, which is 50 s and under the minute.
    EXPECT_EQ(vpnAlerts(), 0);
    set(0, false);  // a long one
    // First seen off at 80, so the minute is over at the check at 140, the date expected below;
    // the checks from 160 to 200 must add no second alert.
    for (double t = 80; t <= 200; t += 20) check(t);
    ASSERT_EQ(vpnAlerts(), 1);
    const auto& alert = alerts->log().front();
    EXPECT_EQ(alert.title, "VPN \"Office\" disconnected");
    EXPECT_EQ(alert.detail, "It has been off for over a minute. Traffic now goes out without the VPN.");
    EXPECT_EQ(alert.appName, "Office");
    EXPECT_FALSE(alert.appID.has_value());
    EXPECT_EQ(alert.date, 1'704'000'000 + 140.0);
    EXPECT_EQ(notified, std::vector<std::string>{alert.title});  // posted as every alert is
    set(0, true);                                                // back, then down again
    check(220);
    set(0, false);
    check(240);
    // Seen down at 240, so this check completes the 60 s and brings the second alert.
    check(300);
    EXPECT_EQ(vpnAlerts(), 2);
    // The WireGuard connection was never up: nothing, however long.
    check(400);
    EXPECT_EQ(vpnAlerts(), 2);

    // With system alerts off nothing is read.
    settings.systemAlerts = false;
    alerts->setSettings(settings);
    const int reads = vpnReads;
    check(420);
    // An equal count shows that the setting stops the read itself, not just the alert.
    EXPECT_EQ(vpnReads, reads);
}
