/*
 * Feeds plain values to the rules behind the diagnosis page and compares the texts, choices and
 * figures that come back. Two builders make app stops, while DR::input turns a Gathered record of
 * history, snapshot, projects and startup items into what Diagnostician::diagnose reads. Moments
 * are passed in as numbers, never taken from the clock. The one used most, 1'773'270'600, is
 * Wednesday 11 March 2026, 23:10 UTC. The tests share only constants and builders, so none depends
 * on another having run first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Korvista/Models/Diagnosis/CheckUpRules.hpp"
#include "Korvista/Models/Diagnosis/CloudRules.hpp"
#include "Korvista/Models/Diagnosis/CrashesRules.hpp"
#include "Korvista/Models/Diagnosis/DiagnosisRules.hpp"
#include "Korvista/Models/Diagnosis/DisplaysRules.hpp"
#include "Korvista/Models/Diagnosis/GPUCauseRules.hpp"
#include "Korvista/Models/Diagnosis/IndexingRules.hpp"
#include "Korvista/Models/Diagnosis/MomentsRules.hpp"
#include "Korvista/Models/Diagnosis/StopsRules.hpp"

namespace korvista {
namespace {

namespace DR = DiagnosisRules;

// Language and zone are fixed so that expected texts do not follow the machine's own settings. On
// the dates used, Berlin is one hour ahead of UTC and London level with it, so 23:10 in London is
// already 00:10 of the next day in Berlin.
const DR::Dates berlinGerman{"de_DE", "Europe/Berlin"};
const DR::Dates londonBritish{"en_GB", "Europe/London"};

AppStop stop(double date, std::string name, std::optional<std::string> host, std::int64_t ns = 1,
             std::uint64_t code = 2) {
    AppStop s;
    s.date = date;
    s.name = std::move(name);
    // The parameter was moved from two statements up, so the identifier has to be built from
    // s.name. For "WebContent" it becomes org.example.WebContent.
    s.identifier = "org.example." + s.name;
    s.hostBundleID = std::move(host);
    s.namespace_ = ns;
    s.code = code;
    return s;
}

// The name and host passed in go to the stops alone; the group itself is called Browser whatever
// the caller gives.
AppStops::Group group(std::size_t count, std::optional<std::string> host, std::string name = "WebContent") {
    AppStops::Group g;
    g.key = "k";
    g.name = "Browser";
    // Stops run from the newest to the oldest, one minute apart: a group of three holds 23:10,
    // 23:09 and 23:08 UTC. The line of times checked further down relies on this order.
    for (std::size_t i = 0; i < count; ++i)
        g.stops.push_back(stop(1'773'270'600.0 - 60.0 * static_cast<double>(i), name, host));
    return g;
}

TEST(DiagnosisRules, ShowAllListsCollapseOnlyPastTheirLimit) {
    struct Case {
        std::size_t total, collapsed;
        bool showAll;
        std::size_t shown;
        bool button;
    };
    // App stops and crashes collapse to five from six rows on, slow moments to six from seven on.
    for (const auto& c : std::vector<Case>{{5, DR::Stops::collapsed, false, 5, false},
                                           {6, DR::Stops::collapsed, false, 5, true},
                                           {6, DR::Stops::collapsed, true, 6, true},
                                           {6, DR::Crashes::collapsed, false, 5, true},
                                           {6, DR::Moments::collapsed, false, 6, false},
                                           {7, DR::Moments::collapsed, false, 6, true},
                                           {3, DR::Moments::collapsed, true, 3, false}}) {
        // Both answers come from the same total and limit, so they are checked together. Six stops
        // give five rows and a button, and the button stays once all six are shown, so that the
        // list can be folded again. Three moments with showAll set give three rows, not the limit
        // of six.
        EXPECT_EQ(DR::shownCount(c.total, c.showAll, c.collapsed), c.shown) << c.total << "/" << c.collapsed;
        EXPECT_EQ(DR::offersShowAll(c.total, c.collapsed), c.button) << c.total << "/" << c.collapsed;
    }
    // Each list words its own button: crashes add the noun "apps", stops give the bare number.
    // Once a list is open the title no longer carries a count.
    EXPECT_EQ(DR::Stops::showAllTitle(6, false), "Show all 6");
    EXPECT_EQ(DR::Crashes::showAllTitle(6, false), "Show all 6 apps");
    EXPECT_EQ(DR::Moments::showAllTitle(7, true), "Show fewer");
}

TEST(DiagnosisRules, SeveritiesAndActions) {
    using S = Diagnosis::Severity;
    // A style is compared as a whole, so changing either the symbol or the colour of a severity
    // fails here.
    EXPECT_EQ(DR::severityStyle(S::ok), (DR::Style{"checkmark.seal.fill", NamedColor::green}));
    EXPECT_EQ(DR::severityStyle(S::info), (DR::Style{"info.circle.fill", NamedColor::blue}));
    EXPECT_EQ(DR::severityStyle(S::warning),
              (DR::Style{"exclamationmark.triangle.fill", NamedColor::orange}));
    EXPECT_EQ(DR::severityStyle(S::critical), (DR::Style{"exclamationmark.octagon.fill", NamedColor::red}));

    using K = Diagnosis::Action::Kind;
    EXPECT_EQ(DR::actionTitle(Diagnosis::Action::quitApp("tool:x", "Editor")), "Quit Editor…");
    EXPECT_EQ(DR::actionTitle({K::restartMac, {}, {}}), "Restart…");
    // A page name means the button leads to that page. An action with no page returns nullopt,
    // which a caller has to handle before it navigates.
    EXPECT_EQ(DR::actionPage({K::openStartupItems, {}, {}}), "startup");
    EXPECT_EQ(DR::actionPage({K::openProjects, {}, {}}), "projects");
    EXPECT_EQ(DR::actionPage({K::restartMac, {}, {}}), std::nullopt) << "asks first";

    // Both processes start out with uid 0, the third constructor argument, so a question asked as
    // root counts two.
    AppGroup app(
        "tool:x", "Editor", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
        {ProcessSample(1, 0, 0, "a", std::nullopt, 1), ProcessSample(2, 0, 0, "b", std::nullopt, 1)});
    const auto q = DR::quitQuestion(app, 0, true);
    EXPECT_EQ(q.title, "Quit Editor?");
    EXPECT_EQ(q.message, "2 processes will close. The app can ask you to save first.");
    // Cancel is the default button, so quitting takes a deliberate choice.
    EXPECT_EQ(q.defaultButton, AppListRules::Confirmation::Button::cancel);
    // Without X11 windows to ask, the signal alone ends it; only a user's own processes are stopped, and
    // every user's for root.
    app.processes[1].uid = 1000;
    // Process b now belongs to uid 1000 and a still to root. Asked as 1000 only b counts, asked as
    // 0 both do, and the sentence changes between "process" and "processes" with the number.
    EXPECT_EQ(DR::quitQuestion(app, 1000, false).message, "1 process will close.");
    EXPECT_EQ(DR::quitQuestion(app, 0, false).message, "2 processes will close.");
}

// Before its button is pressed, a finding names a program of other users as theirs and offers no quit, but
// to root.
TEST(DiagnosisRules, QuitOfferNamesAnotherUsersProgram) {
    // The processes share one pid and one name because only their owners matter to the offer.
    const auto app = [](std::string id, std::vector<std::uint32_t> uids) {
        AppGroup g(id, "yes", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt, {});
        for (const auto uid : uids) g.processes.emplace_back(10, 1, uid, "yes", std::nullopt, 1);
        return g;
    };
    // The owners pick the case. For uid 1000, {1000, 0} holds one process of the caller's own,
    // which is enough for a plain offer. {65534, 65534} has a single foreign owner, who can be
    // named. {0, 4242} has two foreign owners, so the text says "other users" and names neither.
    const std::vector<AppGroup> apps{app("tool:mine", {1000, 0}), app("tool:nobody", {65534, 65534}),
                                     app("tool:unknown", {4242}), app("tool:mixed", {0, 4242})};
    // Stands in for the system's user lookup. A uid without a name returns nullopt, and the offer
    // then falls back to the number, as in "user 4242".
    const auto names = [](std::uint32_t uid) -> std::optional<std::string> {
        if (uid == 65534) return "nobody";
        return std::nullopt;
    };
    struct Case {
        const char* id;
        DR::QuitOffer offer;
    };
    // An empty offer is the default one, with nothing held against quitting. An id that is not
    // among the apps gets it too, so a finding about a program that has already ended is not
    // blamed on another user.
    const Case cases[] = {
        {"tool:mine", {}},
        {"tool:gone", {}},
        {"tool:nobody",
         {false, "yes belongs to another user (nobody). Korvista only quits your own programs."}},
        {"tool:unknown",
         {false, "yes belongs to another user (user 4242). Korvista only quits your own programs."}},
        {"tool:mixed", {false, "yes belongs to other users. Korvista only quits your own programs."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DR::quitOffer(Diagnosis::Action::quitApp(c.id, "yes"), apps, 1000, names), c.offer) << c.id;
    // Restarting the computer is not a quit, so it gets the default offer although the list holds
    // programs of other users.
    EXPECT_EQ(DR::quitOffer({Diagnosis::Action::Kind::restartMac, {}, {}}, apps, 1000, names),
              DR::QuitOffer{});
    // Root quits every user's program.
    for (const auto& c : cases)
        EXPECT_EQ(DR::quitOffer(Diagnosis::Action::quitApp(c.id, "yes"), apps, 0, names), DR::QuitOffer{})
            << c.id;
}

TEST(DiagnosisRules, EvidenceStaysOneReadableLine) {
    EXPECT_EQ(DR::evidenceLine("Editor: 80 % of one core"), "\u00B7 Editor: 80 % of one core");
    // A process name may hold a line feed or bytes that are not UTF-8.
    EXPECT_EQ(DR::evidenceLine("two\nlines: 80 %"), "\u00B7 two?lines: 80 %");
    // The colon ends the hex escape. A letter from a to f or a digit written straight after \xFF
    // would be read as part of it, so a changed test string may have to be split into two
    // literals.
    EXPECT_EQ(DR::evidenceLine("odd\xFF: 2 GB"), "\u00B7 odd\uFFFD: 2 GB");
}

TEST(DiagnosisRules, InputTakesTheLast300ValuesAndCountsOnlyWhatIsKnown) {
    LiveHistory history;
    // Each value is its own index, so the front of the cut tells where it starts: 1000 - 300 =
    // 700. The app's series below has only 150 values, fewer than the limit, and comes through
    // whole.
    for (int i = 0; i < 1000; ++i) history.cpu.append(i);
    history.appCPU["tool:a"] = Series(LiveHistory::appCapacity);
    for (int i = 0; i < 150; ++i) history.appCPU["tool:a"].append(i);

    const double now = 1'773'270'600;
    // Four servers around the idle limit of 1800 s. The two with a start time 4000 s back differ
    // by one second of idleness: 1800 is not yet idle, 1801 is.
    DevServer working, idleLong, idleExact, barely;
    working.lastActive = now - 30;
    // The memory figures 1, 10, 100 and 1000 make the sum tell which servers were counted. 1100
    // can only be idleLong and barely, so a wrong pick fails even when the count is still 2.
    working.memory = 1;
    idleExact.startTime = now - 4000;
    idleExact.lastActive = now - 1800;
    idleExact.memory = 10;
    idleLong.startTime = now - 4000;
    idleLong.lastActive = now - 1801;
    idleLong.memory = 100;
    barely.startTime = now - 200'000;
    barely.lastActive = now - 100'000;  // not seen active lately, up for days, almost no processor time
    barely.memory = 1000;
    Project project;
    project.servers = {working, idleLong, idleExact, barely};

    StartupItem mine, system;
    system.isApple = true;
    DR::Gathered g;
    // Gathered keeps a pointer to the history, so the history has to outlive every call of
    // DR::input on this record.
    g.history = &history;
    g.projects = {project};
    g.now = now;
    // Three items, one of them the system's. The count is withheld while startupScannedAt is
    // unset, so an unfinished scan is not taken for a final number; afterwards it is 2.
    g.startupItems = {mine, system, mine};
    g.lowPowerMode = false;

    auto in = DR::input(g);
    ASSERT_EQ(in.recentCPU.size(), 300u);
    EXPECT_EQ(in.recentCPU.front(), 700) << "the newest 300, oldest first";
    EXPECT_EQ(in.recentAppCPU["tool:a"].size(), 150u);
    EXPECT_EQ(in.startupItemCount, std::nullopt) << "no count before a scan finished";
    EXPECT_EQ(in.idleServers.count, 2);
    EXPECT_EQ(in.idleServers.memory, 1100u) << "idle for 1801 s and barely used; not 1800 s, not working";
    EXPECT_TRUE(in.spotlightCardShown);

    g.startupScannedAt = now;
    EXPECT_EQ(DR::input(g).startupItemCount, 2) << "the system's own items are not counted";
}

// After the user quit `yes` from the page, a verdict built on a snapshot taken before it ended must not find
// it running flat out; an app that lost one of its processes keeps the other with the totals of that one.
TEST(DiagnosisRules, AVerdictLeavesOutProcessesThatAreGone) {
    const auto process = [](std::int32_t pid, std::string name, double cpu) {
        ProcessSample p(pid, 1, 1000, std::move(name), std::nullopt, 1'700'000'000 + pid);
        p.cpuPercent = cpu;
        return p;
    };
    const auto app = [](std::string id, std::vector<ProcessSample> processes) {
        return AppGroup(id, id, AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                        std::move(processes));
    };
    LiveHistory history;
    DR::Gathered g;
    g.history = &history;
    // The app totals checked below are the sums of these processes: 98 + 98 = 196 for tool:yes and
    // 1 + 99 = 100 for tool:make. tool:idle lists no process at all, to show that an empty list is
    // not mistaken for an app whose processes have all ended.
    g.snapshot.apps = {app("tool:yes", {process(700, "yes", 98), process(701, "yes", 98)}),
                       app("tool:make", {process(800, "make", 1), process(801, "cc1plus", 99)}),
                       app("tool:idle", {})};
    // The system group holds pid 1, which the second alive test reports as gone. It has to stay in
    // the list all the same.
    g.snapshot.apps.push_back(AppGroup("system", "Linux", AppGroup::Kind::system, std::nullopt, std::nullopt,
                                       std::nullopt, {process(1, "init", 0)}));
    // Appending the snapshot is what fills the series per app. Repeating it gives tool:yes a
    // steady run of high readings, on which the finding at the end of this test depends.
    for (int i = 0; i < 12; ++i) history.append(g.snapshot);
    // Without a series here, the later check that the series is gone would pass for the wrong
    // reason, so the test stops at this point if there is none.
    ASSERT_EQ(history.appCPU.count("tool:yes"), 1u);

    // Captures g by reference and builds the input anew on each call, so replacing g.alive is
    // enough to see its effect.
    const auto rules = [&] {
        const auto in = DR::input(g);
        std::vector<std::string> out;
        // Writes each app as id, number of processes and whole percent, with " series" added when
        // its history came along. "tool:make 2 100 series" thus checks the thinning, the new total
        // and the kept history at once.
        for (const auto& a : in.snapshot.apps)
            out.push_back(a.id + " " + std::to_string(a.processes.size()) + " " +
                          std::to_string(static_cast<int>(a.cpuPercent)) +
                          (in.recentAppCPU.contains(a.id) ? " series" : ""));
        return std::make_pair(out, in.recentAppCPU.contains("tool:yes"));
    };
    // Every process still there: nothing changes (an app listed without processes included).
    g.alive = [](const ProcessSample&) { return true; };
    // 196 and 100 are the untouched sums. The system group has no series even here, so its missing
    // " series" further down is not an effect of the thinning.
    EXPECT_EQ(rules().first, (std::vector<std::string>{"tool:yes 2 196 series", "tool:make 2 100 series",
                                                       "tool:idle 0 0 series", "system 1 0 series"}));
    // Both of yes gone and the compiler done: yes and its series go, make keeps itself.
    g.alive = [](const ProcessSample& p) {
        return p.pid != 700 && p.pid != 701 && p.pid != 801 && p.pid != 1;
    };
    // Of tool:make only pid 800 is left, so its total falls from 100 to 1, the share of that
    // process. tool:yes loses both processes and drops out with its series, so no old readings
    // remain for a verdict to use.
    const auto [apps, yesSeries] = rules();
    EXPECT_EQ(apps,
              (std::vector<std::string>{"tool:make 1 1 series", "tool:idle 0 0 series", "system 1 0 series"}))
        << "the system group is never thinned";
    EXPECT_FALSE(yesSeries);
    // Runs the whole way from the gathered record to the verdict. The id of the finding is the
    // rule's prefix followed by the app's id.
    const auto findsYes = [&] {
        const auto findings = Diagnostician::diagnose(DR::input(g)).findings;
        return std::any_of(findings.begin(), findings.end(),
                           [](const Diagnosis::Finding& f) { return f.id == "runaway-tool:yes"; });
    };
    // The alive test that reports 700 and 701 as gone is still in force here. Only the next line
    // brings them back, and with the same history the finding returns.
    EXPECT_FALSE(findsYes());
    g.alive = [](const ProcessSample&) { return true; };
    EXPECT_TRUE(findsYes()) << "while it runs, the finding is there";
}

TEST(DiagnosisRules, AppStopSummariesTimesAndStates) {
    const std::string reason = "for using too much memory";
    // The groups differ only in their host and their size. With a host the sentence speaks of a
    // web page; without one it starts at "Stopped". A single stop carries no "1 times".
    EXPECT_EQ(DR::Stops::summary(group(1, "org.example.Browser")),
              "Linux stopped a web page " + reason + ".");
    EXPECT_EQ(DR::Stops::summary(group(3, "org.example.Browser")),
              "Linux stopped a web page 3 times " + reason + ".");
    EXPECT_EQ(DR::Stops::summary(group(1, std::nullopt)), "Stopped " + reason + ".");
    EXPECT_EQ(DR::Stops::summary(group(2, std::nullopt)), "Stopped 2 times " + reason + ".");

    // Both lines are compared because eight is the limit: eight stops are written in full, while
    // the ninth adds only the ellipsis and not its own time of 23:02.
    const auto eight = DR::Stops::timesLine(group(8, std::nullopt), londonBritish);
    const auto nine = DR::Stops::timesLine(group(9, std::nullopt), londonBritish);
    EXPECT_EQ(eight, "23:10, 23:09, 23:08, 23:07, 23:06, 23:05, 23:04, 23:03");
    EXPECT_EQ(nine, eight + " \u2026") << "eight times, then an ellipsis";

    // In order, the arguments say whether the list was loaded, how many entries it has, when the
    // log was last read, whether a read is running and, optionally, why the last one failed.
    // Entries in the list or a list not yet loaded mean no empty text at all.
    EXPECT_EQ(DR::Stops::empty(false, 0, std::nullopt, false), std::nullopt)
        << "nothing before the first load";
    EXPECT_EQ(DR::Stops::empty(true, 2, 1.0, false), std::nullopt);
    EXPECT_TRUE(DR::Stops::empty(true, 0, 1.0, false)->allClear);
    EXPECT_EQ(DR::Stops::empty(true, 0, std::nullopt, false)->text, "The system log has not been read yet.");
    // rfind with position 0 looks only at the beginning, so this is a prefix test and the rest of
    // the sentence is free to change.
    EXPECT_EQ(DR::Stops::empty(true, 0, std::nullopt, true)->text.rfind("Reading the last 24 hours", 0), 0u);
    // A first read that failed says so in place of "not read yet", never both.
    const std::optional<std::string> failed = DR::Stops::failure("Reading the journal took too long.");
    // The order of precedence is fixed by the next checks: a running read comes before a failure,
    // and a failure before "not read yet". A log that was read once stays all clear even if a
    // later read fails.
    EXPECT_EQ(DR::Stops::empty(true, 0, std::nullopt, false, failed)->text, *failed);
    EXPECT_EQ(
        DR::Stops::empty(true, 0, std::nullopt, true, failed)->text.rfind("Reading the last 24 hours", 0), 0u)
        << "a new read under way says so";
    EXPECT_TRUE(DR::Stops::empty(true, 0, 1.0, false, failed)->allClear) << "the last good read stands";
    EXPECT_EQ(DR::Stops::trailing(true), "reading the system log…");
    EXPECT_EQ(DR::Stops::failure("Reading the journal took too long."),
              "The system log could not be read. Reading the journal took too long.");
    // With an empty reason the text ends after its first sentence, with no trailing space.
    EXPECT_EQ(DR::Stops::failure(""), "The system log could not be read.");
    // The first argument says whether crashes were scanned, the second why the journal could not
    // be read. Both are needed for a note, and an empty reason counts as success.
    EXPECT_FALSE(DR::Crashes::journalNote(false, "why")) << "not before the first scan";
    EXPECT_FALSE(DR::Crashes::journalNote(true, "")) << "the journal was read";
    EXPECT_EQ(DR::Crashes::journalNote(true, "Reading the journal took too long."),
              "Crashes recorded in the system journal could not be read. Reading the journal took too long.");
    EXPECT_EQ(DR::Stops::fallbackSymbol(AppStop::Kind::service), "gearshape.2");
    EXPECT_EQ(DR::Stops::fallbackSymbol(AppStop::Kind::appService), "app.dashed");
}

TEST(DiagnosisRules, CrashLinesNameOnlyWhatHappened) {
    CrashSummary s;
    s.crashes7 = 2;
    s.crashes30 = 3;
    s.lastDate = 1'773'270'600;
    s.lastKind = CrashReport::Kind::crash;
    auto lines = DR::Crashes::lines(s, londonBritish);
    // The size is asserted first because the lines are then read by index. The last crash comes
    // directly after the counts as long as there are no freezes.
    ASSERT_EQ(lines.size(), 2u) << "no freeze line without freezes";
    EXPECT_EQ(lines[0], "Crashes: 2 in 7 days, 3 in 30 days");
    EXPECT_EQ(lines[1], "Last crash: 11 Mar 2026, 23:10");

    // One freeze in 30 days is enough to bring in the freeze line, even with 0 in the last 7. It
    // goes between the crash counts and the date of the last event, which therefore moves from
    // index 1 to 2.
    s.hangs30 = 1;
    // The kind of the latest event chooses the word, so the same date is now introduced by "Last
    // freeze" and not by "Last crash".
    s.lastKind = CrashReport::Kind::hang;
    lines = DR::Crashes::lines(s, londonBritish);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Freezes: 0 in 7 days, 1 in 30 days");
    EXPECT_EQ(lines[2].rfind("Last freeze: ", 0), 0u);
    EXPECT_EQ(DR::Crashes::trailing(false), "reading…");
    EXPECT_EQ(DR::Crashes::trailing(true), std::nullopt);
}

TEST(DiagnosisRules, MomentDatesFollowTheZoneAndLanguage) {
    const double now = 1'773'271'800;  // Thursday 12 March 2026, 00:30 in Berlin; still the 11th in UTC
    // This moment is 20 minutes before now, and the next one 40. Midnight in Berlin lies between
    // them, so the second is "Yesterday" although less than an hour has passed: calendar days
    // count, not spans of 24 hours.
    EXPECT_EQ(DR::Moments::when(1'773'270'600, now, berlinGerman), "Today 00:10");
    EXPECT_EQ(DR::Moments::when(1'773'269'400, now, berlinGerman), "Yesterday 23:50");
    EXPECT_EQ(DR::Moments::when(1'773'269'400, now, {"de_DE", "UTC"}), "Today 22:50")
        << "the day is the zone's";
    // Tuesday 10 March, 08:15 in Berlin. The parts are searched for one by one because their order
    // and punctuation come from the locale data.
    const auto older = DR::Moments::when(1'773'126'900, now, berlinGerman);
    EXPECT_NE(older.find("Di."), std::string::npos) << older;
    EXPECT_NE(older.find("10."), std::string::npos) << older;
    EXPECT_NE(older.find("08:15"), std::string::npos) << older;
    EXPECT_EQ(older.find("2026"), std::string::npos) << "no year: " << older;

    SlowMoment m;
    // The start keeps its default, so the end doubles as the length: 90 s gives 1 min 30 s, and
    // 120 s drops the empty seconds.
    m.end = 90;
    EXPECT_EQ(DR::Moments::lengthText(m), "for 1 min 30 s");
    m.end = 120;
    EXPECT_EQ(DR::Moments::lengthText(m), "for 2 min");

    // A second line listing the apps is worth showing only if it adds something. One app is
    // already in the title, two are not, and a cause with an empty list has nothing to show.
    SlowMoment::Cause hang{SlowMoment::Kind::hang, 30, 30, {{"a", "A", 30}}};
    EXPECT_FALSE(DR::Moments::showsAppsLine(hang)) << "the title names the one app";
    hang.apps.push_back({"b", "B", 20});
    EXPECT_TRUE(DR::Moments::showsAppsLine(hang));
    EXPECT_FALSE(DR::Moments::showsAppsLine({SlowMoment::Kind::cpu, 30, 99, {}}));
    EXPECT_EQ(DR::Moments::severityColor(SlowMoment::Severity::severe), NamedColor::red);
    EXPECT_EQ(DR::Moments::severityColor(SlowMoment::Severity::bad), NamedColor::orange);
    EXPECT_EQ(DR::Moments::severityColor(SlowMoment::Severity::noticeable), NamedColor::yellow);
}

TEST(DiagnosisRules, CheckUpBodyFooterAndSchedule) {
    using DR::CheckUp::Body;
    // The report has a date but no findings, which is why it counts as all clear once no check-up
    // is running.
    CheckUpReport report;
    report.date = 1'773'270'600;
    EXPECT_EQ(DR::CheckUp::body(true, report), Body::running) << "the last report is hidden while one runs";
    EXPECT_EQ(DR::CheckUp::body(false, std::nullopt), Body::noReport);
    EXPECT_EQ(DR::CheckUp::body(false, report), Body::allClear);

    // Without a report the footer keeps to its promise that nothing is changed, and gives no
    // second line even though the frequency is weekly.
    EXPECT_EQ(DR::CheckUp::footer(std::nullopt, std::nullopt, "weekly", londonBritish),
              (DR::CheckUp::Footer{"Nothing is cleaned, quit or changed by a check-up.", std::nullopt}));
    // The second line depends on the schedule: "off" points to the settings, a known next run
    // gives its date, and neither leaves it out.
    EXPECT_EQ(DR::CheckUp::footer(report, std::nullopt, "off", londonBritish),
              (DR::CheckUp::Footer{"Checked 11 Mar 2026, 23:10.",
                                   "Scheduled check-ups are off (Settings, General)."}));
    EXPECT_EQ(DR::CheckUp::footer(report, 1'773'651'600, "monthly", londonBritish).second,
              "Next: 16 Mar 2026, 09:00");
    EXPECT_EQ(DR::CheckUp::footer(report, std::nullopt, "sometimes", londonBritish).second, std::nullopt)
        << "an unknown frequency is weekly, not off";

    const double now = 1'773'270'600;  // Wednesday 11 March 2026
    EXPECT_EQ(DR::CheckUp::nextRun("off", 540, 0, now, londonBritish), std::nullopt);
    // From Wednesday 23:10 to Monday 16 March, 09:00 are 381'000 s, that is 4 days, 9 hours and 50
    // minutes. The 540 is the minute of the day, 9 × 60. An unknown frequency gives the same
    // moment as weekly.
    EXPECT_EQ(DR::CheckUp::nextRun("weekly", 540, 0, now, londonBritish), 1'773'651'600.0) << "Monday 09:00";
    EXPECT_EQ(DR::CheckUp::nextRun("bogus", 540, 0, now, londonBritish), 1'773'651'600.0);
    // Minute 5000 is beyond the day and is cut to 1439, or 23:59. That is 899 minutes after 09:00,
    // hence the 53'940 s added to the same Monday.
    EXPECT_EQ(DR::CheckUp::nextRun("weekly", 5000, 0, now, londonBritish), 1'773'651'600.0 + 53'940)
        << "limited to 23:59";
    EXPECT_FALSE(DR::CheckUp::showsTime("off"));
    EXPECT_TRUE(DR::CheckUp::showsTime("bogus"));

    EXPECT_EQ(DR::CheckUp::minuteOfDay(7, 30), 450);
    // With no hour and no minute set the time is 540, that is 09:00. In the other direction a
    // negative minute is raised to 0 and does not wrap into the day before.
    EXPECT_EQ(DR::CheckUp::minuteOfDay(std::nullopt, std::nullopt), 540);
    EXPECT_EQ(DR::CheckUp::timeOfDay(450), (std::pair{7, 30}));
    EXPECT_EQ(DR::CheckUp::timeOfDay(-5), (std::pair{0, 0}));

    EXPECT_EQ(DR::CheckUp::rowPadding(Density::compact), 5);
    EXPECT_EQ(DR::CheckUp::rowPadding(Density::spacious), 9);
    using Kd = CheckUpFinding::Kind;
    std::vector<CheckUpFinding> findings(3);
    findings[0].kind = Kd::trash;
    findings[1].kind = Kd::crashes;
    findings[2].kind = Kd::uptime;
    // A divider goes between two findings, so the last index never has one. With three findings, 0
    // and 1 have it and 2 does not.
    EXPECT_TRUE(DR::CheckUp::dividerAfter(findings, 0));
    EXPECT_TRUE(DR::CheckUp::dividerAfter(findings, 1));
    EXPECT_FALSE(DR::CheckUp::dividerAfter(findings, 2));
    EXPECT_FALSE(DR::CheckUp::dividerAfter({findings[0]}, 0)) << "one finding has no divider";
    EXPECT_EQ(DR::CheckUp::kindStyle(Kd::ssd), (DR::Style{"internaldrive", NamedColor::brown}));
}

TEST(DiagnosisRules, DisplayWarnings) {
    struct Case {
        double refresh, best;
        bool builtIn;
        std::optional<std::string> warning;
    };
    const std::string slow =
        "Only 30 Hz: often a cable or adapter that cannot carry more at this resolution.";
    // The cases sit close to the limits. 60 against 65 Hz and 59.94 against 60 Hz are too near to
    // warn about. 31 Hz is still slow and 32 is not. At 30 Hz with 60 available, the hint about
    // the better rate replaces the one about slowness. A built-in screen at 30 of 30 Hz gets no
    // warning, yet one at 60 of 120 Hz does.
    for (const auto& c : std::vector<Case>{
             {60, 120, true,
              "Running at 60 Hz, 120 Hz is available at this resolution. Check the cable, adapter or dock."},
             {60, 65, false, std::nullopt},
             {59.94, 60, false, std::nullopt},
             {30, 30, false, slow},
             {31, 31, false,
              "Only 31 Hz: often a cable or adapter that cannot carry more at this resolution."},
             {32, 32, false, std::nullopt},
             {30, 60, false,
              "Running at 30 Hz, 60 Hz is available at this resolution. Check the cable, adapter or dock."},
             {30, 30, true, std::nullopt}}) {
        DisplayMode d;
        d.refresh = c.refresh;
        d.bestRefresh = c.best;
        d.isBuiltIn = c.builtIn;
        EXPECT_EQ(DR::Displays::warning(d), c.warning) << c.refresh << " of " << c.best;
    }
    EXPECT_EQ(DR::Displays::rateText(59.94), "60 Hz");
    EXPECT_EQ(DR::Displays::bestRefresh(0, 120, {60}, 120), 120) << "a mode without a rate: the screen's own";
    // The highest of the listed rates wins, wherever it stands in the list. The result is 144
    // although the last argument is 240, so that argument does not raise the best rate of a mode
    // that has a rate of its own.
    EXPECT_EQ(DR::Displays::bestRefresh(60, 60, {60, 144, 75}, 240), 144);

    DisplayMode scaled;
    // 3024 × 1964 pixels drawn as 1512 × 982 is a scale of two, so both sizes are listed. Once
    // they are equal the second would say the same again and is left out.
    scaled.pixelWidth = 3024;
    scaled.pixelHeight = 1964;
    scaled.looksLikeWidth = 1512;
    scaled.looksLikeHeight = 982;
    EXPECT_EQ(DR::Displays::details(scaled),
              (std::vector<std::string>{"3024 \u00D7 1964 pixels", "looks like 1512 \u00D7 982"}));
    scaled.looksLikeWidth = 3024;
    scaled.looksLikeHeight = 1964;
    EXPECT_EQ(DR::Displays::details(scaled).size(), 1u);
    // Variable refresh and HDR each add an entry of their own, always after the size.
    scaled.variableRefresh = true;
    scaled.hdr = true;
    EXPECT_EQ(DR::Displays::details(scaled),
              (std::vector<std::string>{"3024 \u00D7 1964 pixels", "variable refresh", "HDR"}))
        << "no brand name on a Linux screen";
    // Only exactly one display is singular; zero takes the plural.
    EXPECT_EQ(DR::Displays::title(1), "Display");
    EXPECT_EQ(DR::Displays::title(0), "Displays");
}

TEST(DiagnosisRules, GPUCauseEstimateAndResults) {
    // The time is not zero even without an app: the run has a fixed part of 10 s. One app adds 7 s
    // to it, four add 27 and twelve add 79.
    for (const auto& [count, seconds] :
         std::vector<std::pair<std::size_t, int>>{{0, 10}, {1, 17}, {4, 37}, {12, 89}})
        EXPECT_EQ(DR::GPUCause::estimateSeconds(count), seconds) << count;
    EXPECT_NE(DR::GPUCause::question(12).message.find("about 89 seconds"), std::string::npos);

    GPUCauseAnalysis a;
    a.baseline = 0.5;
    // The two numbers are the load while the app is hidden and the drop this caused, here 0.1 and
    // 0.4 from a baseline of 0.5. The first flag says whether the drop could be measured, the
    // second whether the app stayed quiet after being shown again.
    a.causes = {{"Editor", std::nullopt, 0.1, 0.4, true, false},
                {"Clock", "org.clock", 0.5, 0, false, false}};
    // The note about noise starts at 3, so 2.9 leaves it out and the 3 set further down brings it
    // in.
    a.noise = 2.9;
    auto r = DR::GPUCause::results(a, 1'773'270'600, {}, londonBritish);
    ASSERT_EQ(r.rows.size(), 1u) << "only measurable causes get rows";
    EXPECT_DOUBLE_EQ(r.rows[0].fraction, 0.4) << "a baseline under 1 scales by 1";
    // The drop of 0.4 is rounded to a whole percent, so the text reads zero although the bar has a
    // length.
    EXPECT_EQ(r.rows[0].value, "\u22120%");
    EXPECT_EQ(r.unmeasurable, "No measurable effect: Clock.");
    EXPECT_EQ(r.noise, std::nullopt);
    EXPECT_EQ(r.nothingMeasurable, std::nullopt);
    EXPECT_EQ(r.measured, "Measured 23:10");

    a.baseline = 40;
    a.noise = 3;
    // The floor is what remained with the apps hidden, and it gets a row after the causes. 55
    // against a baseline of 40 would be 1.375 of the bar, so the fraction is cut to 1.
    a.floor = 55;
    a.causes = {{"Video", "org.video", 10, 30, true, true}};
    // The names passed in are apps that stay visible and were not measured. They change the title
    // of the remainder and are listed in its detail; with an empty list the remainder goes to
    // displays, desktop and panel.
    r = DR::GPUCause::results(a, 0, {"Terminal", "Mail"});
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(
        r.rows[0].detail,
        "10% while hidden, and it stayed quiet after being shown again: it was redrawing constantly until "
        "it was hidden");
    EXPECT_DOUBLE_EQ(r.rows[1].fraction, 1.0) << "a floor above the scale fills the bar, no more";
    EXPECT_EQ(r.rows[1].name, "Left with the measured apps hidden");
    EXPECT_EQ(r.rows[1].detail, "still visible and not measured: Terminal, Mail");
    ASSERT_TRUE(r.noise);
    EXPECT_NE(r.noise->find("about 3%"), std::string::npos);

    // Only the causes are cleared. The floor of 55 is still set, which is why one row is left
    // beside the note that nothing was measurable.
    a.causes = {};
    r = DR::GPUCause::results(a, 0, {});
    EXPECT_TRUE(r.nothingMeasurable);
    ASSERT_EQ(r.rows.size(), 1u) << "the remainder still shows";
    EXPECT_EQ(r.rows[0].name, "Displays, desktop and panel");
    EXPECT_EQ(r.rows[0].detail, "left with all apps hidden");
}

// "Find the Cause" asks to hide windows only when a run can measure; otherwise it says why at once.
TEST(DiagnosisRules, GPUCauseAsksOnlyWhenARunCanMeasure) {
    using Obstacle = GPUCauseFinder::Obstacle;
    const GPUCauseFinder::Candidate app{"Editor", std::nullopt, {1}};
    struct Case {
        std::optional<Obstacle> obstacle;
        std::vector<GPUCauseFinder::Candidate> candidates;
        const char* refusal;
    };
    // The obstacle alone decides. The first case has a candidate that could be hidden and is
    // refused all the same, because there would be no figure to compare.
    const Case cases[] = {
        {Obstacle::noCompositor,
         {app},
         "The compositor's graphics time is not readable on this computer (its graphics driver does not "
         "report "
         "it, or the compositor runs as another user), so hiding apps would measure nothing. No window was "
         "hidden."},
        {Obstacle::onlyX11,
         {},
         "Korvista can only hide X11 windows, and this session lists none, so there is nothing to measure. "
         "No "
         "window was hidden."},
        {Obstacle::noWindow,
         {},
         "No app has an open window to hide, so there is nothing to measure. Open the apps you suspect, then "
         "try again."},
    };
    for (const auto& c : cases) {
        const auto request = DR::GPUCause::startRequest({c.obstacle, c.candidates, 0});
        // A request carries either a question or a refusal. Both sides are checked so that a
        // window is not hidden after a refusal.
        EXPECT_FALSE(request.question) << c.refusal;
        EXPECT_EQ(request.refusal, std::optional<std::string>(c.refusal));
    }
    // The same app is given four times because only the number of candidates enters the text: four
    // apps, and 37 seconds from the estimate checked in the test above.
    const auto go = DR::GPUCause::startRequest({std::nullopt, {app, app, app, app}, 500});
    EXPECT_FALSE(go.refusal);
    // Stops the test before the question is dereferenced below, which must not happen on an empty
    // optional.
    ASSERT_TRUE(go.question);
    EXPECT_EQ(go.question->title, "Hide apps for a moment?");
    EXPECT_EQ(
        go.question->message,
        "4 apps with open windows are hidden one after another and shown again, then all together. This "
        "takes about 37 seconds. Leave the computer alone meanwhile, or the measurement gets noisy.");
    EXPECT_EQ(go.question->action, "Start");
}

TEST(DiagnosisRules, IndexingCardAndCloudMessages) {
    SpotlightStatus s;
    s.volumes = {{"/", SpotlightStatus::Volume::State::on}};
    // Just under the limit: 24.9% does not bring up the card, while 25% does, even with no earlier
    // busy time.
    s.cpuPercent = 24.9;
    EXPECT_FALSE(DR::Indexing::showsCard(s, std::nullopt, 100));
    EXPECT_EQ(DR::Indexing::statusLine(s), "File index: up to date");
    SpotlightStatus none;
    EXPECT_EQ(DR::Indexing::statusLine(none), "File indexing is turned off");
    none.installed = false;
    EXPECT_EQ(DR::Indexing::statusLine(none), "No file indexer (Tracker, Baloo) is installed")
        << "not a switch the user left off";
    s.cpuPercent = 25;
    EXPECT_TRUE(DR::Indexing::showsCard(s, std::nullopt, 100));
    s.cpuPercent = 0;
    // The change from busy to not busy is what records the time, here 100. The card then stays
    // while fewer than 30 s have passed: at 129.9 it still shows, at 130 it is gone.
    const auto stopped = DR::Indexing::lastBusy(true, false, std::nullopt, 100);
    EXPECT_EQ(stopped, 100.0);
    EXPECT_TRUE(DR::Indexing::showsCard(s, stopped, 129.9)) << "lingers 30 s";
    EXPECT_FALSE(DR::Indexing::showsCard(s, stopped, 130));
    // With no earlier state there is no change to record, so the first look at an idle indexer
    // does not bring up the card.
    EXPECT_EQ(DR::Indexing::lastBusy(std::nullopt, false, std::nullopt, 100), std::nullopt)
        << "not at the first redraw";
    s.processCount = 2;
    s.cpuPercent = 30;
    EXPECT_EQ(DR::Indexing::figuresLine(s), "Now: 30% CPU across 2 file indexer processes");

    ICloudStatus c;
    c.health = ICloudStatus::Health::syncing;
    // With uploads and waiting areas both at 0 and no download count yet, the text falls through
    // to the data areas. As soon as two downloads are known, they take its place.
    c.itemsToUpload = 0;
    c.pendingContainers = 0;
    EXPECT_EQ(DR::Cloud::message(c),
              "The cloud drive still has 0 data areas waiting to sync. This is why its sync processes use "
              "CPU and the disk.");
    c.itemsToDownload = 2;
    EXPECT_EQ(DR::Cloud::message(c).rfind("The cloud drive is still downloading 2 items", 0), 0u);
    EXPECT_FALSE(DR::Cloud::shows(ICloudStatus{})) << "unknown, as this platform reads it, never shows";
    // The first argument shortens the pause from 900 to 60 even though the status is the same
    // unknown one in both calls.
    EXPECT_EQ(DR::Cloud::pause(false, ICloudStatus{}), 900);
    EXPECT_EQ(DR::Cloud::pause(true, ICloudStatus{}), 60);
}

}  // namespace
}  // namespace korvista
