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
#include "Support/JournalFiles.hpp"
#include "korv/EventReports.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;

// Dereferences the parsed date without a check, so the text must be a valid date in the form
// "2024-05-11 12:00:00".
double at(const char* civil) {
    return *eventdates::civil(civil, 0);
}

// Dates in the report are written in the process's locale; these tests read them in US English.
struct UsEnglish {
    // Initialised before the constructor body changes the default, so it holds the earlier locale.
    // The default belongs to the whole process and must be put back for the tests that follow.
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

// The report takes the time asleep from the seconds at the end of this text: 3600 secs is shown as
// "1h 0m".
std::string sleepLine(const char* civil, int seconds) {
    return platform::powerLogLine(
        at(civil), "Sleep", "Entering Sleep state due to 'suspend' " + std::to_string(seconds) + " secs");
}

// The source is the raw word from the log; the report shows "rtc" as "timer" and keeps "usb". The
// 30 secs do not count as sleep: three of them would turn 3600 s into 3690 s, or 1h 1m.
std::string darkWakeLine(const char* civil, const char* source) {
    return platform::powerLogLine(at(civil), "DarkWake",
                                  std::string("DarkWake from suspend due to ") + source + " 30 secs");
}

// The "read in" time varies; everything else of the first line is fixed.
void expectFirstLine(const std::string& line, const std::string& prefix) {
    // The prefix goes into the pattern unescaped, so it must hold no characters special to a
    // regular expression. The match covers the whole line, so extra text at either end fails.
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
    // A wake after midnight belongs to the night that began the evening before: the one on May 10
    // at 02:00 counts for May 9, and the three on May 11 for May 10.
    for (const auto& [stamp, source] :
         std::vector<std::pair<const char*, const char*>>{{"2024-05-10 02:00:00", "usb"},
                                                          {"2024-05-11 01:00:00", "rtc"},
                                                          {"2024-05-11 02:00:00", "usb"},
                                                          {"2024-05-11 03:00:00", "rtc"}}) {
        // These lines follow all the sleeps, so the list is not in time order: the wake of May 10
        // at 02:00 stands after the sleep of May 10 at 23:00 and is still counted for May 9.
        lines.push_back(darkWakeLine(stamp, source));
    }
    // Seven days before May 11 at noon is May 4 at noon, so the sleep of May 4 at 23:00 is in and
    // that of May 3 is out. The 14 lines of the first line are all 10 sleeps and 4 wakes, the
    // older nights included.
    const auto report = korv::wakesReport(lines, at("2024-05-11 12:00:00"), 0.25);
    // The power log gives the lines oldest first; the sleeps of seven days back and on count.
    ASSERT_EQ(report.size(), 9u) << "first line, the 7 newest nights, the requester line";
    // 0.25 is exact in binary and its half goes to the even digit, hence 0.2 and not 0.3.
    EXPECT_EQ(report[0], "journal: 14 relevant lines, 4 dark wakes in 7 days, read in 0.2 s");
    // The sources are listed by how often they occur, so "timer 2" comes before "usb 1" although
    // the lines hold usb between the two timers.
    EXPECT_EQ(report[1], "May 10, 2024: 3 wakes, 1h 0m asleep \u2014 timer 2, usb 1");
    EXPECT_EQ(report[2], "May 9, 2024: 1 wake, 1h 0m asleep \u2014 usb 1");
    EXPECT_EQ(report[3], "May 8, 2024: 0 wakes, 1h 0m asleep \u2014 ") << "a night without wakes";
    EXPECT_EQ(report[7], "May 4, 2024: 0 wakes, 1h 0m asleep \u2014 ") << "the seventh night is the last";
    EXPECT_EQ(report[8], "scheduled wakes with a requester: 0, with assertion holders: 0");

    const auto nothing = korv::wakesReport({}, at("2024-05-11 12:00:00"), 0);
    EXPECT_EQ(nothing,
              (std::vector<std::string>{"journal: 0 relevant lines, 0 dark wakes in 7 days, read in 0.0 s",
                                        "scheduled wakes with a requester: 0, with assertion holders: 0"}));
}

TEST(EventReports, StopsGroupedByReasonPhrase) {
    // Builds a stop from the pair that selects the reason phrase, its namespace and code; the name
    // is the same for all, as the report does not print it.
    auto stop = [](std::int64_t ns, std::uint64_t code) {
        AppStop s;
        s.name = "app";
        s.namespace_ = ns;
        s.code = code;
        return s;
    };
    // 1/2 and 1/7 are both the memory limit: one phrase, one group.
    const auto report = korv::stopsReport({stop(1, 2), stop(20, 0), stop(1, 7), stop(99, 5)}, 1.26);
    // A pair without a phrase of its own falls back to its numbers, as 99/5 does. The four stops
    // make three groups, because 1/2 and 1/7 share one.
    EXPECT_EQ(report, (std::vector<std::string>{
                          "journal, 24 h: 4 stops, read in 1.3 s", "  2\u00d7 for using too much memory",
                          "  1\u00d7 because it stopped responding", "  1\u00d7 for system reason 99/5"}));
    EXPECT_EQ(korv::stopsReport({}, 0), std::vector<std::string>{"journal, 24 h: 0 stops, read in 0.0 s"});
    // A single stop is written in the singular.
    EXPECT_EQ(korv::stopsReport({stop(1, 2)}, 0).front(), "journal, 24 h: 1 stop, read in 0.0 s");
}

TEST(EventReports, BothReportsWakesFirstAndUnreadableLogsSaySoWithTheReason) {
    // The two sources and the printer all add to this one list, so it records the order in which
    // reading and printing alternate.
    std::vector<std::string> calls;
    const korv::EventSources unreadable{
        [&](double) {
            calls.push_back("power log");
            return platform::JournalRead<std::vector<std::string>>::failed(
                platform::JournalReadStatus::unreadable);
        },
        [&](double, double limit) {
            // Records the time limit that eventReports passes on, which the expected list pins to
            // 180 s.
            calls.push_back("stops within " + std::to_string(static_cast<int>(limit)) + " s");
            return platform::JournalRead<std::vector<AppStop>>::failed(platform::JournalReadStatus::timedOut);
        }};
    std::vector<std::vector<std::string>> printed;
    korv::eventReports(true, true, unreadable, at("2024-05-11 12:00:00"),
                       [&](const std::vector<std::string>& lines) {
                           printed.push_back(lines);
                           calls.push_back("printed " + std::to_string(lines.size()));
                       });
    // Each failed report is two lines, what could not be read and why. A failed power log does not
    // keep the stops from being read.
    EXPECT_EQ(calls, (std::vector<std::string>{"power log", "printed 2", "stops within 180 s", "printed 2"}))
        << "the wakes are printed before the stops are read";
    ASSERT_EQ(printed.size(), 2u);
    // Never "0 dark wakes" or "0 stops": nothing is known.
    EXPECT_TRUE(std::regex_match(
        printed[0][0], std::regex("journal: the power log could not be read, tried for [0-9]+\\.[0-9] s")))
        << printed[0][0];
    // The reason follows the status: unreadable names who may read the journal, while timedOut
    // below says that it took too long.
    EXPECT_EQ(printed[0][1],
              "  Only root and the members of the systemd-journal group may read the system journal.");
    EXPECT_TRUE(std::regex_match(
        printed[1][0],
        std::regex("journal, 24 h: the system log could not be read, tried for [0-9]+\\.[0-9] s")))
        << printed[1][0];
    EXPECT_EQ(printed[1][1], "  Reading the journal took too long.");

    // The list still holds the calls of the first run and has to be emptied before the next
    // comparison.
    calls.clear();
    korv::eventReports(false, true, unreadable, 0, [&](const std::vector<std::string>&) {});
    // With the wakes turned off, the power log is not even opened.
    EXPECT_EQ(calls, std::vector<std::string>{"stops within 180 s"});
}

// A journal folder made from a journal export fixture by systemd-journal-remote.
std::optional<fs::path> journalFrom(test::TempTree& dir, const std::string& exportName) {
    const std::string remote = "/lib/systemd/systemd-journal-remote";
    // An empty result stands for both a missing tool and a failed conversion. A caller that wants
    // to skip only for the missing tool has to test for it first, as CapturedJournals does.
    if (!fs::exists(remote)) return std::nullopt;
    // Each export gets a folder of its own, so the entries of one journal cannot show up in the
    // report on another.
    const auto folder = dir.root().path("/journal-" + exportName);
    fs::create_directories(folder);
    platform::SpawnOptions options;
    options.timeoutSeconds = 30;
    // The tool reads the export text and writes a binary journal file at the path after -o.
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
    // The tool is known to exist by now, so an empty result is a failed conversion and fails the
    // test instead of skipping it.
    ASSERT_TRUE(power && stops);
    // The sources below capture these journals, the apps and the clock by reference, so all of
    // them must outlive the calls to eventReports.
    auto powerJournal = platform::makeJournalDirectory(*power);
    auto stopsJournal = platform::makeJournalDirectory(*stops);
    test::FixtureApps apps;
    // Set to the same moment that the stops report gets as its present time below.
    ManualClock clock(test::kFixtureBase + 3600);
    const korv::EventSources sources{
        [&](double since) { return platform::powerLogLines(*powerJournal, since); },
        [&](double since, double limit) {
            return AppStops::read(since, limit, *stopsJournal, apps.entries.get(), clock);
        }};
    std::vector<std::vector<std::string>> printed;
    // The two fixtures belong to different times, so each report is run alone with its own
    // present. For the wakes, seven days before May 4 is April 27, which takes in the nights of
    // May 1 and 2.
    korv::eventReports(true, false, sources, at("2024-05-04 00:00:00"),
                       [&](const std::vector<std::string>& lines) { printed.push_back(lines); });
    korv::eventReports(false, true, sources, test::kFixtureBase + 3600,
                       [&](const std::vector<std::string>& lines) { printed.push_back(lines); });
    ASSERT_EQ(printed.size(), 2u);
    const auto& wakes = printed[0];
    // The first line, two nights from newest to oldest, and the requester line.
    ASSERT_EQ(wakes.size(), 4u);
    expectFirstLine(wakes[0], "journal: 10 relevant lines, 2 dark wakes in 7 days");
    EXPECT_EQ(wakes[1], "May 2, 2024: 1 wake, 7h 28m asleep \u2014 usb 1");
    EXPECT_EQ(wakes[2], "May 1, 2024: 1 wake, 8h 59m asleep \u2014 timer 1");
    EXPECT_EQ(wakes[3], "scheduled wakes with a requester: 0, with assertion holders: 1");
    const auto& stopLines = printed[1];
    ASSERT_EQ(stopLines.size(), 4u);
    expectFirstLine(stopLines[0], "journal, 24 h: 7 stops");
    // The groups are not sorted by count, as 1, 4 and 2 show; together they make the 7 stops of
    // the first line.
    EXPECT_EQ(std::vector<std::string>(stopLines.begin() + 1, stopLines.end()),
              (std::vector<std::string>{"  1\u00d7 for using too much memory",
                                        "  4\u00d7 because the computer ran short of memory",
                                        "  2\u00d7 because it stopped responding"}));
}

// The acceptance case: no journal files at all is "could not be read", an empty readable journal is 0.
TEST(EventReports, NoJournalFilesAgainstAnEmptyReadableJournal) {
    test::TempTree dir;
    test::FixtureApps apps;
    ManualClock clock(test::kFixtureBase + 3600);
    // Runs both reports on one journal and returns the first line of each, wakes first. That line
    // alone tells a failed read from a count of 0.
    const auto reports = [&](platform::JournalSource& journal) {
        const korv::EventSources sources{
            [&](double since) { return platform::powerLogLines(journal, since); },
            [&](double since, double limit) {
                return AppStops::read(since, limit, journal, apps.entries.get(), clock);
            }};
        std::vector<std::string> firsts;
        korv::eventReports(true, true, sources, test::kFixtureBase + 3600,
                           [&](const std::vector<std::string>& lines) { firsts.push_back(lines.front()); });
        return firsts;
    };
    // The folder exists but holds no journal file, so the failure comes from the lack of files and
    // not from a missing path.
    dir.folder("/no-files");
    auto none = platform::makeJournalDirectory(dir.root().path("/no-files"));
    const auto unread = reports(*none);
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_NE(unread[0].find("the power log could not be read"), std::string::npos) << unread[0];
    EXPECT_NE(unread[1].find("the system log could not be read"), std::string::npos) << unread[1];

    // Skips only here, so the half above, which needs no journal file, is still checked on a
    // machine without the tool.
    if (!test::canMakeJournalFiles())
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    // This journal has an entry, but one that counts for neither report: it can be read, and so 0
    // is a true answer.
    const auto quiet = test::journalFolderOf(dir, "quiet", test::kUnrelatedEntry);
    ASSERT_TRUE(quiet);
    auto empty = platform::makeJournalDirectory(*quiet);
    const auto read = reports(*empty);
    ASSERT_EQ(read.size(), 2u);
    expectFirstLine(read[0], "journal: 0 relevant lines, 0 dark wakes in 7 days");
    expectFirstLine(read[1], "journal, 24 h: 0 stops");
}

TEST(EventReports, TheProgramOnThisMachine) {
    // Whatever this machine's journal holds, the program prints both reports, wakes first, and ends with 0;
    // a journal it cannot read is said to be so, with the reason.
    platform::SpawnOptions options;
    // Longer than the 180 s that eventReports allows for reading the stops, so a slow journal can
    // end in the program's own message before this limit stops it.
    options.timeoutSeconds = 240;
    // The flags are given with the stops first, while the output must still start with the wakes.
    const auto run = platform::spawn({KORVISTA_BINARY_DIR "/Sources/korv", "--stops", "--wakes"}, options);
    ASSERT_TRUE(run.exited()) << run.errorOutput;
    EXPECT_EQ(run.exitStatus, 0);
    // Either the full report, with any number of night lines between its first and last line, or
    // the two lines of a failed read.
    const std::string wakes =
        "(journal: [0-9]+ relevant lines, [0-9]+ dark wakes in 7 days, read in [0-9.]+ s\n(.*\n)*scheduled "
        "wakes with a requester: [0-9]+, with assertion holders: [0-9]+\n|journal: the power log could not "
        "be "
        "read, tried for [0-9.]+ s\n  [^\n]+\n)";
    const std::string stops =
        "(journal, 24 h: [0-9]+ stops, read in [0-9.]+ s\n|journal, 24 h: the system log could not be read, "
        "tried for [0-9.]+ s\n  [^\n]+\n)";
    // The pattern is tied to the start of the output but left open at the end, because the lines
    // of the stop groups may follow the first line of that report.
    EXPECT_TRUE(std::regex_search(run.output, std::regex("^" + wakes + stops))) << run.output;
}

}  // namespace
}  // namespace korvista
