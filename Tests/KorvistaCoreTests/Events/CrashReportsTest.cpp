/*
 * Checks the way from crash files and recorded core dumps to CrashReport values and per-app
 * summaries. CrashReportParser turns one file's name, text and date into a report or nothing;
 * scan() applies it to folders, filters by age and size, and adds the user's dumps from a journal.
 * Both sources fill the same type, so reasons, incidents and summaries work alike on them. A dump
 * has no file: its path is a journal key, which reportText() needs the same journal to resolve.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "EventFixtures.hpp"
#include "KorvistaCore/Events/CrashReports.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/Fakes/FakeJournal.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using Kind = CrashReport::Kind;

// Fixes the folder so that only name, text and date vary. The default 1000 is the file's date,
// which a report takes when its text has no stamp.
std::optional<CrashReport> parse(const std::string& name, const std::string& text, double modified = 1000) {
    return CrashReportParser::parse("/r/" + name, text, modified);
}

TEST(CrashReportParser, JsonReports) {
    const std::string body =
        R"j({"procName":"Body","exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},)j"
        R"j("termination":{"namespace":"SIGNAL","indicator":"Segmentation fault: 11"},)j"
        R"j("bundleInfo":{"CFBundleIdentifier":"com.example.body","CFBundleShortVersionString":"2.0"}})j";
    // The first line is the header, the rest the body. The header wins where it has a usable
    // value, so the name is Notes and not Body; the bundle ID is missing there and comes from the
    // body.
    const auto r =
        parse("Notes-2025-03-01-101500.ips",
              R"j({"app_name":"Notes","timestamp":"2025-03-01 10:15:00.42 +0100","app_version":""})j"
              "\n" +
                  body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->appName, "Notes");
    EXPECT_EQ(r->bundleID, "com.example.body");
    EXPECT_EQ(r->appVersion, "2.0") << "an empty header version falls back to the body";
    // 10:15 at +0100 is 09:15 UTC; the fraction .42 is dropped.
    EXPECT_EQ(r->date, 1740820500);
    EXPECT_EQ(r->kind, Kind::crash);
    EXPECT_EQ(r->signal, "SIGSEGV");
    EXPECT_EQ(r->reason(), "EXC_BAD_ACCESS \u2014 the app read memory it shouldn't");

    struct Row {
        const char* name;
        std::string text;
        // nullopt means that the file gives no report, and appName is then not looked at.
        std::optional<Kind> kind;
        const char* appName;
    };
    // The suffix is matched in either case, and a simulated report is dropped whether the flag is
    // 1 or true, in header or body. An exception in the body makes a crash even if the name says
    // hang; the name decides the kind where there is no body, and a plain name then gives nothing.
    // An empty app_name falls back to the file name without its stamp, ahead of procName.
    const Row rows[] = {
        {"ExcUserFault_x.ips",
         R"({"app_name":"A"})"
         "\n"
         R"({"exception":{}})",
         std::nullopt, ""},
        {"A.IPS",
         R"({"app_name":"A"})"
         "\n"
         R"({"exception":{}})",
         Kind::crash, "A"},
        {"A.ips",
         R"({"app_name":"A","is_simulated":1})"
         "\n"
         R"({"exception":{}})",
         std::nullopt, ""},
        {"A.ips",
         R"({"app_name":"A","is_simulated":true})"
         "\n"
         R"({"exception":{}})",
         std::nullopt, ""},
        {"A.ips",
         R"({"app_name":"A"})"
         "\n"
         R"({"isSimulated":true,"exception":{}})",
         std::nullopt, ""},
        {"A-hang.ips",
         R"({"app_name":"A"})"
         "\n"
         R"({"exception":{}})",
         Kind::crash, "A"},
        {"A-hang.ips", R"({"app_name":"A"})", Kind::hang, "A"},
        {"A.diskwrites_resource.ips", R"({"app_name":"A"})", Kind::resource, "A"},
        {"A.wakeups.ips", R"({"app_name":"A"})", Kind::resource, "A"},
        {"A.ips", R"({"app_name":"A"})", std::nullopt, ""},
        {"Example-2025-03-01-101500.ips",
         R"({"app_name":""})"
         "\n"
         R"({"procName":"P","exception":{}})",
         Kind::crash, "Example"},
        {"A.ips", "not json\n{}", std::nullopt, ""},
        {"A.txt", R"({"app_name":"A"})", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        const auto p = parse(row.name, row.text);
        ASSERT_EQ(p.has_value(), row.kind.has_value()) << row.name << " " << row.text;
        if (!p) continue;
        EXPECT_EQ(p->kind, *row.kind) << row.name;
        EXPECT_EQ(p->appName, row.appName) << row.name;
        EXPECT_EQ(p->date, 1000) << "no stamp: the file's date";
    }
    // An empty bundleID in the header counts as given: the body's x does not replace it, and the
    // report has none. An empty app_version, as above, does fall back to the body.
    const auto emptyBundle = parse("A.ips", R"({"app_name":"A","bundleID":""})"
                                            "\n"
                                            R"({"exception":{},"bundleInfo":{"CFBundleIdentifier":"x"}})");
    ASSERT_TRUE(emptyBundle);
    EXPECT_FALSE(emptyBundle->bundleID);

    // A jetsam header names no app, so the largest process stands for it. Without that there is no
    // report, as the last check shows.
    const auto jetsam = parse("JetsamEvent-2025.ips", R"({"timestamp":"2025-03-01 10:15:00 +0000"})"
                                                      "\n"
                                                      R"({"largestProcess":"Hog"})");
    ASSERT_TRUE(jetsam);
    EXPECT_EQ(jetsam->appName, "Hog");
    EXPECT_EQ(jetsam->reason(), "Killed for using too much memory (jetsam)");
    EXPECT_FALSE(parse("JetsamEvent-2025.ips", "{}\n{}"));
}

TEST(CrashReportParser, TextReports) {
    std::string longReport = "Date/Time: 2025-03-01 10:15:00 +0000\n";
    for (int i = 0; i < 130; ++i) longReport += "Thread " + std::to_string(i) + ":\n";
    longReport += "Process: Late [1]\n";
    const auto late = parse("Example-2025-03-01-101500.hang", longReport);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->appName, "Example") << "a key beyond line 120 has no value";
    EXPECT_EQ(late->kind, Kind::hang);

    // The empty first Process line does not hide the second, and [321] is cut from the name.
    // Exception Type splits into the type and the signal in parentheses; Termination Reason splits
    // into the namespace and the text after the code number.
    const auto r = parse("Example_2025-03-01-101500_Mac.crash",
                         "Process:\nProcess:  Notes [321]\nIdentifier: com.example.notes\nVersion: 1.2 (3)\n"
                         "Exception Type:  EXC_CRASH (SIGABRT)\n"
                         "Termination Reason: Namespace SIGNAL, Code 6 Abort trap: 6\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->appName, "Notes");
    EXPECT_EQ(r->bundleID, "com.example.notes");
    EXPECT_EQ(r->appVersion, "1.2 (3)");
    EXPECT_EQ(r->exceptionType, "EXC_CRASH");
    EXPECT_EQ(r->signal, "SIGABRT");
    EXPECT_EQ(r->terminationNamespace, "SIGNAL");
    EXPECT_EQ(r->terminationIndicator, "Abort trap: 6");
    EXPECT_EQ(r->reason(), "SIGABRT \u2014 the app stopped itself after an error it could not handle");

    // With no Process line the name is the file name up to its stamp. No parentheses means no
    // signal, and nothing after Code 5 means no indicator.
    const auto unnamed = parse("Example_2025-03-01-101500_Mac.crash",
                               "Exception Type: EXC_GUARD\n"
                               "Termination Reason: Namespace GUARD, Code 5");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->appName, "Example");
    EXPECT_FALSE(unnamed->signal);
    EXPECT_EQ(unnamed->terminationNamespace, "GUARD");
    EXPECT_FALSE(unnamed->terminationIndicator);

    // The Event line decides what a .diag file is: disk writes makes a resource warning that
    // quotes the event, Hang detected makes a hang. Without the line the reason is a general
    // sentence.
    const auto writes = parse("A.diag", "Command: A\nEvent: disk writes\n");
    ASSERT_TRUE(writes);
    EXPECT_EQ(writes->kind, Kind::resource);
    EXPECT_EQ(writes->reason(), "Resource warning: disk writes");
    const auto hang = parse("A.diag", "Command: A\nEvent: Hang detected\n");
    ASSERT_TRUE(hang);
    EXPECT_EQ(hang->kind, Kind::hang);
    EXPECT_EQ(hang->reason(), "The app stopped responding");
    EXPECT_EQ(parse("A.diag", "Command: A\n")->reason(),
              "It used more resources than Linux allows in the background");
}

TEST(CrashReportParser, DatesReasonsAndKeys) {
    EXPECT_EQ(CrashReportParser::parseDate("2025-03-01 10:15:00.42 +0100"),
              CrashReportParser::parseDate("2025-03-01 10:15:00 +0100"));
    // Seconds are required; a stamp without them is no date.
    EXPECT_EQ(CrashReportParser::parseDate("2025-03-01 10:15"), std::nullopt);
    // A zone name is not read as an offset, so the stamp counts as local time. The number holds
    // only when the tests run in UTC, and is an hour later than the same stamp with +0100.
    EXPECT_EQ(CrashReportParser::parseDate("2025-03-01 10:15:00 CET"), 1740824100) << "local time (TZ=UTC)";
    EXPECT_EQ(CrashReportParser::parseDate(std::nullopt), std::nullopt);

    using O = std::optional<std::string>;
    // The arguments are exception type, signal, termination namespace and indicator. A jetsam
    // namespace or a watchdog indicator is enough alone; a type or signal without a known wording
    // is shown as it stands.
    EXPECT_EQ(CrashReportParser::plainReason(O{}, O{}, O{"jetsam"}, O{}),
              "Killed for using too much memory (jetsam)");
    EXPECT_EQ(CrashReportParser::plainReason(O{"EXC_CRASH"}, O{"SIGTERM"}, O{}, O{}),
              "EXC_CRASH \u2014 the app was ended after an unhandled error");
    EXPECT_EQ(CrashReportParser::plainReason(O{"EXC_ODD"}, O{}, O{}, O{}), "EXC_ODD");
    EXPECT_EQ(CrashReportParser::plainReason(O{}, O{}, O{}, O{}), "The report does not say why");
    EXPECT_EQ(CrashReportParser::plainReason(O{}, O{"SIGTERM"}, O{}, O{}), "SIGTERM");
    EXPECT_EQ(CrashReportParser::plainReason(O{}, O{}, O{}, O{"Watchdog timeout"}),
              "Stopped because it took too long to start or answer (watchdog)");

    // The key folds helper processes into their app by cutting the name at the separate word
    // Helper. NotesHelper has no space before it and stays whole.
    CrashReport r;
    r.appName = "Notes Helper (Renderer)";
    EXPECT_EQ(r.appKey(), "Notes");
    r.appName = "NotesHelper";
    EXPECT_EQ(r.appKey(), "NotesHelper");
}

// The date goes into the path, so reports of one app at different times have different paths.
CrashReport report(const std::string& app, Kind kind, double date, std::optional<std::string> bundle = {}) {
    CrashReport r;
    r.path = "/r/" + app + std::to_string(date);
    r.appName = app;
    r.kind = kind;
    r.date = date;
    r.bundleID = std::move(bundle);
    return r;
}

TEST(CrashReports, IncidentsAndSummaries) {
    const double noon = 1'740'830'400;
    // Reports fold into one incident when they share app key and kind and lie no more than the
    // given seconds apart. A Helper has the key A, and 8 is within 10.
    EXPECT_EQ(CrashReports::incidents(
                  {report("A", Kind::crash, noon), report("A Helper", Kind::crash, noon + 8)}, 10)
                  .size(),
              1u);
    // The first and last are 16 seconds apart, but each is 8 from its neighbour, and it is the gap
    // between neighbours that counts.
    EXPECT_EQ(CrashReports::incidents({report("A", Kind::crash, noon), report("A", Kind::crash, noon + 8),
                                       report("A", Kind::crash, noon + 16)},
                                      10)
                  .size(),
              1u)
        << "a chain folds into its newest";
    // The limit is inclusive: a gap of 10 still folds, and 11 in the next check does not.
    EXPECT_EQ(
        CrashReports::incidents({report("A", Kind::crash, noon), report("A", Kind::crash, noon + 10)}, 10)
            .size(),
        1u);
    EXPECT_EQ(
        CrashReports::incidents({report("A", Kind::crash, noon), report("A", Kind::crash, noon + 11)}, 10)
            .size(),
        2u);
    // Two seconds apart, but a crash and a hang do not fold into each other.
    EXPECT_EQ(CrashReports::incidents({report("A", Kind::crash, noon), report("A", Kind::hang, noon + 2)}, 10)
                  .size(),
              2u);

    const double now = noon + 100;
    // A crash scores 2 and a hang 1, so Three has 3 from its hangs and Tie 3 from one of each; on
    // equal scores the newer goes first. Res has nothing but a resource report and gets no row.
    // Future is half an hour ahead and stays, TooFuture is two hours ahead and is left out.
    const auto s = CrashReports::summarize(
        {report("One", Kind::crash, now - 3600, "one.id"), report("Three", Kind::hang, now - 100),
         report("Three", Kind::hang, now - 200), report("Three", Kind::hang, now - 300),
         report("Old", Kind::crash, now - 8 * 86400), report("Res", Kind::resource, now - 5),
         report("Future", Kind::crash, now + 1800), report("TooFuture", Kind::crash, now + 7200),
         report("Tie", Kind::crash, now - 5000), report("Tie", Kind::hang, now - 5000)},
        now);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].appName, "Three") << "score 3, newest";
    EXPECT_EQ(s[0].hangs7, 3);
    EXPECT_EQ(s[1].appName, "Tie") << "score 3";
    EXPECT_EQ(s[1].lastKind, Kind::crash) << "on equal dates a crash wins";
    EXPECT_EQ(s[2].appName, "Future") << "score 2, newest; an hour ahead is too far";
    EXPECT_EQ(s[3].appName, "One");
    EXPECT_EQ(s[3].bundleID, "one.id");
    EXPECT_EQ(s[4].appName, "Old");
    // Eight days back is outside the 7-day count but inside the 30-day one, so the app keeps its
    // row.
    EXPECT_EQ(s[4].crashes7, 0);
    EXPECT_EQ(s[4].crashes30, 1);
    EXPECT_TRUE(CrashReports::summarize({}, now).empty());
}

TEST(CrashReports, ScanReadsRegularReportFilesOfTheWindow) {
    test::TempTree tree;
    const auto dir = tree.root().path("/reports");
    fs::create_directories(dir / "sub");
    const double now = 1'740'830'400;
    const auto write = [&](const fs::path& p, const std::string& text, double mtime) {
        std::ofstream(p) << text;
        // utimensat() takes the access time first and then the modification time. Setting them
        // ties the files' ages to the fixed now above instead of to the day the test runs.
        const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, 0);
    };
    // The files to be passed over hold this same text, so if one were read, a second App would
    // show up in the names.
    const std::string crash = "Process: App\nException Type: EXC_BAD_ACCESS (SIGSEGV)\n";
    write(dir / "App-1.crash", crash, now - 3600);
    write(dir / "Upper.IPS",
          R"({"app_name":"Upper"})"
          "\n"
          R"({"exception":{}})",
          now - 3600);
    // One day outside the 30-day window by its file time.
    write(dir / "Old-mtime.crash", crash, now - 31 * 86400);
    // The file time is recent, but the stamp in the text is from 2000: the report's own date has
    // to lie in the window too.
    write(dir / "Old-date.crash", crash + "Date/Time: 2000-01-01 00:00:00 +0000\n", now - 60);
    // Subfolders are not entered, so this one must not show up.
    write(dir / "sub" / "Deep.crash", crash, now - 60);
    write(dir / "notes.txt", crash, now - 60);
    std::string big(16'000'000, ' ');
    // The first line of Big is 13 bytes, so the file is exactly 16,000,000 bytes long and is
    // refused. Fits has 14 + 15,999,985 = 15,999,999 bytes and is read, which puts the limit
    // between the two.
    write(dir / "Big.crash", "Process: Big\n" + big.substr(13), now - 60);
    write(dir / "Fits.crash", "Process: Fits\n" + std::string(15'999'999 - 14, ' '), now - 60);
    // A pipe with a report's suffix: an ordinary open for reading would wait for a writer that
    // does not come.
    ASSERT_EQ(::mkfifo((dir / "Fifo.crash").c_str(), 0600), 0);

    const auto scan =
        CrashReports::scan({dir.string(), tree.root().path("/missing").string()}, now, 30, nullptr, nullptr);
    EXPECT_EQ(scan.coreDumps, platform::JournalReadStatus::ok) << "no journal asked for, none missed";
    const auto& reports = scan.reports;
    std::vector<std::string> names;
    for (const auto& r : reports) names.push_back(r.appName);
    // App and Upper have the same date and a folder lists its files in no fixed order, so the
    // names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"App", "Fits", "Upper"}));
}

TEST(CrashReports, CoreDumpsOfTheUserFromTheJournal) {
    test::FixtureApps apps;
    platform::FakeJournal journal(parseJournalJsonForTests(test::eventFixture("app-stops.json")));
    const double now = test::kFixtureBase + 3600;
    // scan() takes the dumps of the user who runs the test, so this result depends on the uid and
    // is checked further down.
    const auto reports = CrashReports::scan({}, now, 30, &journal, apps.entries.get()).reports;
    // Run as another user than the fixture's, nothing is the user's; read as uid 1000 explicitly.
    const auto read = CrashReports::coreDumps(journal, apps.entries.get(), now - 30 * 86400, 1000);
    ASSERT_TRUE(read.value);
    const auto& dumps = *read.value;
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].appName, "Editor") << "a helper in the app's scope counts with the app";
    EXPECT_EQ(dumps[0].bundleID, "org.example.Editor");
    EXPECT_EQ(dumps[0].appVersion, "2.4-1");
    EXPECT_EQ(dumps[0].exceptionType, "EXC_BAD_ACCESS");
    EXPECT_EQ(dumps[0].signal, "SIGSEGV");
    EXPECT_EQ(dumps[0].date, test::kFixtureBase + 89) << "the dump's own time stamp";
    EXPECT_EQ(dumps[0].path.substr(0, 8), "journal:");
    EXPECT_EQ(dumps[1].appName, "crashy");
    EXPECT_FALSE(dumps[1].bundleID);
    EXPECT_EQ(dumps[1].reason(), "SIGABRT \u2014 the app stopped itself after an error it could not handle");
    const auto text = CrashReports::reportText(dumps[1].path, journal);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Stack trace of thread 6000"), std::string::npos);
    // Root gets one dump from the scan, and a user other than 1000 gets none. For uid 1000 the
    // explicit read above has the checks.
    if (::getuid() != 1000) {
        EXPECT_EQ(reports.size(), ::getuid() == 0 ? 1u : 0u);
    }

    const auto summary = CrashReports::summarize(dumps, now);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].appName, "crashy");

    // A journal that cannot be read leaves the crashes recorded there unknown, not none.
    journal.failWith(platform::JournalReadStatus::cannotOpen);
    // With no folders given, reports could come only from the journal, so the empty list has to be
    // told from a quiet month by the status.
    const auto unread = CrashReports::scan({}, now, 30, &journal, apps.entries.get());
    EXPECT_TRUE(unread.reports.empty());
    EXPECT_EQ(unread.coreDumps, platform::JournalReadStatus::cannotOpen);

    struct Row {
        const char* signal;
        std::optional<std::string> type;
    };
    // Signals are given the exception names that report files use, so a dump is worded like a
    // file. SIGSEGV and SIGBUS share one name; SIGSYS has none and gives nullopt.
    for (const Row& r : {Row{"SIGSEGV", "EXC_BAD_ACCESS"}, Row{"SIGBUS", "EXC_BAD_ACCESS"},
                         Row{"SIGILL", "EXC_BAD_INSTRUCTION"}, Row{"SIGTRAP", "EXC_BREAKPOINT"},
                         Row{"SIGFPE", "EXC_ARITHMETIC"}, Row{"SIGKILL", "EXC_CRASH"},
                         Row{"SIGQUIT", "EXC_CRASH"}, Row{"SIGSYS", std::nullopt}})
        EXPECT_EQ(CrashReports::exceptionType(r.signal), r.type) << r.signal;
}

TEST(CrashReports, CoreDumpsAgreeWithCoredumpctl) {
    const std::string remote = "/lib/systemd/systemd-journal-remote";
    const std::string coredumpctl = platform::resolveTool("/usr/bin/coredumpctl");
    // Both tools are needed: one builds the journal file from the fixture, the other reads that
    // file on its own, as the yardstick for coreDumps().
    if (!fs::exists(remote) || coredumpctl.empty())
        GTEST_SKIP() << "systemd-journal-remote or systemd-coredump is not installed (scripts/setup)";
    test::TempTree dir;
    const auto folder = dir.root().path("/journal");
    fs::create_directories(folder);
    platform::SpawnOptions options;
    options.timeoutSeconds = 30;
    const auto made = platform::spawn({remote, "-o", (folder / "remote.journal").string(),
                                       std::string(KORVISTA_FIXTURES) + "/Events/app-stops.export"},
                                      options);
    ASSERT_TRUE(made.exited() && made.exitStatus == 0) << made.errorOutput;
    // -D makes coredumpctl read this folder instead of the machine's own journal.
    const auto listed =
        platform::spawn({coredumpctl, "-D", folder.string(), "--json=short", "--no-pager", "list"}, options);
    ASSERT_TRUE(listed.exited() && listed.exitStatus == 0) << listed.errorOutput;
    const auto json = nlohmann::json::parse(listed.output);

    test::FixtureApps apps;
    auto journal = platform::makeJournalDirectory(folder);
    for (const std::uint32_t uid : {0u, 1000u}) {
        // value() throws when the journal could not be read, so the test fails there instead of
        // going on with an empty list.
        const auto dumps = CrashReports::coreDumps(*journal, apps.entries.get(), 0, uid).value.value();
        std::vector<std::string> ours, theirs;
        for (const auto& d : dumps) ours.push_back(d.appName);
        for (const auto& e : json) {
            // The listing covers all users, so its rows are filtered by uid to match what
            // coreDumps() was asked for.
            if (e["uid"] == uid) theirs.push_back(fs::path(e["exe"].get<std::string>()).filename().string());
        }
        // Only the counts are compared, because the names may differ: coredumpctl gives the
        // program editor-render, while coreDumps() counts that dump with the app Editor.
        ASSERT_EQ(ours.size(), theirs.size()) << uid;
        if (uid == 1000) {
            EXPECT_EQ(theirs, (std::vector<std::string>{"editor-render", "crashy"}));
        }
        // back() needs a list that is not empty, so the fixture must keep at least one dump for
        // each uid in the loop.
        const auto text = CrashReports::reportText(dumps.back().path, *journal);
        ASSERT_TRUE(text) << "the entry is found again by its cursor";
        EXPECT_NE(text->find("dumped core"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvista
