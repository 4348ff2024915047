#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "KorvistaCore/Diagnosis/GPUCauseFinder.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/Openbox.hpp"
#include "Support/Xvfb.hpp"

namespace korvista {
namespace {

constexpr std::int32_t kCompositor = 500;
constexpr std::int32_t kOwnPid = 99;

// Windows that a window manager hides and shows at once; a "stuck" window stays hidden once hidden.
struct FakeWindows final : platform::WindowSystem {
    std::vector<platform::TopLevelWindow> list;
    std::set<std::uint32_t> stuck;
    std::optional<std::uint32_t> active;
    std::vector<std::uint32_t> iconified;

    platform::TopLevelWindow* find(std::uint32_t id) {
        for (auto& w : list)
            if (w.id == id) return &w;
        return nullptr;
    }
    std::vector<platform::TopLevelWindow> windows() override { return list; }
    std::optional<std::uint32_t> currentDesktop() override { return 0; }
    std::optional<std::uint32_t> activeWindow() override { return active; }
    void ping(std::uint32_t, std::uint32_t) override {}
    std::vector<platform::PingReply> replies() override { return {}; }
    void iconify(std::uint32_t id) override {
        iconified.push_back(id);
        if (auto* w = find(id)) w->hidden = true;
    }
    void activate(std::uint32_t id) override {
        auto* w = find(id);
        if (w == nullptr || stuck.contains(id)) return;
        w->hidden = false;
        active = id;
    }
    bool isHidden(std::uint32_t id) override { return find(id) != nullptr && find(id)->hidden; }
    bool exists(std::uint32_t id) override { return find(id) != nullptr; }
    bool close(const platform::TopLevelWindow&) override { return false; }
};

// The finder over fake windows, a compositor that spends 40 % on the first app's visible window and 1 % on
// every other app's, and waits the test runs by hand on a manual clock.
struct Rig {
    FakeWindows windows;
    ManualClock clock;
    std::deque<std::pair<double, std::function<void()>>> waits;
    std::uint64_t gpuNanos = 0;
    double lastGpu = 0;
    int compositorReadings = -1;  // the readings left that show the compositor; below 0: all
    std::unique_ptr<GPUCauseFinder> finder;

