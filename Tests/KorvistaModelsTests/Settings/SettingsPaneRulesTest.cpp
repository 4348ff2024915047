/*
 * Pins the rules behind the settings window: which pane a tag opens, how comma-separated list
 * settings are edited, what hints and badges the panes show, and which editor rows a menu bar item
 * gets. The rules are called directly with literal inputs, and most expected texts are compared
 * whole, so a change of wording in a rule has to be made here as well. Where many inputs share one
 * rule, a table of cases is looped over. The tests share no fixture and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Korvista/Models/App/AccentChoice.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Models/Settings/SettingsWindowRules.hpp"

namespace korvista {
namespace {

TEST(SettingsWindowRules, PanesInTabOrderAndUnknownTagsShowGeneral) {
    std::vector<std::string> tags;
    for (const auto& p : SettingsWindowRules::panes) tags.emplace_back(p.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"general", "menuBar", "panel", "window", "units", "performance",
                                              "sharing", "updates"}));
    EXPECT_EQ(SettingsWindowRules::paneIndex("units"), 4u);
    // The lookup is case-sensitive, and a tag that matches nothing gives index 0, the General
    // pane, instead of an error. Index 0 therefore does not prove that the tag was found.
    EXPECT_EQ(SettingsWindowRules::paneIndex("Units"), 0u);
    EXPECT_EQ(SettingsWindowRules::paneIndex(""), 0u);
}

TEST(AccentChoice, RawValuesTitlesAndColors) {
    EXPECT_EQ(title(AccentChoice::system), "System");
    EXPECT_EQ(title(AccentChoice::graphite), "Graphite");
    EXPECT_EQ(color(AccentChoice::graphite), NamedColor::gray);
    EXPECT_EQ(accentColor("teal"), NamedColor::teal);
    // The system choice has a title but no color of its own, so it comes back empty just like the
    // misspelled "Teal" below. The result alone does not tell a deliberate choice from an unknown
    // one.
    EXPECT_EQ(accentColor("system"), std::nullopt);
    EXPECT_EQ(accentColor("Teal"), std::nullopt) << "exact raw values only";
    EXPECT_EQ(accentChoiceFromString("magenta"), std::nullopt);
}

// The list holds the hidden names, so showing a name removes it and hiding adds it. The result is
// rebuilt as a sorted set: hiding battery in ",storage,,history," drops the empty pieces and gives
// "battery,history,storage". A name the program does not know, such as zzz, survives the edit.
TEST(ListSetting, SwitchesKeepASortedSetAndUnknownNames) {
    struct Case {
        const char* what;
        const char* list;
        const char* name;
        bool shown;
        const char* after;
    };
    const Case cases[] = {
        {"hide one", "", "storage", false, "storage"},
        {"show it again", "storage", "storage", true, ""},
        {"sorted whatever the order", "history", "battery", false, "battery,history"},
        {"stray commas", ",storage,,history,", "battery", false, "battery,history,storage"},
        {"unknown names stay", "zzz,storage", "storage", true, "zzz"},
        {"hiding twice keeps one", "battery", "battery", false, "battery"},
    };
    for (const auto& c : cases) EXPECT_EQ(ListSetting::toggled(c.list, c.name, c.shown), c.after) << c.what;
    EXPECT_FALSE(ListSetting::isShown(",storage,,history,", "history"));
    // The second piece is " history" with its leading space, which does not equal "history", so
    // the name counts as shown. The first piece has no space and is found.
    EXPECT_TRUE(ListSetting::isShown("storage, history", "history")) << "pieces are not trimmed";
    EXPECT_FALSE(ListSetting::isShown("storage, history", "storage"));
}

TEST(ListSetting, MovingCardsStoresEveryCard) {
    // An empty list stands for the built-in order: cpu, memory, gpu, disk and so on. Moving index
    // 1 to 0 puts memory first, and the result names all nine cards, not just the moved one.
    EXPECT_EQ(ListSetting::movedCards("", {1}, 0),
              "memory,cpu,gpu,disk,network,battery,temperature,insights,busiest");
    // Cards absent from the stored list follow it in built-in order, so the move starts from gpu,
    // cpu, memory, disk and so on. Target 9 is one past the last index and means the end.
    EXPECT_EQ(ListSetting::movedCards("gpu,cpu", {0}, 9),
              "cpu,memory,disk,network,battery,temperature,insights,busiest,gpu");
    // The target counts positions before the moved cards are taken out. Position 4 is the gap
    // behind disk, so cpu and memory land right after disk; counted after removal they would end
    // up two places further down.
    EXPECT_EQ(ListSetting::movedCards("", {0, 1}, 4),
              "gpu,disk,cpu,memory,network,battery,temperature,insights,busiest");
}

TEST(GeneralPane, RefreshChoiceAndPresenceHints) {
    // The result is an index into the offered choices, not a number of seconds. A value that is
    // not offered is not rounded to a neighbor.
    EXPECT_EQ(GeneralPane::refreshChoice(5), 3u);
    EXPECT_EQ(GeneralPane::refreshChoice(4), std::nullopt) << "an imported 4 s selects nothing";
    // The presence speaks of the taskbar, this desktop's counterpart of a dock.
    const std::pair<AppPresence, std::pair<const char*, const char*>> texts[] = {
        {AppPresence::both,
         {"Tray and taskbar", "Click a tray item for the panel, or use the taskbar entry for the window."}},
        {AppPresence::menuBarOnly,
         {"Tray only",
          "No taskbar entry. Open the window from any tray item (right-click \u2192 Open Korvista)."}},
        {AppPresence::dockOnly,
         {"Taskbar only",
          "No tray items. Click the taskbar entry to open the window; Korvista keeps measuring in the "
          "background."}},
    };
    for (const auto& [presence, text] : texts) {
        EXPECT_EQ(title(presence), text.first);
        EXPECT_EQ(GeneralPane::presenceHint(presence), text.second);
    }
    // The Menu Bar pane's note names the choice as the General pane offers it.
    EXPECT_NE(std::string(MenuBarPane::dockOnlyNote).find(title(AppPresence::dockOnly)), std::string::npos)
        << MenuBarPane::dockOnlyNote;
}

TEST(PerformancePane, TheSensorsRowSaysWhatThisComputerHas) {
    // An empty count and a count of zero are different cases: the first still describes the
    // reading in general words, the second says there is nothing to read. One sensor needs the
    // singular.
    const struct {
        std::optional<std::size_t> sensors;
        const char* line;
    } cases[] = {
        {std::nullopt, "Reads this computer's temperature and fan sensors every 10 seconds."},
        {0, "This computer has no sensors to read."},
        {1, "Reads this computer's 1 sensor every 10 seconds."},
        {23, "Reads this computer's 23 sensors every 10 seconds."},
    };
    for (const auto& c : cases) {
        const auto rows = PerformancePane::measurements(c.sensors);
        const auto row =
            std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.key == "perf.sensors"; });
        // Stops the test here when the row is missing, because the next line dereferences the
        // iterator and must not do so at the end of the range.
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->explanation, c.line);
    }
}

TEST(PerformancePane, BadgesTopToBottom) {
    std::vector<std::string> badges;
    for (const auto& row : PerformancePane::measurements())
        badges.push_back(PerformancePane::badge(row.cost).text);
    // The measurements go down in cost, while the background features below end on a medium one.
    // The order on screen is part of the expectation, so neither list may be sorted before
    // comparing.
    EXPECT_EQ(badges, (std::vector<std::string>{"high cost", "medium cost", "medium cost", "low cost",
                                                "low cost", "low cost"}));
    badges.clear();
    for (const auto& row : PerformancePane::backgroundFeatures())
        badges.push_back(PerformancePane::badge(row.cost).text);
    EXPECT_EQ(badges, (std::vector<std::string>{"medium cost", "medium cost", "low cost", "low cost",
                                                "medium cost"}));
    EXPECT_EQ(PerformancePane::badge("high").color, NamedColor::orange);
    EXPECT_EQ(PerformancePane::badge("medium").color, NamedColor::yellow);
    // A cost name that is not recognized falls back to green instead of failing.
    EXPECT_EQ(PerformancePane::badge("anything").color, NamedColor::green);
}

TEST(MenuBarPane, LayoutNote) {
    // The arguments are the number of hidden items, whether the items were combined automatically,
    // and how many are shown if even the combined item does not fit.
    EXPECT_EQ(
        MenuBarPane::layoutNote(3, true, 2),
        "Even as one item they don't fit next to the notch, so the tray shows the first 2. The panel has "
        "them all.")
        << "the count wins over the automatic combination";
    EXPECT_EQ(
        MenuBarPane::layoutNote(3, true, std::nullopt),
        "Not every item fit next to the notch, so they are shown as one. Click a value to open its tab.");
    EXPECT_EQ(
        MenuBarPane::layoutNote(2, false, std::nullopt),
        "2 items are hidden, most likely behind the notch. Choose Combined, or Combine when they don't fit.");
    // Nothing hidden, nothing combined and no count: there is no note at all, rather than an empty
    // text.
    EXPECT_EQ(MenuBarPane::layoutNote(0, false, std::nullopt), std::nullopt);
}

TEST(MenuBarPane, ListActions) {
    EXPECT_FALSE(MenuBarPane::canRemove(false, 5));
    // Removal needs both the flag and a second item to remain, so the last item cannot go even
    // when the flag is true.
    EXPECT_FALSE(MenuBarPane::canRemove(true, 1));
    EXPECT_TRUE(MenuBarPane::canRemove(true, 2));
    EXPECT_EQ(MenuBarPane::removeHelp(2), "Remove item");
    EXPECT_EQ(MenuBarPane::removeHelp(1), "Keep at least one item so Korvista stays reachable");

    const auto a = MenuBarPane::newItem(MenuBarModule::network);
    const auto b = MenuBarPane::newItem(MenuBarModule::network);
    // Two items for the same module still get different ids. The move and selection checks below
    // tell items apart by id, which would fail if the id came from the module.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.style, MenuBarStyle::speed);
    EXPECT_EQ(MenuBarPane::newItem(MenuBarModule::battery).style, MenuBarStyle::battery);
    EXPECT_EQ(MenuBarPane::newItem(MenuBarModule::status).style, MenuBarStyle::icon);
    EXPECT_EQ(a.fixedColor, "#4F8CFF");
    EXPECT_EQ(MenuBarPane::rowTitle(MenuBarPane::newItem(MenuBarModule::cpu)), "CPU \u00b7 Value");

    // The start is a, b, cpu. Moving index 2 to 0 gives cpu, a, b, so a and b shift by one and
    // keep their order.
    const auto moved = MenuBarPane::moved({a, b, MenuBarPane::newItem(MenuBarModule::cpu)}, {2}, 0);
    EXPECT_EQ(moved[1].id, a.id);
    EXPECT_EQ(moved[2].id, b.id);
    EXPECT_EQ(MenuBarPane::selectionAfterRemove(moved), moved.front().id);
    EXPECT_EQ(MenuBarPane::selectionAfterRemove({}), std::nullopt);
}

TEST(ItemEditorRules, StyleFollowsTheModule) {
    using M = MenuBarModule;
    using S = MenuBarStyle;
    struct Case {
        M to;
        S from;
        S after;
    };
    // A style that the new module also offers is kept, as ring is for memory. Otherwise the
    // module's fallback applies: text for memory, clock and temperature, icon for status, speed
    // for network.
    const Case cases[] = {
        {M::memory, S::coreBars, S::text}, {M::memory, S::ring, S::ring}, {M::clock, S::labeled, S::labeled},
        {M::clock, S::gauge, S::text},     {M::status, S::text, S::icon}, {M::temperature, S::speed, S::text},
        {M::network, S::gauge, S::speed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemEditorRules::styleAfterModuleChange(c.to, c.from), c.after)
            << toString(c.to) << toString(c.from);
}

TEST(ItemEditorRules, RowsByModuleStyleAndColorMode) {
    MenuBarItemConfig clock(MenuBarModule::clock, MenuBarStyle::text);
    auto r = ItemEditorRules::rows(clock);
    EXPECT_TRUE(r.clock);
    EXPECT_FALSE(r.labels);
    EXPECT_FALSE(r.threshold);

    MenuBarItemConfig cpu(MenuBarModule::cpu, MenuBarStyle::icon);
    r = ItemEditorRules::rows(cpu);
    EXPECT_TRUE(r.labels && r.threshold);
    // With the icon style the symbol is already the item itself, so no row offers to put one in
    // front. The same cpu item gets that row once its style is text.
    EXPECT_FALSE(r.symbolInFront);
    EXPECT_EQ(ItemEditorRules::labelToggleTitle(MenuBarStyle::icon), "Show the value next to it");
    EXPECT_EQ(ItemEditorRules::labelToggleTitle(MenuBarStyle::text), "Show label");
    cpu.style = MenuBarStyle::text;
    EXPECT_TRUE(ItemEditorRules::rows(cpu).symbolInFront);

    MenuBarItemConfig battery(MenuBarModule::battery, MenuBarStyle::battery);
    r = ItemEditorRules::rows(battery);
    EXPECT_TRUE(r.batteryPower);
    EXPECT_FALSE(r.symbolInFront);
    EXPECT_FALSE(r.threshold);
    // The threshold row goes by the module and not by the text style: cpu has it above, disk does
    // not.
    EXPECT_FALSE(ItemEditorRules::rows(MenuBarItemConfig(MenuBarModule::disk, MenuBarStyle::text)).threshold);

    MenuBarItemConfig status(MenuBarModule::status, MenuBarStyle::icon);
    // Comparing the whole struct also catches a row that is switched on by mistake and that no
    // single check here names.
    EXPECT_EQ(ItemEditorRules::rows(status), ItemEditorRules::Rows{});
    status.colorMode = MenuBarColorMode::fixed;
    // The color well follows the color mode, so even this otherwise bare status item gets it.
    EXPECT_TRUE(ItemEditorRules::rows(status).colorWell);
    EXPECT_EQ(ItemEditorRules::title(MenuBarItemConfig::MemoryFigure::pressure), "Pressure");
}

TEST(ItemEditorRules, TimeZonesKeepKnownIdentifiers) {
    EXPECT_EQ(ItemEditorRules::timeZones("America/New_York, Mars/Olympus"),
              (std::vector<std::string>{"America/New_York"}));
    EXPECT_EQ(ItemEditorRules::timeZones(" ,\t, ,"), std::vector<std::string>{});
    // The tab before a name and the space after it are trimmed. A repeated zone stays in the list
    // twice, in the order typed.
    EXPECT_EQ(ItemEditorRules::timeZones("\tAsia/Tokyo ,Asia/Tokyo,UTC"),
              (std::vector<std::string>{"Asia/Tokyo", "Asia/Tokyo", "UTC"}));
    EXPECT_EQ(ItemEditorRules::timeZones("asia/tokyo"), std::vector<std::string>{})
        << "exactly that identifier";
    EXPECT_EQ(ItemEditorRules::timeZonesText({"Asia/Tokyo", "UTC"}), "Asia/Tokyo, UTC");
}

}  // namespace
}  // namespace korvista
