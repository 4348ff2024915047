/*
 * Drives the menu bar panel and its settings page through their public calls and checks the texts,
 * stored defaults and requests that result. A test writes defaults, delivers a snapshot to the
 * fixture's monitor, shows or refreshes the panel, then compares whole texts. Outside effects such
 * as dialogs, quitting apps or opening windows go through the context's callbacks, which the
 * fixture answers from its own fields and logs. One test instead takes the live stop action and
 * runs it on a real child process. The settings page is tested without the fixture, on a defaults
 * store of its own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "Korvista/MenuBar/MenuBarPanel.hpp"
#include "Korvista/MenuBar/PanelSettings.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "MenuBar/MenuBarTestSupport.hpp"
#include "Platform/Processes/ProcessControl.hpp"
#include "Support/PlatformWords.hpp"

using namespace korvista;
using namespace korvista::test;
using Tab = MenuBarPanelTab;

namespace {

// GoogleTest builds a new fixture for each test, so the logs start empty and the scripted answers
// start at their defaults. The callbacks capture this, so a panel must not outlive its fixture;
// the tests keep panels as locals.
struct PanelFixture : ::testing::Test, MenuBarFixture {
    std::vector<std::string> calls;  // what the panel asked for, in order
    // What confirm returns; false plays a person who cancels the dialog.
    bool answer = true;
    // Empty makes quitApp report success; any other text makes it fail with that text.
    std::string outcomeMessage;
    // Process ids handed to stopServer. They are kept out of calls, so after a stop the last entry
    // in calls is still the confirmation.
    std::vector<std::int32_t> stopped;
    // The waits asked of later, in seconds; nothing really waits.
    std::vector<double> delays;

    MenuBarPanel::Context context() {
        MenuBarPanel::Context c;
        c.monitor = &monitor->reader();
        c.sampling = &monitor->control();
        c.services = &services->pipeline();
        c.defaults = &defaults;
        c.now = [this] { return clock.now(); };
        // The question is logged before the answer is given, so a cancelled dialog leaves an entry
        // too.
        c.confirm = [this](const std::string& message, const std::string& informative,
                           const std::string& action) {
            calls.push_back("confirm " + message + " | " + informative + " | " + action);
            return answer;
        };
        c.inform = [this](const std::string& message, const std::string& informative) {
            calls.push_back("inform " + message + " | " + informative);
        };
        c.stopServer = [this](const DevServer& s) {
            stopped.push_back(s.pid);
            return true;
        };
        c.quitApp = [this](const AppGroup& app, bool force) {
            calls.push_back(std::string(force ? "force " : "quit ") + app.name);
            return outcomeMessage.empty() ? ProcessActions::Outcome::ok()
                                          : ProcessActions::Outcome::failed(outcomeMessage);
        };
        // A dash stands for no page, which tells a plain opening from one that names a page or
        // tab.
        c.openMain = [this](const std::optional<std::string>& page) {
            calls.push_back("main " + page.value_or("-"));
        };
        c.openSettings = [this](const std::optional<std::string>& tab) {
            calls.push_back("settings " + tab.value_or("-"));
        };
        c.terminate = [this] { calls.push_back("terminate"); };
        // The work runs at once inside the call, so whatever was put off is already done when the
        // panel's method returns.
        c.later = [this](double seconds, std::function<void()> work) {
            delays.push_back(seconds);
            work();
        };
        return c;
    }

    // Without an initial tab the panel falls back on the stored one. The panel is not shown here;
    // a test that needs it visible calls show itself.
    std::unique_ptr<MenuBarPanel> panel(std::optional<Tab> initial = std::nullopt) {
        auto p = std::make_unique<MenuBarPanel>(context(), initial, [this] { calls.push_back("close"); });
        return p;
    }

    // Two empty processes give the quit dialog its count of 2. The graphics share is left unset,
    // which the graphics tab must treat as unmeasured and not as zero.
    static AppGroup app(const char* name, double cpu, double watts,
                        AppGroup::Kind kind = AppGroup::Kind::app) {
        AppGroup a;
        a.id = std::string("tool:") + name;
        a.name = name;
        a.kind = kind;
        a.cpuPercent = cpu;
        a.powerWatts = watts;
        a.processes.resize(2);
        return a;
    }

    // Compares whole texts, not parts of them: "20%" is not found in "120%", and a changed word in
    // a sentence makes the check fail.
    static bool shows(const MenuBarPanel& p, const std::string& text) {
        const auto texts = p.shownTextsForTests();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

}  // namespace

TEST_F(PanelFixture, OpeningTabAndVisibility) {
    // The empty entry between the commas hides nothing. Two of the eight tabs are hidden, which
    // leaves 6.
    defaults.setString(MenuBarPanelSettings::hiddenTabsKey, "cpu,,battery");
    defaults.setString(MenuBarPanelSettings::tabKey, "memory");
    auto p = panel(Tab::network);
    EXPECT_EQ(p->visibleTabs().size(), 6u);
    p->show();
    EXPECT_EQ(p->tab(), Tab::network);
    EXPECT_TRUE(monitor->control().panelVisible());
    p->hide();
    EXPECT_FALSE(monitor->control().panelVisible());

    // The stored tab is network by now, not the memory written above: opening the first panel on a
    // visible initial tab also stored that tab.
    auto hidden = panel(Tab::cpu);
    hidden->show();
    EXPECT_EQ(hidden->tab(), Tab::network) << "a hidden initial tab leaves the stored one";
    hidden->hide();
    defaults.setString(MenuBarPanelSettings::tabKey, "battery");
    auto fallback = panel();
    fallback->show();
    EXPECT_EQ(fallback->tab(), Tab::overview) << "a hidden stored tab gives the first visible one";
    fallback->hide();

    // With every tab listed as hidden, overview stays, so the panel is never without a tab.
    defaults.setString(MenuBarPanelSettings::hiddenTabsKey,
                       "overview,cpu,memory,gpu,disk,network,battery,projects");
    auto alone = panel(Tab::gpu);
    alone->show();
    EXPECT_EQ(alone->visibleTabs(), std::vector<Tab>{Tab::overview});
    EXPECT_EQ(alone->tab(), Tab::overview);
    alone->hide();
}

TEST_F(PanelFixture, OverviewTilesAndPresses) {
    defaults.setString(PanelTiles::key, "uptime,cpu,temperature");
    SystemSnapshot s;
    s.interval = 2;
    s.cpu.user = 20;
    // 90 seconds show as "1m": whole minutes, with the remaining 30 seconds dropped.
    s.uptime = 90;
    deliver(s);
    auto p = panel(Tab::overview);
    p->show();
    EXPECT_TRUE(shows(*p, "Uptime"));
    EXPECT_TRUE(shows(*p, "1m"));
    EXPECT_TRUE(shows(*p, "20%"));
    EXPECT_TRUE(shows(*p, "CPU temperature"));
    EXPECT_FALSE(shows(*p, "Memory"));
    // Values change in place with the next sample.
    s.cpu.user = 55;
    // No refresh call follows: a delivered sample alone must update a panel that is showing.
    deliver(s);
    EXPECT_TRUE(shows(*p, "55%"));

    // Uptime has no tab of its own, so the press leaves the selection alone, while temperature
    // leads to the processor tab.
    p->pressTile(PanelTile::uptime);
    EXPECT_EQ(p->tab(), Tab::overview);
    p->pressTile(PanelTile::temperature);
    EXPECT_EQ(p->tab(), Tab::cpu);
    // Hidden while the panel is open and without a refresh, so the press itself has to consult the
    // stored list. Swap would lead to the memory tab.
    defaults.setString(MenuBarPanelSettings::hiddenTabsKey, "memory");
    p->pressTile(PanelTile::swap);
    EXPECT_EQ(p->tab(), Tab::cpu) << "a hidden tab is not selected";
    p->hide();
}

TEST_F(PanelFixture, BusiestList) {
    SystemSnapshot s;
    s.interval = 2;
    // Beta and the system group tie at 9 percent processor time, and Gamma leads in power with 7
    // W, so each ranking has a different top row.
    s.apps = {app("Alpha", 5, 1), app("Beta", 9, 0), app("Gamma", 5, 7),
              app("Linux", 9, 2, AppGroup::Kind::system)};
    s.gpu = GPUStats{"card0", 40, 0};
    deliver(s);
    auto p = panel(Tab::overview);
    p->show();
    EXPECT_TRUE(shows(*p, "Busiest right now"));
    EXPECT_TRUE(shows(*p, "Beta"));
    EXPECT_TRUE(shows(*p, "9.0%"));
    // A name too long for the row gives way to the figure and ends in an ellipsis.
    const std::string longName = "An application with a name far too long for the panel row";
    s.apps.push_back(app(longName.c_str(), 20, 0));
    deliver(s);
    p->refresh();
    // Pending events run first so that the layout has settled before cutTexts looks for clipped
    // labels. The shown text stays the full name even where the row displays an ellipsis.
    drainEvents();
    EXPECT_TRUE(shows(*p, longName));
    EXPECT_TRUE(cutTexts(*p).isEmpty()) << cutTexts(*p).join(QStringLiteral(" | ")).toStdString();
    s.apps.pop_back();
    deliver(s);
    p->refresh();
    p->selectTab(Tab::battery);
    EXPECT_TRUE(shows(*p, "Using the most energy"));
    EXPECT_TRUE(shows(*p, "7.0 W"));
    EXPECT_FALSE(shows(*p, appPowerNotMeasured));
    // Linux measures no app's power: the tab says so and ranks none of the dashes.
    auto unpowered = s;
    // An absent figure differs from zero: Beta's 0 W above counts as measured, so the reset is
    // needed to reach the unmeasured case.
    for (auto& a : unpowered.apps) a.powerWatts.reset();
    deliver(unpowered);
    p->refresh();
    EXPECT_TRUE(shows(*p, appPowerNotMeasured));
    EXPECT_FALSE(shows(*p, "Gamma"));
    deliver(s);
    p->refresh();
    EXPECT_TRUE(shows(*p, "Gamma"));
    // No card measured any app's graphics share: the tab says so, with no 0.0% and no ranking of dashes.
    p->selectTab(Tab::gpu);
    EXPECT_TRUE(shows(*p, appGPUNotMeasured));
    EXPECT_FALSE(shows(*p, "Gamma"));
    EXPECT_FALSE(shows(*p, "0.0%"));
    defaults.setBool(Performance::perAppGPU, false);
    p->refresh();
    EXPECT_TRUE(shows(*p, appGPUOff)) << "switched off in the settings";
    defaults.setBool(Performance::perAppGPU, true);
    // One app measured: the ranking is back, an unmeasured share still a dash, not 0.0%.
    s.apps[2].gpuPercent = 0;
    deliver(s);
    p->refresh();
    EXPECT_FALSE(shows(*p, appGPUNotMeasured));
    EXPECT_TRUE(shows(*p, "0.0%"));
    EXPECT_TRUE(shows(*p, "\u2013"));
    p->selectTab(Tab::projects);
    EXPECT_FALSE(shows(*p, "Busiest right now"));
    EXPECT_TRUE(shows(*p, "No dev servers running."));
    p->selectTab(Tab::cpu);
    // A count of 0 removes the heading together with the rows.
    defaults.setInt(MenuBarPanelSettings::busyCountKey, 0);
    p->refresh();
    EXPECT_FALSE(shows(*p, "Busiest right now"));
    EXPECT_FALSE(shows(*p, "Beta"));
    // One row for two groups at 9 percent: it goes to Beta, not to the system group.
    defaults.setInt(MenuBarPanelSettings::busyCountKey, 1);
    p->refresh();
    EXPECT_TRUE(shows(*p, "Beta"));
    EXPECT_FALSE(shows(*p, "Linux"));
    p->hide();
}

// What ended processes used and no app could be given is told under the apps ranked by processor time, once
// it shows as a tenth of a percent or more.
TEST_F(PanelFixture, TheBusiestListTellsTimeNoAppCouldTake) {
    // The lines about ended processes' time, as a person reads them.
    const auto notes = [](const MenuBarPanel& p) {
        std::vector<std::string> out;
        // Searching for one word also catches a reworded line, so an empty result means that no
        // such note is shown in any wording.
        for (const auto& text : p.shownTextsForTests())
            if (text.find("ended") != std::string::npos) out.push_back(text);
        return out;
    };
    const std::vector<std::string> told{
        "Processes that ended used 12.5% of one core that could not be given to an app (no reading placed "
        "them in one); no app's figure includes it."};
    SystemSnapshot s;
    s.interval = 2;
    s.apps = {app("Alpha", 5, 1)};
    s.unattributedCpuPercent = 12.5;
    deliver(s);
    auto p = panel(Tab::cpu);
    p->show();
    EXPECT_TRUE(shows(*p, "Alpha"));
    EXPECT_EQ(notes(*p), told);
    p->selectTab(Tab::memory);
    EXPECT_EQ(notes(*p), std::vector<std::string>{}) << "ranked by memory";
    p->selectTab(Tab::cpu);
    const struct {
        const char* what;
        double percent;
    } nothingToTell[] = {{"none", 0}, {"less than a tenth", 0.04}};
    // 0.04 would print as 0.0% at one decimal, so it is left out just like 0. Checking for Alpha
    // proves that the list itself was drawn and that the missing note is not due to an empty tab.
    for (const auto& c : nothingToTell) {
        s.unattributedCpuPercent = c.percent;
        deliver(s);
        p->refresh();
        EXPECT_TRUE(shows(*p, "Alpha")) << c.what;
        EXPECT_EQ(notes(*p), std::vector<std::string>{}) << c.what;
    }
    p->hide();
}

TEST_F(PanelFixture, FooterActions) {
    defaults.setString(MenuBarPanelSettings::tabKey, "memory");
    auto p = panel();
    p->openMainWindow();
    p->openSettingsWindow();
    p->quitApplication();
    // Each window opens only after the panel has closed, and the main window gets the current tab
    // as its page: memory becomes "metric:memory". Quitting the application does not close the
    // panel first.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"close", "main metric:memory", "close", "settings -", "terminate"}));
}

TEST_F(PanelFixture, StopAndQuitConfirmations) {
    auto p = panel();
    DevServer server;
    server.pid = 4242;
    server.command = "node server.js";
    server.ports = {3000};
    server.memory = 100 * 1024 * 1024;
    answer = false;
    p->stop(server, "shop");
    EXPECT_TRUE(stopped.empty());
    EXPECT_TRUE(delays.empty());
    answer = true;
    p->stop(server, "shop");
    EXPECT_EQ(stopped, std::vector<std::int32_t>{4242});
    EXPECT_EQ(delays, std::vector<double>{1.0}) << "exactly one rescan a second later";
    EXPECT_EQ(calls.back(),
              "confirm Stop shop on port 3000? | node server.js will be asked to stop. 100 MB and the port "
              "will be freed. | Stop");

    calls.clear();
    outcomeMessage =
        "Linux did not allow Korvista to stop Beta. It belongs to another user or to the system.";
    p->quit(app("Beta", 1, 0), true);
    // The order matters: ask, then try, then report the failure with the message the attempt
    // returned.
    EXPECT_EQ(
        calls,
        (std::vector<std::string>{
            "confirm Force quit Beta? | 2 processes will close. Unsaved changes will be lost. | Force Quit",
            "force Beta", "inform Could not quit | " + outcomeMessage}));
    calls.clear();
    answer = false;
    p->quit(app("Beta", 1, 0), false);
    EXPECT_EQ(calls.size(), 1u) << "cancelled: nothing quits";
}

// Stopping a server signals only processes whose start time the scan recorded and that still have it.
TEST_F(PanelFixture, LiveStopSignalsOnlyRecordedProcesses) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child becomes a sleep that the test can signal without harm. Should exec fail, _exit
    // leaves at once, without running the exit handlers or flushing the buffers copied from the
    // test process.
    if (child == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto start = platform::processStartTime(child);
    ASSERT_TRUE(start.has_value());
    // Only the stop action is taken from the live context, so here real signals are sent instead
    // of entries in stopped.
    const auto stop = MenuBarPanel::Context::live(monitor->reader(), monitor->control(), services->pipeline(),
                                                  defaults, appSignals, {}, {})
                          .stopServer;
    DevServer server;
    server.pid = child;
    server.pids = {child};
    EXPECT_FALSE(stop(server)) << "no recorded start time: left alone";
    // Process ids are reused, so a different start time means the id may now belong to another
    // process, which must not be signalled.
    server.startTimes[child] = *start + 5;
    EXPECT_FALSE(stop(server)) << "another start time: left alone";
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended; a child that had ended would be
    // returned by its id.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "still running";
    server.startTimes[child] = *start;
    EXPECT_TRUE(stop(server));
    // This wait blocks until the child ends and reaps it. If no signal came, sleep would finish
    // after 60 seconds and the check for a signal would fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(PanelFixture, ThemesPaintTheBackground) {
    defaults.setString(MenuBarPanelSettings::themeKey, "midnight");
    auto p = panel(Tab::overview);
    p->show();
    QImage image(p->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the panel is painted into it.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        p->render(&painter);
    }
    // The probes sit 2 pixels from the left edge, on the first and last rows, where the background
    // shows. Midnight is a gradient: blue goes from about 51 at the top to about 61 at the bottom.
    const QColor top = image.pixelColor(2, 1);
    EXPECT_NEAR(top.red(), 18, 3);
    EXPECT_NEAR(top.green(), 20, 3);
    EXPECT_NEAR(top.blue(), 51, 3);
    const QColor bottom = image.pixelColor(2, image.height() - 1);
    EXPECT_NEAR(bottom.blue(), 61, 3);

    defaults.setString(MenuBarPanelSettings::themeKey, "graphite");
    // A changed theme reaches an open panel through refresh, with no need to close it.
    p->refresh();
    QImage gray(p->size(), QImage::Format_ARGB32_Premultiplied);
    gray.fill(Qt::transparent);
    {
        QPainter painter(&gray);
        p->render(&painter);
    }
    EXPECT_NEAR(gray.pixelColor(2, 1).red(), 41, 2);
    p->hide();
}

TEST_F(PanelFixture, BatteryAndMetricPages) {
    SystemSnapshot s;
    s.date = clock.now() + 2;  // the history's time: a row stamped ahead of its clock counts nowhere
    s.interval = 2;
    BatteryStats b;
    // 19.9 shows as "20%": the charge is rounded, not cut off.
    b.percent = 19.9;
    b.isPluggedIn = true;
    s.battery = b;
    // The suffix makes the shift 64 bits wide; 16 << 30 would overflow an int. The panel counts in
    // powers of 1024, so 4 << 30 bytes read "4.00 GB".
    s.memory.total = 16ull << 30;
    s.memory.app = 4ull << 30;
    deliver(s);
    auto p = panel(Tab::battery);
    p->show();
    EXPECT_TRUE(shows(*p, "20%"));
    EXPECT_TRUE(shows(*p, "Plugged in"));
    EXPECT_TRUE(shows(*p, "Resting, the adapter powers the computer"));
    p->selectTab(Tab::memory);
    EXPECT_TRUE(shows(*p, "4.00 GB"));
    EXPECT_FALSE(shows(*p, "Compressed")) << "no zram or zswap";
    EXPECT_TRUE(shows(*p, "Swap"));
    p->selectTab(Tab::disk);
    // The history began with this run, after midnight: once today's totals are read the figure says from
    // when it counts.
    EXPECT_TRUE(waitUntil([&] {
        const auto texts = p->shownTextsForTests();
        // Finding the phrase at position 0 tests for a prefix, since the rest of the text varies
        // with the time.
        return std::any_of(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.rfind("Written since ", 0) == 0; });
    }));
    p->hide();
}

// Every tab of the panel, with every tile on a machine that has every part, speaks Linux.
TEST_F(PanelFixture, NoTabNamesTheOtherPlatform) {
    std::string tiles;
    // Joins the names of all tiles with commas, the form in which the tile setting is stored.
    for (const auto tile : allPanelTiles())
        tiles += std::string(tiles.empty() ? "" : ",") + std::string(toString(tile));
    defaults.setString(PanelTiles::key, tiles);
    SystemSnapshot s;
    s.interval = 2;
    s.cpu.user = 30;
    s.memory.total = 16ull << 30;
    s.memory.app = 4ull << 30;
    s.gpu = GPUStats{};
    s.gpu->utilization = 40;
    BatteryStats b;
    b.percent = 50;
    b.isPluggedIn = false;
    b.batteryPower = -8;
    s.battery = b;
    s.thermal = ThermalLevel::serious;
    s.uptime = 3600;
    s.apps = {app("Editor", 40, 3), app("Linux", 9, 2, AppGroup::Kind::system)};
    deliver(s);
    auto p = panel(Tab::overview);
    p->show();
    // Counts the texts checked, because the loop would also pass if the tabs showed nothing.
    std::size_t seen = 0;
    for (const auto tab : allMenuBarPanelTabs()) {
        p->selectTab(tab);
        const auto texts = p->shownTextsForTests();
        seen += texts.size();
        for (const auto& text : texts)
            EXPECT_EQ(test::otherPlatformWord(text), "") << toString(tab) << ": " << text;
    }
    EXPECT_GT(seen, 40u) << "the tabs showed their texts";
    p->hide();
}

TEST(PanelSettingsPage, EditsAreStored) {
    // This test has no fixture to do it, and Qt widgets need the application object to exist
    // before they are created.
    qtApp();
    MemoryDefaults d;
    d.setString(PanelTiles::key, "cpu");
    // Neither 4 nor "neon" is among the page's choices, so both selections read -1 while the
    // stored values stay as they are.
    d.setInt(MenuBarPanelSettings::busyCountKey, 4);
    d.setString(MenuBarPanelSettings::themeKey, "neon");
    AppSignals appSignals;
    int told = 0;  // open panels are told after each change
    QObject::connect(&appSignals, &AppSignals::panelSettingsChanged, [&] { ++told; });
    PanelSettings page(d, &appSignals);
    EXPECT_EQ(page.removeEnabledForTests(), std::vector<bool>{false}) << "one tile cannot be removed";
    EXPECT_EQ(page.busyChoiceForTests(), -1) << "a count that is no choice selects nothing";
    EXPECT_EQ(page.themeChoiceForTests(), -1);
    EXPECT_EQ(d.getInt(MenuBarPanelSettings::busyCountKey, 0), 4) << "showing the page changes nothing";

    // The same tile may be listed twice. With two entries both can be removed, and removing cpu
    // then takes out both copies at once.
    page.addTile(PanelTile::cpu);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(page.removeEnabledForTests(), (std::vector<bool>{true, true}));
    page.removeTile(PanelTile::cpu);
    EXPECT_TRUE(page.tiles().empty());
    // The fallback "x" would come back if the key were missing, so this shows that an empty list
    // is stored as such.
    EXPECT_EQ(d.getString(PanelTiles::key, "x"), "");
    EXPECT_EQ(page.addEntries().size(), 11u);
    page.resetTiles();
    EXPECT_EQ(d.getString(PanelTiles::key, ""), "cpu,memory,network,diskFree,gpu,battery");
    EXPECT_EQ(d.getInt(MenuBarPanelSettings::busyCountKey, 0), 4) << "reset touches the tiles only";
    // The target counts positions before the move: cpu leaves index 0 and lands in front of
    // diskFree, which was at 3, so it ends up at index 2.
    page.moveTilesForTests({0}, 3);
    EXPECT_EQ(d.getString(PanelTiles::key, ""), "memory,network,cpu,diskFree,gpu,battery");

    page.setBusyCount(8);
    EXPECT_EQ(d.getInt(MenuBarPanelSettings::busyCountKey, 0), 8);
    EXPECT_EQ(page.busyChoiceForTests(), 3);
    page.setTheme(PanelTheme::accent);
    EXPECT_EQ(d.getString(MenuBarPanelSettings::themeKey, ""), "accent");
    EXPECT_EQ(page.themeChoiceForTests(), 3);

    page.setTabShown(Tab::network, false);
    page.setTabShown(Tab::cpu, false);
    // Network was hidden first, yet cpu is stored first: the list follows the order of the tabs,
    // not the order of the clicks.
    EXPECT_EQ(d.getString(MenuBarPanelSettings::hiddenTabsKey, ""), "cpu,network");
    EXPECT_EQ(page.tabSwitchesForTests(),
              (std::vector<bool>{true, false, true, true, true, false, true, true}));
    page.setTabShown(Tab::cpu, true);
    EXPECT_EQ(d.getString(MenuBarPanelSettings::hiddenTabsKey, ""), "network");
}
