/*
 * Exercises an AppServices object end to end over a scripted sampler: readings go in through the
 * monitor, and the tests check alerts, automations, recordings, scans, files on disk and change
 * signals. A test sets its fakes and stored settings first, then asks for the services, attaches
 * them to the monitor, starts it and delivers snapshots one by one. Time comes from a manual clock
 * and from the dates inside the snapshots, two sources that a test may move apart. Work that ends
 * in the background is waited for before its result is checked. What must survive a quit is read
 * back from the files or through a second services object on the same folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "App/AppTestSupport.hpp"
#include "Audio/FakeSoundServer.hpp"
#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/WidgetPublisher.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Diagnosis/BackgroundDiagnosis.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Base/Host.hpp"
#include "Support/Fakes/FakeVolumeSource.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetData/WidgetStore.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

namespace {

// Keeps the notifications in the order they were posted, so a test can count them and compare the
// last one with the newest alert.
struct RecordingPoster final : NotificationPoster {
    std::vector<UserNotification> posted;
    void post(const UserNotification& n) override { posted.push_back(n); }
};

// A services object over a private history file, a manual clock, memory settings and a project scanner
// whose socket listing is counted instead of run.
struct ServicesFixture : ::testing::Test {
    // The static counter gives each fixture in the process a folder of its own, so no history file
    // or alert log carries over from one test to the next. The services are left unmade here,
    // which lets a test change settings and fakes before they are built.
    ServicesFixture() {
        qtApp();
        static int counter = 0;
        folder = fs::path(homeDir()) / ("services-" + std::to_string(++counter));
        fs::create_directories(folder);
        sampler = std::make_shared<FakeSampler>();
        makeMonitor();
    }

    // The raw pointer is taken before the queue moves into the monitor, which owns it from then
    // on. `queue` is therefore valid just as long as this monitor lives, and a new monitor needs a
    // new pointer.
    void makeMonitor() {
        auto q = std::make_unique<FakeSamplerQueue>();
        queue = q.get();
        monitor = std::make_unique<Monitor>(sampler, std::move(q), defaults, clock);
    }
    // The program quits and starts again on the same files and settings.
    void relaunch() {
        // The services go first because they were attached to the monitor, the same order in which
        // the fixture's members are destroyed. The folder, settings and clock stay, and they are
        // what the next launch finds. References to the old services or monitor are dangling after
        // this.
        object.reset();
        monitor.reset();
        makeMonitor();
    }

    // Builds the services on the first call and hands out the same object until `object` is reset.
    // Whatever is read during construction, such as stored rules or the alert log, has to be in
    // place before that call.
    AppServices& services() {
        if (!object) {
            AppServices::Environment env;
            env.common.defaults = &defaults;
            env.common.clock = &clock;
            env.common.historyURL = folder / "history.sqlite";
            env.common.alertLogPath = folder / "alerts.json";
            env.common.notifications = &poster;
            // The scanner's functions hold their own share of the counter instead of `this`, so a
            // listing that runs late still has a live counter to add to.
            auto counter = listings;
            env.pipeline.makeScanner = [counter] {
                ProjectScanner::Environment e{homeDir(), platform::FsRoot::system(), [counter] {
                                                  ++*counter;
                                                  return ProjectScanner::SocketMap{};
                                              }};
                return std::make_unique<ProjectScanner>(e);
            };
            env.pipeline.stopServer = [this](const DevServer& server) {
                stopped.push_back(server.pid);
                return true;
            };
            env.pipeline.processActions = &processActions;
            env.pipeline.accessories = [this] { return accessories; };
            env.pipeline.makeQueue = MainThreadQueue::make;
            env.common.timeZone = "UTC";
            // All four roots lie under the fixture's folder, so a scan finds the files a test
            // created there and not the caches of the machine it runs on.
            env.storage.makeStorageScanner = [this] {
                StorageScanner::Sources sources;
                sources.home = folder / "home";
                sources.dataHome = folder / "home/.local/share";
                sources.cacheHome = folder / "home/.cache";
                sources.configHome = folder / "home/.config";
                return std::make_shared<StorageScanner>(sources);
            };
            // The two queues are handed through from the services, while the volumes, caches and
            // home are the fixture's. The volumes go in by pointer, so a test can fill the list
            // until the first read and count the reads afterwards.
            env.storage.diskIndexEnvironment = [this](auto main, auto background) {
                DiskIndexModel::Environment e;
                e.defaults = &defaults;
                e.main = std::move(main);
                e.background = std::move(background);
                e.volumes = &volumes;
                e.caches = folder / "caches";
                e.home = folder / "home";
                e.homeFolders = HomeFolders::of(folder / "home", {});
                return e;
            };
            // The hook is looked up when the environment is asked for, not when the services are
            // built. With no hook set, the environment stays as it was passed in.
            env.storage.speedTestEnvironment = [this](SpeedTestModel::Environment& e) {
                if (speedTestEnvironment) speedTestEnvironment(e);
            };
            // Runs when the volume controller needs its environment, and counts how often. The
            // streams are copied from `sounds` at that moment, so a test must fill `sounds` before
            // it first calls volume(). `sound` points into the server, whose ownership goes out
            // with the environment.
            env.volume = [this] {
                ++volumeConnections;
                auto server = std::make_unique<FakeSoundServer>();
                server->streams = sounds;
                sound = server.get();
                AppVolumeController::Environment e;
                e.server = std::move(server);
                return e;
            };
            object = std::make_unique<AppServices>(env);
        }
        return *object;
    }

    // Sends one snapshot through the monitor (the first one only primes it).
    void deliver(SystemSnapshot s) {
        // The snapshot has to be in the script before the queue fires, since firing is what makes
        // the monitor take a reading. Its interval is passed on untouched, so a test primes the
        // monitor itself with an interval of 0.
        sampler->script.push_back(std::move(s));
        queue->fire();
    }

    fs::path folder;
    MemoryDefaults defaults;
    // Stands still until a test advances it, which is why times can be compared for equality
    // instead of within a tolerance.
    ManualClock clock{1'704'000'000};
    RecordingPoster poster;
    std::shared_ptr<std::atomic<int>> listings = std::make_shared<std::atomic<int>>(0);
    std::vector<std::int32_t> stopped;
    std::vector<DeviceBattery> accessories;
    // Sending a signal here just notes the pid and signal number in `sentSignals` and answers that
    // it was sent, so the made-up pid 4242 never reaches a real process. Tests may change fields
    // such as `ownUID`, because the services get a pointer to this object and not a copy.
    ProcessActions::System processActions{999'999,
                                          [](std::int32_t, double, bool) { return true; },
                                          [this](std::int32_t pid, double, bool, int signal) {
                                              sentSignals.emplace_back(pid, signal);
                                              return platform::SignalResult::sent;
                                          },
                                          0,
                                          {},
                                          {}};
    std::vector<std::pair<std::int32_t, int>> sentSignals;
    std::shared_ptr<FakeSampler> sampler;
    FakeSamplerQueue* queue = nullptr;
    std::unique_ptr<Monitor> monitor;
    platform::FakeVolumeSource volumes;
    std::vector<platform::PlaybackStream> sounds;
    FakeSoundServer* sound = nullptr;
    int volumeConnections = 0;
    // Declared after the settings, clock, poster, process actions, monitor and volumes, so it is
    // destroyed before them. The environment holds plain pointers to several of these, and moving
    // this member above them would leave the services with dangling pointers during teardown.
    std::unique_ptr<AppServices> object;
    std::function<void(SpeedTestModel::Environment&)> speedTestEnvironment;
};

// A group of one process whose id is "tool:" plus the name, so busyTool("busy", 90) is what a rule
// on "tool:busy" matches. The CPU figure is set on the group, not on the process, and may pass
// 100, as the 390 in the slow-moment test does.
AppGroup busyTool(std::string name, double cpu) {
    ProcessSample p;
    p.pid = 4242;
    p.name = name;
    p.startTime = 1000;
    AppGroup g("tool:" + name, name, AppGroup::Kind::tool, std::nullopt, std::nullopt, 4242, {p});
    g.cpuPercent = cpu;
    return g;
}

}  // namespace

// Follows one clock through the pipeline's different intervals: the prune at attach and then once
// a day, the slow refresh, and the project scan, whose spacing depends on whether the window is
// visible.
TEST_F(ServicesFixture, FirstSnapshotRunsTheMinuteWorkAndAScanButDoesNotPruneAgain) {
    auto& s = services();
    s.attach(*monitor);
    const double attachedAt = clock.now();
    // Attaching prunes by itself. The first handled snapshot comes 2 s later, far less than a day,
    // so it must leave this time as it is.
    EXPECT_EQ(s.pipeline().lastPrune(), attachedAt);
    monitor->start();
    deliver(snapshotAt(clock.now(), 0));
    EXPECT_EQ(s.pipeline().lastSlowRefresh(), 0) << "the priming snapshot is not handled";

    int todayChanges = 0;
    QObject::connect(&s.pipeline().today, &PublishedSignal::changed, [&] { ++todayChanges; });
    clock.advance(2);
    deliver(snapshotAt(clock.now()));
    EXPECT_EQ(s.pipeline().lastPrune(), attachedAt);
    EXPECT_EQ(s.pipeline().lastSlowRefresh(), clock.now());
    EXPECT_EQ(s.pipeline().lastScan(), clock.now());
    // The scan finishes in the background, so its count may be read only after this wait. The
    // change of `today` is waited for as well, and must have been told exactly once.
    ASSERT_TRUE(waitUntil([&] { return !s.pipeline().isScanningProjectsForTests() && todayChanges == 1; }));
    EXPECT_EQ(*listings, 1);
    EXPECT_TRUE(s.pipeline().projectsScannedAt());

    // Nothing visible: scans at least 60 s apart; the window shows: 5 s.
    clock.advance(30);
    // The last scan was 2 s after attaching and the clock is now at 32 s. Those 30 s are short of
    // the 60 s needed while nothing is visible, so the scan time stays 30 s behind the clock.
    deliver(snapshotAt(clock.now()));
    EXPECT_EQ(s.pipeline().lastScan(), clock.now() - 30);
    monitor->control().setWindowVisible(true);
    // The clock has not moved since the snapshot before. The same 30 s are now measured against
    // the 5 s limit, so becoming visible is enough to make a scan due.
    deliver(snapshotAt(clock.now()));
    EXPECT_EQ(s.pipeline().lastScan(), clock.now());
    ASSERT_TRUE(waitUntil([&] { return !s.pipeline().isScanningProjectsForTests(); }));
    EXPECT_EQ(*listings, 2);

    // A day of snapshot time later the history is pruned again, by the snapshot's date.
    deliver(snapshotAt(attachedAt + 86'400));
    EXPECT_EQ(s.pipeline().lastPrune(), attachedAt + 86'400);
    deliver(snapshotAt(attachedAt - 100));
    EXPECT_EQ(s.pipeline().lastPrune(), attachedAt + 86'400) << "a clock set back prunes nothing";
}

// Both switches are stored before the services exist. The second snapshot is one the pipeline
// handles, so a scan time still at its starting 0 shows that the scan was held back, not that
// nothing arrived.
TEST_F(ServicesFixture, SwitchedOffScansAndInsights) {
    defaults.setBool("perf.devServers", false);
    defaults.setBool("perf.insights", false);
    auto& s = services();
    s.attach(*monitor);
    monitor->start();
    int anomalyChanges = 0;
    QObject::connect(&s.pipeline().anomalies, &PublishedSignal::changed, [&] { ++anomalyChanges; });
    deliver(snapshotAt(clock.now(), 0));
    deliver(snapshotAt(clock.now()));
    EXPECT_EQ(s.pipeline().lastScan(), 0);
    EXPECT_TRUE(s.pipeline().anomalies().empty());
    EXPECT_EQ(anomalyChanges, 0) << "emptying an empty list tells nobody";
}

// The log is held to 200 entries, newest first: 201 alerts titled t0 to t200 leave 200, with t200
// in front. The limit is on the log alone, since all 201 are still posted as notifications.
TEST_F(ServicesFixture, AlertLogIsBoundedPrivateAndNotified) {
    auto& s = services();
    for (int i = 0; i < 201; ++i)
        s.pipeline().record(AppAlert(clock.now() + i, AppAlert::Kind::cpu, std::string("tool:x"), "x",
                                     "t" + std::to_string(i), "d"));
    EXPECT_EQ(s.pipeline().alerts().size(), 200u);
    EXPECT_EQ(s.pipeline().alerts().front().title, "t200");
    const auto file = folder / "alerts.json";
    EXPECT_EQ(AlertLog::load(file).size(), 200u);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The dot at the end of the pattern matters: it matches names that go on after "alerts.json",
    // as a temporary file beside it would, but not the log itself.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("alerts.json."), std::string::npos)
            << "no temporary file is left behind: " << entry.path();

    ASSERT_EQ(poster.posted.size(), 201u);
    const auto& last = poster.posted.back();
    EXPECT_EQ(last.identifier, s.pipeline().alerts().front().id);
    EXPECT_EQ(last.title, "t200");
    EXPECT_EQ(last.body, "d");
    EXPECT_EQ(last.thread, "cpu");
    EXPECT_TRUE(last.category.empty());
    EXPECT_TRUE(last.userInfo.empty());

    s.pipeline().clearAlerts();
    // Clearing writes an empty JSON array and keeps the file, so the next start finds a valid log
    // with no entries.
    std::ifstream in(file);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "[]");

    // A later run reads the log back at construction.
    s.pipeline().record(AppAlert(clock.now(), AppAlert::Kind::disk, std::nullopt, "Disk", "full", "d"));
    object.reset();
    EXPECT_EQ(services().pipeline().alerts().size(), 1u);
}

TEST_F(ServicesFixture, AlertSettingsAreStoredAndIgnoredAppsCount) {
    auto& s = services();
    int changes = 0;
    QObject::connect(&s.pipeline().alertSettings, &PublishedSignal::changed, [&] { ++changes; });
    AlertSettings settings = s.pipeline().alertSettings();
    s.pipeline().setAlertSettings(settings);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(defaults.has(AlertSettings::defaultsKey)) << "stored even when unchanged";
    // Both calls name the same app. Together they give two change signals but one entry, in memory
    // as well as in the stored settings.
    s.pipeline().ignore("tool:x");
    s.pipeline().ignore("tool:x");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(s.pipeline().alertSettings().ignoredApps.size(), 1u);
    EXPECT_EQ(AlertSettings::load(defaults).ignoredApps.count("tool:x"), 1u);
}

// Two rules share one trigger, CPU above 50 with no minimum time, and both are in ask mode, so one
// snapshot at 90 sets off both. They differ in their action: the notification is carried out at
// once, the quit waits for an answer.
TEST_F(ServicesFixture, AutomationsActAskAndLog) {
    auto& s = services();
    s.attach(*monitor);
    std::vector<std::string> asked;
    s.pipeline().setAutomationAsker([&](const AutomationMatch& m) { asked.push_back(m.id()); });
    const auto notifyRule = AutomationRule(AutomationRule::AppCPUAbove{"tool:busy", "busy", 50, 0},
                                           AutomationRule::Notify{}, AutomationRule::Mode::ask);
    const auto quitRule = AutomationRule(AutomationRule::AppCPUAbove{"tool:busy", "busy", 50, 0},
                                         AutomationRule::QuitTriggeringApp{}, AutomationRule::Mode::ask);
    s.pipeline().setAutomationRules({notifyRule, quitRule});
    EXPECT_EQ(AutomationRule::loadAll(defaults).size(), 2u);

    monitor->start();
    auto busy = snapshotAt(clock.now());
    busy.apps = {busyTool("busy", 90)};
    // The busy snapshot is built first but delivered second. Delivered first it would be used up
    // priming the monitor, and no rule would see it.
    deliver(snapshotAt(clock.now(), 0));
    deliver(busy);

    ASSERT_EQ(s.pipeline().automationLog().size(), 1u) << "a notify rule never waits";
    ASSERT_FALSE(s.pipeline().alerts().empty());
    EXPECT_EQ(s.pipeline().alerts().front().title, notifyRule.summary());
    EXPECT_EQ(s.pipeline().alerts().front().appName, "Automation");
    ASSERT_EQ(s.pipeline().pendingAutomations().size(), 1u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(sentSignals.empty()) << "nothing is quit before the answer";

    const std::string id = asked.front();
    s.pipeline().approve(id);
    s.pipeline().approve(id);
    EXPECT_TRUE(s.pipeline().pendingAutomations().empty());
    EXPECT_EQ(sentSignals.size(), 1u) << "approving twice acts once";
    // The log has the newest line in front, so back() is the notify rule's line. Both rules have
    // the same trigger, so the quit's line is its result followed by that same text.
    EXPECT_EQ(s.pipeline().automationLog().front().second,
              "Asked busy to quit. " + s.pipeline().automationLog().back().second);
    EXPECT_EQ(s.pipeline().alerts().front().title, "Automation ran");

    // An id that is not pending adds no line: the log keeps the notify rule's and the quit's.
    s.pipeline().dismiss("unknown");
    EXPECT_EQ(s.pipeline().automationLog().size(), 2u);
}

// "Not now" holds for the rest of the rule's hour and the Recently lines stay, however often the program
// starts again in between; a damaged file of them is kept aside and the program starts without them.
TEST_F(ServicesFixture, PausesAndTheLogOutlastARelaunch) {
    const auto quitRule = AutomationRule(AutomationRule::AppCPUAbove{"tool:busy", "busy", 50, 0},
                                         AutomationRule::QuitTriggeringApp{}, AutomationRule::Mode::ask);
    // The rule goes straight into the settings, not through a services object, so that each launch
    // below loads it by itself at the start.
    AutomationRule::storeAll(defaults, {quitRule});
    const double askedAt = clock.now();
    std::vector<std::string> asked;
    // One launch: the busy app is seen (the first snapshot only primes the monitor).
    const auto run = [&] {
        auto& s = services();
        s.attach(*monitor);
        s.pipeline().setAutomationAsker([&](const AutomationMatch& m) { asked.push_back(m.id()); });
        monitor->start();
        deliver(snapshotAt(clock.now(), 0));
        auto busy = snapshotAt(clock.now());
        busy.apps = {busyTool("busy", 90)};
        deliver(busy);
        return &s;
    };
    auto* s = run();
    ASSERT_EQ(asked.size(), 1u);
    s->pipeline().dismiss(asked.front());
    // A copy, not a reference: the services it comes from are destroyed by the next relaunch, and
    // the later runs are compared with it.
    const auto log = s->pipeline().automationLog();
    ASSERT_EQ(log.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix. The full 1h 0m is left because the clock has not moved since the question.
    EXPECT_EQ(log.front().second.rfind("Not now: " + quitRule.summary() + ". It asks again in 1h 0m", 0), 0u)
        << log.front().second;
    const auto file = AutomationMemory::pathBeside(folder / "alerts.json");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    for (const double later : {60.0, 20 * 60.0, 59 * 60.0}) {
        relaunch();
        // The times count from the question, not from the launch before. The clock is therefore
        // moved by the difference: 60 s, then 1,140 s to reach 20 minutes, then 2,340 s to reach
        // 59.
        clock.advance(askedAt + later - clock.now());
        s = run();
        EXPECT_EQ(asked.size(), 1u) << "asked again " << later << " s after the question";
        EXPECT_EQ(s->pipeline().automationLog(), log) << later;
        EXPECT_TRUE(s->pipeline().pendingAutomations().empty());
    }
    relaunch();
    // Moves the clock from 59 minutes to exactly 60, which already ends the pause. The new
    // question is left unanswered, so the log gains no line.
    clock.advance(askedAt + 60 * 60.0 - clock.now());
    s = run();
    EXPECT_EQ(asked.size(), 2u) << "the hour is over";
    EXPECT_EQ(s->pipeline().automationLog(), log);

    relaunch();
    // Written after the relaunch has destroyed the old services, so they can't save over it. The
    // JSON breaks off after "log": and can't be parsed.
    std::ofstream(file, std::ios::trunc) << R"({"pauses":{},"log":)";
    clock.advance(60);
    s = run();
    EXPECT_TRUE(s->pipeline().automationLog().empty());
    EXPECT_EQ(asked.size(), 3u) << "a damaged file holds nothing back";
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        aside += entry.path().filename().string().starts_with(file.filename().string() + ".damaged-");
    EXPECT_EQ(aside, 1u);

    // Lines dated ahead of the clock or absurdly far back are none this program wrote: Recently leaves them
    // out.
    relaunch();
    // The one line of the four that should come back, dated a minute before the clock. The dates
    // of 1e308 are finite numbers, so a check for infinity alone would let them through.
    const AutomationLogEntry kept{clock.now() - 60, "Asked busy to quit."};
    ASSERT_TRUE(AutomationMemory::save({{},
                                        {{clock.now() + 100 * 365.25 * 86'400, "a century ahead"},
                                         {1e308, "far ahead"},
                                         kept,
                                         {-1e308, "far back"}}},
                                       file));
    s = run();
    EXPECT_EQ(s->pipeline().automationLog(), std::vector<AutomationLogEntry>{kept});
}

// A quit the system refuses is logged and told as refused, not as done: here the busy program is another
// user's, so nothing is signalled.
TEST_F(ServicesFixture, ARefusedAutomaticQuitIsToldAsRefused) {
    processActions.ownUID = 1001;  // a normal user
    auto& s = services();
    s.attach(*monitor);
    s.pipeline().setAutomationRules(
        {AutomationRule(AutomationRule::AppCPUAbove{"tool:busy", "busy", 50, 0},
                        AutomationRule::QuitTriggeringApp{}, AutomationRule::Mode::automatic)});
    monitor->start();
    auto busy = snapshotAt(clock.now());
    auto theirs = busyTool("busy", 90);
    // The process belongs to user 1000 while the program acts as 1001. That difference is the
    // reason given in the log line below.
    theirs.processes.front().uid = 1000;
    busy.apps = {theirs};
    deliver(snapshotAt(clock.now(), 0));
    deliver(busy);

    ASSERT_EQ(s.pipeline().automationLog().size(), 1u);
    const std::string text = s.pipeline().automationLog().front().second;
    EXPECT_EQ(text.rfind("Could not quit busy: it belongs to another user. ", 0), 0u) << text;
    EXPECT_TRUE(sentSignals.empty());
    ASSERT_FALSE(s.pipeline().alerts().empty());
    EXPECT_EQ(s.pipeline().alerts().front().title, "Automation failed");
    ASSERT_FALSE(poster.posted.empty());
    EXPECT_EQ(poster.posted.back().title, "Automation failed");
    EXPECT_EQ(poster.posted.back().body, text);
}

TEST_F(ServicesFixture, UndecodableRulesStayStored) {
    // Loading gives an empty list but must not write that list back, or the stored text would be
    // lost just by starting the program.
    defaults.setData(AutomationRule::defaultsKey, "not json");
    auto& s = services();
    EXPECT_TRUE(s.pipeline().automationRules().empty());
    EXPECT_EQ(defaults.getData(AutomationRule::defaultsKey), "not json");
}

TEST_F(ServicesFixture, RecordingIsSavedAtQuit) {
    auto& s = services();
    s.attach(*monitor);
    monitor->start();
    // A name of nothing but white space counts as no name, and the session gets one that begins
    // with "Session ".
    s.pipeline().startRecording(" \t ");
    ASSERT_TRUE(s.pipeline().recording());
    EXPECT_EQ(s.pipeline().recording()->name.rfind("Session ", 0), 0u);
    EXPECT_TRUE(monitor->control().recordingActive());
    // This number counts changes to the sessions, not the sessions themselves: it is 1 after the
    // start and 2 after the end, while the file holds a single session.
    EXPECT_EQ(s.pipeline().sessions(), 1);
    s.pipeline().startRecording("second");
    EXPECT_EQ(s.pipeline().sessions(), 1) << "one session at a time";

    deliver(snapshotAt(clock.now(), 0));
    for (int i = 1; i <= 3; ++i) {
        clock.advance(2);
        auto busy = snapshotAt(clock.now());
        busy.apps = {busyTool("busy", 90)};
        deliver(busy);
    }
    // Taken now because quitting ends the recording and empties recording(), and the id is needed
    // afterwards to look up the session's apps in the file.
    const auto id = s.pipeline().recording()->id;
    s.prepareForQuit();
    EXPECT_FALSE(s.pipeline().recording());
    EXPECT_FALSE(monitor->control().recordingActive());
    EXPECT_EQ(s.pipeline().sessions(), 2);
    // The history is closed at quit; the file holds the session.
    HistoryStore file(folder / "history.sqlite");
    const auto sessions = file.reader().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].ended);
    EXPECT_FALSE(file.reader().sessionApps(id).empty()) << "the per-app totals were written";
    // Stopping again after the quit finds no recording and changes nothing, so the count stays at
    // 2.
    s.pipeline().stopRecording();
    EXPECT_EQ(s.pipeline().sessions(), 2);
}

// The disk page's speed test runs in this program: its traffic raises no alert that the program hammers the
// disk.
TEST_F(ServicesFixture, TheSpeedTestIsNotBlamedOnTheProgram) {
    // Holds the benchmark back until the test lets it go. A promise can be fulfilled once and
    // throws the second time, hence the `open` flag. The destructor releases too, so a failed
    // assertion that leaves the test early does not leave the benchmark waiting for good. `opened`
    // must come after `promise`, from which it is initialized.
    struct Gate {
        std::promise<void> promise;
        std::shared_future<void> opened = promise.get_future().share();
        bool open = false;
        void release() {
            if (!open) promise.set_value();
            open = true;
        }
        ~Gate() { release(); }
    } gate;
    // The test holds on until the gate opens, then finds no room and ends.
    speedTestEnvironment = [&](SpeedTestModel::Environment& e) {
        // The shared future is captured by value, so the waiting benchmark depends on the shared
        // state and not on the local `gate`.
        e.makeBenchmark = [opened = gate.opened, dir = folder / "speed"] {
            return std::make_shared<DiskBenchmark>(dir, [opened](const fs::path&) {
                opened.wait();
                return std::uint64_t{0};
            });
        };
        e.save = {};
    };
    auto& s = services();
    s.attach(*monitor);
    monitor->start();
    AlertSettings settings = s.pipeline().alertSettings();
    // With the limit at one minute, a single 60 s reading of heavy writing is long enough to
    // count, so the missing alert can't be put down to too short a time.
    settings.ioMinutes = 1;
    s.pipeline().setAlertSettings(settings);
    // Each a minute of this program writing 100 MB/s.
    const auto writing = [](double date) {
        ProcessSample p;
        p.pid = platform::ownProcessId();
        p.name = "Korvista";
        AppGroup self("Korvista.desktop", "Korvista", AppGroup::Kind::app, std::nullopt, std::nullopt, p.pid,
                      {p});
        self.diskWriteRate = 100e6;
        auto snap = snapshotAt(date, 60);
        snap.apps = {self};
        return snap;
    };
    const double start = clock.now();
    deliver(snapshotAt(start, 0));

    auto& test = s.storage().speedTest();
    test.run();
    ASSERT_TRUE(test.running());
    deliver(writing(start + 30));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !test.running(); }));
    // Arrives once the test has ended, but a reading looks back over its interval, which may still
    // hold the test's traffic. It must raise no alert either.
    deliver(writing(start + 90));
    for (const auto& alert : s.pipeline().alerts())
        EXPECT_NE(alert.kind, AppAlert::Kind::disk) << alert.title;
}

TEST_F(ServicesFixture, MinuteWorkWarnsAboutLowAccessories) {
    // Set before the snapshots, because the minute's work on the first handled one reads the
    // accessories. A level of 9 is low enough for the warning.
    accessories = {DeviceBattery{"Buds", "Headphones", {{std::nullopt, 9}}}};
    auto& s = services();
    s.attach(*monitor);
    monitor->start();
    deliver(snapshotAt(clock.now(), 0));
    deliver(snapshotAt(clock.now()));
    ASSERT_TRUE(waitUntil([&] { return !s.pipeline().accessories().empty(); }));
    ASSERT_FALSE(s.pipeline().alerts().empty());
    EXPECT_EQ(s.pipeline().alerts().front().title, "Buds is almost empty");
}

// The pipeline handles a snapshot before the monitor's observers see it, the widget publisher first of them.
TEST_F(ServicesFixture, ObserversRunServicesThenWidgetPublisher) {
    auto& s = services();
    WidgetPublisher publisher(folder / "group" / "widget-snapshot.json");
    bool servicesFirst = false;
    // The publisher asks for icons while it handles a snapshot, so this callback can look at the
    // pipeline at that very moment. A slow refresh time above 0 means the pipeline has already had
    // the snapshot.
    publisher.setIconSource([&](const AppGroup&) {
        servicesFirst = s.pipeline().lastSlowRefresh() > 0;
        return QImage();
    });
    s.attach(*monitor, &publisher);
    EXPECT_TRUE(monitor->hasPipelineForTests());
    // The one observer is the publisher. The pipeline has a place of its own in the monitor and is
    // not counted here.
    EXPECT_EQ(monitor->reader().observerCountForTests(), 1u);
    bool publisherDone = false;
    // Added after the publisher, so it is called after it and can see whether the publisher has
    // already noted its write for the same snapshot.
    monitor->reader().addObserver(
        [&](const SystemSnapshot&) { publisherDone = publisher.schedule().lastWrite.has_value(); });
    monitor->start();
    deliver(snapshotAt(clock.now(), 0));
    auto snapshot = snapshotAt(clock.now());
    auto app = busyTool("editor", 5);
    app.bundlePath = "/usr/share/applications/editor.desktop";
    snapshot.apps = {app};
    deliver(snapshot);
    EXPECT_TRUE(servicesFirst);
    EXPECT_TRUE(publisherDone);
    publisher.waitForWritesForTests();
}

TEST_F(ServicesFixture, WidgetsGetTheirFirstReadingFromAFullInterval) {
    const fs::path file = folder / "group" / "widget-snapshot.json";
    WidgetPublisher publisher(file);
    publisher.attach(*monitor);
    monitor->start();
    ASSERT_EQ(monitor->control().interval(), 2);
    // The launch's tick, then one 0.3 s later: neither is published. A tick of a little under the pace is.
    deliver(snapshotAt(clock.now(), 0));
    // Only 0.3 s against a pace of 2 s, so its 86 must not become the first reading. The next
    // covers 1.98 s, close enough to 2, and its 100 is the value expected in the file.
    auto hurried = snapshotAt(clock.now() + 0.3, 0.3);
    hurried.apps = {busyTool("burner", 86)};
    deliver(hurried);
    EXPECT_FALSE(publisher.schedule().lastWrite);
    auto full = snapshotAt(clock.now() + 2.3, 1.98);
    full.apps = {busyTool("burner", 100)};
    deliver(full);
    // The time noted is the snapshot's date, 2.3 s ahead of the clock, which does not move in this
    // test.
    EXPECT_EQ(publisher.schedule().lastWrite, full.date);
    publisher.waitForWritesForTests();
    const auto written = WidgetStore::read(file);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->topApps.size(), 1u);
    EXPECT_EQ(written->topApps[0].cpuPercent, 100);
}

// The two caches differ in size, 20,000 bytes for npm and 9,000 for Cargo, so the expected order
// is largest first. The list is told once when the scan ends and once more when a trashed place
// really leaves it.
TEST_F(ServicesFixture, StorageScanPublishesOneListAndTrashedPlacesLeaveIt) {
    fs::create_directories(folder / "home/.npm/_cacache");
    std::ofstream(folder / "home/.npm/_cacache/index") << std::string(20000, 'n');
    fs::create_directories(folder / "home/.cargo/registry");
    std::ofstream(folder / "home/.cargo/registry/crate") << std::string(9000, 'c');
    auto& s = services();
    int lists = 0;
    QObject::connect(&s.storage().storage, &PublishedSignal::changed, [&] { ++lists; });

    s.storage().scanStorage();
    ASSERT_TRUE(s.storage().storageProgress());
    const auto scanner = s.storage().storageScanner();
    s.storage().scanStorage();  // one runs already: nothing new starts
    EXPECT_EQ(s.storage().storageScanner(), scanner);
    ASSERT_TRUE(waitUntil([&] { return !s.storage().storageProgress(); }));
    drainEvents();
    EXPECT_FALSE(s.storage().storageProgress());  // late progress reports do not bring it back
    ASSERT_EQ(s.storage().storage().size(), 2u);
    EXPECT_EQ(s.storage().storage()[0].name, "npm cache");
    EXPECT_EQ(s.storage().storageScannedAt(), clock.now());
    EXPECT_EQ(lists, 1);

    s.storage().didTrash({"/nowhere"});
    EXPECT_EQ(lists, 1);  // nothing changed, nobody told
    s.storage().didTrash({(folder / "home/.npm/_cacache").string()});
    ASSERT_EQ(s.storage().storage().size(), 1u);
    EXPECT_EQ(s.storage().storage()[0].name, "Cargo registry");
    EXPECT_EQ(lists, 2);
}

TEST_F(ServicesFixture, TheDiskMapLivesInTheServicesObject) {
    fs::create_directories(folder / "home/Documents");
    std::ofstream(folder / "home/Documents/a.txt") << "hello";
    auto& s = services();
    int told = 0;
    QObject::connect(&s.storage().diskIndexChanges, &PublishedSignal::changed, [&] { ++told; });
    auto& model = s.storage().diskIndex();
    EXPECT_EQ(model.root(), folder / "home");
    model.scan();
    // The scan works in the background, so the index may be looked at only once the state is
    // ready. By then the cache file must be on disk as well.
    ASSERT_TRUE(waitUntil([&] { return model.state().kind == DiskIndexModel::State::Kind::ready; }));
    ASSERT_TRUE(model.index());
    EXPECT_TRUE(model.index()->id(folder / "home/Documents/a.txt"));
    EXPECT_TRUE(fs::exists(model.cacheURL()));
    EXPECT_GT(told, 0);
}

// A hidden start shows no disk map: the mounts are read, and their names ordered, only when a page first
// asks.
TEST_F(ServicesFixture, TheDiskMapReadsTheMountsOnFirstNeed) {
    // The labels are picked so that plain byte order would fail: it gives Disk 10, Zeta, disk 9.
    // The expected order ignores case and compares digits as numbers, so 9 comes before 10.
    for (const auto& [path, label] : std::vector<std::pair<std::string, std::string>>{
             {"/media/u/zeta", "Zeta"}, {"/media/u/b", "Disk 10"}, {"/media/u/a", "disk 9"}}) {
        platform::MountedVolume v;
        v.path = path;
        v.label = label;
        volumes.list.push_back(v);
    }
    auto& s = services();
    drainEvents();
    EXPECT_EQ(volumes.reads, 0);
    std::vector<std::string> names;
    for (const auto& v : s.storage().diskIndex().volumes()) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"disk 9", "Disk 10", "Zeta"}));
    EXPECT_EQ(&s.storage().diskIndex(), &s.storage().diskIndex());
    EXPECT_EQ(volumes.reads, 1);
}

// Every snapshot goes through the slow-moment detector with the hangs in progress; quitting stores the open
// episode in the history. With its own history database the journal is not read on a timer.
TEST_F(ServicesFixture, SlowMomentsWithHangingAppsReachTheHistory) {
    auto& s = services();
    s.attach(*monitor);
    monitor->start();
    int changed = 0;
    QObject::connect(&s.pipeline().diagnosis, &PublishedSignal::changed, [&] { ++changed; });
    HangDetector::Hang hang;
    hang.id = "6E1B7F4C-7C2D-4C51-9E50-2D0F1B1A1C11";
    hang.pid = 4242;
    hang.bundleID = "org.example.Editor";
    hang.name = "Editor";
    hang.started = clock.now();
    // The hang is reported to the detector directly and its end never is, so it is in progress for
    // all the snapshots that follow.
    s.diagnosis().hangs().onHangStarted(hang);

    deliver(snapshotAt(clock.now(), 0));
    // Twenty readings 2 s apart make 40 s of a busy processor. Nothing calm follows, so the
    // episode is still open when the loop ends and it is the quit that closes it.
    for (int i = 1; i <= 20; ++i) {
        clock.advance(2);
        auto busy = snapshotAt(clock.now());
        busy.cpu.user = 97;
        busy.apps = {busyTool("busy", 390)};
        deliver(busy);
    }
    EXPECT_EQ(s.pipeline().diagnosis().revision, 0) << "the episode is still open";
    s.prepareForQuit();
    EXPECT_EQ(s.pipeline().diagnosis().revision, 1);
    EXPECT_EQ(changed, 1);
    // The history is closed at quit; the file holds the moment.
    HistoryStore file(folder / "history.sqlite");
    const auto moments = file.reader().slowMoments(0, clock.now() + 1);
    ASSERT_EQ(moments.size(), 1u);
    std::set<SlowMoment::Kind> kinds;
    for (const auto& cause : moments[0].causes) {
        kinds.insert(cause.kind);
        // The two kinds name their app differently: a hang by the bundle id it was reported with,
        // the processor load by the id of the app group.
        const std::string expected =
            cause.kind == SlowMoment::Kind::hang ? "org.example.Editor" : "tool:busy";
        EXPECT_EQ(cause.apps.at(0).appID, expected) << toString(cause.kind);
    }
    EXPECT_EQ(kinds, (std::set<SlowMoment::Kind>{SlowMoment::Kind::cpu, SlowMoment::Kind::hang}));
    EXPECT_FALSE(BackgroundDiagnosis::readsSystemLog(defaults));
    EXPECT_FALSE(s.pipeline().diagnosis().checkingStops);
}

// The per-app volume connects to the sound server on first use only, and the quit clean-up gives every
// changed stream its own volume back.
TEST_F(ServicesFixture, PerAppVolumeIsMadeOnFirstUseAndUndoneAtQuit) {
    auto& s = services();
    s.stopVolume();
    EXPECT_EQ(volumeConnections, 0) << "nothing to undo, nothing made";
    platform::PlaybackStream stream;
    stream.index = 7;
    stream.pid = 4242;
    stream.volume = {{platform::normalVolume(), platform::normalVolume()}, false};
    // Has to come before the first call of volume(), which copies this list into the fake server.
    // A stream added here later would be unknown to it.
    sounds = {stream};
    auto& volume = s.volume();
    EXPECT_EQ(&s.volume(), &volume);
    EXPECT_EQ(volumeConnections, 1);
    volume.setMuted(true, "pid:4242");
    EXPECT_TRUE(sound->stream(7)->volume.muted);
    s.stopVolume();
    // The whole volume is compared, both channels and the mute flag, so undoing must restore the
    // stream as it was before setMuted.
    EXPECT_EQ(sound->stream(7)->volume, stream.volume);
}
