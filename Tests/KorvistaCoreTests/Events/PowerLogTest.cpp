#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>

#include "EventFixtures.hpp"
#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/PowerLog.hpp"
#include "Platform/Power/WakeSources.hpp"
#include "Support/Fakes/FakeJournal.hpp"
#include "Support/PrivateBus.hpp"

namespace korvista {
namespace {

const std::vector<std::string> kGolden{
    "2024-05-01 22:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend' 14400 secs",
    "2024-05-02 02:00:00 +0000 DarkWake            \tDarkWake from suspend due to rtc 40 secs",
    "2024-05-02 02:00:40 +0000 Sleep               \tEntering Sleep state due to 'suspend' 17960 secs",
    "2024-05-02 07:00:00 +0000 Wake                \tWake from suspend due to lid",
    "2024-05-02 23:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend-then-hibernate' "
    "14400 secs",
    "2024-05-03 03:00:00 +0000 DarkWake            \tDarkWake from suspend-then-hibernate due to usb 90 secs",
    "2024-05-03 03:01:30 +0000 Sleep               \tEntering Sleep state due to 'suspend' 12510 secs",
    "2024-05-03 06:30:00 +0000 Wake                \tWake from suspend due to powerbutton",
};

// The same week with backup.timer (WakeSystem=yes), whose unit started 20 s after the first dark wake.
std::vector<std::string> withWakeTimer() {
    auto lines = kGolden;
    lines.insert(
        lines.begin() + 1,
        "2024-05-02 02:00:00 +0000 Wake Requests       \t[*process=backup.service request=WakeSystem "
        "deltaSecs=20 wakeAt=2024-05-02 02:00:20 info=\"backup.timer\"]");
    return lines;
}
const std::vector<platform::WakeTimer> kTimers{{"backup.timer", "backup.service"}};

double at(const char* civil) {
    return *eventdates::civil(civil, 0);
}

void checkNights(const std::vector<std::string>& lines) {
    const auto parsed = SleepWakes::parse(lines, at("2024-05-01 00:00:00"));
    ASSERT_EQ(parsed.wakes.size(), 2u);
    EXPECT_EQ(parsed.wakes[0].cause, SleepWakes::Cause::timer);
    EXPECT_EQ(parsed.wakes[0].duration, 40);
    EXPECT_EQ(parsed.wakes[1].cause, SleepWakes::Cause::usb);
    EXPECT_EQ(parsed.sleeps.size(), 4u);
    const auto nights = SleepWakes::nights(parsed.wakes, parsed.sleeps);
    ASSERT_EQ(nights.size(), 2u);
    EXPECT_EQ(nights[0].evening, at("2024-05-02 00:00:00"));
    EXPECT_EQ(nights[0].wakes.size(), 1u);
    EXPECT_EQ(nights[0].asleep, 14400 + 12510);
    EXPECT_EQ(nights[1].asleep, 14400 + 17960);
    const SleepWakes::Request request{"backup.service", "WakeSystem", at("2024-05-02 02:00:20"),
                                      "backup.timer", true};
    EXPECT_EQ(parsed.wakes[0].requester, request) << "the timer's wake: its unit started right after";
    EXPECT_FALSE(parsed.wakes[1].requester) << "a usb wake has no requester";
    const std::vector<SleepWakes::ProcessCount> processes{{"backup.service", 1}};
    EXPECT_EQ(SleepWakes::processes(parsed.wakes), processes);
    const std::vector<FanSpinUps::AppWindow> windows{{at("2024-05-03 03:03:00"), {{"a", "Indexer", 40, 0}}}};
    const auto busy = SleepWakes::busyAfter(parsed.wakes, windows, {"Korvista"}, 5);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].name, "Indexer");
}

TEST(PowerLog, JournalSleepsBecomeLines) {
    platform::FakeJournal journal(parseJournalJson(test::eventFixture("power-log.json")));
    EXPECT_EQ(platform::powerLogLines(journal, at("2024-05-01 00:00:00")), kGolden) << "no wake timers";
    const auto lines = platform::powerLogLines(journal, at("2024-05-01 00:00:00"), kTimers);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, withWakeTimer());
    for (const auto& l : *lines) EXPECT_TRUE(SleepWakes::isRelevant(l)) << l;
    checkNights(*lines);

    const auto later = platform::powerLogLines(journal, at("2024-05-02 12:00:00"), kTimers);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->size(), 4u);
    journal.failWith(platform::JournalReadStatus::cannotOpen);
    EXPECT_FALSE(platform::powerLogLines(journal, 0)) << "no journal: no log, not an empty one";
}

