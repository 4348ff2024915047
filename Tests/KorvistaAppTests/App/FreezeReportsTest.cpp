/*
 * Checks how a frozen program becomes a "hang" alert: the wording of the alert, the sampling of
 * the program while it is frozen, and the joining of that sample to the alert once the hang ends.
 * Most tests drive an AppServices through a fixture whose capture function blocks, on a thread
 * other than the test's, until the test releases it; this lets a hang end before its sample does.
 * Hangs are handed to the detector's callbacks, come from polling a stopped window under Xvfb, or
 * are raised in the built application, whose alert log is then read from disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "App/AppTestSupport.hpp"
#include "Korvista/App/AppServices.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Support/AnsweredPings.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Xvfb.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// The path runs from the outermost call to the innermost, each entry ending in its binary in
// brackets; `binary` is the name that marks the app's own entries.
FreezeSample::Report report(std::vector<std::string> path, std::optional<std::string> binary) {
    return FreezeSample::Report{"/freezes/App.txt", std::move(path), std::move(binary)};
}

TEST(FreezeAlert, Texts) {
    // A fixed time formatter keeps the expected texts free of the machine's time zone.
    const auto at = [](double) { return std::string("10:15"); };
    // Started at 1000 and ended at 1007.9: the 7.9 s are cut to 7, not rounded. As the hang has an
    // end, the "now" of 2000 passed below plays no part.
    HangDetector::Hang hang{"H", 42, "org.example.App", "App", 1000, 1007.9};
    auto a = DiagnosisServices::freezeAlert(hang, std::nullopt, 2000, at);
    EXPECT_EQ(a.kind, AppAlert::Kind::hang);
    EXPECT_EQ(a.title, "App stopped responding");
    EXPECT_EQ(a.detail, "It froze for 7 seconds at 10:15.");
    EXPECT_FALSE(a.reportPath);
    EXPECT_FALSE(a.appID);
    EXPECT_EQ(a.appName, "App");

    // Two entries belong to "app", and the text names the later, deeper one, App::save(), as where
    // it was stuck; the last entry of all, write, is what it waited in.
    a = DiagnosisServices::freezeAlert(
        hang, report({"main (app)", "App::save() (app)", "write (libc.so.6)"}, "app"), 2000, at);
    EXPECT_EQ(a.detail,
              "It froze for 7 seconds at 10:15. It was stuck in App::save() (app), waiting in write "
              "(libc.so.6).");
    EXPECT_EQ(a.reportPath, "/freezes/App.txt");
    // Here the app's own deepest entry is also the last one, so the text names it once.
    a = DiagnosisServices::freezeAlert(hang, report({"App::spin() (app)"}, "app"), 2000, at);
    EXPECT_EQ(a.detail, "It froze for 7 seconds at 10:15. It was waiting in App::spin() (app).");
    // A sample without entries adds no place to the text, but the alert still points at its
    // report.
    a = DiagnosisServices::freezeAlert(hang, report({}, "app"), 2000, at);
    EXPECT_EQ(a.detail, "It froze for 7 seconds at 10:15.");
    EXPECT_EQ(a.reportPath, "/freezes/App.txt");
    // A hang without an end is measured up to "now": 1012.5 - 1000 = 12.5, cut to 12.
    hang.ended.reset();
    EXPECT_EQ(DiagnosisServices::freezeAlert(hang, std::nullopt, 1012.5, at).detail,
              "It froze for 12 seconds at 10:15.");
}

// A services object whose freeze samples are scripted: each capture waits until the test lets it finish.
struct FreezeFixture {
    explicit FreezeFixture(const std::function<void(AppServices::Environment&)>& adjust = {}) {
        test::qtApp();
        // Numbers the folders, so that no two fixtures of a run share a history database or an
        // alert log.
        static int counter = 0;
        folder = fs::path(test::homeDir()) / ("freezes-" + std::to_string(++counter));
        fs::create_directories(folder);
        auto q = std::make_unique<test::FakeSamplerQueue>();
        monitor = std::make_unique<Monitor>(std::make_shared<test::FakeSampler>(), std::move(q), defaults,
                                            clock, nullptr);
        AppServices::Environment env;
        env.common.defaults = &defaults;
        env.common.clock = &clock;
        env.common.historyURL = folder / "history.sqlite";
        env.common.alertLogPath = folder / "alerts.json";
        env.common.notifications = &poster;
        env.pipeline.stopServer = [](const DevServer&) { return false; };
        env.pipeline.processActions = &ProcessActions::System::system();
        env.pipeline.accessories = [] { return std::vector<DeviceBattery>{}; };
        env.pipeline.makeQueue = test::MainThreadQueue::make;
        env.common.timeZone = "UTC";
        // The call is recorded before it blocks, so captures() counts samples begun, not finished.
        // The wait gives up the mutex, which lets release() and captures() in meanwhile.
        env.diagnosis.captureFreeze = [this](std::int32_t pid, const std::string& name, int seconds) {
            std::unique_lock lock(mutex);
            captured.push_back({pid, name, seconds});
            released.wait(lock, [&] { return open; });
            return std::optional(report({"spin (app)"}, "app"));
        };
        // Runs after the defaults above are set and before the services are built, so a test can
        // replace any entry.
        if (adjust) adjust(env);
        services = std::make_unique<AppServices>(env);
        services->attach(*monitor);
    }
    // The order matters. A capture still waiting must be let go first, and the services must end
    // here: the mutex, the condition and the list that the capture uses are declared after
    // `services`, so without the reset they would be destroyed before it.
    ~FreezeFixture() {
        release();
        services.reset();
    }
    // The gate stays open: captures that begin later return at once too, so a test that calls this
    // first gets samples without delay.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    std::size_t captures() {
        std::lock_guard lock(mutex);
        return captured.size();
    }
    std::vector<AppAlert> hangAlerts() {
        std::vector<AppAlert> out;
        for (const auto& a : services->pipeline().alerts())
            if (a.kind == AppAlert::Kind::hang) out.push_back(a);
        return out;
    }
    // The hang starts at the manual clock's present time and has no end, so advancing the clock
    // between two calls sets the distance between their starts.
    HangDetector::Hang hang(std::string id, std::optional<std::string> bundle, std::string name) {
        return {std::move(id), 42, std::move(bundle), std::move(name), clock.now(), std::nullopt};
    }
    // Works on a copy, so the caller's hang stays open, and computes the end from the start; the
    // clock does not move.
    void end(HangDetector::Hang h, double after) {
        h.ended = h.started + after;
        services->diagnosis().hangs().onHangEnded(h);
    }

    struct Poster final : NotificationPoster {
        void post(const UserNotification&) override {}
    };
    struct Capture {
        std::int32_t pid;
        std::string name;
        int seconds;
    };

    fs::path folder;
    MemoryDefaults defaults;
    ManualClock clock{1'700'000'000};
    Poster poster;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<AppServices> services;
    // Guards `open` and `captured`, which the test and the capturing thread share.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::vector<Capture> captured;
};

TEST(FreezeReports, ShortHangsMakeNoAlertAndOneSampleAnAppIn600Seconds) {
    FreezeFixture f;
    f.release();
    auto first = f.hang("1", "org.example.App", "App");
    f.services->diagnosis().hangs().onHangStarted(first);
    ASSERT_TRUE(test::waitUntil([&] { return f.captures() == 1; }));
    EXPECT_EQ(f.captured[0].seconds, 3);
    f.end(first, 4.9);
    // Draining on both sides of a short sleep gives a wrongly made alert time to show up before
    // its absence is checked.
    test::drainEvents();
    QThread::msleep(100);
    test::drainEvents();
    EXPECT_TRUE(f.hangAlerts().empty()) << "a hang under 5 s makes no alert, sampled or not";

    // The clock has not moved since the first hang, so the second starts 599 s after it, one
    // second inside the window.
    f.clock.advance(599);
    auto second = f.hang("2", "org.example.App", "App");
    f.services->diagnosis().hangs().onHangStarted(second);
    // Exactly 5 s is long enough for an alert; the 4.9 s above were not.
    f.end(second, 5);
    ASSERT_TRUE(test::waitUntil([&] { return f.hangAlerts().size() == 1; }));
    EXPECT_EQ(f.captures(), 1u) << "the same app within 600 s is not sampled again";
    EXPECT_FALSE(f.hangAlerts()[0].reportPath);
    EXPECT_EQ(f.hangAlerts()[0].detail.find("waiting"), std::string::npos);

    // Apps without a desktop id share the window of their name.
    auto a = f.hang("3", std::nullopt, "Tool");
    auto b = f.hang("4", std::nullopt, "Tool");
    f.services->diagnosis().hangs().onHangStarted(a);
    f.services->diagnosis().hangs().onHangStarted(b);
    // One capture from the first app and one for both "Tool" hangs make 2; the sleep that follows
    // leaves time for a wrong third.
    ASSERT_TRUE(test::waitUntil([&] { return f.captures() == 2; }));
    QThread::msleep(50);
    EXPECT_EQ(f.captures(), 2u);
}

TEST(FreezeReports, TheAlertWaitsForTheSampleOfItsHang) {
    FreezeFixture f;
    auto h = f.hang("1", "org.example.App", "App");
    f.services->diagnosis().hangs().onHangStarted(h);
    // The hang ends while its capture is still held back, since release() has not been called yet.
    f.end(h, 6);
    ASSERT_TRUE(test::waitUntil([&] { return f.captures() == 1; }));
    QThread::msleep(50);
    test::drainEvents();
    EXPECT_TRUE(f.hangAlerts().empty()) << "no alert while the sample runs";
    f.release();
    ASSERT_TRUE(test::waitUntil([&] { return f.hangAlerts().size() == 1; }));
    EXPECT_EQ(f.hangAlerts()[0].reportPath, "/freezes/App.txt");
    EXPECT_EQ(f.hangAlerts()[0].detail.substr(0, 21), "It froze for 6 second");
}

// The application, started offscreen with KORVISTA_TEST_FREEZE naming a spinning program's desktop entry,
// records one "hang" alert about 8 s after launch that points at the real sample of that program.
TEST(FreezeReports, SimulatedHangOfARunningApp) {
    test::qtApp();
    const QString binary = QStringLiteral(KORVISTA_BINARY_DIR "/Sources/Korvista");
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "the application is not built";

    // The application gets a home of its own, so its settings, logs and secrets stay apart from
    // those of the user running the tests.
    const fs::path home = fs::path(test::homeDir()) / "test-freeze";
    for (const char* sub : {"data/applications", "config", "cache", "state", "run", "secrets"})
        fs::create_directories(home / sub);
    // The XDG base directory rules ask for a runtime folder that only its owner can access.
    fs::permissions(home / "run", fs::perms::owner_all);
    std::ofstream(home / "data/applications/korvista-freeze-child.desktop")
        << "[Desktop Entry]\nType=Application\nName=Freeze Child\nExec=" KORVISTA_FREEZE_CHILD "\n";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto put = [&](const char* name, const fs::path& p) {
        env.insert(name, QString::fromStdString(p.string()));
    };
    put("HOME", home);
    put("XDG_DATA_HOME", home / "data");
    put("XDG_CONFIG_HOME", home / "config");
    put("XDG_CACHE_HOME", home / "cache");
    put("XDG_STATE_HOME", home / "state");
    put("XDG_RUNTIME_DIR", home / "run");
    put("KORVISTA_HISTORY_DB", home / "history.sqlite");
    put("KORVISTA_SECRETS_DIR", home / "secrets");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KORVISTA_HIDDEN", "1");
    // The entry's file name without ".desktop".
    env.insert("KORVISTA_TEST_FREEZE", "korvista-freeze-child");
    // Keeps the application from inheriting the address of the caller's session bus.
    env.remove("DBUS_SESSION_BUS_ADDRESS");

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(KORVISTA_FREEZE_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10'000));
    // The program's first output is the sign that it is running; the application is started only
    // after it.
    ASSERT_TRUE(child.waitForReadyRead(10'000)) << "the program spins";

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started before the launch, so the measured time includes the application's start-up.
    QElapsedTimer clock;
    clock.start();
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted(30'000));

    const fs::path log = home / "data/Korvista/alerts.json";
    nlohmann::json hang;
    while (clock.elapsed() < 60'000 && app.state() == QProcess::Running && hang.is_null()) {
        QThread::msleep(250);
        std::ifstream in(log);
        // With exceptions off, a log that is missing or only half written parses to a discarded
        // value, which is no array, and the loop tries again.
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        if (doc.is_array())
            for (const auto& a : doc)
                if (a.value("kind", "") == "hang") hang = a;
    }
    const auto seconds = clock.elapsed() / 1000.0;
    // Both programs are ended before the first check on the result, so a failing assertion leaves
    // neither running.
    app.terminate();
    app.waitForFinished(60'000);
    child.kill();
    child.waitForFinished(10'000);

    ASSERT_FALSE(hang.is_null()) << "no hang alert after " << seconds << " s";
    EXPECT_GE(seconds, 7.5);
    EXPECT_EQ(hang["title"], "Freeze Child stopped responding");
    EXPECT_EQ(hang["detail"].get<std::string>().substr(0, 22), "It froze for 8 seconds");
    ASSERT_TRUE(hang.contains("reportPath"));
    const fs::path sample = hang["reportPath"].get<std::string>();
    EXPECT_EQ(sample.parent_path(), home / "state/Korvista/Logs/Freezes");
    EXPECT_TRUE(fs::is_regular_file(sample));
    // A function name in the text shows that the sample holds the program's real call stack.
    EXPECT_NE(hang["detail"].get<std::string>().find("korvista_spin_in_here"), std::string::npos)
        << hang["detail"].get<std::string>();
}

// A real window under a private X server, stopped: its hang is sampled when it starts and becomes a "hang"
// alert and an entry of hangs.json when the window answers again.
TEST(FreezeReports, AStoppedWindowIsSampledAndAlertedUnderXvfb) {
    if (!test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup)";
    test::Xvfb x;
    ASSERT_TRUE(x.ready());
    test::Child window({KORVISTA_PING_WINDOW}, {"DISPLAY=" + x.display()});
    ASSERT_EQ(window.readLine(), "ready");
    const auto pid = window.pid();
    // Set when the services build their window pings; the pings own the object, so the pointer is
    // good only while the fixture lives.
    test::AnsweredPings* server = nullptr;
    FreezeFixture f([&](AppServices::Environment& env) {
        env.diagnosis.makeWindowPings = [&](WindowPings::AppOf) {
            auto answering = std::make_unique<test::AnsweredPings>(platform::connectX11(x.display()));
            server = answering.get();
            return std::make_unique<WindowPings>(std::move(answering),
                                                 [pid](std::int32_t p) -> std::optional<WindowPings::App> {
                                                     if (p != pid) return std::nullopt;
                                                     return WindowPings::App{p, "org.example.Ping", "Ping"};
                                                 });
        };
    });
    f.release();
    ASSERT_NE(server, nullptr);
    // Each poll is followed by 3 s on the manual clock, so the five polls before the window
    // resumes fall at 0, 3, 6, 9 and 12 s.
    const auto poll = [&] {
        f.services->diagnosis().pollHangs();
        f.clock.advance(3);
    };
    poll();
    ASSERT_TRUE(server->answered());
    poll();
    ASSERT_TRUE(server->answered());
    // Stopped once the stop has taken hold, so it answers none of the pings that follow.
    ::kill(pid, SIGSTOP);
    siginfo_t stopped{};
    // kill() returns before the stop is certain; waiting with WSTOPPED makes sure of it and does
    // not reap the child.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED), 0);
    poll();  // answers the ping sent before the stop
    poll();
    EXPECT_TRUE(f.services->diagnosis().hangs().current().empty());
    // The poll at 9 s found no hang yet; this one, at 12 s, does.
    poll();
    ASSERT_TRUE(f.services->diagnosis().hangs().current().contains(pid));
    ASSERT_TRUE(test::waitUntil([&] { return f.captures() == 1; }));
    EXPECT_EQ(f.captured[0].pid, pid);
    EXPECT_EQ(f.captured[0].name, "Ping");

    // The clock stood at 15 s, so the closing poll falls at 21 s, at least 9 s after the hang
    // began and well past the 5 s an alert needs.
    f.clock.advance(6);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(server->answered()) << "it answers the pings sent while it stood";
    poll();
    EXPECT_TRUE(f.services->diagnosis().hangs().current().empty());
    ASSERT_TRUE(test::waitUntil([&] { return f.hangAlerts().size() == 1; }));
    EXPECT_EQ(f.hangAlerts()[0].appName, "Ping");
    // A fresh detector knows only what the file holds, so this shows that the hang was written to
    // disk and not just kept in memory.
    const auto stored = HangDetector(HangDetector::defaultPath()).recent();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front().pid, pid);
    EXPECT_EQ(stored.front().bundleID, "org.example.Ping");
}

}  // namespace
}  // namespace korvista
