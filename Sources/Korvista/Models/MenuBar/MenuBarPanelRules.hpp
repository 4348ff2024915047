#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/CardRules.hpp"
#include "Korvista/Models/Components/Metric.hpp"
#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

namespace korvista {

class Defaults;

// The tray panel's eight tabs, in the order of the tab row.
enum class MenuBarPanelTab { overview, cpu, memory, gpu, disk, network, battery, projects };

inline constexpr std::array kMenuBarPanelTabNames{
    std::pair{MenuBarPanelTab::overview, std::string_view{"overview"}},
    std::pair{MenuBarPanelTab::cpu, std::string_view{"cpu"}},
    std::pair{MenuBarPanelTab::memory, std::string_view{"memory"}},
    std::pair{MenuBarPanelTab::gpu, std::string_view{"gpu"}},
    std::pair{MenuBarPanelTab::disk, std::string_view{"disk"}},
    std::pair{MenuBarPanelTab::network, std::string_view{"network"}},
    std::pair{MenuBarPanelTab::battery, std::string_view{"battery"}},
    std::pair{MenuBarPanelTab::projects, std::string_view{"projects"}}};
std::vector<MenuBarPanelTab> allMenuBarPanelTabs();
std::string_view toString(MenuBarPanelTab tab);
std::optional<MenuBarPanelTab> menuBarPanelTabFromString(std::string_view text);
std::string title(MenuBarPanelTab tab);
std::string systemImage(MenuBarPanelTab tab);
// The live metric the tab is about; the battery tab's is energy; none for overview and projects.
std::optional<Metric> metric(MenuBarPanelTab tab);
// The main-window page "Open Korvista" opens for the tab.
std::string page(MenuBarPanelTab tab);

// The panel's overview tiles.
enum class PanelTile { cpu, memory, network, diskFree, gpu, battery, temperature, power, fans, swap, uptime };

inline constexpr std::array kPanelTileNames{
    std::pair{PanelTile::cpu, std::string_view{"cpu"}},
    std::pair{PanelTile::memory, std::string_view{"memory"}},
    std::pair{PanelTile::network, std::string_view{"network"}},
    std::pair{PanelTile::diskFree, std::string_view{"diskFree"}},
    std::pair{PanelTile::gpu, std::string_view{"gpu"}},
    std::pair{PanelTile::battery, std::string_view{"battery"}},
    std::pair{PanelTile::temperature, std::string_view{"temperature"}},
    std::pair{PanelTile::power, std::string_view{"power"}},
    std::pair{PanelTile::fans, std::string_view{"fans"}},
    std::pair{PanelTile::swap, std::string_view{"swap"}},
    std::pair{PanelTile::uptime, std::string_view{"uptime"}}};
std::vector<PanelTile> allPanelTiles();
std::string_view toString(PanelTile tile);
std::optional<PanelTile> panelTileFromString(std::string_view text);
std::string title(PanelTile tile);

// The panel's backgrounds.
enum class PanelTheme { system, graphite, midnight, accent };

inline constexpr std::array kPanelThemeNames{std::pair{PanelTheme::system, std::string_view{"system"}},
                                             std::pair{PanelTheme::graphite, std::string_view{"graphite"}},
                                             std::pair{PanelTheme::midnight, std::string_view{"midnight"}},
                                             std::pair{PanelTheme::accent, std::string_view{"accent"}}};
std::vector<PanelTheme> allPanelThemes();
std::string_view toString(PanelTheme theme);
std::optional<PanelTheme> panelThemeFromString(std::string_view text);
std::string title(PanelTheme theme);

namespace PanelTiles {
inline constexpr std::string_view key = "panelTiles";
const std::vector<PanelTile>& defaultOrder();  // cpu, memory, network, diskFree, gpu, battery
// The stored list: split at ",", empty and unknown pieces skipped (no trimming); the default order when
// missing or empty.
std::vector<PanelTile> load(const Defaults& defaults);
std::vector<PanelTile> parse(std::string_view stored);
// Raw values joined with ","; an empty list stores the empty text (read back as the default order).
void save(Defaults& defaults, const std::vector<PanelTile>& tiles);
// The tiles the panel shows: the battery tile only on a computer with a battery or accessory.
std::vector<PanelTile> shown(std::vector<PanelTile> tiles, bool hasBattery);
// The tile's value text now; a dash before the first reading (`measured` false) for a figure the snapshot
// gives.
std::string value(PanelTile tile, const SystemSnapshot& snapshot,
                  const std::vector<DeviceBattery>& accessories, bool measured = true);
// The colour of the tile's title in the panel and of its dot in the settings.
NamedColor color(PanelTile tile);
// The tab a press on the tile selects; none for uptime.
std::optional<MenuBarPanelTab> tab(PanelTile tile);

// Edits of the settings section, each giving the new list.
std::vector<PanelTile> removing(const std::vector<PanelTile>& tiles, PanelTile tile);  // every equal entry
std::vector<PanelTile> adding(const std::vector<PanelTile>& tiles, PanelTile tile);    // at the end
// The standard move of the rows at `offsets` to the destination offset.
std::vector<PanelTile> moving(const std::vector<PanelTile>& tiles, const std::set<std::size_t>& offsets,
                              std::size_t destination);
// The entries of "Add Tile": tiles not in the list, in the order of all tiles.
std::vector<PanelTile> addable(const std::vector<PanelTile>& tiles);
// A row's remove button works only while two or more tiles remain.
inline bool canRemove(const std::vector<PanelTile>& tiles) {
    return tiles.size() >= 2;
}
}  // namespace PanelTiles

// The panel's settings.
namespace MenuBarPanelSettings {
inline constexpr std::string_view tabKey = "menuBarPanelTab";
inline constexpr std::string_view hiddenTabsKey = "hiddenPanelTabs";
inline constexpr std::string_view busyCountKey = "panelBusyCount";
inline constexpr std::string_view themeKey = "panelTheme";
inline constexpr std::int64_t defaultBusyCount = 5;
// The choices of "Busiest apps": Hidden, 3, 5, 8.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> busyChoices{
    std::pair{std::string_view{"Hidden"}, std::int64_t{0}}, std::pair{std::string_view{"3"}, std::int64_t{3}},
    std::pair{std::string_view{"5"}, std::int64_t{5}}, std::pair{std::string_view{"8"}, std::int64_t{8}}};

// The stored tab; overview when missing or unknown.
MenuBarPanelTab storedTab(const Defaults& defaults);
std::int64_t busyCount(const Defaults& defaults);
// An unknown theme counts as system.
PanelTheme theme(const Defaults& defaults);
std::string hiddenTabs(const Defaults& defaults);

// The tabs in the row: every tab whose raw value is not among the hidden pieces (split at ",", empty pieces
// dropped, not trimmed), less the battery tab on a computer without a battery or accessory; overview alone
// when that leaves none.
std::vector<MenuBarPanelTab> visibleTabs(std::string_view hidden, bool hasBattery = true);
// Whether the settings section shows the tab's toggle on.
bool isShown(std::string_view hidden, MenuBarPanelTab tab);
// The hidden-tabs text after switching a tab's toggle: the set of pieces, sorted, joined with ",".
std::string toggled(std::string_view hidden, MenuBarPanelTab tab, bool shown);
// The tab the panel shows when it comes on screen: the initial tab when visible, else the stored tab when
// visible, else the first visible tab.
MenuBarPanelTab openingTab(MenuBarPanelTab stored, std::optional<MenuBarPanelTab> initial,
                           const std::vector<MenuBarPanelTab>& visible);
// Dark look forced by the graphite and midnight themes.
bool forcesDark(PanelTheme theme);
}  // namespace MenuBarPanelSettings

