// "korv --wakes" and "--stops": the report lines from power-log lines and stops, the two reports on journal
// files written by systemd-journal-remote, and the built program on a machine whose journal cannot be read.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <filesystem>
#include <regex>

#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/Events/EventFixtures.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/PowerLog.hpp"
#include "korv/EventReports.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

double at(const char* civil) {
    return *eventdates::civil(civil, 0);
}

// Dates in the report are written in the process's locale; these tests read them in US English.
struct UsEnglish {
    icu::Locale saved = icu::Locale::getDefault();
    UsEnglish() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~UsEnglish() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved, status);
    }
};

std::string sleepLine(const char* civil, int seconds) {
    return platform::powerLogLine(
        at(civil), "Sleep", "Entering Sleep state due to 'suspend' " + std::to_string(seconds) + " secs");
}

std::string darkWakeLine(const char* civil, const char* source) {
    return platform::powerLogLine(at(civil), "DarkWake",
                                  std::string("DarkWake from suspend due to ") + source + " 30 secs");
}

// The "read in" time varies; everything else of the first line is fixed.
void expectFirstLine(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(std::regex_match(line, std::regex(prefix + ", read in [0-9]+\\.[0-9] s"))) << line;
}

TEST(EventReports, WakesNightByNight) {
    UsEnglish english;
    // Ten nights of sleep; three dark wakes in the newest night, one in the night before, none in the others.
    std::vector<std::string> lines;
    for (int day = 1; day <= 10; ++day) {
        const std::string evening = fmt::format("2024-05-{:02d} 23:00:00", day);
        lines.push_back(sleepLine(evening.c_str(), 3600));
    }
    for (const auto& [stamp, source] :
         std::vector<std::pair<const char*, const char*>>{{"2024-05-10 02:00:00", "usb"},
                                                          {"2024-05-11 01:00:00", "rtc"},
                                                          {"2024-05-11 02:00:00", "usb"},
                                                          {"2024-05-11 03:00:00", "rtc"}}) {
        lines.push_back(darkWakeLine(stamp, source));
    }
    const auto report = korv::wakesReport(lines, at("2024-05-11 12:00:00"), 0.25);
    // The power log gives the lines oldest first; the sleeps of seven days back and on count.
    ASSERT_EQ(report.size(), 9u) << "first line, the 7 newest nights, the requester line";
    EXPECT_EQ(report[0], "journal: 14 relevant lines, 4 dark wakes in 7 days, read in 0.2 s");
    EXPECT_EQ(report[1], "May 10, 2024: 3 wakes, 1h 0m asleep \u2014 timer 2, usb 1");
    EXPECT_EQ(report[2], "May 9, 2024: 1 wakes, 1h 0m asleep \u2014 usb 1");
    EXPECT_EQ(report[3], "May 8, 2024: 0 wakes, 1h 0m asleep \u2014 ") << "a night without wakes";
    EXPECT_EQ(report[7], "May 4, 2024: 0 wakes, 1h 0m asleep \u2014 ") << "the seventh night is the last";
    EXPECT_EQ(report[8], "scheduled wakes with a requester: 0, with assertion holders: 0");

    const auto nothing = korv::wakesReport({}, at("2024-05-11 12:00:00"), 0);
    EXPECT_EQ(nothing,
              (std::vector<std::string>{"journal: 0 relevant lines, 0 dark wakes in 7 days, read in 0.0 s",
                                        "scheduled wakes with a requester: 0, with assertion holders: 0"}));
}

TEST(EventReports, StopsGroupedByReasonPhrase) {
    auto stop = [](std::int64_t ns, std::uint64_t code) {
        AppStop s;
        s.name = "app";
        s.namespace_ = ns;
        s.code = code;
        return s;
    };
    // 1/2 and 1/7 are both the memory limit: one phrase, one group.
    const auto report = korv::stopsReport({stop(1, 2), stop(20, 0), stop(1, 7), stop(99, 5)}, 1.26);
    EXPECT_EQ(report, (std::vector<std::string>{
                          "journal, 24 h: 4 stops, read in 1.3 s", "  2\u00d7 for using too much memory",
                          "  1\u00d7 because it stopped responding", "  1\u00d7 for system reason 99/5"}));
    EXPECT_EQ(korv::stopsReport({}, 0), std::vector<std::string>{"journal, 24 h: 0 stops, read in 0.0 s"});
}

