/*
 * Checks the rules that decide which tabs and tiles the menu bar panel shows, in what order, and
 * what text, colours and lists they carry. Most tests fill a SystemSnapshot by hand, pass it to a
 * rule and compare the whole result, so order and missing entries count as much as the values.
 * Settings are written to a MemoryDefaults as text and read back, which covers unknown and
 * repeated pieces. A thread through many cases is that an absent reading must stay distinct from a
 * measured 0. Within a test the snapshot is changed step by step, so later expectations rest on
 * earlier assignments.
 */
#include <gtest/gtest.h>

#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using Tab = MenuBarPanelTab;
using Tile = PanelTile;

namespace {

// The name doubles as the id. Power is set on each group made here, so 0 W counts as measured,
// while the network rates and GPU share keep their defaults, which BusiestList relies on as
// unmeasured.
AppGroup app(const char* name, double cpu, double watts, AppGroup::Kind kind = AppGroup::Kind::app) {
    AppGroup a;
    a.id = name;
    a.name = name;
    a.kind = kind;
    a.cpuPercent = cpu;
    a.powerWatts = watts;
    return a;
}

// Keeps the order of the list, so one comparison checks ranking, ties and the cut to the wanted
// count together.
std::vector<std::string> names(const std::vector<AppGroup>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.name);
    return out;
}

}  // namespace

TEST(MenuBarPanel, TabsTable) {
    EXPECT_EQ(allMenuBarPanelTabs().size(), 8u);
    EXPECT_EQ(title(Tab::cpu), "CPU");
    EXPECT_EQ(title(Tab::projects), "Projects");
    EXPECT_EQ(systemImage(Tab::overview), "square.grid.2x2");
    EXPECT_EQ(metric(Tab::battery), Metric::energy);
    // The metric is optional: projects has none, so a caller has to test it before use.
    EXPECT_FALSE(metric(Tab::projects));
    EXPECT_EQ(page(Tab::memory), "metric:memory");
    // Battery has a metric, energy, yet leads to a page of its own instead of one with the
    // "metric:" prefix that memory gets.
    EXPECT_EQ(page(Tab::battery), "battery");
    EXPECT_EQ(page(Tab::overview), "overview");
}

TEST(MenuBarPanel, VisibleTabsAndOpeningTab) {
    using namespace MenuBarPanelSettings;
    // The text lists the hidden tabs, not the shown ones. The empty piece between the two commas
    // is skipped, so two of the eight tabs go and six remain in table order.
    EXPECT_EQ(visibleTabs("cpu,,battery"), (std::vector<Tab>{Tab::overview, Tab::memory, Tab::gpu, Tab::disk,
                                                             Tab::network, Tab::projects}));
    // Only cpu is hidden here, which leaves 8 - 1 = 7 tabs; pieces are compared as they stand,
    // without trimming.
    EXPECT_EQ(visibleTabs("cpu, gpu").size(), 7u) << "a piece that begins with a blank is no raw value";
    // Hiding all eight brings overview back, so the panel still has a tab to show. Otherwise
    // overview can be hidden like the rest, as the "overview,disk" case further down relies on.
    EXPECT_EQ(visibleTabs("overview,cpu,memory,gpu,disk,network,battery,projects"),
              std::vector<Tab>{Tab::overview});

    // A computer with neither a battery nor an accessory has no battery tab or tile.
    EXPECT_EQ(visibleTabs("cpu", false), (std::vector<Tab>{Tab::overview, Tab::memory, Tab::gpu, Tab::disk,
                                                           Tab::network, Tab::projects}));
    // The flag removes only the battery tile. Power stays, since its figure can come from the
    // apps, and the order of the remaining tiles is untouched.
    EXPECT_EQ(PanelTiles::shown({PanelTile::cpu, PanelTile::battery, PanelTile::power}, false),
              (std::vector<PanelTile>{PanelTile::cpu, PanelTile::power}));
    EXPECT_EQ(PanelTiles::shown({PanelTile::battery}, true), std::vector<PanelTile>{PanelTile::battery});

    // The requested initial tab, the second argument, wins when it is visible. If it is hidden or
    // absent the first argument is tried, and if that is hidden too the first visible tab is used:
    // overview with gpu and disk hidden, cpu with overview and disk hidden.
    const auto visible = visibleTabs("gpu,disk");
    EXPECT_EQ(openingTab(Tab::memory, Tab::network, visible), Tab::network);
    EXPECT_EQ(openingTab(Tab::memory, Tab::gpu, visible), Tab::memory) << "a hidden initial tab is ignored";
    EXPECT_EQ(openingTab(Tab::disk, Tab::gpu, visible), Tab::overview);
    EXPECT_EQ(openingTab(Tab::disk, std::nullopt, visibleTabs("overview,disk")), Tab::cpu);

    MemoryDefaults d;
    EXPECT_EQ(storedTab(d), Tab::overview);
    // An unknown stored name has to read like a missing one, so that settings text this code does
    // not recognise still opens a tab. The theme below follows the same rule and falls back to
    // system.
    d.setString(tabKey, "nonsense");
    EXPECT_EQ(storedTab(d), Tab::overview);
    d.setString(tabKey, "network");
    EXPECT_EQ(storedTab(d), Tab::network);
    EXPECT_EQ(busyCount(d), 5);
    EXPECT_EQ(theme(d), PanelTheme::system);
    d.setString(themeKey, "neon");
    EXPECT_EQ(theme(d), PanelTheme::system);
    d.setString(themeKey, "midnight");
    EXPECT_TRUE(forcesDark(theme(d)));
    EXPECT_FALSE(forcesDark(PanelTheme::accent));
}

