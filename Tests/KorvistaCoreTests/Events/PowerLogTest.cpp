#include <gtest/gtest.h>

#include <filesystem>

#include "EventFixtures.hpp"
#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Events/SleepWakes.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/PowerLog.hpp"
#include "Support/Fakes/FakeJournal.hpp"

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
    EXPECT_TRUE(SleepWakes::processes(parsed.wakes).empty()) << "no assertions or requests here";
    const std::vector<FanSpinUps::AppWindow> windows{{at("2024-05-03 03:03:00"), {{"a", "Indexer", 40, 0}}}};
    const auto busy = SleepWakes::busyAfter(parsed.wakes, windows, {"Korvista"}, 5);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].name, "Indexer");
}

TEST(PowerLog, JournalSleepsBecomeLines) {
    platform::FakeJournal journal(parseJournalJson(test::eventFixture("power-log.json")));
    const auto lines = platform::powerLogLines(journal, at("2024-05-01 00:00:00"));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, kGolden);
    for (const auto& l : *lines) EXPECT_TRUE(SleepWakes::isRelevant(l)) << l;
    checkNights(*lines);

    const auto later = platform::powerLogLines(journal, at("2024-05-02 12:00:00"));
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
    const auto lines = platform::powerLogLines(*journal, at("2024-05-01 00:00:00"));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, kGolden);
}

}  // namespace
}  // namespace korvista
