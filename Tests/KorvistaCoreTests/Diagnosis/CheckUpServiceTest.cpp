#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>

#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "Platform/Power/PowerProfiles.hpp"
#include "Storage/StorageTestSupport.hpp"
#include "Support/Fakes/FakePowerProfiles.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"

namespace fs = std::filesystem;

namespace korvista {
namespace {

// Monday 2026-12-07 12:00 UTC: the weekly slot of that morning has passed.
constexpr double kMonday = 1'796'644'800;
constexpr double kWeek = 604'800;

CheckUpService::Source uptime(double seconds) {
    CheckUpService::Source s;
    s.uptime = seconds;
    return s;
}

// The service on a manual clock, with queues the test runs by hand and a gathering that reads nothing.
struct Rig {
    MemoryDefaults defaults;
    ManualClock clock{kMonday};
    std::deque<std::function<void()>> background, main;
    std::vector<std::pair<std::string, std::string>> notes;
    bool lowPower = false;
    int powerAsks = 0;
    int changes = 0;
    fs::path folder = fs::path(test::homeDir()) / "checkup-service";
    CheckUpService::Environment env;

    Rig() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        env.defaults = &defaults;
        env.clock = &clock;
        env.source = [] { return uptime(3600); };
        env.readers.home = folder / "home";
        env.readers.caches = folder / "caches";
        env.readers.exists = [](const fs::path& p) { return fs::exists(p); };
        env.readers.now = [this] { return clock.now(); };
        env.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        env.onMain = [this](std::function<void()> work) { main.push_back(std::move(work)); };
        env.after = [this](std::function<void()> work, double) { main.push_back(std::move(work)); };
        env.notify = [this](const std::string& t, const std::string& b) { notes.emplace_back(t, b); };
        env.lowPowerMode = [this] {
            ++powerAsks;
            return lowPower;
        };
        env.reportFile = folder / "checkup.json";
        env.timeZone = "UTC";
        env.changed = [this] { ++changes; };
    }
    std::unique_ptr<CheckUpService> make() { return std::make_unique<CheckUpService>(env); }
    // Runs the gathering and hands its report back.
    void runAll() {
        while (!background.empty() || !main.empty())
            for (auto* q : {&background, &main})
                while (!q->empty()) {
                    auto work = std::move(q->front());
                    q->pop_front();
                    work();
                }
    }
};

TEST(CheckUpService, ScheduleFromTheSettings) {
    struct Case {
        const char* what;
        std::optional<Defaults::Value> frequency, time;
        CheckUpFrequency expectedFrequency;
        std::int64_t expectedMinute;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, CheckUpFrequency::weekly, 540},
        {"monthly at 07:30", std::string("monthly"), std::int64_t{450}, CheckUpFrequency::monthly, 450},
        {"unknown frequency", std::string("daily"), {}, CheckUpFrequency::weekly, 540},
        {"time as text", std::string("off"), std::string("600"), CheckUpFrequency::off, 540},
        {"negative time", {}, std::int64_t{-5}, CheckUpFrequency::weekly, 0},
        {"time past midnight", {}, std::int64_t{5000}, CheckUpFrequency::weekly, 1439},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        if (c.frequency) d.setValue(CheckUpService::frequencyKey, *c.frequency);
        if (c.time) d.setValue(CheckUpService::timeKey, *c.time);
        const auto s = CheckUpService::schedule(d);
        EXPECT_EQ(s.frequency, c.expectedFrequency) << c.what;
        EXPECT_EQ(s.minuteOfDay, c.expectedMinute) << c.what;
    }
}