TEST(MenuBarPanel, HiddenTabToggles) {
    using namespace MenuBarPanelSettings;
    std::string hidden;
    // The last argument says whether the tab is to be shown: false adds it to the hidden list,
    // true takes it out. Network was hidden first, yet the text comes out as "cpu,network", so the
    // stored order does not depend on the order of the clicks.
    hidden = toggled(hidden, Tab::network, false);
    hidden = toggled(hidden, Tab::cpu, false);
    EXPECT_EQ(hidden, "cpu,network");
    EXPECT_EQ(toggled(hidden, Tab::cpu, true), "network");
    // A tab listed twice is simply hidden. The next edit writes it once, so repeated pieces
    // disappear from the text as soon as another tab is toggled.
    EXPECT_FALSE(isShown("network,network", Tab::network));
    EXPECT_EQ(toggled("network,network", Tab::gpu, false), "gpu,network");
    EXPECT_EQ(toggled("zebra,cpu", Tab::cpu, true), "zebra") << "unknown pieces are kept";
}

TEST(MenuBarPanel, TileListStoredAndEdited) {
    MemoryDefaults d;
    // With nothing stored the default order applies; the cases below reach the same fallback
    // through text that holds no usable tile.
    EXPECT_EQ(PanelTiles::load(d), PanelTiles::defaultOrder());
    // Unknown and empty pieces are dropped one by one, while order and duplicates of the known
    // ones survive. Only when no known tile is left does the default order take over, so
    // "memory,bogus,,cpu" gives two tiles and not the default six.
    const std::pair<const char*, std::vector<Tile>> cases[] = {
        {"memory,bogus,,cpu", {Tile::memory, Tile::cpu}},
        {"cpu,cpu", {Tile::cpu, Tile::cpu}},
        {" cpu", PanelTiles::defaultOrder()},
        {",,,", PanelTiles::defaultOrder()},
        {"", PanelTiles::defaultOrder()},
    };
    for (const auto& [text, tiles] : cases) {
        d.setString(PanelTiles::key, text);
        EXPECT_EQ(PanelTiles::load(d), tiles) << text;
    }
    // An empty list cannot be kept: save does write the key, as the unused fallback "x" shows, but
    // the next load answers with the default order.
    PanelTiles::save(d, {});
    EXPECT_EQ(d.getString(PanelTiles::key, "x"), "");
    EXPECT_EQ(PanelTiles::load(d), PanelTiles::defaultOrder());
    PanelTiles::save(d, PanelTiles::defaultOrder());
    EXPECT_EQ(d.getString(PanelTiles::key, ""), "cpu,memory,network,diskFree,gpu,battery");

    // Removal goes by tile and not by position, so both cpu entries vanish at once and only gpu
    // stays.
    EXPECT_EQ(PanelTiles::removing({Tile::cpu, Tile::gpu, Tile::cpu}, Tile::cpu),
              std::vector<Tile>{Tile::gpu});
    EXPECT_TRUE(PanelTiles::removing({Tile::cpu, Tile::cpu}, Tile::cpu).empty());
    // The last tile may not be removed, but removing itself does not enforce this: just above it
    // returns an empty list. A caller has to ask canRemove first.
    EXPECT_FALSE(PanelTiles::canRemove({Tile::cpu}));
    EXPECT_TRUE(PanelTiles::addable(allPanelTiles()).empty());
    // What can be added is the full set minus the given tiles: the default order holds six, and
    // these five are the rest.
    EXPECT_EQ(PanelTiles::addable(PanelTiles::defaultOrder()),
              (std::vector<Tile>{Tile::temperature, Tile::power, Tile::fans, Tile::swap, Tile::uptime}));
    const std::vector<Tile> abc{Tile::cpu, Tile::memory, Tile::network, Tile::gpu};
    // The target is an index into the list before the move. Moving index 0 to 3 puts cpu in front
    // of gpu, which stood at 3, so cpu ends at index 2 once its old place has closed up.
    EXPECT_EQ(PanelTiles::moving(abc, {0}, 3),
              (std::vector<Tile>{Tile::memory, Tile::network, Tile::cpu, Tile::gpu}));
    EXPECT_EQ(PanelTiles::moving(abc, {3}, 0),
              (std::vector<Tile>{Tile::gpu, Tile::cpu, Tile::memory, Tile::network}));
    // Several tiles move as one block and keep their relative order. A target of 4, the length of
    // the list, means the end.
    EXPECT_EQ(PanelTiles::moving(abc, {0, 2}, 4),
              (std::vector<Tile>{Tile::memory, Tile::gpu, Tile::cpu, Tile::network}));
}