    // `n` apps, app i with one window of area 1000 - i (pid 1000 + i); a helper of app 0 has a window too.
    explicit Rig(int n) {
        for (int i = 0; i < n; ++i)
            windows.list.push_back({static_cast<std::uint32_t>(10 + i), 1000 + i, true, true, false, 0,
                                    static_cast<std::uint64_t>(1000 - i)});
        windows.list.push_back({9, kOwnPid, true, true, false, 0, 100'000});  // this program's own
        windows.active = 10;
        GPUCauseFinder::Environment env;
        env.windows = &windows;
        env.clock = &clock;
        env.gpu = [this] {
            const double now = static_cast<double>(clock.monotonicNanos()) / 1e9;
            double share = 0;
            for (const auto& w : windows.list)
                if (!w.hidden && w.pid != kOwnPid) share += w.pid == 1000 ? 0.4 : 0.01;
            gpuNanos += static_cast<std::uint64_t>((now - lastGpu) * 1e9 * share);
            lastGpu = now;
            GPUClientTime::Snapshot out{{7, {7, "firefox-esr", 1}}};
            if (compositorReadings != 0) out[kCompositor] = {kCompositor, "Xorg", gpuNanos};
            if (compositorReadings > 0) --compositorReadings;
            return out;
        };
        env.after = [this](double seconds, std::function<void()> work) { waits.emplace_back(seconds, work); };
        env.ownerOf = [](std::int32_t pid) -> std::optional<GPUCauseFinder::Owner> {
            if (pid == kOwnPid) return GPUCauseFinder::Owner{kOwnPid, "Korvista", std::nullopt};
            return GPUCauseFinder::Owner{pid, "App " + std::to_string(pid - 1000), std::nullopt};
        };
        env.ownPid = kOwnPid;
        finder = std::make_unique<GPUCauseFinder>(env);
        lastGpu = static_cast<double>(clock.monotonicNanos()) / 1e9;
    }
    // Runs the waits in order, each moving the clock; at most `limit` of them.
    int runWaits(int limit = 1'000) {
        int ran = 0;
        while (!waits.empty() && ran < limit) {
            auto [seconds, work] = std::move(waits.front());
            waits.pop_front();
            clock.advance(seconds);
            work();
            ++ran;
        }
        return ran;
    }
    bool anyHidden() const {
        return std::any_of(windows.list.begin(), windows.list.end(), [](const auto& w) { return w.hidden; });
    }
};

TEST(GPUCauseFinder, FifteenAppsTwelveMeasured) {
    Rig rig(15);
    const auto candidates = rig.finder->candidates(GPUCauseFinder::measuredApps);
    ASSERT_EQ(candidates.size(), 12u);
    EXPECT_EQ(candidates[0].name, "App 0") << "largest window area first; this program's own never counts";

    rig.finder->start();
    rig.finder->start();  // a second start while it runs does nothing
    ASSERT_EQ(rig.finder->state(),
              (GPUCauseFinder::State{GPUCauseFinder::Running{1, 14, "Measuring with every window visible"}}));
    EXPECT_EQ(rig.waits.size(), 1u);
    rig.runWaits(1);
    EXPECT_EQ(rig.finder->state(), (GPUCauseFinder::State{GPUCauseFinder::Running{2, 14, "Hiding App 0"}}));
    EXPECT_TRUE(rig.windows.find(10)->hidden);
    rig.runWaits();
    const auto* done = std::get_if<GPUCauseFinder::Done>(&rig.finder->state());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->unmeasured, (std::vector<std::string>{"App 12", "App 13", "App 14"}));
    ASSERT_EQ(done->analysis.causes.size(), 12u);
    // The first app is the cause; the others' 1 % is below what can be told apart.
    EXPECT_EQ(done->analysis.causes[0].name, "App 0");
    EXPECT_NEAR(done->analysis.causes[0].contribution, 40, 0.01);
    EXPECT_TRUE(done->analysis.causes[0].isMeasurable);
    EXPECT_FALSE(done->analysis.causes[0].quieterAfterShown);
    EXPECT_NEAR(done->analysis.baseline, 54, 0.01);
    for (std::size_t i = 1; i < done->analysis.causes.size(); ++i)
        EXPECT_FALSE(done->analysis.causes[i].isMeasurable) << done->analysis.causes[i].name;
    ASSERT_TRUE(done->analysis.floor);
    EXPECT_NEAR(*done->analysis.floor, 3, 0.01) << "the three unmeasured apps still draw";
    EXPECT_FALSE(rig.anyHidden());
    EXPECT_TRUE(rig.finder->hiddenByUs().empty());
    EXPECT_EQ(rig.windows.active, 10u) << "the focus is given back";
}

TEST(GPUCauseFinder, CancelledRunEndsIdleWithEverythingShown) {
    Rig rig(3);
    rig.finder->start();
    rig.runWaits(3);  // baseline, settle, measuring while the first app is hidden
    rig.finder->cancel();
    rig.runWaits();
    EXPECT_EQ(rig.finder->state(), GPUCauseFinder::State{GPUCauseFinder::Idle{}});
    EXPECT_FALSE(rig.anyHidden());
}

TEST(GPUCauseFinder, StuckWindowFailsNamingItsApp) {
    Rig rig(3);
    rig.windows.stuck.insert(11);
    rig.finder->start();
    rig.runWaits();
    EXPECT_EQ(rig.finder->state(),
              GPUCauseFinder::State{GPUCauseFinder::Failed{"Korvista could not show these apps again: App 1. "
                                                           "Click them in the taskbar to bring them back."}});
    EXPECT_TRUE(rig.finder->hiddenByUs().empty()) << "not shown again at quit either";
}

// What a run could not measure is found before a window is hidden, and said at once.
TEST(GPUCauseFinder, ObstaclesAreFoundBeforeAnythingIsHidden) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> setUp;
        std::string_view message;
    };
    const Case cases[] = {
        {"the compositor's time not readable", [](Rig& r) { r.compositorReadings = 0; },
         GPUCauseFinder::noCompositor},
        {"nor any window: no window opened would make it readable",
         [](Rig& r) {
             r.compositorReadings = 0;
             r.windows.list.clear();
         },
         GPUCauseFinder::noCompositor},
        {"only this program's window", [](Rig& r) { r.windows.list.erase(r.windows.list.begin()); },
         GPUCauseFinder::noWindow},
        {"windows the user hid, on another desktop or not normal",
         [](Rig& r) {
             r.windows.list.push_back({20, 2000, true, true, true, 0, 500});
             r.windows.list.push_back({21, 2001, true, true, false, 3, 500});
             r.windows.list.push_back({22, 2002, false, true, false, 0, 500});
             r.windows.list.erase(r.windows.list.begin());
         },
         GPUCauseFinder::noWindow},
        {"no X11 window at all", [](Rig& r) { r.windows.list.clear(); }, GPUCauseFinder::onlyX11},
    };
    for (const auto& c : cases) {
        Rig rig(1);
        c.setUp(rig);
        const auto ready = rig.finder->readiness();
        ASSERT_TRUE(ready.obstacle) << c.what;
        EXPECT_EQ(GPUCauseFinder::message(*ready.obstacle), c.message) << c.what;
        EXPECT_TRUE(ready.candidates.empty()) << c.what;
        rig.finder->start();
        EXPECT_EQ(rig.finder->state(), GPUCauseFinder::State{GPUCauseFinder::Failed{std::string(c.message)}})
            << c.what;
        EXPECT_TRUE(rig.windows.iconified.empty()) << c.what;
        EXPECT_TRUE(rig.waits.empty()) << c.what << ": no wait either";
    }
    Rig rig(2);
    const auto ready = rig.finder->readiness();
    EXPECT_FALSE(ready.obstacle);
    EXPECT_EQ(ready.candidates.size(), 2u);
    EXPECT_EQ(ready.compositor, kCompositor);
    EXPECT_TRUE(rig.windows.iconified.empty()) << "asking hides nothing";
}

// A compositor that leaves the readings mid-run (restarted, or no longer readable) measured nothing: the run
// names no app as the cause, shows every window again and says why.
TEST(GPUCauseFinder, CompositorLostMidRunNamesNoCause) {
    Rig rig(2);
    rig.compositorReadings = 3;  // the check, and both ends of the baseline
    rig.finder->start();
    rig.runWaits();
    EXPECT_EQ(rig.finder->state(),
              GPUCauseFinder::State{GPUCauseFinder::Failed{std::string(GPUCauseFinder::lostCompositor)}});
    EXPECT_FALSE(rig.windows.iconified.empty()) << "it was lost while an app was hidden";
    EXPECT_FALSE(rig.anyHidden());
    EXPECT_TRUE(rig.finder->hiddenByUs().empty());
}

// A real window system that remembers what it was asked: whether each window should now be hidden or shown,
// so a wait can last until the window manager reports that state, however long it takes on a busy machine.
struct AskedWindows final : platform::WindowSystem {
    platform::WindowSystem& real;
    std::map<std::uint32_t, bool> hide;
    explicit AskedWindows(platform::WindowSystem& windows) : real(windows) {}