// What the panel shows besides its tiles.
namespace MenuBarPanelRules {
inline constexpr double width = 360;
inline constexpr double padding = 14;
inline constexpr double spacing = 12;
inline constexpr double sparklineHeight = 44;

// Whether the busiest list shows on the tab with the stored count.
bool showsBusiest(MenuBarPanelTab tab, std::int64_t busyCount);
// "Using the most energy" on the battery tab, "Busiest right now" elsewhere.
std::string busiestTitle(MenuBarPanelTab tab);
// The metric the list ranks by: the tab's, processor for the overview.
Metric busiestMetric(MenuBarPanelTab tab);
// The first `count` apps by the metric, largest first; equal figures keep the snapshot order. None when no
// app's figure is measured (power on the battery tab, GPU use on the GPU tab): a list of dashes would rank
// nothing.
std::vector<AppGroup> busiest(const std::vector<AppGroup>& apps, MenuBarPanelTab tab, std::int64_t count);
// What the list says in place of its rows when no app's figure is measured (`rankingNotMeasured`, with
// `perAppGPU` the setting that reads GPU use per app); none otherwise.
std::optional<std::string> busiestNote(const std::vector<AppGroup>& apps, MenuBarPanelTab tab,
                                       bool perAppGPU = true);
// "Up " and the uptime; "Measuring…" before the first reading.
std::string headerUptime(const SystemSnapshot& snapshot, bool measured = true);

// One "label  value" line of a page.
struct StatLine {
    std::string label;
    std::string value;
    friend bool operator==(const StatLine&, const StatLine&) = default;
};

// A metric tab's figures, top to bottom.
struct MetricDetail {
    std::string bigNumber;
    double bigNumberSize = 26;
    std::optional<CardRules::PressureTag> pressure;  // the memory tab's badge
    bool memoryBar = false;                          // the memory tab's bar of the memory figures
    bool sparkline = false;
    std::vector<double> spark;
    std::optional<double> sparkMax;
    NamedColor sparkColor = NamedColor::blue;
    std::vector<StatLine> lines;
};
// Before the first reading (`measured` false) every figure is a dash, with no badge, bar or line. Today's
// bytes are the Overview's (OverviewRules::periodBytes, with the monitor's `launchDate`).
MetricDetail metricDetail(Metric metric, const SystemSnapshot& snapshot, const LiveHistory& history,
                          const HistoryStore::Totals& today, double launchDate, bool measured = true);

// The battery tab.
struct BatteryPage {
    // With a battery: the header and its bar.
    bool hasBattery = false;
    std::string percent;
    std::string state;  // "Charging", "Charged", "Plugged in", "On battery"
    double barFraction = 0;
    bool barRed = false;          // below 20 %
    std::vector<StatLine> lines;  // state, power, adapter, health, then the accessories
};
BatteryPage batteryPage(const SystemSnapshot& snapshot, const std::vector<DeviceBattery>& accessories);
// An accessory's levels: "[label ]N %" joined with " · ".
std::string accessoryLevels(const DeviceBattery& accessory);

// One row of the projects tab.
struct ProjectRow {
    std::string project;
    DevServer server;
    std::string port;    // the first port, or "–"
    std::string detail;  // "idle · 120 MB" or "working · 120 MB"
    bool idle = false;
};
inline constexpr std::size_t maxProjectRows = 8;
inline constexpr std::string_view noServersText = "No dev servers running.";
// The first eight (project, server) pairs in scan order.
std::vector<ProjectRow> projectRows(const ProjectScanner::Result& result, double now);
// Barely used, or idle for more than 1800 s.
bool countsAsIdle(const DevServer& server, double now);

// The stop confirmation.
struct StopAlert {
    std::string message;
    std::string informative;
};
StopAlert stopAlert(const DevServer& server, const std::string& project);
}  // namespace MenuBarPanelRules

}  // namespace korvista