TEST(MenuBarPanel, TileValues) {
    SystemSnapshot s;
    s.cpu.user = 20;
    s.cpu.system = 3.4;
    s.uptime = 90;
    const std::vector<DeviceBattery> none;
    // User and system time are added before rounding: 20 + 3.4 = 23.4, shown as 23%.
    EXPECT_EQ(PanelTiles::value(Tile::cpu, s, none), "23%");
    EXPECT_EQ(PanelTiles::value(Tile::gpu, s, none), "\u2013");  // no graphics reading: absent, not 0 %
    s.gpu = GPUStats{};
    s.gpu->utilization = 7;
    EXPECT_EQ(PanelTiles::value(Tile::gpu, s, none), "7%");
    s.gpu.reset();
    EXPECT_EQ(PanelTiles::value(Tile::battery, s, none), "\u2013");
    // Without a battery in the computer the accessory stands in with its lowest level, here 35 out
    // of 80 and 35.
    EXPECT_EQ(
        PanelTiles::value(Tile::battery, s, {{"Mouse", "Mouse", {{std::nullopt, 80}, {std::nullopt, 35}}}}),
        "35%");
    EXPECT_EQ(PanelTiles::value(Tile::temperature, s, none), "\u2013");
    EXPECT_EQ(PanelTiles::value(Tile::fans, s, none), "\u2013");
    EXPECT_EQ(PanelTiles::value(Tile::power, s, none),
              "\u2013");  // no app's power measured: unknown, not 0 W
    s.apps = {app("A", 1, 0)};
    // One app with a measured 0 W is enough to turn the dash into a figure.
    EXPECT_EQ(PanelTiles::value(Tile::power, s, none), "0.0 W");
    // Time is cut to whole units and not rounded up: 90 s is 1m. Likewise 26 h below splits into
    // 1d 2h.
    EXPECT_EQ(PanelTiles::value(Tile::uptime, s, none), "1m");
    s.uptime = 26 * 3600;
    EXPECT_EQ(PanelTiles::value(Tile::uptime, s, none), "1d 2h");
    s.sensors.cpuTemperature = 54.2;
    EXPECT_EQ(PanelTiles::value(Tile::temperature, s, none), "54 \u00B0C");
    // The fastest fan is shown and its speed is truncated, so 2140.9 gives 2140 and not 2141. The
    // second list puts that fan first, to show that its position does not matter.
    s.sensors.fans = {{"a", 1200, {}, {}}, {"b", 2140, {}, {}}, {"c", 2140.9, {}, {}}};
    EXPECT_EQ(PanelTiles::value(Tile::fans, s, none), "2140 rpm");
    s.sensors.fans = {{"a", 2140.9, {}, {}}, {"b", 1200, {}, {}}};
    EXPECT_EQ(PanelTiles::value(Tile::fans, s, none), "2140 rpm");
    // Once the computer has a battery, its own percentage is used, and its systemPower of 6.3 W
    // replaces the sum over the apps, which is still 0 here.
    s.battery = BatteryStats{};
    s.battery->percent = 64;
    s.battery->systemPower = 6.3;
    EXPECT_EQ(PanelTiles::value(Tile::battery, s, none), "64%");
    EXPECT_EQ(PanelTiles::value(Tile::power, s, none), "6.3 W");
    EXPECT_EQ(PanelTiles::tab(Tile::fans), Tab::cpu);
    EXPECT_EQ(PanelTiles::tab(Tile::power), Tab::battery);
    // Uptime belongs to no tab, so the result is empty and a caller needs a path for a tile that
    // leads nowhere.
    EXPECT_FALSE(PanelTiles::tab(Tile::uptime));
    EXPECT_EQ(PanelTiles::color(Tile::uptime), NamedColor::secondary);
}

