/*
 * Turns suspend and resume entries of the journal into power-log text lines, then hands those
 * lines to the parsers that find dark wakes, nights and events, so writer and readers are held to
 * one text format. One golden week serves a fake journal and a real journal file alike. Wake
 * timers come from a fake systemd on a private bus, and a wake's source from a recorder that
 * compares counters in a temporary sysfs tree. The tests that need dbus-daemon or
 * systemd-journal-remote skip themselves where these are not installed.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "EventFixtures.hpp"
#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Events/SleepAnalyzer.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/PowerLog.hpp"
#include "Platform/Power/WakeSources.hpp"
#include "Support/Fakes/FakeJournal.hpp"
#include "Support/JournalFiles.hpp"
#include "Support/PrivateBus.hpp"

namespace korvista {
namespace {

// A week of the journal as power-log lines: the message, then its own fields after tabs (the power source,
// the seconds), so that the reason never carries them.
const std::string kUnknown = "\tUsing an unknown power source";
// The seconds on a line are the time until the next sleep or wake entry: 22:00:00 to 02:00:00 is
// 14400, and 02:00:40 to 07:00:00 is 17960. Full wakes carry no seconds. The texts are compared
// whole, so padding, tabs and field order all matter.
const std::vector<std::string> kGolden{
    "2024-05-01 21:00:00 +0000 Assertions          \tPID 5151(player) Created PreventUserIdleDisplaySleep "
    "\"Playing video\"",
    "2024-05-01 22:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend'" + kUnknown +
        "\t14400 secs",
    "2024-05-02 02:00:00 +0000 DarkWake            \tDarkWake from suspend due to rtc" + kUnknown +
        "\t40 secs",
    "2024-05-02 02:00:05 +0000 Assertions          \tPID 4242(backup) Created PreventSystemSleep \"Backing "
    "up\"",
    "2024-05-02 02:00:40 +0000 Sleep               \tEntering Sleep state due to 'suspend'" + kUnknown +
        "\t17960 secs",
    "2024-05-02 07:00:00 +0000 Wake                \tWake from suspend due to lid" + kUnknown,
    "2024-05-02 23:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend-then-hibernate'" +
        kUnknown + "\t14400 secs",
    "2024-05-03 03:00:00 +0000 DarkWake            \tDarkWake from suspend-then-hibernate due to usb" +
        kUnknown + "\t90 secs",
    "2024-05-03 03:01:30 +0000 Sleep               \tEntering Sleep state due to 'suspend'" + kUnknown +
        "\t12510 secs",
    "2024-05-03 06:30:00 +0000 Wake                \tWake from suspend due to powerbutton" + kUnknown,
};

// The same week with backup.timer (WakeSystem=yes), whose unit started 20 s after the first dark wake.
std::vector<std::string> withWakeTimer() {
    // Position 2 is directly before the first DarkWake line, which has the same stamp. The request
    // has to be there because the whole list is compared in order. The asterisk marks the request
    // as chosen, and deltaSecs=20 is the gap from 02:00:00 to wakeAt.
    auto lines = kGolden;
    lines.insert(
        lines.begin() + 2,
        "2024-05-02 02:00:00 +0000 Wake Requests       \t[*process=backup.service request=WakeSystem "
        "deltaSecs=20 wakeAt=2024-05-02 02:00:20 info=\"backup.timer\"]");
    return lines;
}
const std::vector<platform::WakeTimer> kTimers{{"backup.timer", "backup.service"}};

// Reads the text as UTC (offset 0). The result is dereferenced unchecked, so the argument must be
// a complete, valid date and time.
double at(const char* civil) {
    return *eventdates::civil(civil, 0);
}

// Expects the golden week with the wake-timer line in it; without that line the first wake would
// have no requester and the check on it would fail.
void checkNights(const std::vector<std::string>& lines) {
    const auto parsed = SleepWakes::parse(lines, at("2024-05-01 00:00:00"));
    ASSERT_EQ(parsed.wakes.size(), 2u);
    EXPECT_EQ(parsed.wakes[0].cause, SleepWakes::Cause::timer);
    EXPECT_EQ(parsed.wakes[0].rawReason, "rtc") << "neither the power source nor the seconds";
    EXPECT_EQ(parsed.wakes[0].duration, 40);
    EXPECT_EQ(parsed.wakes[1].cause, SleepWakes::Cause::usb);
    EXPECT_EQ(parsed.sleeps.size(), 4u);
    // Nights come newest first. The evening of 2 May holds the sleeps of 23:00 and 03:01:30, so
    // 14400 + 12510 = 26910 s. The evening of 1 May holds 14400 + 17960 = 32360 s.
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
    // The lock backup took 5 s into the wake held the machine awake; the player's, hours before, did not.
    EXPECT_EQ(parsed.wakes[0].holders, (std::map<std::string, std::int64_t>{{"backup", 1}}));
    EXPECT_TRUE(parsed.wakes[1].holders.empty());
    // A holder and a requester each count as a process of the wake, so the first wake alone yields
    // both entries.
    const std::vector<SleepWakes::ProcessCount> processes{{"backup", 1}, {"backup.service", 1}};
    EXPECT_EQ(SleepWakes::processes(parsed.wakes), processes);
    // The window lies 180 s after the second wake began and 90 s after it ended. Its app's 40 is
    // above the limit of 5, so it counts as busy after that wake.
    const std::vector<FanSpinUps::AppWindow> windows{{at("2024-05-03 03:03:00"), {{"a", "Indexer", 40, 0}}}};
    const auto busy = SleepWakes::busyAfter(parsed.wakes, windows, {"Korvista"}, 5);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].name, "Indexer");
}

TEST(PowerLog, JournalSleepsBecomeLines) {
    platform::FakeJournal journal(parseJournalJsonForTests(test::eventFixture("power-log.json")));
    // Without timers passed in, the lines carry no Wake Requests entry, even though the journal is
    // the same.
    EXPECT_EQ(platform::powerLogLines(journal, at("2024-05-01 00:00:00")).value, kGolden) << "no wake timers";
    const auto lines = platform::powerLogLines(journal, at("2024-05-01 00:00:00"), kTimers);
    ASSERT_TRUE(lines.value);
    EXPECT_EQ(*lines.value, withWakeTimer());
    for (const auto& l : *lines.value) EXPECT_TRUE(SleepWakes::isRelevant(l)) << l;
    checkNights(*lines.value);

    // A start of 2 May 12:00 leaves four lines: the sleep at 23:00, the dark wake at 03:00, the
    // sleep at 03:01:30 and the wake at 06:30.
    const auto later = platform::powerLogLines(journal, at("2024-05-02 12:00:00"), kTimers);
    ASSERT_TRUE(later.value);
    EXPECT_EQ(later.value->size(), 4u);
    for (const auto status :
         {platform::JournalReadStatus::cannotOpen, platform::JournalReadStatus::timedOut}) {
        journal.failWith(status);
        // A start of 0 would let every entry through, so the missing value can come from the read
        // failure alone. The status is passed on so that a caller can tell a timeout from a
        // journal that did not open.
        const auto failed = platform::powerLogLines(journal, 0);
        EXPECT_FALSE(failed.value) << "no journal, or part of it: no log, not an empty one";
        EXPECT_EQ(failed.status, status);
    }
}

TEST(PowerLog, EachWakeWithTheHistorysBatteryAndOneReasonWhateverItsLength) {
    platform::FakeJournal journal(parseJournalJsonForTests(test::eventFixture("power-log.json")));
    // The history's minutes: on battery at 80 % around the first dark wake, plugged in at 95 % around the
    // second; nothing near the sleeps and full wakes (the program was not running then).
    const auto power = SleepWakes::powerSources({{at("2024-05-02 02:01:00"), true, 80},
                                                 {at("2024-05-03 02:57:00"), false, 95},
                                                 {at("2024-05-03 03:30:00"), false, std::nullopt}});
    // The first sample is 60 s after the first dark wake, and the second is 180 s before the other
    // one. The sleeps and full wakes have no sample within five minutes and keep the unknown power
    // source text.
    const auto lines = platform::powerLogLines(journal, at("2024-05-01 00:00:00"), {}, power);
    ASSERT_TRUE(lines.value);
    const auto parsed = SleepWakes::parse(*lines.value, at("2024-05-01 00:00:00"));
    ASSERT_EQ(parsed.wakes.size(), 2u);
    EXPECT_EQ(parsed.wakes[0].batteryPercent, 80) << "the nearest minute within five";
    EXPECT_EQ(parsed.wakes[1].batteryPercent, 95);
    EXPECT_EQ(parsed.wakes[1].rawReason, "usb");

    // The same lines go through the second reader, which treats charge differently:
    // SleepWakes::parse keeps the 95 % of the plugged-in wake, while the event for that wake has
    // no battery figure.
    const auto events = SleepAnalyzer::events(*lines.value, 0, at("2024-05-04 00:00:00"));
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> got;
    // Sleeps are left out, so the list holds two dark wakes and two full wakes, oldest first.
    for (const auto& e : events)
        if (e.kind != PowerEvent::Kind::sleep)
            got.emplace_back(SleepAnalyzer::explain(e.reason), e.batteryPercent);
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected{
        {"The computer woke for a scheduled timer or maintenance task.", 80},
        {"The lid was opened.", std::nullopt},
        {"A USB device or USB activity woke the computer.", std::nullopt},  // on AC: no battery figure
        {"The power button was pressed.", std::nullopt}};
    EXPECT_EQ(got, expected);

    // Two dark wakes for the same reason, of other lengths and charges, are one reason.
    std::vector<std::string> two;
    // Charge and seconds follow the reason after tabs. The reader must stop the reason at the
    // first tab: otherwise "lid" with 40 secs and "lid" with 95 secs would be two different
    // reasons.
    for (const auto& [stamp, seconds, charge] : std::vector<std::tuple<const char*, int, int>>{
             {"2024-05-02 02:00:00", 40, 80}, {"2024-05-02 04:00:00", 95, 77}})
        two.push_back(platform::powerLogLine(
            at(stamp), "DarkWake",
            "DarkWake from suspend due to lid\tUsing BATT (Charge:" + std::to_string(charge) + "%)\t" +
                std::to_string(seconds) + " secs"));
    const auto pair = SleepAnalyzer::events(two, 0, at("2024-05-04 00:00:00"));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].reason, "lid");
    EXPECT_EQ(pair[1].reason, "lid");
    EXPECT_EQ(pair[1].batteryPercent, 77);
}

TEST(PowerLog, AJournalFileMadeByJournalRemote) {
    if (!test::canMakeJournalFiles())
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    test::TempTree dir;
    // The export file holds the same week as the JSON fixture, so the journal reader on real files
    // has to give exactly the lines the fake gives.
    const auto folder =
        test::journalFolder(dir, "power", std::string(KORVISTA_FIXTURES) + "/Events/power-log.export");
    ASSERT_TRUE(folder);
    auto journal = platform::makeJournalDirectory(*folder);
    EXPECT_EQ(platform::powerLogLines(*journal, at("2024-05-01 00:00:00"), kTimers).value, withWakeTimer());
    // A folder that exists but holds no journal files reports cannotOpen, not a successful read of
    // nothing.
    dir.folder("/no-files");
    auto none = platform::makeJournalDirectory(dir.root().path("/no-files"));
    EXPECT_EQ(platform::powerLogLines(*none, 0).status, platform::JournalReadStatus::cannotOpen);
}

TEST(PowerLog, TheRecordersEntryNamesTheWake) {
    test::TempTree sys;
    // One wakeup source with a count of 1. PNP0C0D is the ACPI id of a lid, which is how the
    // expected line comes to say "lid".
    sys.file("/sys/class/wakeup/wakeup0/name", "PNP0C0D:00\n")
        .file("/sys/class/wakeup/wakeup0/wakeup_count", "1\n");
    platform::FakeJournal journal;
    const auto add = [&](double date, platform::JournalFields fields) {
        // Journal entries are stamped in microseconds, while the dates here are seconds, hence the
        // factor of 1e6.
        journal.entries().push_back({static_cast<std::uint64_t>(date * 1e6), {}, std::move(fields)});
    };
    // The recorder's writer puts its entry into the same fake journal that is read at the end,
    // stamped one second after the resume. The line for the wake at 07:00:00 must pick up that
    // later entry.
    platform::WakeSourceRecorder recorder(
        sys.root(),
        [&](const platform::JournalFields& f) {
            add(at("2024-05-02 07:00:01"), f);
            return true;
        },
        [] { return std::optional(std::vector<platform::LogindInhibitor>{}); });
    add(at("2024-05-01 22:00:00"), {{"MESSAGE_ID", "6bbd95ee977941e497c48be27c254128"}});
    // The recorder has to see the counter before it changes: sleeping() runs while the count is 1,
    // and resumed() finds 2. Raising the count before sleeping() would leave no difference to name
    // the source by.
    recorder.sleeping(at("2024-05-01 22:00:00"));
    sys.file("/sys/class/wakeup/wakeup0/wakeup_count", "2\n");
    add(at("2024-05-02 07:00:00"), {{"MESSAGE_ID", "8811e6df2a8e40f58a94cea26f8ebf14"}});
    ASSERT_TRUE(recorder.resumed(at("2024-05-02 07:00:00")));
    // 22:00 to 07:00 is nine hours, or 32400 s. The recorder's own entry adds no line; it supplies
    // just the reason of the wake.
    const std::vector<std::string> expected{
        "2024-05-01 22:00:00 +0000 Sleep               \tEntering Sleep state due to 'suspend'" + kUnknown +
            "\t32400 secs",
        "2024-05-02 07:00:00 +0000 Wake                \tWake from suspend due to lid" + kUnknown};
    EXPECT_EQ(platform::powerLogLines(journal, at("2024-05-01 00:00:00")).value, expected);
}

// A fake systemd manager: two timers, one that wakes the machine.
struct FakeTimer {
    // An int and not a bool, because sd-bus takes the value of a "b" as an int.
    int wakes;
    const char* unit;
};
FakeTimer gBackup{1, "backup.service"};
FakeTimer gApt{0, "apt-daily.service"};
// Filled by listUnits with the first pattern asked for, so that the test can check the filter sent
// to systemd.
std::string gPattern;

// Answers ListUnitsByPatterns by building the reply itself. The two string arrays must be read in
// the order of the "asas" signature, states before patterns, or the pattern kept would be a state.
int listUnits(sd_bus_message* m, void*, sd_bus_error*) {
    char** states = nullptr;
    char** patterns = nullptr;
    // sd-bus allocates these lists and the caller owns them. Both pointers start as null, so the
    // clean-up at the end still works if a read leaves one unset.
    sd_bus_message_read_strv(m, &states);
    sd_bus_message_read_strv(m, &patterns);
    gPattern = patterns != nullptr && patterns[0] != nullptr ? patterns[0] : "";
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssssssouso)");
    // Object paths escape characters outside letters and digits: "." becomes _2e and "-" becomes
    // _2d. The third timer is listed, but no object is registered at its path, as if the unit had
    // gone between the listing and the property reads.
    for (const auto& [name, path] :
         {std::pair{"backup.timer", "/org/freedesktop/systemd1/unit/backup_2etimer"},
          std::pair{"apt-daily.timer", "/org/freedesktop/systemd1/unit/apt_2ddaily_2etimer"},
          std::pair{"gone.timer", "/org/freedesktop/systemd1/unit/gone_2etimer"}})
        sd_bus_message_append(reply, "(ssssssouso)", name, "", "loaded", "active", "waiting", "", path, 0u,
                              "", "/");
    // The array must be closed before the message can be sent; each append above adds one struct
    // to it.
    sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends on the bus the message belongs to. The reference held here is
    // then dropped, since the bus keeps its own while it needs the message.
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // Each string is freed first and then the array that held it. A null list skips the inner
    // loop, and free accepts null.
    for (char** list : {states, patterns}) {
        for (char** p = list; p != nullptr && *p != nullptr; ++p) free(*p);
        free(list);
    }
    return r;
}
// The data pointer is the one given when the object was registered, moved by the offset in the
// vtable. The offset is 0, so it is the FakeTimer itself, and one vtable serves both timers.
int wakeSystem(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
               sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakeTimer*>(data)->wakes);
}
int unitOf(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<FakeTimer*>(data)->unit);
}
// The result signature has to match the container opened in listUnits, field for field, or the
// reply does not fit what the interface declares.
const sd_bus_vtable kManager[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("ListUnitsByPatterns", "asas", "a(ssssssouso)", listUnits, 0),
                                  SD_BUS_VTABLE_END};
const sd_bus_vtable kTimer[] = {SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("WakeSystem", "b", wakeSystem, 0, 0),
                                SD_BUS_PROPERTY("Unit", "s", unitOf, 0, 0), SD_BUS_VTABLE_END};

TEST(PowerLog, WakeTimersFromSystemd) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Asked before anything owns the systemd name on this bus. Unlike the journal read, a failure
    // here gives an empty list.
    EXPECT_TRUE(platform::wakeTimers(bus.address(), 1).empty()) << "systemd does not answer";

    test::BusService systemd(bus.address());
    // No slot is kept, so the registration lasts as long as the bus connection. The objects are
    // added before the service is started, so no caller can meet the name without them.
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", kManager, nullptr);
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1/unit/backup_2etimer",
                             "org.freedesktop.systemd1.Timer", kTimer, &gBackup);
    sd_bus_add_object_vtable(systemd.bus(), nullptr, "/org/freedesktop/systemd1/unit/apt_2ddaily_2etimer",
                             "org.freedesktop.systemd1.Timer", kTimer, &gApt);
    ASSERT_TRUE(systemd.serve("org.freedesktop.systemd1"));
    // One of three listed timers is left: apt-daily.timer has WakeSystem 0, and gone.timer has no
    // object to ask.
    const std::vector<platform::WakeTimer> expected{{"backup.timer", "backup.service"}};
    EXPECT_EQ(platform::wakeTimers(bus.address(), 2), expected)
        << "the timer whose object is gone is passed over";
    EXPECT_EQ(gPattern, "*.timer");
}

}  // namespace
}  // namespace korvista
