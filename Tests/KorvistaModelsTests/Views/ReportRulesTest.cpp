/*
 * Checks the rules that turn weekly reports, alert settings, automation rules and process groups
 * into the words and choices shown to the user. The tests share no fixture: each builds its own
 * input and calls the rules through the RR alias. Results come back as new values, so after
 * changing an input a test calls the rule again. Steppers are checked as a round trip:
 * ruleSteppers reads a rule, up() or down() gives a number, withStepper puts it into a new rule,
 * and that rule is read again. Positions in returned lists, such as cards[3] for the network, are
 * part of what is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/History/ReportRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
namespace RR = korvista::ReportRules;

TEST(ReportRules, WeeklyChangeLines) {
    struct Case {
        double now, before;
        bool previous;
        std::optional<RR::Change> shown;
    };
    // The flag in the result turns true above a 10 % rise, not at it: 110 against 100 gives false,
    // while 110.4 gives true although both read "10%". A fall of 50 % is not flagged. There is no
    // line at all when the earlier value is 0, which would mean dividing by zero, or when there
    // was no earlier week.
    const Case cases[] = {
        {100, 100, true, RR::Change{"\u25b2 0% vs. week before", false}},
        {110, 100, true, RR::Change{"\u25b2 10% vs. week before", false}},
        {110.4, 100, true, RR::Change{"\u25b2 10% vs. week before", true}},
        {123.4, 100, true, RR::Change{"\u25b2 23% vs. week before", true}},
        {50, 100, true, RR::Change{"\u25bc 50% vs. week before", false}},
        {50, 0, true, std::nullopt},
        {50, 100, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RR::change(c.now, c.before, c.previous), c.shown) << c.now;

    // The present value, 5, is given before the earlier one, 2, but the text runs from old to new;
    // the factor is 5 / 2 = 2.5.
    WeeklyReport::Change rise{"a", "A", std::nullopt, 5, 2};
    EXPECT_EQ(RR::increaseText(rise), "2.0 \u2192 5.0 Wh (2.5\u00d7)");
    WeeklyReport r;
    r.totals.energyWh = 12.6;
    r.previousTotals.diskWritten = 5;
    r.hasPreviousWeek = true;
    const auto tiles = RR::weeklyTiles(r);
    // 12.6 is rounded to the nearest whole number here, unlike the stepper labels further down,
    // which cut fractions.
    EXPECT_EQ(tiles[0].value, "13 Wh");
    EXPECT_FALSE(tiles[0].change);  // nothing the week before
    // The second tile has a value from the week before, the 5 in diskWritten, so it does get a
    // change line.
    EXPECT_TRUE(tiles[1].change);
}

// The current week's energy is left unset while the week before has 40 Wh. An unset reading must
// come out as a dash, with no comparison drawn from it.
TEST(ReportRules, EnergyThatWasNeverMeasuredIsNotZero) {
    WeeklyReport r;
    r.hasPreviousWeek = true;
    r.previousTotals.energyWh = 40;
    HistoryStore::AppTotal a;
    a.appID = "a";
    a.name = "A";
    // Neither app has an energy value, so the ranking card stays empty and carries a note in place
    // of rows.
    r.topEnergy = {a, a};
    const auto tiles = RR::weeklyTiles(r);
    EXPECT_EQ(tiles[0].value, "\u2013");
    EXPECT_FALSE(tiles[0].change) << "not a 100 % drop";
    auto cards = RR::rankingCards(r);
    EXPECT_TRUE(cards[0].rows.empty());
    EXPECT_EQ(cards[0].note, appPowerNotMeasured);

    // A single measured app is enough to bring the ranking back. The second app still has no
    // reading and is listed as "0.0 Wh", and the note goes away.
    r.topEnergy[0].energyWh = 2;
    cards = RR::rankingCards(r);
    ASSERT_EQ(cards[0].rows.size(), 2u) << "once one app has energy, all are ranked";
    EXPECT_EQ(cards[0].rows[1].second, "0.0 Wh");
    EXPECT_TRUE(cards[0].note.empty());
}

// The network ranking leaves out apps that moved nothing, and says so when none did.
TEST(ReportRules, NetworkRankingHasNoZeroRows) {
    // Three states are told apart: bytes moved, a measured 0, and no reading at all. The first
    // gives a row, and the other two give different notes when no row is left.
    WeeklyReport r;
    HistoryStore::AppTotal busy;
    busy.appID = "busy";
    busy.networkBytes = 3e6;
    HistoryStore::AppTotal quiet;
    quiet.appID = "quiet";
    quiet.networkBytes = 0;
    r.topNetwork = {busy, quiet, quiet};
    auto cards = RR::rankingCards(r);
    // The size is asserted before rows[0] is read, because indexing an empty vector is undefined.
    ASSERT_EQ(cards[3].rows.size(), 1u);
    EXPECT_EQ(cards[3].rows[0].first.appID, "busy");
    EXPECT_TRUE(cards[3].note.empty());
    r.topNetwork = {quiet};
    cards = RR::rankingCards(r);
    EXPECT_TRUE(cards[3].rows.empty());
    EXPECT_EQ(cards[3].note, "No app used the network this week.");
    // Never measured (another user's processes, per-app network off) is no "used nothing".
    HistoryStore::AppTotal unread;
    // networkBytes is deliberately not assigned here; setting it to 0 would make this the same
    // case as quiet.
    unread.appID = "unread";
    r.topNetwork = {unread};
    cards = RR::rankingCards(r);
    EXPECT_TRUE(cards[3].rows.empty());
    EXPECT_EQ(cards[3].note, "Per-app network was not measured this week.");
}

TEST(ReportRules, AlertSteppersCutFractionsAndKeepBounds) {
    AlertSettings s;
    // 72.9 tells cutting from rounding, which would give 73.
    s.cpuPercent = 72.9;
    s.memoryGrowthGB = 2;
    EXPECT_EQ(RR::alertStepper(s, RR::AlertField::cpuPercent).label, "Above 72 %");
    EXPECT_EQ(RR::alertStepper(s, RR::AlertField::memoryGrowthGB).label, "Grows by 2.0 GB");
    // The cooldown was not set above, so this label also pins the default of 60 minutes.
    EXPECT_EQ(RR::alertStepper(s, RR::AlertField::cooldownMinutes).label, "Repeat at most every 60 min");
    s.cpuPercent = 400;
    // At the upper bound a step up returns the same 400 and does not go past it.
    EXPECT_EQ(RR::alertStepper(s, RR::AlertField::cpuPercent).up(), 400);
    s.cpuPercent = 1000;  // stored out of range: shown unchanged
    EXPECT_EQ(RR::alertStepper(s, RR::AlertField::cpuPercent).label, "Above 1000 %");
    // The change is made in the returned settings; s itself is not assigned.
    EXPECT_EQ(RR::withField(s, RR::AlertField::cpuMinutes, 11).cpuMinutes, 11);
    EXPECT_EQ(RR::symbol(AppAlert::Kind::hang), "hourglass");
    EXPECT_EQ(RR::symbol(AppAlert::Kind::backup), "externaldrive.badge.timemachine");
}

TEST(ReportRules, IgnoredAppsInCodePointOrderWithTheirNames) {
    // The result follows the ids, not the names: "/gone" sorts before "/usr", "Alpha" before "zed"
    // because capitals have lower code points, and "tool:" comes last. Sorted by name, "Alpha"
    // would have come first.
    const std::set<std::string> ids{"tool:node", "/usr/share/applications/zed.desktop",
                                    "/usr/share/applications/Alpha.desktop", "/gone/b\u00e4r.desktop"};
    // The lookup knows one id, so the other three names must come from the ids themselves: the
    // file name without its extension, or the part after "tool:".
    const auto apps = RR::ignoredApps(ids, [](const std::string& id) -> std::optional<std::string> {
        if (id == "/usr/share/applications/zed.desktop") return "Zed";
        return std::nullopt;
    });
    ASSERT_EQ(apps.size(), 4u);
    // The extra brackets around the value keep the macro from splitting it at the comma inside the
    // braces.
    EXPECT_EQ(apps[0], (RR::IgnoredApp{"/gone/b\u00e4r.desktop", "b\u00e4r"}));  // the entry is gone
    EXPECT_EQ(apps[1].name, "Alpha");
    EXPECT_EQ(apps[2].name, "Zed");
    EXPECT_EQ(apps[3].name, "node");
}

TEST(ReportRules, CallStacksOpenOnlyAReportFileInTheFreezesFolder) {
    namespace fs = std::filesystem;
    // The folder and its entries are real files under the test's home, because links, folders and
    // missing files can only be told apart on disk. The entries differ from a proper report in one
    // respect each: extension, place, link or type.
    const fs::path folder = fs::path(test::homeDir()) / "report-rules" / "Freezes";
    fs::create_directories(folder);
    // Each unnamed stream closes at the end of its statement, so the file is complete before it is
    // looked at.
    std::ofstream(folder / "Editor 2026-01-01T00-00-00Z.txt") << "sample";
    std::ofstream(folder / "run.desktop") << "[Desktop Entry]";
    std::ofstream(folder.parent_path() / "outside.txt") << "x";
    // This overload throws if the link already exists, so the test needs a home folder without
    // leftovers from an earlier run.
    fs::create_symlink(folder.parent_path() / "outside.txt", folder / "link.txt");
    fs::create_directories(folder / "dir.txt");
    const std::string f = folder.string();
    EXPECT_TRUE(RR::opensReport((folder / "Editor 2026-01-01T00-00-00Z.txt").string(), f));
    EXPECT_FALSE(RR::opensReport((folder / "run.desktop").string(), f));
    EXPECT_FALSE(RR::opensReport((folder.parent_path() / "outside.txt").string(), f));
    // This path starts with the folder's own text and yet leads out of it, so comparing the
    // beginning of the string would not be enough.
    EXPECT_FALSE(RR::opensReport((folder / ".." / "outside.txt").string(), f));
    // The link has the right ending and lies in the folder, but it points to the file outside.
    EXPECT_FALSE(RR::opensReport((folder / "link.txt").string(), f));
    EXPECT_FALSE(RR::opensReport((folder / "dir.txt").string(), f));
    EXPECT_FALSE(RR::opensReport((folder / "missing.txt").string(), f));
    EXPECT_FALSE(RR::opensReport(std::nullopt, f));
}

TEST(ReportRules, RuleSteppers) {
    using R = AutomationRule;
    const auto idle = [](double h) { return R(R::DevServerIdle{h}, R::StopDevServer{}); };
    struct Case {
        double hours;
        const char* label;
        const char* up;
        const char* down;
    };
    // The step is 1 hour below 24 and 24 hours from there on, within 1 to 168. So 24 goes up to
    // 48, "2 d", but down to 0, which is raised to the lower bound and reads "1 h". Whole days are
    // shown as days and other values as hours, which is why 36 and 60 stay in hours.
    const Case cases[] = {
        {23, "Idle for 23 h", "Idle for 1 d", "Idle for 22 h"},
        {24, "Idle for 1 d", "Idle for 2 d", "Idle for 1 h"},
        {36, "Idle for 36 h", "Idle for 60 h", "Idle for 12 h"},
        {168, "Idle for 7 d", "Idle for 7 d", "Idle for 6 d"},
        {1, "Idle for 1 h", "Idle for 2 h", "Idle for 1 h"},
    };
    for (const auto& c : cases) {
        // at() throws when a rule has no stepper, where operator[] would be undefined.
        const auto s = RR::ruleSteppers(idle(c.hours)).at(0);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(RR::ruleSteppers(RR::withStepper(idle(c.hours), 0, s.up()))[0].label, c.up) << c.hours;
        EXPECT_EQ(RR::ruleSteppers(RR::withStepper(idle(c.hours), 0, s.down()))[0].label, c.down) << c.hours;
    }
    // The half hour is dropped from the text.
    EXPECT_EQ(RR::hoursText(12.5), "12 h");

    const R battery(R::BatteryBelow{20.9}, R::Notify{});
    EXPECT_EQ(RR::ruleSteppers(battery)[0].label, "Below 20 %");
    // The numbers are value, lower bound, upper bound and step. At 80 with an upper bound of 80 a
    // step up stays put, and the next line checks the same at the lower bound.
    EXPECT_EQ((RR::Stepper{"", 80, 5, 80, 5}.up()), 80);
    EXPECT_EQ((RR::Stepper{"", 5, 5, 80, 5}.down()), 5);
    // The choice of mode goes with the action: a notification offers none, while the quitting rule
    // below does.
    EXPECT_FALSE(RR::offersMode(battery));

    const R memory(R::AppMemoryAbove{"/a.desktop", "A", 4}, R::QuitTriggeringApp{});
    EXPECT_TRUE(RR::offersMode(memory));
    const auto m = RR::ruleSteppers(memory)[0];
    EXPECT_EQ(m.label, "Above 4 GB");
    // Memory moves in steps of 0.5, so 4 goes down to 3.5. Whole values are written without a
    // decimal.
    const auto lower = RR::withStepper(memory, 0, m.down());
    EXPECT_EQ(RR::ruleSteppers(lower)[0].label, "Above 3.5 GB");
    EXPECT_EQ(std::get<R::AppMemoryAbove>(lower.trigger).appID, "/a.desktop");  // the app stays
    EXPECT_EQ(RR::ruleSteppers(RR::withStepper(memory, 0, 0.5))[0].label, "Above 0.5 GB");

    // This trigger has two numbers, and the index given to withStepper follows the order of
    // ruleSteppers: 0 is the percentage and 1 the minutes. Changing one must leave the other
    // alone.
    const R busy(R::AppCPUAbove{"/a.desktop", "A", 90, 10}, R::QuitTriggeringApp{});
    const auto steppers = RR::ruleSteppers(busy);
    ASSERT_EQ(steppers.size(), 2u);
    EXPECT_EQ(steppers[1].label, "for 10 min");
    EXPECT_EQ(std::get<R::AppCPUAbove>(RR::withStepper(busy, 1, 11).trigger).minutes, 11);
    EXPECT_EQ(std::get<R::AppCPUAbove>(RR::withStepper(busy, 1, 11).trigger).percent, 90);
}

// The apps of an Openbox session with a tray host and a notification daemon, as the process list grouped
// them while two `yes`, a compiler and python ran flat out: the choices are the user's programs, busiest
// first, and none of the desktop's own.
TEST(ReportRules, AppChoicesAreTheUsersProgramsNotTheDesktops) {
    const auto group = [](std::string id, std::string name, AppGroup::Kind kind, double cpu,
                          std::uint64_t memory, std::vector<std::pair<std::string, std::string>> processes) {
        AppGroup g;
        g.id = std::move(id);
        g.name = std::move(name);
        g.kind = kind;
        g.cpuPercent = cpu;
        g.memory = memory;
        // Only an app has a desktop entry, so its id doubles as the path and the file name without
        // its extension becomes the bundle id. Tools keep both unset.
        if (kind == AppGroup::Kind::app) {
            g.bundlePath = g.id;
            g.bundleID = std::filesystem::path(g.id).stem().string();
        }
        for (auto& [comm, path] : processes) {
            ProcessSample p;
            p.name = comm;
            // An empty path in the table leaves the optional unset, so it does not become a path
            // of no characters.
            if (!path.empty()) p.path = path;
            g.processes.push_back(std::move(p));
        }
        return g;
    };
    using K = AppGroup::Kind;
    constexpr std::uint64_t MB = 1'000'000;
    const std::vector<AppGroup> captured{
        group("system", "Linux", K::system, 3, 900 * MB,
              {{"Xvfb", "/usr/bin/Xvfb"}, {"cron", "/usr/sbin/cron"}}),
        group("/usr/share/applications/openbox.desktop", "Openbox", K::app, 1.5, 30 * MB,
              {{"openbox", "/usr/bin/openbox"}}),
        group("tool:lxsession", "lxsession", K::tool, 0, 12 * MB, {{"lxsession", "/usr/bin/lxsession"}}),
        group("tool:trayer", "trayer", K::tool, 0.2, 9 * MB, {{"trayer", "/usr/bin/trayer"}}),
        group("tool:dunst", "dunst", K::tool, 0, 11 * MB, {{"dunst", "/usr/bin/dunst"}}),
        group("tool:tint2", "tint2", K::tool, 0.4, 14 * MB, {{"tint2", "/usr/bin/tint2"}}),
        group("tool:picom", "picom", K::tool, 2, 40 * MB, {{"picom", "/usr/bin/picom"}}),
        group("tool:dbus-daemon", "dbus-daemon", K::tool, 0, 4 * MB,
              {{"dbus-daemon", "/usr/bin/dbus-daemon"}}),
        group("tool:at-spi-bus-laun", "at-spi-bus-laun", K::tool, 0, 7 * MB,
              {{"at-spi-bus-laun", "/usr/libexec/at-spi-bus-launcher"}}),
        group("tool:polkit-gnome-au", "polkit-gnome-au", K::tool, 0, 20 * MB,
              {{"polkit-gnome-au", "/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1"}}),
        group("/usr/share/applications/io.korvista.Korvista.desktop", "Korvista", K::app, 4, 180 * MB,
              {{"Korvista", "/usr/bin/Korvista"}}),
        group("tool:xterm", "xterm", K::tool, 0.5, 16 * MB, {{"xterm", "/usr/bin/xterm"}}),
        group("tool:bash", "bash", K::tool, 0, 5 * MB, {{"bash", "/usr/bin/bash"}}),
        group("tool:yes", "yes", K::tool, 196, 2 * MB, {{"yes", "/usr/bin/yes"}, {"yes", "/usr/bin/yes"}}),
        group("tool:cc1plus", "cc1plus", K::tool, 99, 640 * MB, {{"cc1plus", "/usr/libexec/gcc/cc1plus"}}),
        group("tool:python3", "python3", K::tool, 100, 3000 * MB, {{"python3", "/usr/bin/python3.12"}}),
        group("/usr/share/applications/firefox.desktop", "Firefox", K::app, 3, 800 * MB,
              {{"firefox", "/usr/lib/firefox/firefox"}, {"Isolated Web Co", "/usr/lib/firefox/firefox"}}),
    };
    const auto names = [](const std::vector<AppGroup>& list) {
        std::vector<std::string> out;
        for (const auto& g : list) out.push_back(g.name);
        return out;
    };
    // The loads are 196, 100, 99, 3, 0.5 and 0. Korvista at 4, picom at 2 and Openbox at 1.5 are
    // missing although they are busier than xterm, so the selection does not depend on load or on
    // being an app. The query is made as uid 0, which is offered programs whoever owns them.
    EXPECT_EQ(names(RR::topApps(captured, RR::AppOrder::busiest, 0)),
              (std::vector<std::string>{"yes", "python3", "cc1plus", "Firefox", "xterm", "bash"}));
    // The same six programs appear in order of memory, from 3000 MB for python3 down to 2 MB for
    // yes, so the order changes the sorting and not the selection.
    EXPECT_EQ(names(RR::topApps(captured, RR::AppOrder::largest, 0)),
              (std::vector<std::string>{"python3", "Firefox", "cc1plus", "xterm", "bash", "yes"}));
}

// A shared machine: root runs this program's tools, a normal user and nobody run theirs, and `yes` runs as
// root and as the user alike. A normal user is offered only groups that hold one of their processes; root
// every user's, but never this program's own nor the session bus's launchers.
TEST(ReportRules, AppChoicesAreWhatTheUserCanQuit) {
    const auto group = [](std::string name, AppGroup::Kind kind, std::uint64_t memory,
                          std::vector<std::pair<std::string, std::uint32_t>> processes) {
        AppGroup g;
        // The id is built before the next line moves the name away.
        g.id = "tool:" + name;
        g.name = std::move(name);
        g.kind = kind;
        g.memory = memory;
        for (auto& [path, uid] : processes) {
            ProcessSample p;
            p.path = path;
            // Linux keeps at most 15 characters of a process name, and the samples imitate that:
            // "dbus-run-session" has 16 and becomes "dbus-run-sessio", while "KorvistaWidgets"
            // just fits. A program left out by name therefore has to be recognised from the short
            // form or from its path.
            p.name = std::filesystem::path(path).filename().string().substr(0, 15);
            p.uid = uid;
            g.processes.push_back(std::move(p));
        }
        return g;
    };
    using K = AppGroup::Kind;
    // Memory falls from one row to the next, so the expected lists can be read from top to bottom.
    const std::vector<AppGroup> apps{
        group("Linux", K::system, 900, {{"/usr/sbin/cron", 0}, {"/usr/bin/Xvfb", 1000}}),
        group("python3", K::tool, 800, {{"/usr/bin/python3", 65534}}),
        group("cc1plus", K::tool, 700, {{"/usr/libexec/gcc/cc1plus", 0}}),
        group("Editor", K::app, 600, {{"/opt/editor/editor", 1000}}),
        group("yes", K::tool, 500, {{"/usr/bin/yes", 0}, {"/usr/bin/yes", 1000}}),
        group("korv", K::tool, 400, {{"/usr/local/bin/korv", 0}}),
        group("KorvistaWidgets", K::tool, 300, {{"/usr/local/bin/KorvistaWidgets", 0}}),
        group("KorvistaHelper", K::tool, 250, {{"/usr/local/libexec/KorvistaHelper", 0}}),
        group("dbus-launch", K::tool, 200, {{"/usr/bin/dbus-launch", 0}, {"/usr/bin/dbus-launch", 1000}}),
        group("dbus-run-session", K::tool, 150, {{"/usr/bin/dbus-run-session", 1000}}),
    };
    struct Case {
        const char* who;
        std::uint32_t uid;
        std::vector<std::string> offered;
    };
    // One process of their own is enough: yes is offered to uid 1000 although root runs it too.
    // The Linux group also holds a process of uid 1000, but it is left out for being the system
    // group.
    const Case cases[] = {
        {"a normal user", 1000, {"Editor", "yes"}},
        {"nobody", 65534, {"python3"}},
        {"root", 0, {"python3", "cc1plus", "Editor", "yes"}},
        {"a user with nothing running", 1001, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> offered;
        for (const auto& g : RR::topApps(apps, RR::AppOrder::largest, c.uid)) offered.push_back(g.name);
        EXPECT_EQ(offered, c.offered) << c.who;
    }

    // The battery rule only where there is a battery.
    const auto titles = [](bool battery) {
        // Each template is a pair of kind and title, and only the title is compared.
        std::vector<std::string> out;
        for (const auto& [kind, title] : RR::plainTemplates(battery)) out.push_back(title);
        return out;
    };
    EXPECT_EQ(titles(false), (std::vector<std::string>{"Stop dev servers idle for a day",
                                                       "Warn when memory stays critical"}));
    EXPECT_EQ(titles(true), (std::vector<std::string>{"Stop dev servers idle for a day",
                                                      "Warn when the battery drops below 20 %",
                                                      "Warn when memory stays critical"}));
}

// What the session rests on is known by what it holds, whatever its name: a window manager and a tray host
// the name list does not know, the script that started them and the bus daemon with its launcher are never
// offered; the user's other programs, the ones that script started among them, still are.
TEST(ReportRules, AppChoicesLeaveOutWhatTheSessionRestsOn) {
    const auto group = [](std::string name, std::int32_t pid, std::int32_t ppid) {
        AppGroup g;
        g.id = "tool:" + name;
        // The name is copied here and moved only at its last use below, because the id, the group
        // and the sample all need it.
        g.name = name;
        g.kind = AppGroup::Kind::tool;
        g.memory = static_cast<std::uint64_t>(1000 - pid);  // in pid order, largest first
        ProcessSample p;
        p.pid = pid;
        p.ppid = ppid;
        p.uid = 1000;
        p.name = std::move(name);
        g.processes.push_back(std::move(p));
        return g;
    };
    const std::vector<AppGroup> apps{
        group("startmine", 100, 1),  // the session's script
        group("mywm", 101, 100),     // owns WM_S0
        group("mypanel", 102, 100),  // owns _NET_SYSTEM_TRAY_S0
        group("editor", 103, 100),   // started by the script, holds nothing
        group("buslaunch", 200, 1),  // started the bus daemon
        group("busd", 201, 200),     // owns org.freedesktop.DBus
        group("xlogo", 300, 1),
    };
    // These are the pids found to hold something the session needs; 999 belongs to no group in the
    // list.
    const std::vector<std::int32_t> holders{101, 102, 201, 999};
    const auto session = RR::sessionProcesses(apps, holders);
    // The holders are kept, 999 included, and the parent of a known holder is added: 100 for 101
    // and 102, and 200 for 201. Pid 1, the parent of those two, is not added. Children are not
    // followed either, so the editor, 103, stays out although its parent is in the set.
    EXPECT_EQ(session, (std::set<std::int32_t>{100, 101, 102, 200, 201, 999}));
    std::vector<std::string> offered;
    // The set is passed as the last argument, and a group whose process is in it is not offered.
    for (const auto& g : RR::topApps(apps, RR::AppOrder::largest, 1000, session)) offered.push_back(g.name);
    EXPECT_EQ(offered, (std::vector<std::string>{"editor", "xlogo"}));
    EXPECT_EQ(RR::sessionProcesses(apps, {}), std::set<std::int32_t>{}) << "nothing found, nothing left out";
}

// A waiting quit of an app that belongs to other users alone offers no "Do it": it could only fail.
TEST(ReportRules, AnotherUsersAppIsNotOfferedDoIt) {
    const auto app = [](std::vector<std::uint32_t> uids) {
        AppGroup g;
        g.id = "tool:editor";
        g.name = "Editor";
        for (const auto uid : uids) {
            ProcessSample p;
            // Numbering by the processes added so far gives pids 100, 101 and so on, so two owners
            // never share one.
            p.pid = static_cast<std::int32_t>(100 + g.processes.size());
            p.uid = uid;
            g.processes.push_back(p);
        }
        return g;
    };
    const AutomationRule quitting(AutomationRule::AppMemoryAbove{"tool:editor", "Editor", 4},
                                  AutomationRule::QuitTriggeringApp{}, AutomationRule::Mode::ask);
    // The trigger and the mode match the rule above, so the action is the only difference between
    // the two.
    const AutomationRule warning(AutomationRule::AppMemoryAbove{"tool:editor", "Editor", 4},
                                 AutomationRule::Notify{}, AutomationRule::Mode::ask);
    const std::string refused = "It belongs to another user, so Korvista cannot quit it.";
    struct Case {
        const char* what;
        // The rule is held by reference, so both rules are declared before the table and must
        // outlive it.
        const AutomationRule& rule;
        std::vector<std::uint32_t> owners;
        std::uint32_t ownUID;
        std::optional<std::string> cannot;
    };
    // The refusal needs three things together: an action that quits, a user other than root, and
    // no process of that user's in the group. The other rows each break one of these, and one
    // shared process is enough to allow it.
    const Case cases[] = {
        {"another user's", quitting, {1001}, 1000, refused},
        {"other users' alone", quitting, {1001, 1002}, 1000, refused},
        {"the user's own", quitting, {1000}, 1000, std::nullopt},
        {"partly the user's", quitting, {1001, 1000}, 1000, std::nullopt},
        {"another user's, to root", quitting, {1001}, 0, std::nullopt},
        {"a warning quits nothing", warning, {1001}, 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        const AutomationMatch match{c.rule, app(c.owners), "Editor uses 5 GB.", 0};
        EXPECT_EQ(RR::cannotDo(match, c.ownUID), c.cannot) << c.what;
    }
}

TEST(ReportRules, TemplatesTopAppsAndTheConfirmFlow) {
    std::vector<AppGroup> apps;
    // Of the eighteen groups app0 is a tool, app1 the system and the rest apps. Every third one,
    // from app0 to app15, has 100 bytes and the others their own small index, so six groups tie
    // for first place.
    for (int i = 0; i < 18; ++i) {
        AppGroup g;
        g.id = "app" + std::to_string(i);
        g.kind = i == 0 ? AppGroup::Kind::tool : i == 1 ? AppGroup::Kind::system : AppGroup::Kind::app;
        g.memory = static_cast<std::uint64_t>(i % 3 == 0 ? 100 : i);
        apps.push_back(g);
    }
    const auto top = RR::topApps(apps, RR::AppOrder::largest, 0);
    // Seventeen groups remain once the system is left out, so 15 is the cap on the list.
    ASSERT_EQ(top.size(), 15u);
    EXPECT_EQ(top[0].id, "app0");  // a command-line tool is the user's program too
    EXPECT_EQ(top[1].id, "app3");  // equal memory keeps snapshot order
    for (const auto& a : top) EXPECT_NE(a.kind, AppGroup::Kind::system);

    auto first = RR::fromTemplate(RR::Template::battery);
    auto second = RR::fromTemplate(RR::Template::battery);
    EXPECT_NE(first.id, second.id);  // a template chosen twice makes two rules
    // This template needs an app, which is passed by pointer; the rule takes its id from the
    // group.
    const auto busy = RR::fromTemplate(RR::Template::appBusy, &top[0]);
    EXPECT_EQ(std::get<AutomationRule::AppCPUAbove>(busy.trigger).appID, "app0");

    // Confirming changes only the mode of the list's rule; a threshold changed meanwhile stays.
    auto shown = busy;
    // The list's copy has its percentage raised to 120 after shown was taken, so the two differ in
    // content and share only the id by which confirmAutomatic finds the rule.
    auto list = std::vector{first, RR::withStepper(busy, 0, 120)};
    list = RR::confirmAutomatic(list, shown.id);
    EXPECT_EQ(list[1].mode, AutomationRule::Mode::automatic);
    EXPECT_EQ(std::get<AutomationRule::AppCPUAbove>(list[1].trigger).percent, 120);
    // The id to confirm is missing from this list, and the list comes back equal to what went in.
    EXPECT_EQ(RR::confirmAutomatic({first}, shown.id), std::vector{first});  // gone: nothing changes
    // Apps can ask to save only where their windows are asked to close (an X11 session).
    EXPECT_EQ(
        RR::confirmMessage(first, true),
        "\u201c" + first.summary() +
            "\u201d will then happen without a confirmation. Apps are asked to quit normally, so they can "
            "still ask you to save. You get a notification every time it runs.");
    EXPECT_EQ(
        RR::confirmMessage(first, false),
        "\u201c" + first.summary() +
            "\u201d will then happen without a confirmation. Apps are sent a termination signal rather "
            "than asked to close their windows, so they may not ask you to save. You get a notification "
            "every time it runs.");
    // Removal goes by id and takes out both copies of the first rule, not just the one found
    // first.
    EXPECT_EQ(RR::removeRule({first, first, second}, first.id), std::vector{second});
}

// A kernel without pressure stall information never reports critical pressure: a rule or alert on it says it
// cannot fire, and why; every other rule, and every rule where pressure is measured, says nothing.
TEST(ReportRules, PressureRuleWithoutPressureSaysItCannotFire) {
    const auto pressure = RR::fromTemplate(RR::Template::memoryCritical);
    const auto battery = RR::fromTemplate(RR::Template::battery);
    // The flag says that the pressure reading is missing. The note is searched for two phrases, so
    // the rest of its wording can change without breaking the test.
    const auto note = RR::cannotFireNote(pressure, true);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("cannot fire"), std::string::npos) << *note;
    EXPECT_NE(note->find("/proc/pressure/memory"), std::string::npos) << *note;
    EXPECT_EQ(RR::cannotFireNote(pressure, false), std::nullopt);
    // The battery rule stays silent even with the flag set, because its trigger does not use
    // pressure.
    EXPECT_EQ(RR::cannotFireNote(battery, true), std::nullopt);

    const auto alerts = RR::systemAlertsNote(true);
    ASSERT_TRUE(alerts);
    EXPECT_NE(alerts->find("low-memory alert cannot fire"), std::string::npos) << *alerts;
    EXPECT_EQ(RR::systemAlertsNote(false), std::nullopt);
}

// The Recently card: newest first whatever order the stored log holds, and a line from another day shows its
// day, so three days ago never reads as this morning.
TEST(ReportRules, RecentLinesAreNewestFirstAndDatedOnOtherDays) {
    // The month name looked for below depends on the language, so it is fixed here and handed back
    // at the end for the tests that follow.
    Format::setLocale("en_US");
    const double now = startOfLocalDay(1'700'000'000) + 12 * 3600;  // noon of 14 November 2023, local time
    // Noon as the present keeps two minutes ago on the same day.
    const double twoMinutesAgo = now - 120;
    // Three days back from noon lands in the middle of a day, so an hour's clock change in between
    // cannot tip it into a neighbouring one. The start of that day plus 7 h 32 min gives 07:32.
    const double threeDaysAgo = startOfLocalDay(now - 3 * 86'400) + 7 * 3600 + 32 * 60;
    // The older entry is passed first, so the expected order can only come from sorting.
    const auto lines = RR::recentLines({{threeDaysAgo, "old"}, {twoMinutesAgo, "new"}}, now);
    ASSERT_EQ(lines.size(), 2u);
    // A line from the same day shows the time alone.
    EXPECT_EQ(lines[0], (RR::RecentLine{DateText::shortTime(twoMinutesAgo), "new"}));
    EXPECT_EQ(lines[1].text, "old");
    EXPECT_NE(lines[1].when.find(DateText::shortTime(threeDaysAgo)), std::string::npos) << lines[1].when;
    EXPECT_NE(lines[1].when.find("Nov 11"), std::string::npos) << lines[1].when;
    EXPECT_EQ(lines[1].when.find("2023"), std::string::npos) << "this year's date needs no year";

    // A year back the year is said too; the card keeps the newest lines.
    const auto lastYear =
        RR::recentLines({{now - 400 * 86'400, "older"}, {now - 60, "a"}, {now - 30, "b"}}, now, 2);
    ASSERT_EQ(lastYear.size(), 2u);
    EXPECT_EQ(lastYear[0].text, "b");
    EXPECT_EQ(lastYear[1].text, "a");
    // 400 days before mid-November 2023 falls in October 2022, so the year differs and must appear
    // in the line.
    EXPECT_NE(RR::recentLines({{now - 400 * 86'400, "older"}}, now)[0].when.find("2022"), std::string::npos);
    Format::setLocale(std::nullopt);
}