    std::vector<platform::TopLevelWindow> windows() override { return real.windows(); }
    std::optional<std::uint32_t> currentDesktop() override { return real.currentDesktop(); }
    std::optional<std::uint32_t> activeWindow() override { return real.activeWindow(); }
    void ping(std::uint32_t window, std::uint32_t serial) override { real.ping(window, serial); }
    std::vector<platform::PingReply> replies() override { return real.replies(); }
    void iconify(std::uint32_t window) override {
        hide[window] = true;
        real.iconify(window);
    }
    void activate(std::uint32_t window) override {
        hide[window] = false;
        real.activate(window);
    }
    bool isHidden(std::uint32_t window) override { return real.isHidden(window); }
    bool exists(std::uint32_t window) override { return real.exists(window); }
    bool close(const platform::TopLevelWindow& window) override { return real.close(window); }

    // Waits until the window manager shows every window as last asked; false after a minute.
    bool settle() {
        for (int i = 0; i < 6000; ++i) {
            if (std::all_of(hide.begin(), hide.end(),
                            [&](const auto& asked) { return real.isHidden(asked.first) == asked.second; }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Two xlogo windows under a private X server with openbox: each is iconified and shown again, and none
// stays iconified. The graphics time is made up, as Xvfb has no graphics device.
TEST(GPUCauseFinder, HidesAndShowsRealWindowsUnderOpenbox) {
    const std::string xlogo = test::toolPath("xlogo");
    if (!test::Openbox::available() || xlogo.empty())
        GTEST_SKIP() << "Xvfb, openbox or xlogo is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    const std::string display = "DISPLAY=" + x.display();
    test::Openbox wm(x.display());
    auto real = platform::connectX11(x.display());
    ASSERT_TRUE(real);
    // The windows open once the window manager runs, so it manages them as they map rather than taking
    // over windows that were there before it.
    ASSERT_TRUE(wm.running()) << "openbox did not start";
    test::Child logo1({xlogo, "-geometry", "300x300"}, {display});
    test::Child logo2({xlogo, "-geometry", "200x200"}, {display});
    AskedWindows asked(*real);
    auto* windows = &asked;
    // The window manager lists both once it manages them.
    std::vector<platform::TopLevelWindow> listed;
    for (int i = 0; i < 1200 && listed.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listed = windows->windows();
    }
    // A client that never mapped its window: whether it is still running, or how it ended (left unreaped, for
    // the child's own clean-up).
    const auto state = [](pid_t pid) {
        if (pid <= 0) return std::string("not started");
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return std::string("not a child");
        if (info.si_pid == 0) return std::string("running");
        return info.si_code == CLD_EXITED ? "exited " + std::to_string(info.si_status)
                                          : "ended by signal " + std::to_string(info.si_status);
    };
    ASSERT_EQ(listed.size(), 2u) << "xlogo 1 " << state(logo1.pid()) << ", xlogo 2 " << state(logo2.pid())
                                 << ", openbox " << state(wm.pid());

    std::set<std::uint32_t> seenHidden;
    std::uint64_t nanos = 0;
    GPUCauseFinder::Environment env;
    env.windows = windows;
    env.clock = &Clock::system();
    env.gpu = [&] {
        for (const auto& w : listed)
            if (windows->isHidden(w.id)) seenHidden.insert(w.id);
        nanos += 10'000'000;
        return GPUClientTime::Snapshot{{kCompositor, {kCompositor, "Xorg", nanos}}};
    };
    // Each wait lasts until the window manager did what the finder asked, then the finder's own time.
    bool settled = true;
    env.after = [&](double seconds, std::function<void()> work) {
        settled = asked.settle() && settled;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        work();
    };
    env.ownerOf = [&](std::int32_t pid) -> std::optional<GPUCauseFinder::Owner> {
        return GPUCauseFinder::Owner{pid, pid == logo1.pid() ? "Big logo" : "Small logo", std::nullopt};
    };
    env.ownPid = ::getpid();
    GPUCauseFinder finder(env);
    // A window's owner (_NET_WM_PID or X-Resource) can be known a moment after the window manager lists it.
    decltype(finder.candidates(12)) candidates;
    // and the window manager may still be settling a new window's state, so both are asked for
    // several reads in a row.
    for (int i = 0, inARow = 0; i < 1200 && inARow < 5; ++i) {
        candidates = finder.candidates(12);
        inARow = candidates.size() == 2 ? inARow + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(candidates.size(), 2u) << "both windows have an owner, by _NET_WM_PID or X-Resource";
    EXPECT_EQ(candidates[0].name, "Big logo");
    finder.start();
    const auto* done = std::get_if<GPUCauseFinder::Done>(&finder.state());
    ASSERT_TRUE(done) << (std::holds_alternative<GPUCauseFinder::Failed>(finder.state())
                              ? std::get<GPUCauseFinder::Failed>(finder.state()).message
                              : "not done");
    std::string seen;
    for (const auto& w : windows->windows())
        seen += " [" + std::to_string(w.id) + " pid " + (w.pid ? std::to_string(*w.pid) : "-") +
                (w.normal ? " normal" : " other") + (w.hidden ? " hidden" : "") + " desktop " +
                (w.desktop ? std::to_string(*w.desktop) : "-") + "]";
    const auto now = windows->currentDesktop();
    seen += " current " + (now ? std::to_string(*now) : std::string("-"));
    for (const auto& name : done->unmeasured) seen += " unmeasured " + name;
    EXPECT_EQ(done->analysis.causes.size(), 2u) << seen;
    EXPECT_TRUE(settled) << "the window manager did not do as asked within a minute";
    EXPECT_EQ(seenHidden.size(), 2u) << "each window was iconified while it was measured";
    for (const auto& w : listed)
        EXPECT_FALSE(windows->isHidden(w.id)) << "window " << w.id << " stayed hidden";
}

}  // namespace
}  // namespace korvista