TEST(MenuBarPanel, BusiestList) {
    // B and Linux tie on processor use at 9, A and C at 5. Ties come out in input order, here also
    // alphabetical, and power does not break them, since C draws more than A. The system group is
    // ranked along with the apps.
    const std::vector<AppGroup> apps{app("A", 5, 1), app("B", 9, 0), app("C", 5, 7),
                                     app("Linux", 9, 2, AppGroup::Kind::system)};
    EXPECT_EQ(names(MenuBarPanelRules::busiest(apps, Tab::overview, 5)),
              (std::vector<std::string>{"B", "Linux", "A", "C"}));
    // The battery tab ranks by watts: C with 7, then Linux with 2, and the count of 2 cuts off the
    // rest.
    EXPECT_EQ(names(MenuBarPanelRules::busiest(apps, Tab::battery, 2)),
              (std::vector<std::string>{"C", "Linux"}));
    EXPECT_TRUE(MenuBarPanelRules::busiest({}, Tab::cpu, 5).empty());
    // Unmeasured network (here every app's but B's) is no top entry, not even above a measured 0.
    auto measured = apps;
    // A single measured app is enough for a ranking. B leads with its measured 0, and A, the first
    // of the unmeasured ones, fills the second place.
    measured[1].netInRate = measured[1].netOutRate = 0;
    EXPECT_EQ(names(MenuBarPanelRules::busiest(measured, Tab::network, 2)),
              (std::vector<std::string>{"B", "A"}));
    EXPECT_FALSE(MenuBarPanelRules::busiestNote(apps, Tab::battery));
    // No app's power measured: nothing is ranked as using the most energy, and the list says why.
    auto unpowered = apps;
    for (auto& a : unpowered) a.powerWatts.reset();
    EXPECT_TRUE(MenuBarPanelRules::busiest(unpowered, Tab::battery, 5).empty());
    EXPECT_EQ(MenuBarPanelRules::busiestNote(unpowered, Tab::battery), std::string(appPowerNotMeasured));
    // Missing power empties only the list that ranks by it. The processor list still works and
    // needs no note.
    EXPECT_FALSE(MenuBarPanelRules::busiestNote(unpowered, Tab::cpu));
    EXPECT_EQ(names(MenuBarPanelRules::busiest(unpowered, Tab::cpu, 1)), (std::vector<std::string>{"B"}));
    // Nor is any app ranked on the GPU tab when no app's GPU use is measured.
    EXPECT_TRUE(MenuBarPanelRules::busiest(apps, Tab::gpu, 5).empty());
    EXPECT_EQ(MenuBarPanelRules::busiestNote(apps, Tab::gpu), std::string(appGPUNotMeasured));
    // With the last argument false the empty list gets a different explanation, so the user can
    // tell switched off from not measured.
    EXPECT_EQ(MenuBarPanelRules::busiestNote(apps, Tab::gpu, false), std::string(appGPUOff));
    auto drawing = apps;
    // One app with a GPU figure ends the empty state: C leads with 12 and A follows as the first
    // without a figure.
    drawing[2].gpuPercent = 12;
    EXPECT_EQ(names(MenuBarPanelRules::busiest(drawing, Tab::gpu, 2)), (std::vector<std::string>{"C", "A"}));
    EXPECT_FALSE(MenuBarPanelRules::busiestNote(drawing, Tab::gpu));
    EXPECT_EQ(MenuBarPanelRules::busiestTitle(Tab::battery), "Using the most energy");
    EXPECT_EQ(MenuBarPanelRules::busiestTitle(Tab::cpu), "Busiest right now");
    // Two conditions must both hold: a tab that ranks apps, and a count of at least 1. Projects
    // fails the first even with a count of 5.
    EXPECT_FALSE(MenuBarPanelRules::showsBusiest(Tab::projects, 5));
    EXPECT_FALSE(MenuBarPanelRules::showsBusiest(Tab::cpu, 0));
    EXPECT_TRUE(MenuBarPanelRules::showsBusiest(Tab::cpu, 1));
}