TEST(EventReports, BothReportsWakesFirstAndUnreadableLogsGiveZeroLines) {
    std::vector<std::string> calls;
    const korv::EventSources unreadable{
        [&](double) -> std::optional<std::vector<std::string>> {
            calls.push_back("power log");
            return std::nullopt;
        },
        [&](double, double limit) -> std::optional<std::vector<AppStop>> {
            calls.push_back("stops within " + std::to_string(static_cast<int>(limit)) + " s");
            return std::nullopt;
        }};
    std::vector<std::string> printed;
    korv::eventReports(true, true, unreadable, at("2024-05-11 12:00:00"),
                       [&](const std::vector<std::string>& lines) {
                           printed.push_back(lines.front());
                           calls.push_back("printed " + std::to_string(lines.size()));
                       });
    EXPECT_EQ(calls, (std::vector<std::string>{"power log", "printed 2", "stops within 180 s", "printed 1"}))
        << "the wakes are printed before the stops are read";
    ASSERT_EQ(printed.size(), 2u);
    expectFirstLine(printed[0], "journal: 0 relevant lines, 0 dark wakes in 7 days");
    expectFirstLine(printed[1], "journal, 24 h: 0 stops");

    calls.clear();
    korv::eventReports(false, true, unreadable, 0, [&](const std::vector<std::string>&) {});
    EXPECT_EQ(calls, std::vector<std::string>{"stops within 180 s"});
}

// A journal folder made from a journal export fixture by systemd-journal-remote.
std::optional<fs::path> journalFrom(test::TempTree& dir, const std::string& exportName) {
    const std::string remote = "/lib/systemd/systemd-journal-remote";
    if (!fs::exists(remote)) return std::nullopt;
    const auto folder = dir.root().path("/journal-" + exportName);
    fs::create_directories(folder);
    platform::SpawnOptions options;
    options.timeoutSeconds = 30;
    const auto made = platform::spawn({remote, "-o", (folder / "remote.journal").string(),
                                       std::string(KORVISTA_FIXTURES) + "/Events/" + exportName},
                                      options);
    if (!made.exited() || made.exitStatus != 0) return std::nullopt;
    return folder;
}

TEST(EventReports, CapturedJournals) {
    if (!fs::exists("/lib/systemd/systemd-journal-remote"))
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    UsEnglish english;
    test::TempTree dir;
    const auto power = journalFrom(dir, "power-log.export");
    const auto stops = journalFrom(dir, "app-stops.export");
    ASSERT_TRUE(power && stops);
    auto powerJournal = platform::makeJournalDirectory(*power);
    auto stopsJournal = platform::makeJournalDirectory(*stops);
    test::FixtureApps apps;
    ManualClock clock(test::kFixtureBase + 3600);
    const korv::EventSources sources{
        [&](double since) { return platform::powerLogLines(*powerJournal, since); },
        [&](double since, double limit) {
            return AppStops::read(since, limit, *stopsJournal, apps.entries.get(), clock);
        }};
    std::vector<std::vector<std::string>> printed;
    korv::eventReports(true, false, sources, at("2024-05-04 00:00:00"),
                       [&](const std::vector<std::string>& lines) { printed.push_back(lines); });
    korv::eventReports(false, true, sources, test::kFixtureBase + 3600,
                       [&](const std::vector<std::string>& lines) { printed.push_back(lines); });
    ASSERT_EQ(printed.size(), 2u);
    const auto& wakes = printed[0];
    ASSERT_EQ(wakes.size(), 4u);
    expectFirstLine(wakes[0], "journal: 8 relevant lines, 2 dark wakes in 7 days");
    EXPECT_EQ(wakes[1], "May 2, 2024: 1 wakes, 7h 28m asleep \u2014 usb 1");
    EXPECT_EQ(wakes[2], "May 1, 2024: 1 wakes, 8h 59m asleep \u2014 timer 1");
    EXPECT_EQ(wakes[3], "scheduled wakes with a requester: 0, with assertion holders: 0");
    const auto& stopLines = printed[1];
    ASSERT_EQ(stopLines.size(), 4u);
    expectFirstLine(stopLines[0], "journal, 24 h: 7 stops");
    EXPECT_EQ(std::vector<std::string>(stopLines.begin() + 1, stopLines.end()),
              (std::vector<std::string>{"  1\u00d7 for using too much memory",
                                        "  4\u00d7 because the computer ran short of memory",
                                        "  2\u00d7 because it stopped responding"}));
}

TEST(EventReports, TheProgramOnThisMachine) {
    // Whatever this machine's journal holds, the program prints both reports, wakes first, and ends with 0.
    platform::SpawnOptions options;
    options.timeoutSeconds = 240;
    const auto run = platform::spawn({KORVISTA_BINARY_DIR "/Sources/korv", "--stops", "--wakes"}, options);
    ASSERT_TRUE(run.exited()) << run.errorOutput;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex("^journal: [0-9]+ relevant lines, [0-9]+ dark wakes in 7 "
                                                 "days, read in [0-9.]+ s\n(.*\n)*scheduled wakes with a "
                                                 "requester: [0-9]+, with assertion holders: [0-9]+\n"
                                                 "journal, 24 h: [0-9]+ stops, read in [0-9.]+ s\n")))
        << run.output;
}

}  // namespace
}  // namespace korvista
