/*
 * Pins which rows the app and process lists show, in what order, and which actions a row offers to
 * a user or to root. Small builders make groups and samples with fixed pids, uids and CPU figures,
 * and the rules take the caller's pid and uid as arguments, so the results do not depend on who
 * runs the tests. Pause and resume go through a callback that records signals, so no real process
 * is stopped. Ranking, searching, quit texts, menus, captions and the held row order are each
 * checked on their own data.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "Korvista/Models/Processes/AppListRules.hpp"

using namespace korvista;
using platform::SignalResult;

namespace {

// Of the usage figures just CPU is filled in. Network rates, path and paused state keep their
// defaults, and the tests set them where they matter. The uid defaults to 1000, the ordinary user
// in the tests below.
ProcessSample process(std::int32_t pid, std::string name, double cpu, std::uint32_t uid = 1000) {
    ProcessSample p(pid, 1, uid, std::move(name), std::nullopt, 100);
    p.cpuPercent = cpu;
    return p;
}

// No usage figure is passed for the group, so a CPU ranking of groups built here rests on their
// processes. The process list is moved in, and its order is the one that ties fall back to.
AppGroup group(std::string id, std::string name, AppGroup::Kind kind, std::vector<ProcessSample> processes) {
    return AppGroup(std::move(id), std::move(name), kind, std::nullopt, std::nullopt, std::nullopt,
                    std::move(processes));
}

std::vector<std::string> ids(const std::vector<AppGroup>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

}  // namespace

TEST(AppListRules, FilterRankAndLimit) {
    SystemSnapshot s;
    // Firefox's two processes at 5 count together as 10, which puts it above the system group's 5.
    // If just one of them counted, the two groups would tie and the system group, first in the
    // snapshot, would come out ahead. Terminal and Zed tie at 20 on purpose.
    s.apps = {group("system", "Linux", AppGroup::Kind::system, {process(1, "systemd", 5, 0)}),
              group("a", "Firefox", AppGroup::Kind::app,
                    {process(812, "firefox", 5), process(813, "GeckoMain", 5)}),
              group("b", "Terminal", AppGroup::Kind::app, {process(8120, "bash", 20)}),
              group("c", "Zed", AppGroup::Kind::app, {process(900, "zed", 20)})};
    // Highest first; equal values keep the snapshot's order.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "", std::nullopt, true)),
              (std::vector<std::string>{"b", "c", "a", "system"}));
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "", std::nullopt, false)),
              (std::vector<std::string>{"b", "c", "a"}));
    // A search does not bring the system group back: "linux" matches its name, but the last
    // argument has already excluded it.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "linux", std::nullopt, false)),
              (std::vector<std::string>{}));
    // A pid matches only exactly; names match in any letter case, also through a process.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "812", std::nullopt, true)),
              (std::vector<std::string>{"a"}));
    // 81 is the beginning of both 812 and 8120, yet it finds neither.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "81", std::nullopt, true)),
              (std::vector<std::string>{}));
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "FIRE", std::nullopt, true)),
              (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "gecko", std::nullopt, true)),
              (std::vector<std::string>{"a"}));
    // This needs full case folding rather than lowercasing letter by letter: the single letter ß
    // has to equal the two letters SS.
    EXPECT_TRUE(AppListRules::containsIgnoringCase("Straße", "STRASSE"));
    // A limit of 0 means no rows, whereas an empty limit means no limit. A limit above the number
    // of matches, such as 99 for four apps, simply gives all of them.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "", 0, true)), (std::vector<std::string>{}));
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::cpu, "", 2, true)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(AppListRules::apps(s, Metric::cpu, "", 99, true).size(), 4u);

    auto procs = AppListRules::processes(s.apps[1], Metric::cpu);
    EXPECT_EQ(procs[0].pid, 812);  // equal values keep the group's order
}

// An app whose network could not be read (the system group's processes belong to another user) is no
// silent app and no busiest one: it comes after every measured app, the silent ones included.
TEST(AppListRules, UnmeasuredNetworkRanksLast) {
    SystemSnapshot s;
    auto system = group("system", "Linux", AppGroup::Kind::system, {process(1, "systemd", 5, 0)});
    auto quiet = group("a", "Editor", AppGroup::Kind::app, {process(812, "editor", 5)});
    auto busy = group("b", "Browser", AppGroup::Kind::app, {process(8120, "browser", 20)});
    // A rate of 0 is a measurement and an unset rate is not. The editor moved nothing; the system
    // group, left unset, was not read.
    quiet.netInRate = quiet.netOutRate = 0;
    busy.netInRate = 4e5;
    busy.netOutRate = 1e3;
    s.apps = {system, quiet, busy};
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::network, "", std::nullopt, true)),
              (std::vector<std::string>{"b", "a", "system"}));
    // The limit is applied after ranking. Cutting first would keep the system group, which stands
    // first in the snapshot.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::network, "", 1, true)), (std::vector<std::string>{"b"}));
    // Within an app, too: a process whose sockets were not read comes after one that moved nothing.
    auto mixed = group("m", "Mixed", AppGroup::Kind::app, {process(2, "unread", 1), process(3, "read", 1)});
    // The measured process is the second one, so pid 3 has to move ahead of pid 2 against the
    // group's own order.
    mixed.processes[1].netInRate = mixed.processes[1].netOutRate = 0;
    EXPECT_EQ(AppListRules::processes(mixed, Metric::network)[0].pid, 3);
}

// A list where no app's figure was measured ranks nothing: it has no rows, and says why in their place.
TEST(AppListRules, ListsOfUnmeasuredFiguresRankNothing) {
    SystemSnapshot s;
    s.apps = {group("a", "Editor", AppGroup::Kind::app, {process(812, "editor", 5)}),
              group("b", "Browser", AppGroup::Kind::app, {process(8120, "browser", 20)})};
    // The builders set neither figure, so both metrics count as unmeasured for both apps. The
    // search for "editor" shows that a matching name does not earn a row either.
    for (const auto metric : {Metric::energy, Metric::gpu}) {
        EXPECT_TRUE(AppListRules::apps(s, metric, "", std::nullopt, true).empty()) << toString(metric);
        EXPECT_TRUE(AppListRules::apps(s, metric, "editor", std::nullopt, true).empty()) << toString(metric);
    }
    EXPECT_EQ(rankingNotMeasured(Metric::energy, s.apps), std::string(appPowerNotMeasured));
    EXPECT_EQ(rankingNotMeasured(Metric::gpu, s.apps), std::string(appGPUNotMeasured));
    // The last argument says whether the GPU reading is switched on. When it is off, that reason
    // replaces the general one, although the apps are the same.
    EXPECT_EQ(rankingNotMeasured(Metric::gpu, s.apps, false), std::string(appGPUOff)) << "switched off";
    EXPECT_EQ(rankingNotMeasured(Metric::gpu, {}), std::nullopt) << "no apps: nothing to explain";
    // One app measured: a ranking again, the measured app first, and nothing to explain.
    s.apps[1].gpuPercent = 0;
    // A measured 0 is enough to make this a ranking. The editor still has no figure, but it now
    // gets a row behind the browser instead of being dropped.
    EXPECT_EQ(ids(AppListRules::apps(s, Metric::gpu, "", std::nullopt, true)),
              (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(rankingNotMeasured(Metric::gpu, s.apps), std::nullopt);
}

TEST(AppListRules, QuitRequestTexts) {
    const auto p = process(812, "Safari", 0);
    // A request takes a single process or a whole group, then the force flag, then whether the
    // windows are asked first. Leaving out the last one means they are not asked.
    const AppListRules::QuitRequest forceProcess{p, true};
    // The id combines the kind of target, its pid or group id and the force flag, so quitting and
    // force quitting the same target are two different requests.
    EXPECT_EQ(forceProcess.id(), "pid-812-true");
    EXPECT_EQ(forceProcess.title(), "Force quit Safari?");
    EXPECT_EQ(forceProcess.message(), "Process 812 will close. Unsaved changes will be lost.");
    EXPECT_EQ(forceProcess.button(), "Force Quit");
    // The same sample stands in three times, since the text depends on the number of processes and
    // not on which they are.
    const auto app = group("x", "Mail", AppGroup::Kind::app, {p, p, p});
    const AppListRules::QuitRequest quitApp{app, false};
    EXPECT_EQ(quitApp.id(), "app-x-false");
    EXPECT_EQ(quitApp.title(), "Quit Mail?");
    EXPECT_EQ(quitApp.message(), "3 processes will close.");
    EXPECT_EQ((AppListRules::QuitRequest{group("y", "One", AppGroup::Kind::app, {p}), false}.message()),
              "1 process will close.");
    // Under X11 the windows are asked first, so the app may ask to save; Force Quit asks nothing.
    EXPECT_EQ((AppListRules::QuitRequest{app, false, true}.message()),
              "3 processes will close. The app can ask you to save first.");
    // Force wins over asking: with both flags set, the text warns of lost changes and does not
    // promise a chance to save.
    EXPECT_EQ((AppListRules::QuitRequest{app, true, true}.message()),
              "3 processes will close. Unsaved changes will be lost.");
    EXPECT_EQ(AppListRules::processCountText(1), "1 process");
    EXPECT_EQ(AppListRules::processCountText(2), "2 processes");
    auto limited = p;
    limited.hasDetails = false;
    EXPECT_EQ(AppListRules::pidLine(limited), "pid 812 \u00b7 limited details");
}

TEST(AppListRules, PauseItemsAndIcons) {
    const std::int32_t me = 4242;
    const std::uint32_t myUID = 1000;
    // The baseline: an ordinary process of the same user that is neither this application nor part
    // of the desktop.
    EXPECT_EQ(AppListRules::pauseItem(process(77, "worker", 0), me, myUID), AppListRules::PauseItem::pause);
    // Each of these differs from the baseline in one respect that rules out pausing: this
    // application's own pid, pids 1 and 0, an owner that is root or uid 1001, and the desktop
    // shell. The shell has the baseline's pid and uid, so it is recognized by its name; once
    // stopped, it could not be used to resume anything.
    for (const auto& p :
         {process(me, "korvista", 0), process(1, "systemd", 0), process(0, "idle", 0),
          process(77, "root-thing", 0, 0), process(77, "other", 0, 1001), process(77, "gnome-shell", 0)})
        EXPECT_EQ(AppListRules::pauseItem(p, me, myUID), AppListRules::PauseItem::none) << p.name;
    auto paused = process(77, "mine", 0);
    paused.isPaused = true;
    EXPECT_EQ(AppListRules::pauseItem(paused, me, myUID), AppListRules::PauseItem::resume);
    // Another user's paused process is never signalled, so it is not offered a resume either.
    auto theirs = process(77, "other", 0, 1001);
    theirs.isPaused = true;
    EXPECT_EQ(AppListRules::pauseItem(theirs, me, myUID), AppListRules::PauseItem::none);

    auto tool = group("tool:make", "make", AppGroup::Kind::tool, {process(5, "make", 0)});
    // Without a path the group's id serves as the icon key. As soon as a process has a path, that
    // path becomes the key and also the target for revealing, so the key of one group can change
    // over time.
    EXPECT_EQ(AppListRules::iconKey(tool), "tool:make");
    EXPECT_FALSE(AppListRules::revealPath(tool));
    tool.processes[0].path = "/usr/bin/make";
    EXPECT_EQ(AppListRules::iconKey(tool), "/usr/bin/make");
    EXPECT_EQ(AppListRules::fallbackSymbol(tool), "terminal.fill");
    EXPECT_EQ(AppListRules::revealPath(tool), "/usr/bin/make");
    // The symbol comes from the group's kind here, as this group has no process to take anything
    // from.
    EXPECT_EQ(AppListRules::fallbackSymbol(group("system", "Linux", AppGroup::Kind::system, {})),
              "apple.logo");
}

TEST(AppListRules, PauseAndResumeSignalOnlyTheCheckedProcess) {
    std::vector<std::pair<std::int32_t, int>> sent;
    std::set<std::int32_t> changed;
    // This application is pid 500 of uid 1000. The callback answers identityChanged for a pid in
    // the changed set without recording it, and otherwise records the pid and signal. It captures
    // both containers by reference, so they must outlive it, and adding a pid later changes its
    // answers.
    AppListRules::SignalSystem system{500, 1000, [&](std::int32_t pid, double, bool, int signal) {
                                          if (changed.contains(pid)) return SignalResult::identityChanged;
                                          sent.emplace_back(pid, signal);
                                          return SignalResult::sent;
                                      }};
    // An empty result means there is no failure to show, so a successful pause is the false case.
    EXPECT_FALSE(AppListRules::pause(process(77, "worker", 0), system));
    // Never this application, pid 0 or 1; a pid that names another process now gets the alert.
    for (const auto& p : {process(500, "korvista", 0), process(1, "init", 0), process(0, "x", 0)}) {
        const auto failure = AppListRules::pause(p, system);
        // The message is read through the result just below, so the test has to stop here if there
        // is none.
        ASSERT_TRUE(failure) << p.pid;
        EXPECT_EQ(failure->message, "Could not pause " + p.name);
        // The system name is asked for rather than spelled out, so this text stays in step with
        // the name that AppGroup reports.
        EXPECT_EQ(failure->informative, AppGroup::systemName() + " did not allow Korvista to pause it (pid " +
                                            std::to_string(p.pid) + ").");
    }
    changed.insert(78);
    EXPECT_TRUE(AppListRules::pause(process(78, "reused", 0), system));
    EXPECT_TRUE(AppListRules::resume(process(77, "worker", 0), system));
    // Resume keeps quiet where pause reports: a reused pid, another user's process and pid 1 all
    // give an empty result. An empty result from resume is therefore no proof that a signal went
    // out; the recorded list is.
    EXPECT_FALSE(AppListRules::resume(process(78, "reused", 0), system));
    EXPECT_FALSE(
        AppListRules::resume(process(79, "theirs", 0, 1001), system));  // another user's: nothing sent
    EXPECT_FALSE(AppListRules::resume(process(1, "init", 0), system));
    // Of all the calls above, just the stop and the continue for pid 77 were recorded. A signal
    // tried on pid 500, 1, 0 or 79 would show up here, even if the returned result looked right.
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{77, SIGSTOP}, {77, SIGCONT}}));
}

// Which actions a row offers, as the application running as root (uid 0) and as a user (uid 1000) sees it.
TEST(AppListRules, ActionsOfferedBySystemGroupAndOwner) {
    const std::int32_t me = 4242;
    struct Case {
        const char* what;
        AppGroup::Kind kind;
        std::uint32_t processUID, myUID;
        std::int32_t pid;
        // The first flag is about quitting the group as a whole, the second about quitting the one
        // process in it. They can differ in both directions.
        bool groupQuit, processQuit;
    };
    // Three things decide. The system group is not quit as a whole even by root, though root may
    // quit processes in it one by one. A user may quit what runs under the same uid, and root also
    // what belongs to others. Finally, pid 1 and this application's own pid are refused as single
    // processes, while the group that holds this application can still be quit.
    const Case cases[] = {
        {"the system group as root", AppGroup::Kind::system, 0, 0, 700, false, true},
        {"the system group as a user", AppGroup::Kind::system, 0, 1000, 700, false, false},
        {"another user's process inside the system group, as root", AppGroup::Kind::system, 1000, 0, 700,
         false, true},
        {"another user's process inside the system group", AppGroup::Kind::system, 1001, 1000, 700, false,
         false},
        {"a tool of root's, as root", AppGroup::Kind::tool, 0, 0, 700, true, true},
        {"a user's app, as root", AppGroup::Kind::app, 1000, 0, 700, true, true},
        {"a user's app, as another user", AppGroup::Kind::app, 1000, 1001, 700, false, false},
        {"root's tool, as a user", AppGroup::Kind::tool, 0, 1000, 700, false, false},
        {"a user's own app", AppGroup::Kind::app, 1000, 1000, 700, true, true},
        {"this application", AppGroup::Kind::app, 1000, 1000, me, true, false},
        {"init", AppGroup::Kind::system, 0, 0, 1, false, false},
    };
    for (const auto& c : cases) {
        const auto p = process(c.pid, "p", 0, c.processUID);
        EXPECT_EQ(AppListRules::offersGroupQuit(group("g", "G", c.kind, {p}), c.myUID), c.groupQuit)
            << c.what;
        EXPECT_EQ(AppListRules::offersProcessQuit(p, me, c.myUID), c.processQuit) << c.what;
    }
}

TEST(AppListRules, EveryConfirmationDefaultsToCancel) {
    const auto p = process(812, "Safari", 0);
    const auto app = group("x", "Mail", AppGroup::Kind::app, {p});
    // Entries 1 and 4 are read again by index below, so a new confirmation belongs at the end.
    const AppListRules::Confirmation confirmations[] = {
        AppListRules::QuitRequest{p, false}.confirmation(),
        AppListRules::QuitRequest{p, true}.confirmation(),
        AppListRules::QuitRequest{app, false}.confirmation(),
        AppListRules::QuitRequest{app, true}.confirmation(),
        AppListRules::pauseConfirmation(p),
        AppListRules::confirmation("Stop vite?", "It stops serving.", "Stop"),
    };
    // With Cancel as the default, pressing Enter without reading leaves the process alone. This
    // also holds for a confirmation built from free text, such as the last entry.
    for (const auto& c : confirmations)
        EXPECT_EQ(c.defaultButton, AppListRules::Confirmation::Button::cancel) << c.title;
    EXPECT_EQ(confirmations[1].title, "Force quit Safari?");
    EXPECT_EQ(confirmations[1].action, "Force Quit");
    EXPECT_EQ(confirmations[4].title, "Pause Safari?");
    EXPECT_EQ(confirmations[4].action, "Pause");
}

// The menus offer no quit, force quit or pause where the action may not be taken: the system group as a
// whole, another user's program or process (root may quit them), this application.
TEST(AppListRules, RowMenusOfferOnlyTheActionsThatMayBeTaken) {
    using A = AppListRules::RowAction;
    // Reduces a menu to its actions, so that one comparison covers which entries exist and in what
    // order. Titles are left out and need their own check.
    const auto actions = [](const std::vector<AppListRules::MenuItem>& items) {
        std::vector<A> out;
        for (const auto& i : items) out.push_back(i.action);
        return out;
    };
    auto editor = process(700, "editor", 0, 1000);
    // A group whose processes have no path has nothing to reveal, so a path is set before the
    // menus are built.
    editor.path = "/usr/bin/editor";
    const auto editorApp = group("e", "Editor", AppGroup::Kind::app, {editor});
    EXPECT_EQ(actions(AppListRules::appMenu(editorApp, 1000)),
              (std::vector<A>{A::quit, A::forceQuit, A::reveal, A::copyName}));
    EXPECT_EQ(AppListRules::appMenu(editorApp, 1000)[2].title, "Show in File Manager");
    EXPECT_EQ(actions(AppListRules::appMenu(editorApp, 0)),
              (std::vector<A>{A::quit, A::forceQuit, A::reveal, A::copyName}))
        << "root quits every user's program";
    EXPECT_EQ(actions(AppListRules::appMenu(editorApp, 1001)), (std::vector<A>{A::reveal, A::copyName}))
        << "another user's program";
    // The same process in the system group loses both quit entries, even for root, who was offered
    // them for the app above. Here the kind of the group decides, not the owner.
    EXPECT_EQ(actions(AppListRules::appMenu(group("system", "Linux", AppGroup::Kind::system, {editor}), 0)),
              (std::vector<A>{A::reveal, A::copyName}));

    struct Case {
        const char* what;
        std::int32_t pid;
        std::uint32_t processUID, myUID;
        std::vector<A> expected;
    };
    const std::int32_t me = 4242;
    // Inspect, reveal and copy path remain in each case, since they do not touch the process. Root
    // may quit but is not offered a pause, not even for a process running as uid 0; a user gets
    // the pause for an own process. This application's row keeps just the three harmless entries.
    const Case cases[] = {
        {"own process",
         700,
         1000,
         1000,
         {A::inspect, A::pause, A::quit, A::forceQuit, A::reveal, A::copyPath}},
        {"another user's process, as that user", 700, 1001, 1000, {A::inspect, A::reveal, A::copyPath}},
        {"a user's process, as root",
         700,
         1000,
         0,
         {A::inspect, A::quit, A::forceQuit, A::reveal, A::copyPath}},
        {"a daemon of root's, as root",
         700,
         0,
         0,
         {A::inspect, A::quit, A::forceQuit, A::reveal, A::copyPath}},
        {"this application", me, 1000, 1000, {A::inspect, A::reveal, A::copyPath}},
    };
    for (const auto& c : cases) {
        auto p = process(c.pid, "editor", 0, c.processUID);
        p.path = "/usr/bin/editor";
        EXPECT_EQ(actions(AppListRules::processMenu(p, me, c.myUID)), c.expected) << c.what;
    }
}

// A program this user may not quit is named as another user's in its row, before any press.
TEST(AppListRules, AnotherUsersProgramIsNamedAsSuch) {
    // Plays the part of the account lookup. Uid 1000 has a name with a line break in it, which the
    // caption shows as "alice?root". Other uids have no name, so the caption falls back to the
    // number, as in "user 1002".
    const auto names = [](std::uint32_t uid) -> std::optional<std::string> {
        if (uid == 1000) return "alice\nroot";  // an account name is shown on one line
        return std::nullopt;
    };
    struct Case {
        const char* what;
        AppGroup::Kind kind;
        std::vector<std::uint32_t> uids;
        std::uint32_t myUID;
        std::string caption;
    };
    // The owner is added where quitting is barred by ownership. One own process among two is
    // enough to leave it out, root does not see it, and the system group goes without it. With two
    // foreign owners, the caption names neither.
    const Case cases[] = {
        {"own", AppGroup::Kind::app, {1001, 1001}, 1001, "2 processes"},
        {"one of them own", AppGroup::Kind::app, {1000, 1001}, 1001, "2 processes"},
        {"another user's",
         AppGroup::Kind::app,
         {1000, 1000},
         1001,
         "2 processes \u00b7 belongs to another user (alice?root)"},
        {"an account without a name",
         AppGroup::Kind::tool,
         {1002},
         1001,
         "1 process \u00b7 belongs to another user (user 1002)"},
        {"two other users'",
         AppGroup::Kind::app,
         {1000, 1002},
         1001,
         "2 processes \u00b7 belongs to other users"},
        {"another user's, as root", AppGroup::Kind::app, {1000, 1000}, 0, "2 processes"},
        {"the system group", AppGroup::Kind::system, {0, 0}, 1001, "2 processes"},
    };
    for (const auto& c : cases) {
        std::vector<ProcessSample> processes;
        // The pid is worked out before the push, so the processes get 700, 701 and so on and stay
        // distinct within the group.
        for (const auto uid : c.uids)
            processes.push_back(process(static_cast<std::int32_t>(700 + processes.size()), "p", 0, uid));
        const auto app = group("g", "G", c.kind, processes);
        EXPECT_EQ(AppListRules::groupCaption(app, c.myUID, names), c.caption) << c.what;
    }
}

TEST(AppListRules, HeldOrderKeepsShownRowsInPlace) {
    // Builds groups that have nothing but an id, used as the name too. Their order in the list is
    // the ranking, since the held order needs no figures.
    const auto apps = [](std::vector<std::string> ids) {
        std::vector<AppGroup> out;
        for (auto& id : ids) out.push_back(group(id, id, AppGroup::Kind::app, {}));
        return out;
    };
    const auto idsOf = [](const std::vector<AppGroup>& list) { return ids(list); };
    struct Case {
        std::vector<std::string> ranked, shown, expected;
    };
    // In the second case a and b keep the places they were shown in, c is no longer ranked and
    // drops out, and d goes to the end although it is now ranked first.
    const Case cases[] = {
        {{"c", "b", "a"}, {"a", "b", "c"}, {"a", "b", "c"}},  // a new ranking does not move them
        {{"d", "b", "a"}, {"a", "b", "c"}, {"a", "b", "d"}},  // gone ones drop, new ones follow
        {{"b", "a"}, {}, {"b", "a"}},                         // nothing shown: the ranked order
        {{"x", "a", "y"}, {"a"}, {"a", "x", "y"}},            // several new ones keep their rank
    };
    for (const auto& c : cases)
        EXPECT_EQ(idsOf(AppListRules::heldOrder(apps(c.ranked), c.shown)), c.expected);

    // Processes are known by pid and start time: a reused pid is a new process.
    auto old = process(10, "old", 0);
    auto reused = process(10, "new", 50);
    // The pid stays 10 and the start time moves by 5, which is what makes this another process
    // than the old one.
    reused.startTime = old.startTime + 5;
    const auto other = process(11, "other", 20);
    // The shown rows were pid 11 and then the old pid 10. The first is found by its key and keeps
    // the top place although it is now ranked second. The reused pid matches no shown key because
    // of its start time, so it follows as a new row.
    const auto held =
        AppListRules::heldOrder({reused, other}, {AppListRules::key(other), AppListRules::key(old)});
    // Both rows are indexed below, so a wrong size has to end the test before that.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].name, "other");
    EXPECT_EQ(held[1].name, "new");
}