TEST(MenuBarPanel, MetricDetails) {
    SystemSnapshot s;
    s.cpu.user = 10;
    s.cpu.system = 5;
    s.disk.free = 212'000'000'000;
    HistoryStore::Totals today;
    today.diskWritten = 3e9;
    today.received = 1e9;
    today.sent = 5e8;
    // Processor use is 10 + 5 = 15. The temperature is an extra line at the end, so the list grows
    // from two to three once a sensor value exists.
    auto cpu = MenuBarPanelRules::metricDetail(Metric::cpu, s, {}, today, 0);
    EXPECT_EQ(cpu.bigNumber, "15%");
    EXPECT_EQ(cpu.lines.size(), 2u) << "no temperature line without a reading";
    s.sensors.cpuTemperature = 61;
    cpu = MenuBarPanelRules::metricDetail(Metric::cpu, s, {}, today, 0);
    // ASSERT stops the test on a wrong size; with EXPECT the next line would go on and index past
    // the end.
    ASSERT_EQ(cpu.lines.size(), 3u);
    EXPECT_EQ(cpu.lines[2], (MenuBarPanelRules::StatLine{"Temperature", "61 \u00B0C"}));
    const auto disk = MenuBarPanelRules::metricDetail(Metric::disk, s, {}, today, 0);
    EXPECT_EQ(disk.bigNumber, "212 GB free");
    EXPECT_EQ(disk.bigNumberSize, 22);
    EXPECT_EQ(disk.lines[2], (MenuBarPanelRules::StatLine{"Written today", "3.00 GB"}));
    const auto net = MenuBarPanelRules::metricDetail(Metric::network, s, {}, today, 0);
    // Today's traffic is both directions together: 1e9 received plus 5e8 sent gives 1.50 GB, in
    // decimal units.
    EXPECT_EQ(net.lines[1], (MenuBarPanelRules::StatLine{"Today", "1.50 GB"}));
    EXPECT_FALSE(net.sparkMax);
    const auto gpu = MenuBarPanelRules::metricDetail(Metric::gpu, s, {}, today, 0);
    // Without a GPU reading the page keeps its dash but has no lines at all, so no row suggests an
    // idle processor.
    EXPECT_EQ(gpu.bigNumber, "\u2013");
    EXPECT_TRUE(gpu.lines.empty());
    // No pressure stall information: the memory tab's badge is a grey dash, not "Normal".
    EXPECT_EQ(MenuBarPanelRules::metricDetail(Metric::memory, s, {}, today, 0).pressure,
              (CardRules::PressureTag{"\u2013", NamedColor::gray}));
    s.memory.pressure = MemoryPressure::normal;
    EXPECT_EQ(MenuBarPanelRules::metricDetail(Metric::memory, s, {}, today, 0).pressure,
              (CardRules::PressureTag{"Normal", NamedColor::green}));
}