TEST(CheckUpService, TickGuardsOnAFakeClock) {
    Rig rig;
    auto service = rig.make();
    service->tick();
    EXPECT_FALSE(rig.defaults.has(CheckUpService::lastRunKey)) << "within 90 s of launch";
    rig.clock.advance(90);
    service->tick();
    EXPECT_FALSE(rig.defaults.has(CheckUpService::lastRunKey)) << "90 s exactly is not past the grace";

    rig.clock.advance(1);
    rig.lowPower = true;
    service->tick();
    EXPECT_FALSE(rig.defaults.has(CheckUpService::lastRunKey)) << "Low Power Mode";
    rig.lowPower = false;

    // The first qualifying tick only sets the baseline.
    service->tick();
    EXPECT_EQ(rig.defaults.getDouble(CheckUpService::lastRunKey), rig.clock.now());
    EXPECT_FALSE(service->running());
    // Nothing due: the power profile is not asked.
    const int asks = rig.powerAsks;
    rig.clock.advance(60);
    service->tick();
    EXPECT_EQ(rig.powerAsks, asks);

    // A week on, the Monday slot has come: a scheduled run, with its notification and date.
    rig.clock.advance(kWeek);
    rig.defaults.setString(CheckUpService::frequencyKey, "off");
    service->tick();
    EXPECT_FALSE(service->running()) << "frequency off";
    rig.defaults.setString(CheckUpService::frequencyKey, "weekly");
    rig.lowPower = true;
    service->tick();
    EXPECT_FALSE(service->running()) << "due, but Low Power Mode";
    rig.lowPower = false;
    service->tick();
    ASSERT_TRUE(service->running());
    service->tick();
    service->run(false);  // dropped: one runs
    EXPECT_EQ(rig.background.size(), 1u);
    rig.runAll();
    ASSERT_TRUE(service->report());
    EXPECT_FALSE(service->running());
    EXPECT_EQ(rig.defaults.getDouble(CheckUpService::lastRunKey), service->report()->date);
    EXPECT_EQ(CheckUpReport::load(rig.env.reportFile), service->report());
    // No size map, and parts without a reader: said, not passed over.
    EXPECT_EQ(service->report()->notChecked,
              (std::vector<std::string>{std::string(CheckUpService::noSizeMap),
                                        std::string(CheckUpService::backupNotChecked),
                                        std::string(CheckUpService::securityNotChecked),
                                        std::string(CheckUpService::startupNotChecked)}));

    // A manual run holds the scheduler off for an hour, even when a slot is due.
    rig.clock.advance(kWeek);
    service->run(false);
    rig.runAll();
    const double manual = service->lastAttempt();
    rig.clock.advance(3'600);
    service->tick();
    EXPECT_FALSE(service->running());
    rig.clock.advance(60);
    rig.defaults.setDouble(CheckUpService::lastRunKey, kMonday);
    service->tick();
    EXPECT_TRUE(service->running());
    EXPECT_GT(service->lastAttempt(), manual);
}

TEST(CheckUpService, NotificationsAndModes) {
    struct Case {
        const char* what;
        bool debugRun, snapshotMode, debugLocation, scheduled;
        bool notified, saved, lastRunWritten;
    };
    const Case cases[] = {
        {"scheduled", false, false, false, true, true, true, true},
        {"manual", false, false, false, false, false, true, true},
        {"debug run, no debug location", true, false, false, true, true, false, false},
        {"debug run beside the history", true, false, true, true, true, true, false},
        {"screenshot mode", false, true, true, true, false, true, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.env.debugRun = c.debugRun;
        rig.env.snapshotMode = c.snapshotMode;
        rig.env.debugReportLocation = c.debugLocation;
        // Twenty days without a restart always make a finding, so there is something to tell.
        rig.env.source = [] { return uptime(1'728'000); };
        auto service = rig.make();
        if (c.debugRun) {
            service->start();
            rig.runAll();
        } else {
            service->start();
            EXPECT_TRUE(rig.main.empty()) << c.what;
            service->run(c.scheduled);
            rig.runAll();
        }
        ASSERT_TRUE(service->report()) << c.what;
        EXPECT_EQ(rig.notes.size(), c.notified ? 1u : 0u) << c.what;
        EXPECT_EQ(fs::exists(rig.env.reportFile), c.saved) << c.what;
        EXPECT_EQ(rig.defaults.has(CheckUpService::lastRunKey), c.lastRunWritten) << c.what;
    }
}

TEST(CheckUpService, WindowAndGrowthDateFollowTheRun) {
    struct Case {
        const char* frequency;
        bool scheduled;
        double lastRun;
        std::int64_t window;
        std::optional<double> newerThan;
    };
    const Case cases[] = {
        {"weekly", true, kMonday, 7, kMonday},    {"monthly", true, kMonday, 30, kMonday},
        {"biweekly", true, kMonday, 30, kMonday}, {"monthly", false, kMonday, 7, std::nullopt},
        {"weekly", true, 0, 7, std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        d.setString(CheckUpService::frequencyKey, c.frequency);
        d.setDouble(CheckUpService::lastRunKey, c.lastRun);
        CheckUpService::Source base;
        base.growthNewerThan = 1;  // whatever came in is replaced
        const auto s = CheckUpService::complete(base, c.scheduled, d);
        EXPECT_EQ(s.crashWindowDays, c.window) << c.frequency << c.scheduled;
        EXPECT_EQ(s.growthNewerThan, c.newerThan) << c.frequency << c.scheduled;
    }
}

ReclaimableItem cacheItem(std::string id, fs::path url, std::uint64_t bytes,
                          std::optional<std::string> bundleID = std::nullopt) {
    ReclaimableItem i;
    i.id = std::move(id);
    i.title = i.id;
    i.urls = {std::move(url)};
    i.bytes = bytes;
    i.safety = Safety::safeToClear;
    i.bundleID = std::move(bundleID);
    return i;
}

DiskGrowth::Summary summary(double date, std::uint64_t total) {
    DiskGrowth::Summary s;
    s.date = date;
    s.totalBytes = total;
    return s;
}

TEST(CheckUpService, GatheringOnFakes) {
    Rig rig;
    auto& readers = rig.env.readers;
    const fs::path home = readers.home;
    fs::create_directories(home / "Downloads");
    std::ofstream(home / "cache-a") << "a";
    std::ofstream(home / "cache-running") << "r";
    std::ofstream(home / "Downloads" / "big.iso") << "iso";
    // One cache that is there, one whose files are gone and one that a running app blocks.
    readers.systemData = [&] {
        SystemDataBreakdown::Group caches;
        caches.id = "caches";
        caches.items = {cacheItem("a", home / "cache-a", 100), cacheItem("gone", home / "cache-gone", 200),
                        cacheItem("busy", home / "cache-running", 400, "org.example.Busy")};
        return std::vector{caches};
    };
    readers.largeFiles = [&](const DiskIndex&) {
        CleanupCandidate c;
        c.url = home / "Downloads" / "big.iso";
        c.bytes = 600'000'000;
        return std::vector{c};
    };
    CheckUpService::Source source;
    source.running = {"org.example.Busy"};

    // The readers there are give their parts of the input.
    readers.security = [] {
        return std::vector{SecurityCheck{SecurityCheck::Kind::firewall, SecurityCheck::Level::warning, "Off",
                                         "No firewall."}};
    };
    readers.orphanedStartupItems = [] { return std::int64_t{2}; };

    // No size map of the home folder: said so, and no large files looked at.
    auto g = CheckUpService::gather(source, readers);
    EXPECT_EQ(g.input.security.size(), 1u);
    EXPECT_EQ(g.input.orphanedStartupItems, 2);
    EXPECT_EQ(g.notChecked, (std::vector<std::string>{std::string(CheckUpService::noSizeMap),
                                                      std::string(CheckUpService::backupNotChecked)}));
    EXPECT_EQ(g.input.reclaimableBytes, 100u);
    EXPECT_EQ(g.input.reclaimableItems, 1);
    EXPECT_EQ(g.input.lookFirstItems, 0);
    ASSERT_FALSE(g.notChecked.empty());
    EXPECT_EQ(g.notChecked[0], CheckUpService::noSizeMap);

    // Crashes are checked when the journal could be read; without it the report says so rather than
    // passing for a month without crashes.
    CrashSummary crashed;
    crashed.appName = "Editor";
    std::optional<std::vector<CrashSummary>> crashes = std::vector{crashed};
    readers.crashes = [&](double) { return crashes; };
    g = CheckUpService::gather(source, readers);
    EXPECT_EQ(g.input.crashes.size(), 1u);
    EXPECT_EQ(std::count(g.notChecked.begin(), g.notChecked.end(), CheckUpService::crashesNotChecked), 0);
    crashes.reset();
    g = CheckUpService::gather(source, readers);
    EXPECT_TRUE(g.input.crashes.empty());
    EXPECT_EQ(std::count(g.notChecked.begin(), g.notChecked.end(), CheckUpService::crashesNotChecked), 1);
    readers.crashes = nullptr;

    // Backups whose date cannot be read are said to be unchecked, never judged.
    readers.backup = [] {
        TimeMachineInfo b;
        b.tool = "Timeshift";
        b.destinations = {{"Backup", "rsync", std::nullopt}};
        b.needsFullDiskAccess = true;
        return b;
    };
    g = CheckUpService::gather(source, readers);
    EXPECT_EQ(g.notChecked.back(),
              "Backups were not checked. Timeshift's backup device is not connected, so the date of its last "
              "backup is unknown.");
    readers.backup = {};

    // A drive whose health could not be read is said to be unchecked, not left out.
    source.drive = DriveInfo{};
    source.drive->healthGap = DriveHealthGap::needsHelper;
    g = CheckUpService::gather(source, readers);
    EXPECT_EQ(
        g.notChecked.back(),
        "The drive's wear was not checked. Reading this drive's health needs the helper: Linux gives an "
        "NVMe drive's health log to administrators only. Install it in Settings, General.");
    EXPECT_FALSE(g.input.ssdYearsLeft);
    source.drive.reset();

    // A cached map of another folder is not the home folder's.
    const auto location = DiskIndexCache::home(readers.caches);
    test::makeIndex("/elsewhere", {test::fileSpec("f", 10)})->save(location.cacheURL);
    EXPECT_EQ(CheckUpService::gather(source, readers).notChecked[0], CheckUpService::noSizeMap);

    // The home folder's cached map and growth file: large files counted, growth since the older summary.
    test::makeIndex(home.string(), {test::fileSpec("f", 10)})->save(location.cacheURL);
    DiskGrowth::History history;
    history.summaries = {summary(1000, 5'000'000'000), summary(2000, 3'000'000'000)};
    history.save(location.growthURL);
    g = CheckUpService::gather(source, readers);
    EXPECT_EQ(g.input.lookFirstBytes, 600'000'000u);
    EXPECT_EQ(g.input.lookFirstItems, 1);
    EXPECT_NE(g.notChecked[0], CheckUpService::noSizeMap);
    ASSERT_TRUE(g.input.growth);
    EXPECT_EQ(g.input.growth->since, 1000);
    EXPECT_EQ(g.input.growth->totalDelta, -2'000'000'000) << "a shrinking home folder";

    // With the disk map overridden by a folder of the user's, its cache is not the home folder's.
    source.customRoot = true;
    g = CheckUpService::gather(source, readers);
    EXPECT_EQ(g.notChecked[0], CheckUpService::noSizeMap);
    EXPECT_FALSE(g.input.growth);
    source.customRoot = false;

    // The disk map's own growth list: totals past the signed range are clamped; a list not newer than the
    // last run, or of one summary, gives no growth.
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    source.loadedGrowth = std::vector{summary(10, 5), summary(20, std::numeric_limits<std::uint64_t>::max())};
    EXPECT_EQ(CheckUpService::gather(source, readers).input.growth->totalDelta, top - 5);
    source.growthNewerThan = 20;
    EXPECT_FALSE(CheckUpService::gather(source, readers).input.growth);
    source.growthNewerThan.reset();
    source.loadedGrowth = std::vector{summary(10, 5)};
    EXPECT_FALSE(CheckUpService::gather(source, readers).input.growth);
}

// power-profiles-daemon's power-saver profile holds the scheduled check-up off.
TEST(CheckUpService, LowPowerModeFromThePowerProfilesDaemon) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    test::FakePowerProfiles daemon(bus.address(), "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles");
    ASSERT_TRUE(daemon.serving());
    daemon.setProfile("power-saver");
    Rig rig;
    rig.env.lowPowerMode = [&] { return platform::powerSaverActive(bus.address(), 2); };
    auto service = rig.make();
    rig.clock.advance(100);
    service->tick();
    EXPECT_FALSE(rig.defaults.has(CheckUpService::lastRunKey));
    daemon.setProfile("balanced");
    service->tick();
    EXPECT_TRUE(rig.defaults.has(CheckUpService::lastRunKey));
}

}  // namespace
}  // namespace korvista
