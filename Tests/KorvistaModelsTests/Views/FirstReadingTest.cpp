// Before the monitor's first reading the monitor holds a snapshot of defaults: 0 processes, 0 % processor,
// 0 B memory under "Normal", 0 B free of 0 B. No page, tile or tray item may show those as measured.
#include <gtest/gtest.h>

#include <regex>

#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"
#include "Korvista/Models/Overview/MetricPageRules.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Window/MainWindowRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"

using namespace korvista;

namespace {

// A figure that reads as a measurement: any digit, or a level word.
bool looksMeasured(const std::string& text) {
    // Searched anywhere in the text, so "0 B" and "Normal" match while "–" and "Measuring…" do
    // not. Being static, the pattern is compiled once, on the first call, and reused by the later
    // ones.
    static const std::regex figure("[0-9]|Normal|Macintosh");
    return std::regex_search(text, figure);
}

}  // namespace

TEST(FirstReading, WindowTilesAndPagesSayTheyAreMeasuring) {
    const SystemSnapshot none{};
    const LiveHistory history{};

    EXPECT_EQ(MainWindowRules::statusLine(none.processCount, none.uptime, false), "Measuring\u2026");
    EXPECT_EQ(OverviewRules::busiestTrailing(none, false), "Measuring\u2026");

    // The trailing false says that nothing has been measured yet. The inputs hold the addresses of
    // the snapshot and history, so both must outlive the call to tiles().
    OverviewRules::Inputs in{&none, &history, {}, {}, false};
    const auto tiles = OverviewRules::tiles(OverviewRules::ordered(OverviewRules::defaultOrder()), in);
    // Stops the test here when tiles are missing; the loop below would otherwise pass on an empty
    // list without checking anything.
    ASSERT_GE(tiles.size(), 4u) << "cpu, memory, disk and network";
    for (const auto& tile : tiles) {
        EXPECT_EQ(tile.trailing, "Measuring\u2026") << tile.title;
        EXPECT_EQ(tile.bigNumber, "\u2013") << tile.title;
        EXPECT_FALSE(tile.pressure) << tile.title;
        for (const auto& row : tile.rows) EXPECT_FALSE(looksMeasured(row.value)) << tile.title << row.label;
    }

    // Walks the shared list of metrics, so one added there is checked here without a change to
    // this test.
    for (const auto metric : allMetrics) {
        const auto card = MetricPageRules::figuresCard(metric, none, history, "Processor", false);
        EXPECT_FALSE(looksMeasured(card.title)) << card.title;
        // A card without trailing text compares as "" and fails the check, where reading the empty
        // optional directly would be undefined.
        EXPECT_EQ(card.trailing.value_or(""), "Measuring\u2026") << card.title;
        EXPECT_FALSE(looksMeasured(card.bigNumber)) << card.title;
        EXPECT_FALSE(card.pressure || card.memoryBar || card.usageFraction) << card.title;
        for (const auto& row : card.rows) EXPECT_FALSE(looksMeasured(row.value)) << card.title << row.label;
        for (const auto& column : card.columns) EXPECT_FALSE(looksMeasured(column.figure)) << column.caption;
    }

    SidebarPages::BadgeInputs badges;
    badges.measured = false;
    for (const char* page : {"metric:cpu", "metric:memory"})
        EXPECT_FALSE(SidebarPages::badge(SidebarItem::from(page), badges)) << page;

    // Measured, the same defaults are figures: the flag, not the values, decides.
    EXPECT_EQ(MainWindowRules::statusLine(0, 0), "0 processes \u00b7 up 0m");
    // Same snapshot and history as in the loop above. Leaving out the last argument counts as
    // measured, so the pressure that had to be absent there must now be present.
    EXPECT_TRUE(MetricPageRules::figuresCard(Metric::memory, none, history, "Processor").pressure);
    badges.measured = true;
    EXPECT_EQ(SidebarPages::badge(SidebarItem::from("metric:cpu"), badges)->text, "0%");
}

TEST(FirstReading, TrayItemsAndPanelShowDashes) {
    const SystemSnapshot none{};
    const LiveHistory history{};
    // Each reading is made in two steps: read() builds the usual one from the default snapshot,
    // then beforeFirstReading() decides by module whether to keep or blank it.
    for (const auto module : allMenuBarModules()) {
        const MenuBarItemConfig config{module, MenuBarItemConfig::Style::text};
        const auto measured = ModuleReading::read(config, none, history, {}, 1'700'000'000);
        const auto reading = MenuBarReading::beforeFirstReading(module, measured);
        // These three must come through unchanged, and may therefore hold digits or a level. The
        // dash checks below do not apply to them, hence the continue.
        if (module == MenuBarModule::clock || module == MenuBarModule::status ||
            module == MenuBarModule::battery) {
            EXPECT_EQ(reading, measured) << title(module) << ": not from the snapshot's figures";
            continue;
        }
        EXPECT_EQ(reading.text, "\u2013") << title(module);
        EXPECT_FALSE(reading.level) << title(module);
        EXPECT_TRUE(reading.series.empty() && reading.cores.empty()) << title(module);
        // Joined so that one search covers both directions; a digit in either one fails.
        EXPECT_FALSE(looksMeasured(reading.up + reading.down)) << title(module);
        // The expected text is built from the module's own plain tooltip, so the check holds for
        // whatever that says and pins only the ending.
        EXPECT_EQ(MenuBarRules::tooltip(module, reading),
                  MenuBarRules::tooltip(module) + ": Measuring\u2026");
    }

    // The panel's rules take the flag themselves, unlike the tray readings above, which are
    // replaced after they are built.
    EXPECT_EQ(MenuBarPanelRules::headerUptime(none, false), "Measuring\u2026");
    for (const auto tile : allPanelTiles())
        EXPECT_FALSE(looksMeasured(PanelTiles::value(tile, none, {}, false))) << title(tile);
    for (const auto metric : allMetrics) {
        const auto detail = MenuBarPanelRules::metricDetail(metric, none, history, {}, 0, false);
        EXPECT_FALSE(looksMeasured(detail.bigNumber)) << title(metric);
        EXPECT_FALSE(detail.pressure || detail.memoryBar) << title(metric);
        for (const auto& line : detail.lines) EXPECT_FALSE(looksMeasured(line.value)) << line.label;
    }
}