TEST(MenuBarPanel, BatteryPage) {
    // A level's name is put before it only where it has one, so paired earbuds read "Left 80 %"
    // and the mouse just "80 %".
    const DeviceBattery pods{"Pods", "Headphones", {{"Left", 80}, {"Right", 75}}};
    const DeviceBattery plain{"Mouse", "Mouse", {{std::nullopt, 80}, {std::nullopt, 75}}};
    EXPECT_EQ(MenuBarPanelRules::accessoryLevels(pods), "Left 80 % \u00B7 Right 75 %");
    EXPECT_EQ(MenuBarPanelRules::accessoryLevels(plain), "80 % \u00B7 75 %");

    // Without a battery the page starts with the power of the apps and then adds a line for the
    // accessory.
    SystemSnapshot desk;
    auto page = MenuBarPanelRules::batteryPage(desk, {plain});
    EXPECT_FALSE(page.hasBattery);
    ASSERT_EQ(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[0], (MenuBarPanelRules::StatLine{"Apps power", "\u2013"}))
        << "not measured, not 0 W";
    EXPECT_EQ(page.lines[1].label, "Mouse");

    // Each row carries the complete list of lines, so a surplus line fails as surely as a wrong
    // one.
    struct Case {
        const char* what;
        BatteryStats battery;
        std::vector<MenuBarPanelRules::StatLine> lines;
        bool red;
    };
    // The rate is current over full capacity: 1200 / 4800 = 25 %/h. The bar is red because 19.9 is
    // below 20.
    BatteryStats charging;
    charging.percent = 19.9;
    charging.isCharging = charging.isPluggedIn = true;
    charging.batteryPower = 23.4;
    charging.amperage = 1200;
    charging.fullChargeCapacity = 4800;
    charging.timeToFull = 3600;
    charging.systemPower = 11;
    charging.adapterInputPower = 40;
    charging.adapterWatts = 67;
    charging.health = 91;
    charging.cycleCount = 120;
    // Starts from the charging case and takes values away. A capacity of 0 cannot be divided by,
    // so the rate goes; the time line disappears, and the adapter shows only its 40 W input. At
    // exactly 20 percent the bar is no longer red.
    BatteryStats noRate = charging;
    noRate.percent = 20;
    noRate.fullChargeCapacity = 0;
    noRate.timeToFull.reset();
    noRate.adapterWatts.reset();
    noRate.health.reset();
    noRate.designCycleCount = 1000;
    BatteryStats resting;
    resting.percent = 80;
    resting.isPluggedIn = true;
    BatteryStats held = resting;
    held.hold = ChargeHold::optimized();
    BatteryStats unplugged;
    unplugged.percent = 50;
    // An adapter input left over while unplugged must not bring up an adapter line; neither
    // unplugged case expects one.
    unplugged.adapterInputPower = 5;
    BatteryStats onBattery = unplugged;
    onBattery.timeRemaining = 5 * 3600 + 12 * 60;
    const Case cases[] = {
        {"charging",
         charging,
         {{"Charging at", "23 W \u00B7 +25 %/h"},
          {"Full in", "1h 0m"},
          {"Computer power draw", "11 W"},
          {"Adapter", "40 W of 67 W"},
          {"Health", "91%"}},
         true},
        {"charging without a rate",
         noRate,
         {{"Charging at", "23 W"},
          {"Computer power draw", "11 W"},
          {"Adapter", "40 W"},
          {"Health", "\u2013 \u00B7 120 cycles"}},
         false},
        {"resting",
         resting,
         {{"Battery", "Resting, the adapter powers the computer"},
          {"Computer power draw", "\u2013"},
          {"Health", "\u2013"}},
         false},
        {"held",
         held,
         {{"Battery", "Holding at 80 % (Optimized Charging)"},
          {"Computer power draw", "\u2013"},
          {"Health", "\u2013"}},
         false},
        {"unplugged, calculating",
         unplugged,
         {{"Remaining", "Calculating\u2026"}, {"Computer power draw", "\u2013"}, {"Health", "\u2013"}},
         false},
        {"on battery",
         onBattery,
         {{"Remaining", "5h 12m"}, {"Computer power draw", "\u2013"}, {"Health", "\u2013"}},
         false},
    };
    for (const auto& c : cases) {
        SystemSnapshot s;
        s.battery = c.battery;
        page = MenuBarPanelRules::batteryPage(s, {});
        EXPECT_TRUE(page.hasBattery) << c.what;
        EXPECT_EQ(page.lines, c.lines) << c.what;
        EXPECT_EQ(page.barRed, c.red) << c.what;
    }
    // The text rounds 19.9 to 20%, while the bar colour was decided on the unrounded value, so a
    // red bar can stand beside "20%".
    SystemSnapshot s;
    s.battery = charging;
    page = MenuBarPanelRules::batteryPage(s, {});
    EXPECT_EQ(page.state, "Charging");
    EXPECT_EQ(page.percent, "20%");
}

