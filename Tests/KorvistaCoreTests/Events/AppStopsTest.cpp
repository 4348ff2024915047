/*
 * Checks how system records of stopped apps become AppStop values, reasons in words, and groups.
 * Messages go through parse(), alone or inside NDJSON lines, while read() takes journal entries
 * and names apps with the help of desktop entries. The parsing steps are tested on plain strings
 * first, then read() on a fake journal, then on real journal files; the fake and the real file
 * must both give expectedFixtureStops(). A failed read has a status and no value, and is kept
 * apart from a read that finds no stops.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "EventFixtures.hpp"
#include "KorvistaCore/Events/AppStops.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/Fakes/FakeJournal.hpp"
#include "Support/JournalFiles.hpp"

namespace korvista {
namespace {

using Case = AppStops::Reason::Case;

// Wraps an identity and a number triple in the sentence that parse() looks for. The first two
// numbers of the triple select the reason.
std::string message(const std::string& who, const std::string& triple) {
    return who + " termination reported by launchd (" + triple + ")";
}

TEST(AppStops, MessagesGiveStopsOnlyForKnownReasons) {
    // The identifier is what remains of the part after "application." once the trailing .1234.5678
    // and (501) are dropped; 4242 after the colon is the pid.
    const std::string app = "[app<application.com.example.Notes.1234.5678(501)>:4242]";
    struct Row {
        const char* triple;
        std::optional<Case> reason;
    };
    // A nullopt row gives no stop at all, not a stop with an unknown reason. Under 1 the second
    // number decides: 1 and 12 are memory pressure, 2 and 7 the memory limit, 8 disk space, while
    // 9, 17 and 0 are passed over.
    const Row rows[] = {
        {"1, 9, 0", std::nullopt},          {"1, 17, 0", std::nullopt},
        {"1, 0, 0", std::nullopt},          {"1, 1, 0", Case::memoryPressure},
        {"1, 12, 0", Case::memoryPressure}, {"1, 2, 0", Case::memoryLimit},
        {"1, 7, 0", Case::memoryLimit},     {"1, 8, 0", Case::diskSpace},
        {"20, 1, 0", Case::hang},           {"4, 0, 0", Case::hang},
        {"3, 1, 0", Case::codeSigning},     {"6, 1, 0", Case::missingLibrary},
        {"11, 1, 0", Case::privacy},        {"28, 2, 0", Case::securityRule},
        {"5, 3, 0", std::nullopt},
    };
    for (const auto& r : rows) {
        const auto stop = AppStops::parse(message(app, r.triple), 10);
        // Presence is compared first, so past the continue below r.reason holds a value and can be
        // dereferenced.
        ASSERT_EQ(stop.has_value(), r.reason.has_value()) << r.triple;
        if (!stop) continue;
        EXPECT_EQ(AppStops::reason(*stop).kind, *r.reason) << r.triple;
        EXPECT_EQ(stop->pid, 4242);
        EXPECT_EQ(stop->identifier, "com.example.Notes");
        EXPECT_EQ(stop->name, "Notes");
        EXPECT_EQ(stop->kind, AppStop::Kind::app);
    }
    EXPECT_FALSE(AppStops::parse("x" + message(app, "1, 2, 0"), 1)) << "must start with [";
    // With no colon and number after the name the stop still counts, and pid 0 stands for an
    // unknown one.
    const auto noPid = AppStops::parse(message("[app<application.com.example.Notes>]", "1, 2, 0"), 1);
    ASSERT_TRUE(noPid);
    EXPECT_EQ(noPid->pid, 0);
    // parse() drops 5, 3, but a stop that carries these numbers still gets an answer: reason()
    // keeps both, and the phrase shows them as 5/3.
    EXPECT_EQ(AppStops::reason(5, 3), (AppStops::Reason{Case::other, 5, 3}));
    EXPECT_EQ(AppStops::reasonPhrase(AppStop{0, 0, "", "", {}, AppStop::Kind::app, 5, 3}),
              "for system reason 5/3");
    // 1/3 is not in the table above, yet shares the wording for memory pressure. Most stops in
    // expectedFixtureStops() carry it.
    EXPECT_EQ(AppStops::reasonPhrase(AppStop{0, 0, "", "", {}, AppStop::Kind::app, 1, 3}),
              "because the computer ran short of memory");
}

TEST(AppStops, IdentitiesAndNames) {
    // The host app is nested in the parentheses and is cleaned like an app's own identifier, so
    // .12.34 is dropped from it. The service's name is the last part of its identifier.
    const auto host = AppStops::identity(
        "[xpcservice<com.example.Notes.Renderer([app<application.com.example.Notes.12.34>:1])>:77]");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->kind, AppStop::Kind::appService);
    EXPECT_EQ(host->identifier, "com.example.Notes.Renderer");
    EXPECT_EQ(host->name, "Renderer");
    EXPECT_EQ(host->host, "com.example.Notes");

    // Here the parentheses hold only a number and no app, so there is no host and the kind is
    // service instead of appService.
    const auto lone = AppStops::identity("[extension<com.example.Share(501)>:9]");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->kind, AppStop::Kind::service);
    EXPECT_FALSE(lone->host);
    // A plain process keeps its whole identifier as its name, where the service above was
    // shortened to Renderer.
    const auto other = AppStops::identity("[daemon<com.example.worker>:9]");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, AppStop::Kind::process);
    EXPECT_EQ(other->name, "com.example.worker");
    EXPECT_FALSE(AppStops::identity("[app<>"));

    // At most two trailing number parts are dropped: .12.34 goes whole, while .1.2.3 loses .2.3
    // and keeps .1. A text of a single part stays as it is, so 1234 does not become empty.
    EXPECT_EQ(AppStops::bundleID("com.example.App.12.34"), "com.example.App");
    EXPECT_EQ(AppStops::bundleID("com.example.App.12"), "com.example.App");
    EXPECT_EQ(AppStops::bundleID("com.example.App.1.2.3"), "com.example.App.1");
    EXPECT_EQ(AppStops::bundleID("1234"), "1234");
    EXPECT_EQ(AppStops::bundleID("com.example.App.\u0665"), "com.example.App") << "Unicode digits count";
    EXPECT_EQ(AppStops::shortName(""), "");
    // The last part that is not empty is the name, so a.b. gives b. Where there is none, the text
    // comes back unchanged.
    EXPECT_EQ(AppStops::shortName("a.b."), "b");
    EXPECT_EQ(AppStops::shortName("..."), "...");

    // The id is date, pid and the two reason numbers. The date is cut toward zero: 1.9 gives 1 and
    // -1.9 gives -1, where rounding down would give -2. Stops of one pid for one reason within the
    // same second therefore share an id.
    EXPECT_EQ((AppStop{1.9, 7, "", "", {}, AppStop::Kind::app, 3, 2}).id(), "1:7:3:2");
    EXPECT_EQ((AppStop{-1.9, 7, "", "", {}, AppStop::Kind::app, 3, 2}).id(), "-1:7:3:2");
}

TEST(AppStops, NdjsonReadsBothStampFormsAndSkipsTheRest) {
    // 10:00 at +0200 is 08:00 UTC, which is 1714550400; the half second is kept. The second
    // record, with a T and a colon in its offset, is 1.25 seconds past the same hour.
    const std::string ok =
        R"j({"timestamp":"2024-05-01 10:00:00.500000+0200","eventMessage":")j"
        R"j([app<application.com.example.Notes.1.2(501)>:42] termination reported by launchd )j"
        R"j((1, 2, 0)"})j";
    const std::string iso =
        R"j({"timestamp":"2024-05-01T08:00:01.25+00:00","eventMessage":")j"
        R"j([osservice<com.example.daemon>:43] termination reported by launchd (20, 1, 0)"})j";
    // Between the good records stand an empty line, text that is not JSON, an array, and an object
    // with an unreadable date. Each is skipped alone, and the good ones keep their order.
    const std::string text = ok + "\n\nnot json\n[1,2]\n" +
                             R"j({"timestamp":"yesterday","eventMessage":"[app<a>] x"})j" + "\n" + iso + "\n";
    const auto stops = AppStops::parseNdjson(text);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_DOUBLE_EQ(stops[0].date, 1714550400.5);
    EXPECT_EQ(stops[0].pid, 42);
    EXPECT_DOUBLE_EQ(stops[1].date, 1714550401.25);
    EXPECT_EQ(stops[1].kind, AppStop::Kind::service);
    EXPECT_EQ(stops[1].name, "daemon");
}

TEST(AppStops, GroupsByAppAndReasonNewestFirst) {
    const auto stop = [](double date, const char* id, std::int64_t ns, std::uint64_t code,
                         std::optional<std::string> host = std::nullopt) {
        return AppStop{date, 1, id, id, host, AppStop::Kind::app, ns, code};
    };
    // A stop counts for its host, so svc at 40 joins a's stops at 10 and 30. The stop of a at 50
    // has another reason and makes a group of its own.
    const std::vector<AppStop> stops{stop(10, "a", 1, 2), stop(30, "a", 1, 2), stop(5, "b", 1, 3),
                                     stop(6, "b", 1, 3),  stop(7, "b", 1, 3),  stop(40, "svc", 1, 2, "a"),
                                     stop(90, "c", 1, 3), stop(95, "c", 1, 3), stop(50, "a", 20, 0)};
    // Count and latest date per group: a 3 and 40, b 3 and 7, c 2 and 95, a's hang 1 and 50. The
    // count decides before the date, so b stands ahead of c.
    const auto groups = AppStops::grouped(stops, [](const AppStop& s) { return s.name; });
    ASSERT_EQ(groups.size(), 4u);
    // Three stops each: the one stopped last first; then two stops, however recent; then one.
    EXPECT_EQ(groups[0].key, "a|for using too much memory");
    EXPECT_EQ(groups[0].name, "a") << "named from the first stop in input order";
    ASSERT_EQ(groups[0].stops.size(), 3u);
    EXPECT_EQ(groups[0].stops[0].date, 40);
    EXPECT_EQ(groups[0].latest(), 40);
    EXPECT_EQ(groups[1].key, "b|because the computer ran short of memory");
    EXPECT_EQ(groups[2].key, "c|because the computer ran short of memory");
    EXPECT_EQ(groups[3].key, "a|because it stopped responding");
    EXPECT_TRUE(AppStops::grouped({}, [](const AppStop&) { return std::string(); }).empty());
}

TEST(AppStops, KernelOomLines) {
    // A task name may hold commas, so it cannot end at the first one: "Web, Content" runs up to
    // ",pid=".
    const auto k = AppStops::parseOomKill(
        "oom-kill:constraint=CONSTRAINT_MEMCG,nodemask=(null),cpuset=/,mems_allowed=0,oom_memcg=/a,"
        "task_memcg=/a/b.scope,task=Web, Content,pid=77,uid=1000");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->constraint, "CONSTRAINT_MEMCG");
    EXPECT_EQ(k->taskCgroup, "/a/b.scope");
    EXPECT_EQ(k->task, "Web, Content");
    EXPECT_EQ(k->pid, 77);
    EXPECT_FALSE(AppStops::parseOomKill("Out of memory: Killed process 77"));
    // A line with the right prefix but without cgroup and pid gives no kill.
    EXPECT_FALSE(AppStops::parseOomKill("oom-kill:constraint=CONSTRAINT_NONE,task=x"));
}

// What both the JSON fixture and the export fixture must give, in date order. The fields are date,
// pid, name, identifier, host, kind and the two reason numbers; pid 0 marks stops whose pid is
// unknown.
std::vector<AppStop> expectedFixtureStops() {
    const double b = test::kFixtureBase;
    return {
        {b + 10, 4242, "Editor", "org.example.Editor", {}, AppStop::Kind::app, 1, 2},
        {b + 20, 4250, "editor-helper", "editor-helper", "org.example.Editor", AppStop::Kind::appService, 1,
         3},
        {b + 30, 900, "cups", "cups", {}, AppStop::Kind::service, 1, 3},
        {b + 40, 5555, "stress", "stress", {}, AppStop::Kind::process, 1, 3},
        {b + 50, 0, "Viewer", "org.example.Viewer", {}, AppStop::Kind::app, 1, 3},
        {b + 60, 0, "backup", "backup", {}, AppStop::Kind::service, 20, 0},
        {b + 70, 0, "slow", "slow", {}, AppStop::Kind::service, 20, 0},
    };
}

TEST(AppStops, JournalEntriesMapToStops) {
    test::FixtureApps apps;
    platform::FakeJournal journal(parseJournalJsonForTests(test::eventFixture("app-stops.json")));
    // Guards the fixture itself: 14 entries lead to 7 stops, so the others have to be merged or
    // passed over.
    ASSERT_EQ(journal.entries().size(), 14u);
    ManualClock clock(test::kFixtureBase + 3600);
    const auto read = AppStops::read(0, 600, journal, apps.entries.get(), clock);
    ASSERT_TRUE(read.value);
    const auto& stops = read.value;
    // The unit's own out-of-memory notice a second after the kernel's line is the same stop.
    EXPECT_EQ(*stops, expectedFixtureStops());
    EXPECT_EQ(journal.lastQuery().since, test::kFixtureBase + 3600 - 86400) << "never more than a day back";
    EXPECT_EQ(AppStops::reasonPhrase((*stops)[5]), "because it stopped responding");

    // A start within the last day is passed on unchanged. Only the query matters here, so the
    // result is dropped.
    AppStops::read(test::kFixtureBase + 45, 600, journal, apps.entries.get(), clock);
    EXPECT_EQ(journal.lastQuery().since, test::kFixtureBase + 45);

    for (const auto status :
         {platform::JournalReadStatus::cannotOpen, platform::JournalReadStatus::unreadable,
          platform::JournalReadStatus::timedOut}) {
        journal.failWith(status);
        const auto failed = AppStops::read(0, 600, journal, apps.entries.get(), clock);
        EXPECT_FALSE(failed.value) << "unknown is not empty";
        EXPECT_EQ(failed.status, status) << "and says why";
    }
}

TEST(AppStops, ATaskNameIsShownOnOneLine) {
    // A process names itself: the kernel's line carries whatever it chose.
    platform::FakeJournal journal(parseJournalJsonForTests(
        R"({"__CURSOR":"c1","__REALTIME_TIMESTAMP":"1700000040000000","_TRANSPORT":"kernel",)"
        R"("SYSLOG_IDENTIFIER":"kernel","MESSAGE":"oom-kill:constraint=CONSTRAINT_NONE,global_oom,)"
        R"(task_memcg=/user.slice/vte-spawn-1.scope,task=two\nlines\u001b,pid=55,uid=1000"})"));
    ASSERT_EQ(journal.entries().size(), 1u);
    ManualClock clock(1'700'000'100);
    test::FixtureApps apps;
    const auto stops = AppStops::read(0, 600, journal, apps.entries.get(), clock);
    ASSERT_TRUE(stops.value);
    ASSERT_EQ(stops.value->size(), 1u);
    EXPECT_EQ(stops.value->front().name, "two?lines?");
}

// An app launched into a scope of its own but without a desktop entry is named by its program, not by the
// launcher's scope; with an entry, by the entry.
TEST(AppStops, AnAppWithoutDesktopEntryIsNamedByItsProgram) {
    const auto kill = [](std::string_view scope, std::string_view task) {
        return std::string(
                   R"({"__CURSOR":"c1","__REALTIME_TIMESTAMP":"1700000040000000","_TRANSPORT":"kernel",)"
                   R"("MESSAGE":"oom-kill:constraint=CONSTRAINT_NONE,global_oom,task_memcg=/user.slice/)"
                   R"(user-1000.slice/user@1000.service/app.slice/)") +
               std::string(scope) + ",task=" + std::string(task) + R"(,pid=77,uid=1000"})";
    };
    ManualClock clock(1'700'000'100);
    test::FixtureApps apps;
    // No entry matches the first scope: the name comes from the task, and the identifier is the
    // scope without app- and .scope. The second matches org.example.Editor once gnome- and -90 are
    // off, and the entry's name Editor wins over the task's editor.
    const struct {
        std::string scope, task, name, identifier;
    } cases[] = {
        {"app-gnome-firefox-77.scope", "firefox", "firefox", "gnome-firefox-77"},
        {"app-gnome-org.example.Editor-90.scope", "editor", "Editor", "org.example.Editor"},
    };
    for (const auto& c : cases) {
        platform::FakeJournal journal(parseJournalJsonForTests(kill(c.scope, c.task)));
        const auto stops = AppStops::read(0, 600, journal, apps.entries.get(), clock);
        ASSERT_TRUE(stops.value && stops.value->size() == 1u) << c.scope;
        EXPECT_EQ(stops.value->front().name, c.name) << c.scope;
        EXPECT_EQ(stops.value->front().identifier, c.identifier) << c.scope;
        EXPECT_EQ(stops.value->front().kind, AppStop::Kind::app) << c.scope;
    }
}

// Runs the fixture through a real journal file and expects the same list as from the fake journal,
// so the two ways of reading entries cannot drift apart unnoticed.
TEST(AppStops, AJournalFileMadeByJournalRemoteReadsTheSame) {
    if (!test::canMakeJournalFiles())
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    test::TempTree dir;
    const auto folder =
        test::journalFolder(dir, "stops", std::string(KORVISTA_FIXTURES) + "/Events/app-stops.export");
    ASSERT_TRUE(folder);

    test::FixtureApps apps;
    auto journal = platform::makeJournalDirectory(*folder);
    ManualClock clock(test::kFixtureBase + 3600);
    const auto stops = AppStops::read(0, 600, *journal, apps.entries.get(), clock);
    ASSERT_TRUE(stops.value);
    EXPECT_EQ(*stops.value, expectedFixtureStops());
}

TEST(AppStops, NoJournalFilesIsNotADayWithoutStops) {
    test::TempTree dir;
    test::FixtureApps apps;
    ManualClock clock(test::kFixtureBase + 3600);
    // A folder that is not there, and one that is there but holds no journal file (a machine whose journal
    // is kept nowhere): neither is an empty journal.
    dir.folder("/empty");
    for (const char* path : {"/nothing-here", "/empty"}) {
        auto none = platform::makeJournalDirectory(dir.root().path(path));
        const auto read = AppStops::read(0, 600, *none, apps.entries.get(), clock);
        EXPECT_FALSE(read.value) << path;
        EXPECT_EQ(read.status, platform::JournalReadStatus::cannotOpen) << path;
    }
    // The checks above need no journal tool, so they come before the skip and run on every
    // machine.
    if (!test::canMakeJournalFiles())
        GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/setup)";
    // A journal that can be read and holds no stop: that is 0 stops.
    const auto quiet = test::journalFolderOf(dir, "quiet", test::kUnrelatedEntry);
    ASSERT_TRUE(quiet);
    auto journal = platform::makeJournalDirectory(*quiet);
    const auto read = AppStops::read(0, 600, *journal, apps.entries.get(), clock);
    ASSERT_TRUE(read.value);
    EXPECT_TRUE(read.value->empty());
}

}  // namespace
}  // namespace korvista