TEST(PowerLog, AJournalFileMadeByJournalRemote) {
    const std::string remote = "/lib/systemd/systemd-journal-remote";
    if (!std::filesystem::exists(remote))
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    test::TempTree dir;
    const auto folder = dir.root().path("/journal");
    std::filesystem::create_directories(folder);
    platform::SpawnOptions options;
    options.timeoutSeconds = 30;
    const auto made = platform::spawn({remote, "-o", (folder / "remote.journal").string(),
                                       std::string(KORVISTA_FIXTURES) + "/Events/power-log.export"},
                                      options);
    ASSERT_TRUE(made.exited() && made.exitStatus == 0) << made.errorOutput;
    auto journal = platform::makeJournalDirectory(folder);
    EXPECT_EQ(platform::powerLogLines(*journal, at("2024-05-01 00:00:00"), kTimers), withWakeTimer());
}

TEST(PowerLog, TheRecordersEntryNamesTheWake) {
    test::TempTree sys;
    sys.file("/sys/class/wakeup/wakeup0/name", "PNP0C0D:00\n")
        .file("/sys/class/wakeup/wakeup0/wakeup_count", "1\n");
    platform::FakeJournal journal;
    const auto add = [&](double date, platform::JournalFields fields) {
        journal.entries().push_back({static_cast<std::uint64_t>(date * 1e6), {}, std::move(fields)});
    };
    platform::WakeSourceRecorder recorder(sys.root(), [&](const platform::JournalFields& f) {
        add(at("2024-05-02 07:00:01"), f);
        return true;
    });
    add(at("2024-05-01 22:00:00"), {{"MESSAGE_ID", "6bbd95ee977941e497c48be27c254128"}});
    recorder.sleeping(at("2024-05-01 22:00:00"));
    sys.file("/sys/class/wakeup/wakeup0/wakeup_count", "2\n");
    add(at("2024-05-02 07:00:00"), {{"MESSAGE_ID", "8811e6df2a8e40f58a94cea26f8ebf14"}});
    ASSERT_TRUE(recorder.resumed(at("2024-05-02 07:00:00")));
    const std::vector<std::string> expected{
        "2024-05-01 22:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend' 32400 secs",
        "2024-05-02 07:00:00 +0000 Wake                \tWake from suspend due to lid"};
    EXPECT_EQ(platform::powerLogLines(journal, at("2024-05-01 00:00:00")), expected);
}

// A fake systemd manager: two timers, one that wakes the machine.
struct FakeTimer {
    int wakes;
    const char* unit;
};
FakeTimer gBackup{1, "backup.service"};
FakeTimer gApt{0, "apt-daily.service"};
std::string gPattern;

int listUnits(sd_bus_message* m, void*, sd_bus_error*) {
    char** states = nullptr;
    char** patterns = nullptr;
    sd_bus_message_read_strv(m, &states);
    sd_bus_message_read_strv(m, &patterns);
    gPattern = patterns != nullptr && patterns[0] != nullptr ? patterns[0] : "";
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
    for (const auto& [name, path] :
         {std::pair{"backup.timer", "/org/freedesktop/systemd1/unit/backup_2etimer"},
          std::pair{"apt-daily.timer", "/org/freedesktop/systemd1/unit/apt_2ddaily_2etimer"},
          std::pair{"gone.timer", "/org/freedesktop/systemd1/unit/gone_2etimer"}})
        sd_bus_message_append(reply, "(ssssssouso)", name, "", "loaded", "active", "waiting", "", path, 0u,
                              "", "/");
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    for (char** list : {states, patterns}) {
        for (char** p = list; p != nullptr && *p != nullptr; ++p) free(*p);
        free(list);
    }
    return r;
}
int wakeSystem(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakeTimer*>(data)->wakes);
}
int unitOf(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakeTimer*>(data)->unit);
}
const sd_bus_vtable kManager[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("ListUnitsByPatterns", "asas", "a(ssssssouso)", listUnits, 0),
                                  SD_BUS_VTABLE_END};
const sd_bus_vtable kTimer[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("WakeSystem", "b", wakeSystem, 0, 0),
                                SD_BUS_PROPERTY("Unit", "s", unitOf, 0, 0), SD_BUS_VTABLE_END};

TEST(PowerLog, WakeTimersFromSystemd) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    EXPECT_TRUE(platform::wakeTimers(bus.address(), 1).empty()) << "systemd does not answer";

    test::BusService systemd(bus.address());
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", kManager, nullptr);
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1/unit/backup_2etimer",
                             "org.freedesktop.systemd1.Timer", kTimer, &gBackup);
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1/unit/apt_2ddaily_2etimer",
                             "org.freedesktop.systemd1.Timer", kTimer, &gApt);
    ASSERT_TRUE(systemd.serve("org.freedesktop.systemd1"));
    const std::vector<platform::WakeTimer> expected{{"backup.timer", "backup.service"}};
    EXPECT_EQ(platform::wakeTimers(bus.address(), 2), expected)
        << "the timer whose object is gone is passed over";
    EXPECT_EQ(gPattern, "*.timer");
}

}  // namespace
}  // namespace korvista