TEST(MenuBarPanel, ProjectRowsAndStop) {
    // A fixed time makes the ages below exact to the second.
    constexpr double now = 1'700'000'000;
    ProjectScanner::Result result;
    for (int p = 0; p < 3; ++p) {
        Project project;
        project.name = "proj" + std::to_string(p);
        for (int i = 0; i < 3; ++i) {
            DevServer s;
            s.pid = 100 + p * 10 + i;
            s.ports = {3000 + p * 10 + i};
            s.memory = 100 * 1024 * 1024;
            s.startTime = now - 7200;
            s.cpuTime = 1000;
            // The first server of each project was active exactly 1800 s ago and still counts as
            // working; one second more makes the others idle.
            s.lastActive = now - (i == 0 ? 1800 : 1801);
            project.servers.push_back(s);
        }
        result.projects.push_back(project);
    }
    // The ninth server, pid 122, loses its port. The rows run in project order and end with pid
    // 121, so it is the one left out.
    result.projects[2].servers[2].ports.clear();
    const auto rows = MenuBarPanelRules::projectRows(result, now);
    ASSERT_EQ(rows.size(), 8u) << "nine servers show as eight rows";
    EXPECT_EQ(rows[0].project, "proj0");
    EXPECT_EQ(rows[0].port, "3000");
    EXPECT_FALSE(rows[0].idle);
    // Memory is counted in binary units: 100 * 1024 * 1024 bytes read as 100 MB, where decimal
    // units would give 105.
    EXPECT_EQ(rows[0].detail, "working \u00B7 100 MB");
    EXPECT_TRUE(rows[1].idle);
    EXPECT_EQ(rows[1].detail, "idle \u00B7 100 MB");
    EXPECT_EQ(rows[7].server.pid, 121);

    DevServer server = result.projects[0].servers[0];
    server.command = "node server.js";
    // All ports are named in the question, joined by a comma, while the memory to be freed comes
    // from the copied server.
    server.ports = {3000, 3001};
    const auto alert = MenuBarPanelRules::stopAlert(server, "shop");
    EXPECT_EQ(alert.message, "Stop shop on port 3000, 3001?");
    EXPECT_EQ(alert.informative, "node server.js will be asked to stop. 100 MB and the port will be freed.");
    server.ports.clear();
    EXPECT_EQ(MenuBarPanelRules::stopAlert(server, "shop").message, "Stop shop on port ?");
}
