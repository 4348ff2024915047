/*
 * These tests pin the rules that decide what the tray shows, as functions from plain values to
 * plain results. Settings, item lists, readings and screen frames go in; layouts, drawn values,
 * click targets, menus and changed lists come out, so no real tray is needed. The expected
 * geometry is exact, with cases placed on both sides of a boundary. Menu and preset tests also
 * check that a changed list is never left without an item when its last module is removed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using namespace korvista::MenuBarRules;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;
using Tab = MenuBarPanelTab;

namespace {
MenuBarItemConfig item(Module m, Style s = Style::text) {
    return MenuBarItemConfig{m, s};
}
// Leaves everything but the level at its default. Passing std::nullopt stands for a module that
// has no level at the moment.
ModuleReading levelled(std::optional<double> level) {
    ModuleReading r;
    r.level = level;
    return r;
}
}  // namespace

TEST(MenuBarLayout, Settings) {
    MemoryDefaults d;
    EXPECT_EQ(currentLayout(d), MenuBarLayout::automatic);
    EXPECT_TRUE(warnWhenStrained(d));
    d.setString(layoutKey, "combined");
    EXPECT_EQ(currentLayout(d), MenuBarLayout::combined);
    // Stored names are matched with their case: "Separate" is not recognised and falls back to
    // automatic, not to the value stored before.
    d.setString(layoutKey, "Separate");
    EXPECT_EQ(currentLayout(d), MenuBarLayout::automatic);
    d.setString(warnKey, "nope");
    EXPECT_TRUE(warnWhenStrained(d)) << "a value that is no Boolean counts as on";
    d.setBool(warnKey, false);
    EXPECT_FALSE(warnWhenStrained(d));
    EXPECT_EQ(title(MenuBarLayout::automatic), "Combine when they don't fit");

    // The Boolean matters only for the automatic layout; combined and separate ignore it.
    EXPECT_TRUE(buildsCombined(MenuBarLayout::combined, false));
    EXPECT_TRUE(buildsCombined(MenuBarLayout::automatic, true));
    EXPECT_FALSE(buildsCombined(MenuBarLayout::automatic, false));
    EXPECT_FALSE(buildsCombined(MenuBarLayout::separate, true));
}

TEST(MenuBarLayout, ModuleTabsThresholdsAndInk) {
    // Modules without a tab of their own share one: temperature and fans open the CPU tab, power
    // the battery tab, and status and clock the overview.
    const std::pair<Module, Tab> tabs[] = {
        {Module::status, Tab::overview}, {Module::cpu, Tab::cpu},       {Module::memory, Tab::memory},
        {Module::gpu, Tab::gpu},         {Module::disk, Tab::disk},     {Module::network, Tab::network},
        {Module::temperature, Tab::cpu}, {Module::fans, Tab::cpu},      {Module::battery, Tab::battery},
        {Module::power, Tab::battery},   {Module::clock, Tab::overview}};
    for (const auto& [m, t] : tabs) EXPECT_EQ(panelTab(m), t) << toString(m);

    struct Case {
        double threshold;
        std::optional<double> level;
        bool hidden;
    };
    // Levels are fractions and thresholds are percent, so 0.49 is 49 and lies below 50, while 0.5
    // is exactly 50 and stays visible. A missing level counts as 100 %: hidden by 150, but not by
    // 100. Thresholds of 0 and -5 hide nothing, even at level 0.
    const Case cases[] = {{0, 0.0, false},           {50, 0.49, true},          {50, 0.5, false},
                          {150, std::nullopt, true}, {50, std::nullopt, false}, {-5, 0.0, false},
                          {100, std::nullopt, false}};
    for (const auto& c : cases) {
        auto cfg = item(Module::cpu);
        cfg.hideBelowPercent = c.threshold;
        EXPECT_EQ(isBelowThreshold(cfg, levelled(c.level)), c.hidden)
            << c.threshold << " " << c.level.value_or(-1);
    }

    // With the flag set, monochrome sets the second member and a coloured mode the first, never
    // both. A coloured mode without the flag sets neither.
    EXPECT_EQ(ink(MenuBarItemConfig::ColorMode::monochrome, true), (Ink{false, true}));
    EXPECT_EQ(ink(MenuBarItemConfig::ColorMode::byLevel, true), (Ink{true, false}));
    EXPECT_EQ(ink(MenuBarItemConfig::ColorMode::fixed, false), (Ink{false, false}));
    auto coloured = item(Module::gpu);
    coloured.colorMode = MenuBarItemConfig::ColorMode::fixed;
    EXPECT_EQ(combinedInk({item(Module::cpu), item(Module::memory)}, true), (Ink{false, true}));
    // One coloured item is enough to switch the ink of the whole combined image.
    EXPECT_EQ(combinedInk({item(Module::cpu), coloured}, true), (Ink{true, false}));

    // An empty list still has to show something to click, so a status icon stands in for it.
    const auto shown = shownItems({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].module, Module::status);
    EXPECT_EQ(shown[0].style, Style::icon);
    EXPECT_EQ(tooltip(Module::power), "Korvista \u00B7 Power draw");
    // The warning sign is said in words; the combined item says it once, under its name.
    ModuleReading busy;
    busy.text = "97%";
    EXPECT_EQ(tooltip(Module::cpu, busy, true), "Korvista \u00B7 CPU: 97%\nYour computer is under strain");
    EXPECT_EQ(combinedTooltip({item(Module::cpu)}, {busy}, true),
              "Korvista\nYour computer is under strain\nCPU: 97%");
    EXPECT_EQ(combinedTooltip({item(Module::cpu)}, {busy}), "Korvista\nCPU: 97%");
}

TEST(MenuBarLayout, CombinedImageAndClicks) {
    // Total width is 40 + 7 + 30 = 77, and the height is that of the taller value. The lower one
    // is centred: (18 - 14) / 2 = 2. Each segment reaches half a gap, 3.5, past its value, so the
    // first ends at 43.5 and the last at 80.5, beyond the image.
    const auto placed = place({{40, 18}, {30, 14}}, {Tab::cpu, Tab::memory});
    EXPECT_EQ(placed.width, 77);
    EXPECT_EQ(placed.height, 18);
    EXPECT_EQ(placed.xs, (std::vector<double>{0, 47}));
    EXPECT_EQ(placed.ys, (std::vector<double>{0, 2}));
    EXPECT_EQ(placed.segments, (std::vector<Segment>{{Tab::cpu, 0, 43.5}, {Tab::memory, 47, 80.5}}));
    // The image never gets narrower than 1, even with no values or one only 0.5 wide, and an empty
    // one keeps the height of 18.
    EXPECT_EQ(place({}, {}).width, 1);
    EXPECT_EQ(place({}, {}).height, 18);
    EXPECT_EQ(place({{0.5, 10}}, {Tab::cpu}).width, 1);

    const std::vector<Segment> segs{{Tab::cpu, 0, 43.5}, {Tab::memory, 47, 80.5}, {Tab::network, 84, 120.5}};
    // 45 lies in the uncovered stretch between 43.5 and 47, and -2 lies left of everything; both
    // go to the last tab. The start of a segment belongs to it, so 84 hits network directly.
    const std::pair<double, Tab> clicks[] = {{20, Tab::cpu},     {60, Tab::memory}, {45, Tab::network},
                                             {-2, Tab::network}, {43.4, Tab::cpu},  {84, Tab::network}};
    for (const auto& [x, tab] : clicks) EXPECT_EQ(clickedTab(segs, x), tab) << x;
    EXPECT_EQ(clickedTab({}, 5), Tab::overview);
    // Half of what the first width has over the second: (100 - 80) / 2 = 10. Without a second
    // width there is no margin.
    EXPECT_EQ(clickMargin(100, 80), 10);
    EXPECT_EQ(clickMargin(100, std::nullopt), 0);
    // Ends are cut to whole numbers, not rounded: 43.5 is written as 43.
    EXPECT_EQ(segmentsText(segs), "cpu:0-43 memory:47-80 network:84-120");
}

TEST(MenuBarLayout, CombinedValuesFollowThresholdsAndLimit) {
    std::vector<MenuBarItemConfig> configs;
    std::vector<ModuleReading> readings;
    for (int i = 0; i < 5; ++i) {
        configs.push_back(item(Module::cpu));
        // Levels run 0, 10, 20, 30 and 40 %, so position and level identify each other.
        readings.push_back(levelled(0.1 * i));
    }
    configs[1].hideBelowPercent = 50;  // 10 %: below
    // The threshold is applied before the limit: item 1 drops out and the two places go to items 0
    // and 2. The index refers to the full list, not to the drawn one, so it can still be used on
    // configs and readings.
    auto drawn = combinedValues(configs, readings, 2, false);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].index, 0u);
    EXPECT_EQ(drawn[1].index, 2u);
    // The largest possible limit must act as no limit, without overflowing on the way. Under
    // strain all five values appear and only the first carries the warning.
    drawn = combinedValues(configs, readings, std::numeric_limits<std::int64_t>::max(), true);
    EXPECT_EQ(drawn.size(), 5u) << "strained: thresholds do not hide";
    EXPECT_TRUE(drawn[0].warning);
    EXPECT_FALSE(drawn[1].warning);

    // With 99 even the highest level, 40 %, is below, which forces the fallback to the first item.
    for (auto& c : configs) c.hideBelowPercent = 99;
    drawn = combinedValues(configs, readings, 10, false);
    ASSERT_EQ(drawn.size(), 1u) << "all below: the first is drawn anyway";
    EXPECT_EQ(drawn[0].index, 0u);
    EXPECT_FALSE(drawn[0].warning);
    EXPECT_TRUE(combinedValues({}, {}, 10, false).empty());
}

TEST(MenuBarLayout, FitJudgement) {
    // The expected limits fit two thirds of n rounded up, but at least one fewer than n and never
    // under 1. For 5 that is 3.33, so 4; for 2 it would be 2, so the cut to 1 applies.
    const std::pair<int, int> cuts[] = {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 4}, {9, 6}, {1, 1}};
    for (const auto& [n, limit] : cuts) EXPECT_EQ(cutLimit(n), limit) << n;

    const std::vector<Screen> screens{{{0, 0, 1440, 900}, std::nullopt}};
    const Frame item{1000, 0, 40, 24};
    EXPECT_EQ(isHidden(item, std::nullopt, screens, {}), false);
    // The answer has three states: without a frame, or with a frame on no known screen, it is
    // unknown rather than hidden.
    EXPECT_EQ(isHidden(std::nullopt, std::nullopt, screens, {}), std::nullopt);
    EXPECT_EQ(isHidden(Frame{2000, 0, 40, 24}, std::nullopt, screens, {}), std::nullopt) << "on no screen";
    // Given 0u as second argument, a frame that has left the screen is definitely hidden, where
    // the frame at 2000 above, without it, stayed unknown.
    EXPECT_EQ(isHidden(Frame{1440, 0, 40, 24}, 0u, screens, {}), true)
        << "left edge at the screen's right edge";
    EXPECT_EQ(isHidden(Frame{-40, 0, 40, 24}, 0u, screens, {}), true);
    // Overlap by exactly half the narrower width is not hidden; more is.
    EXPECT_EQ(isHidden(item, std::nullopt, screens, {Frame{1020, 0, 60, 24}}), false);
    // The item covers 1000 to 1040. A neighbour at 1020 overlaps it by 20, exactly half of 40; at
    // 1019 the overlap is 21 and the item counts as hidden.
    EXPECT_EQ(isHidden(item, std::nullopt, screens, {Frame{1019, 0, 60, 24}}), true);
    // A neighbour whose frame is unknown is skipped and does not make the result unknown.
    EXPECT_EQ(isHidden(item, std::nullopt, screens, {std::nullopt}), false);
    // Beside a camera housing: the area right of it starts at 800.
    const std::vector<Screen> notched{{{0, 0, 1512, 982}, Frame{800, 0, 712, 32}}};
    // Only the left edge decides: this item reaches to 839, well into the free area, yet starting
    // one unit before 800 makes it hidden.
    EXPECT_EQ(isHidden(Frame{799, 0, 40, 24}, std::nullopt, notched, {}), true);
    EXPECT_EQ(isHidden(Frame{800, 0, 40, 24}, std::nullopt, notched, {}), false);
    // The area given relative to a screen that does not start at 0.
    const std::vector<Screen> second{{{1512, 0, 1512, 982}, Frame{800, 0, 712, 32}}};
    // The screen's origin is added to the area: 1512 + 800 = 2312, so 2311 is hidden and 2312 is
    // not.
    EXPECT_EQ(isHidden(Frame{2311, 0, 40, 24}, std::nullopt, second, {}), true);
    EXPECT_EQ(isHidden(Frame{2312, 0, 40, 24}, std::nullopt, second, {}), false);

    // In the automatic layout a first finding only asks for a later check. Called again with the
    // flag set, it is published and switches to the combined item. A count of 0 is published
    // without combining.
    EXPECT_EQ(separateFit(2, false, MenuBarLayout::automatic).confirmLater, true);
    EXPECT_EQ(separateFit(2, false, MenuBarLayout::automatic).publish, false);
    const auto confirmed = separateFit(2, true, MenuBarLayout::automatic);
    EXPECT_TRUE(confirmed.publish);
    EXPECT_TRUE(confirmed.combine);
    const auto separate = separateFit(2, false, MenuBarLayout::separate);
    EXPECT_TRUE(separate.publish) << "separate layout publishes at once";
    EXPECT_FALSE(separate.combine);
    const auto none = separateFit(0, true, MenuBarLayout::automatic);
    EXPECT_TRUE(none.publish);
    EXPECT_FALSE(none.combine);
}

TEST(MenuBarLayout, MenuEntries) {
    auto withIcon = item(Module::memory);
    withIcon.showIcon = true;
    const std::vector<MenuBarItemConfig> configs{item(Module::cpu), withIcon};
    auto m = menu(configs, std::nullopt, 0);
    // The tests below address entries by position, so adding or moving an entry shifts their
    // indices: 3 is the heading, 4 to 13 the modules, 14 the symbols switch and 15 the presets.
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(m[0].title, "Open Korvista");
    EXPECT_EQ(m[0].keyEquivalent, "o");
    EXPECT_EQ(m[1].title, "Start Recording");
    EXPECT_EQ(m[1].symbol, "record.circle");
    EXPECT_TRUE(m[2].separator);
    EXPECT_EQ(m[3].title, "Show in Tray");
    EXPECT_FALSE(m[3].enabled);
    const char* modules[] = {"CPU",         "Memory", "GPU",     "Disk",       "Network",
                             "Temperature", "Fans",   "Battery", "Power draw", "Clock"};
    // Ten of the eleven modules are offered; status is left out. Only the first two, CPU and
    // Memory, are checked, because only they are in the configs.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(m[4 + i].title, modules[i]);
        EXPECT_EQ(m[4 + i].action, MenuAction::toggleModule);
        EXPECT_EQ(m[4 + i].checked, i < 2) << modules[i];
    }
    EXPECT_EQ(m[13].represented, "clock");
    EXPECT_EQ(m[14].title, "Symbols Next to Values");
    // One item with an icon is enough for the check mark, since the CPU item here has none. The
    // last line of this test covers the case without icons.
    EXPECT_TRUE(m[14].checked);
    EXPECT_EQ(m[15].title, "Presets");
    ASSERT_EQ(m[15].submenu.size(), 4u);
    EXPECT_EQ(m[15].submenu[3].represented, "iconOnly");
    EXPECT_EQ(m[17].title, "Customize Tray\u2026");
    EXPECT_EQ(m[17].keyEquivalent, ",");
    EXPECT_EQ(m[19].title, "Quit Korvista");
    EXPECT_EQ(m[19].keyEquivalent, "q");

    // Started at 1000 and seen at 1312, the recording has run 312 seconds, which is 5 min 12 s.
    m = menu(configs, RecordingState{"Build", 1000, std::nullopt}, 1312);
    EXPECT_EQ(m[1].title, "Stop Recording \"Build\" (5 min 12 s)");
    EXPECT_EQ(m[1].symbol, "stop.circle.fill");
    EXPECT_FALSE(menu({item(Module::cpu)}, std::nullopt, 0)[14].checked);
}

TEST(MenuBarLayout, MenuActionsOnTheList) {
    // Removing the only module leaves the status icon item.
    auto list = toggleModule({item(Module::cpu)}, "cpu").value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].module, Module::status);
    // Adding network to the status icon item replaces it with the up/down style.
    list = toggleModule(list, "network").value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].module, Module::network);
    EXPECT_EQ(list[0].style, Style::speed);
    EXPECT_FALSE(list[0].showIcon);
    list = toggleModule(list, "battery").value();
    EXPECT_EQ(list.back().style, Style::battery);
    EXPECT_TRUE(list.back().showLabel);
    list = toggleModule(list, "clock").value();
    EXPECT_EQ(list.back().style, Style::text);
    EXPECT_FALSE(list.back().showIcon);
    list = toggleModule(list, "gpu").value();
    EXPECT_TRUE(list.back().showIcon);
    EXPECT_EQ(list.size(), 4u);
    // Every item of a module goes.
    list.push_back(item(Module::gpu, Style::ring));
    list = toggleModule(list, "gpu").value();
    EXPECT_EQ(list.size(), 3u);
    // An unknown name gives no list at all, so a caller can tell it from a change. Names are
    // case-sensitive here too.
    EXPECT_FALSE(toggleModule(list, "GPU"));
    EXPECT_FALSE(toggleModule(list, ""));

    auto a = item(Module::cpu);
    a.showIcon = true;
    // With icons on for one of three items, the switch turns all of them off; from there it turns
    // all on. The items are changed, not rebuilt, so the identifier from the start is still there.
    const auto off = toggleSymbols({a, item(Module::memory), item(Module::disk)});
    for (const auto& c : off) EXPECT_FALSE(c.showIcon);
    const auto on = toggleSymbols(off);
    for (const auto& c : on) EXPECT_TRUE(c.showIcon);
    EXPECT_EQ(on[0].id, a.id);
    EXPECT_TRUE(toggleSymbols({}).empty());

    EXPECT_EQ(preset("minimal").value().size(), 1u);
    EXPECT_FALSE(preset("maximal"));
}

TEST(MenuBarLayout, PresetsLeaveOutWhatThisMachineLacks) {
    const auto modules = [](const std::vector<MenuBarItemConfig>& list) {
        std::vector<Module> out;
        for (const auto& c : list) out.push_back(c.module);
        return out;
    };
    SystemSnapshot bare;  // a server: no graphics load, no temperature sensor, no battery
    const auto server = MachineModules::of(bare, {});
    // Of the eight modules in the full preset, gpu, temperature and battery drop out and the other
    // five keep their order. The icon preset needs no hardware and stays whole.
    EXPECT_EQ(
        modules(preset("everything", server).value()),
        (std::vector<Module>{Module::cpu, Module::memory, Module::network, Module::disk, Module::clock}));
    EXPECT_EQ(modules(preset("balanced", server).value()),
              (std::vector<Module>{Module::cpu, Module::memory, Module::network}));
    EXPECT_EQ(modules(preset("iconOnly", server).value()), (std::vector<Module>{Module::status}));

    SystemSnapshot laptop = bare;
    // Presence is what counts, not content: default-built graphics and battery values are enough
    // to bring their modules back, and with a temperature the full eight return.
    laptop.gpu = GPUStats{};
    laptop.sensors.cpuTemperature = 50;
    laptop.battery = BatteryStats{};
    EXPECT_EQ(preset("everything", MachineModules::of(laptop, {})).value().size(), 8u);
    // A mouse's battery is a battery to show.
    const auto withMouse = MachineModules::of(bare, {{"Mouse", "Mouse", {{std::nullopt, 80}}}});
    EXPECT_TRUE(withMouse.has(Module::battery));
    EXPECT_FALSE(withMouse.has(Module::temperature));
}
