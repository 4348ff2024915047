/*
 * Turns system snapshots, live history and stored settings into the texts, colors, tabs and rows
 * that the tray panel displays, without drawing anything or keeping state between calls. Enum
 * values pass through shared name tables, so the same names serve for listing, for storing in
 * settings and for reading back. Settings readers fall back to a default when stored text can't be
 * used. The tab visibility result then feeds the choice of the opening tab, and each tab's metric
 * selects the figures and the app ranking. Figures without a reading become a dash, so callers get
 * display-ready text.
 */
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Korvista/Models/MenuBar/MenuBarTables.hpp"
#include "Korvista/Models/Overview/OverviewRules.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "Korvista/Models/Settings/SettingsPaneRules.hpp"
#include "Korvista/Models/Window/SidebarPages.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Sampling/BatteryDetails.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

namespace {

// Stands in for a figure that has no reading. In the conditional expressions below it converts to
// std::string, because the other branch is one.
constexpr const char* kEnDash = "\u2013";

using menubar_tables::casesOf;
using menubar_tables::nameIn;
using menubar_tables::valueIn;

// A value of another type counts as missing and gives empty text, so std::get can't throw here.
// Callers need no separate type check.
std::string storedText(const Defaults& defaults, std::string_view key) {
    const auto v = defaults.value(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return {};
}

// Reports the fastest fan only, and the first one wins a tie because the comparison is strict.
// Speeds of 1200 and 1850.7 give "1850 rpm", since the cast drops the fraction.
std::string fanText(const std::vector<SensorStats::Fan>& fans) {
    if (fans.empty()) return kEnDash;
    const SensorStats::Fan* fastest = &fans.front();
    for (const auto& fan : fans)
        if (fan.rpm > fastest->rpm) fastest = &fan;
    const double rpm = fastest->rpm;
    // Casting NaN, an infinity or a double beyond the 64-bit range to an integer is undefined
    // behavior, so such speeds become 0. The limit 9.2e18 lies just under 2^63, about 9.22e18.
    const std::int64_t whole =
        std::isfinite(rpm) && std::fabs(rpm) < 9.2e18 ? static_cast<std::int64_t>(rpm) : 0;
    return std::to_string(whole) + " rpm";
}

// Energy summed over the apps, the fallback where the computer's own power draw isn't available.
// An empty result must stay distinct from zero, because callers turn it into a dash.
std::optional<double> appsPower(const SystemSnapshot& s) {
    return totalOf(Metric::energy, s.apps);
}

}  // namespace

// Listing, naming and parsing tabs all read the same table, so a new tab needs an entry there as
// well as cases in the switches below. The names also end up in stored settings: renaming one
// makes values saved under the old name unknown.
std::vector<MenuBarPanelTab> allMenuBarPanelTabs() {
    return casesOf(kMenuBarPanelTabNames);
}
std::string_view toString(MenuBarPanelTab tab) {
    return nameIn(kMenuBarPanelTabNames, tab);
}
std::optional<MenuBarPanelTab> menuBarPanelTabFromString(std::string_view text) {
    return valueIn(kMenuBarPanelTabNames, text);
}

// Callers that dereference the result must first rule out overview and projects; busiestMetric
// substitutes the processor instead.
std::optional<Metric> metric(MenuBarPanelTab tab) {
    switch (tab) {
        case MenuBarPanelTab::overview: return std::nullopt;
        case MenuBarPanelTab::cpu: return Metric::cpu;
        case MenuBarPanelTab::memory: return Metric::memory;
        case MenuBarPanelTab::gpu: return Metric::gpu;
        case MenuBarPanelTab::disk: return Metric::disk;
        case MenuBarPanelTab::network: return Metric::network;
        case MenuBarPanelTab::battery: return Metric::energy;
        case MenuBarPanelTab::projects: return std::nullopt;
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new tab isn't handled.
    return std::nullopt;
}

std::string title(MenuBarPanelTab tab) {
    switch (tab) {
        case MenuBarPanelTab::overview: return "Overview";
        case MenuBarPanelTab::battery: return "Battery";
        case MenuBarPanelTab::projects: return "Projects";
        // The dereference is valid because both tabs without a metric have their own case above. A
        // new tab without a metric needs one too, here and in page().
        default: return title(*metric(tab));
    }
}

std::string systemImage(MenuBarPanelTab tab) {
    switch (tab) {
        case MenuBarPanelTab::overview: return "square.grid.2x2";
        case MenuBarPanelTab::cpu: return "cpu";
        case MenuBarPanelTab::memory: return "memorychip";
        case MenuBarPanelTab::gpu: return "square.stack.3d.up";
        case MenuBarPanelTab::disk: return "internaldrive";
        case MenuBarPanelTab::network: return "network";
        case MenuBarPanelTab::battery: return "battery.75percent";
        case MenuBarPanelTab::projects: return "hammer";
    }
    return {};
}

std::string page(MenuBarPanelTab tab) {
    switch (tab) {
        case MenuBarPanelTab::overview:
        case MenuBarPanelTab::battery:
        case MenuBarPanelTab::projects: return std::string(toString(tab));
        // The name after the prefix comes from Metric, not from the tab. Battery is handled above
        // and so opens its own page, not one for the energy metric.
        default: return "metric:" + std::string(toString(*metric(tab)));
    }
}

std::vector<PanelTile> allPanelTiles() {
    return casesOf(kPanelTileNames);
}
std::string_view toString(PanelTile tile) {
    return nameIn(kPanelTileNames, tile);
}
std::optional<PanelTile> panelTileFromString(std::string_view text) {
    return valueIn(kPanelTileNames, text);
}

// Display text only. Settings store the names from toString, so the wording here can change
// without affecting saved lists.
std::string title(PanelTile tile) {
    switch (tile) {
        case PanelTile::cpu: return "CPU";
        case PanelTile::memory: return "Memory";
        case PanelTile::network: return "Network";
        case PanelTile::diskFree: return "Disk free";
        case PanelTile::gpu: return "GPU";
        case PanelTile::battery: return "Battery";
        case PanelTile::temperature: return "CPU temperature";
        case PanelTile::power: return "Power draw";
        case PanelTile::fans: return "Fans";
        case PanelTile::swap: return "Swap";
        case PanelTile::uptime: return "Uptime";
    }
    return {};
}

std::vector<PanelTheme> allPanelThemes() {
    return casesOf(kPanelThemeNames);
}
std::string_view toString(PanelTheme theme) {
    return nameIn(kPanelThemeNames, theme);
}
std::optional<PanelTheme> panelThemeFromString(std::string_view text) {
    return valueIn(kPanelThemeNames, text);
}

std::string title(PanelTheme theme) {
    switch (theme) {
        case PanelTheme::system: return "Match Linux";
        case PanelTheme::graphite: return "Graphite";
        case PanelTheme::midnight: return "Midnight";
        case PanelTheme::accent: return "Tinted with the accent color";
    }
    return {};
}

namespace PanelTiles {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The functions that fall back to it return copies.
const std::vector<PanelTile>& defaultOrder() {
    static const std::vector<PanelTile> order{PanelTile::cpu,      PanelTile::memory, PanelTile::network,
                                              PanelTile::diskFree, PanelTile::gpu,    PanelTile::battery};
    return order;
}

// Order and duplicates in the text are kept. "cpu,bogus,gpu" gives cpu and gpu, while "bogus"
// alone leaves nothing and so gives the default order.
std::vector<PanelTile> parse(std::string_view stored) {
    std::vector<PanelTile> out;
    for (const auto& piece : SidebarPages::splitKeys(stored))
        if (const auto tile = panelTileFromString(piece)) out.push_back(*tile);
    if (out.empty()) return defaultOrder();
    return out;
}

std::vector<PanelTile> load(const Defaults& defaults) {
    const auto v = defaults.value(key);
    if (!v || !std::holds_alternative<std::string>(*v)) return defaultOrder();
    return parse(std::get<std::string>(*v));
}

// The names contain no commas, so parse can split the text back into the same list, duplicates
// included. For cpu and diskFree it stores "cpu,diskFree".
void save(Defaults& defaults, const std::vector<PanelTile>& tiles) {
    std::string text;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (i > 0) text += ",";
        text += toString(tiles[i]);
    }
    defaults.setString(key, std::move(text));
}

// Works on its own copy, so a battery tile dropped here stays in the caller's list and shows again
// once hasBattery is true.
std::vector<PanelTile> shown(std::vector<PanelTile> tiles, bool hasBattery) {
    if (!hasBattery) std::erase(tiles, PanelTile::battery);
    return tiles;
}

std::string value(PanelTile tile, const SystemSnapshot& s, const std::vector<DeviceBattery>& accessories,
                  bool measured) {
    // The battery tile is exempt because its figure can come from the accessories, which are
    // passed separately from the snapshot.
    if (!measured && tile != PanelTile::battery) return kEnDash;
    switch (tile) {
        case PanelTile::cpu: return Format::percent(s.cpu.user + s.cpu.system, 0);
        // The same three-part sum is the big number in metricDetail; change both together or the
        // tile and the memory tab will disagree.
        case PanelTile::memory: return Format::memory(s.memory.app + s.memory.wired + s.memory.compressed);
        case PanelTile::network: return Format::networkRate(s.network.inRate);
        case PanelTile::diskFree: return Format::storage(s.disk.free);
        case PanelTile::gpu: return s.gpu ? Format::percent(s.gpu->utilization, 0) : kEnDash;
        case PanelTile::battery:
            // The computer's own battery takes precedence. Without one, only the first accessory
            // is used, through its lowest(), and the others are ignored.
            if (s.battery) return Format::percent(s.battery->percent, 0);
            if (!accessories.empty()) return std::to_string(accessories.front().lowest()) + "%";
            return kEnDash;
        case PanelTile::temperature:
            if (s.sensors.cpuTemperature) return Format::temperature(*s.sensors.cpuTemperature, 0, true);
            return kEnDash;
        case PanelTile::power:
            // A measured draw for the whole computer is preferred. The sum over apps is used only
            // when that is absent, and a dash only when neither exists.
            if (s.battery && s.battery->systemPower) return Format::watts(*s.battery->systemPower);
            if (const auto watts = appsPower(s)) return Format::watts(*watts);
            return kEnDash;
        case PanelTile::fans: return fanText(s.sensors.fans);
        case PanelTile::swap: return Format::memory(s.memory.swapUsed);
        case PanelTile::uptime: return Format::duration(s.uptime);
    }
    return {};
}

NamedColor color(PanelTile tile) {
    switch (tile) {
        case PanelTile::cpu: return NamedColor::blue;
        case PanelTile::memory: return NamedColor::purple;
        case PanelTile::network: return NamedColor::teal;
        case PanelTile::diskFree: return NamedColor::orange;
        case PanelTile::gpu: return NamedColor::pink;
        case PanelTile::battery: return NamedColor::green;
        case PanelTile::temperature: return NamedColor::red;
        case PanelTile::power: return NamedColor::green;
        case PanelTile::fans: return NamedColor::blue;
        case PanelTile::swap: return NamedColor::purple;
        case PanelTile::uptime: return NamedColor::secondary;
    }
    return NamedColor::secondary;
}

// Several tiles share a tab: temperature and fans lead to the processor, swap to memory, power to
// battery. Whether that tab is currently hidden isn't checked here.
std::optional<MenuBarPanelTab> tab(PanelTile tile) {
    switch (tile) {
        case PanelTile::cpu:
        case PanelTile::temperature:
        case PanelTile::fans: return MenuBarPanelTab::cpu;
        case PanelTile::memory:
        case PanelTile::swap: return MenuBarPanelTab::memory;
        case PanelTile::network: return MenuBarPanelTab::network;
        case PanelTile::diskFree: return MenuBarPanelTab::disk;
        case PanelTile::gpu: return MenuBarPanelTab::gpu;
        case PanelTile::battery:
        case PanelTile::power: return MenuBarPanelTab::battery;
        case PanelTile::uptime: return std::nullopt;
    }
    return std::nullopt;
}

std::vector<PanelTile> removing(const std::vector<PanelTile>& tiles, PanelTile tile) {
    std::vector<PanelTile> out;
    for (const auto t : tiles)
        if (t != tile) out.push_back(t);
    return out;
}

// Doesn't check for duplicates; addable is what limits the choices to tiles not yet in the list.
std::vector<PanelTile> adding(const std::vector<PanelTile>& tiles, PanelTile tile) {
    auto out = tiles;
    out.push_back(tile);
    return out;
}

std::vector<PanelTile> moving(const std::vector<PanelTile>& tiles, const std::set<std::size_t>& offsets,
                              std::size_t destination) {
    return ListSetting::movedRows(tiles, offsets, destination);
}

// For the default order this gives temperature, power, fans, swap and uptime.
std::vector<PanelTile> addable(const std::vector<PanelTile>& tiles) {
    std::vector<PanelTile> out;
    for (const auto t : allPanelTiles())
        if (std::find(tiles.begin(), tiles.end(), t) == tiles.end()) out.push_back(t);
    return out;
}

}  // namespace PanelTiles

namespace MenuBarPanelSettings {

// Missing text, a value of another type and an unknown name all end at overview. The result may
// still be a hidden tab, which openingTab sorts out.
MenuBarPanelTab storedTab(const Defaults& defaults) {
    return menuBarPanelTabFromString(storedText(defaults, tabKey)).value_or(MenuBarPanelTab::overview);
}

// The number isn't clamped. Zero or a negative value turns the list off, because showsBusiest and
// busiest both require at least 1.
std::int64_t busyCount(const Defaults& defaults) {
    return defaults.getInt(busyCountKey, defaultBusyCount);
}

PanelTheme theme(const Defaults& defaults) {
    return panelThemeFromString(defaults.getString(themeKey, "system")).value_or(PanelTheme::system);
}

std::string hiddenTabs(const Defaults& defaults) {
    return defaults.getString(hiddenTabsKey, "");
}

// Unknown names in the hidden text match no tab and have no effect. With "gpu,projects" hidden and
// no battery, the row is overview, cpu, memory, disk, network.
std::vector<MenuBarPanelTab> visibleTabs(std::string_view hidden, bool hasBattery) {
    const auto hiddenPieces = SidebarPages::splitKeys(hidden);
    const std::set<std::string> set(hiddenPieces.begin(), hiddenPieces.end());
    std::vector<MenuBarPanelTab> out;
    for (const auto tab : allMenuBarPanelTabs())
        if (set.count(std::string(toString(tab))) == 0 && (hasBattery || tab != MenuBarPanelTab::battery))
            out.push_back(tab);
    // Keeps the row from ever being empty, even when overview itself is among the hidden names.
    if (out.empty()) out.push_back(MenuBarPanelTab::overview);
    return out;
}

// Looks at the hidden text alone, so it takes no account of a missing battery or of the overview
// fallback in visibleTabs.
bool isShown(std::string_view hidden, MenuBarPanelTab tab) {
    return ListSetting::isShown(hidden, toString(tab));
}

std::string toggled(std::string_view hidden, MenuBarPanelTab tab, bool shown) {
    return ListSetting::toggled(hidden, toString(tab), shown);
}

// If the initial tab is gpu but hidden, and the stored tab memory is visible, the panel opens on
// memory. An empty visible list gives overview, so front() is never called on an empty vector.
MenuBarPanelTab openingTab(MenuBarPanelTab stored, std::optional<MenuBarPanelTab> initial,
                           const std::vector<MenuBarPanelTab>& visible) {
    const auto shown = [&visible](MenuBarPanelTab t) {
        return std::find(visible.begin(), visible.end(), t) != visible.end();
    };
    if (initial && shown(*initial)) return *initial;
    if (shown(stored)) return stored;
    return visible.empty() ? MenuBarPanelTab::overview : visible.front();
}

bool forcesDark(PanelTheme theme) {
    return theme == PanelTheme::graphite || theme == PanelTheme::midnight;
}

}  // namespace MenuBarPanelSettings

namespace MenuBarPanelRules {

bool showsBusiest(MenuBarPanelTab tab, std::int64_t busyCount) {
    return tab != MenuBarPanelTab::projects && busyCount >= 1;
}

std::string busiestTitle(MenuBarPanelTab tab) {
    return tab == MenuBarPanelTab::battery ? "Using the most energy" : "Busiest right now";
}

// Projects also falls back to the processor here, but showsBusiest keeps the list off that tab.
Metric busiestMetric(MenuBarPanelTab tab) {
    return metric(tab).value_or(Metric::cpu);
}

std::vector<AppGroup> busiest(const std::vector<AppGroup>& apps, MenuBarPanelTab tab, std::int64_t count) {
    // Only the presence of a note matters here, not its wording. The call relies on the default
    // perAppGPU argument from the header.
    if (count < 1 || busiestNote(apps, tab)) return {};
    const Metric m = busiestMetric(tab);
    std::vector<const AppGroup*> order;
    order.reserve(apps.size());
    for (const auto& a : apps) order.push_back(&a);
    // Sorting pointers avoids moving whole AppGroup objects, and only the rows returned are
    // copied. They point into apps, which outlives this call. The stable sort is what keeps equal
    // figures in snapshot order, so a plain sort would let rows swap places.
    std::stable_sort(order.begin(), order.end(), [m](const AppGroup* a, const AppGroup* b) {
        return rankedBefore(AppListRules::value(m, *a), AppListRules::value(m, *b));
    });
    std::vector<AppGroup> out;
    // The index is cast to the signed type of count to avoid a mixed-sign comparison. A count
    // larger than the number of apps returns them all.
    for (std::size_t i = 0; i < order.size() && static_cast<std::int64_t>(i) < count; ++i)
        out.push_back(*order[i]);
    return out;
}

std::optional<std::string> busiestNote(const std::vector<AppGroup>& apps, MenuBarPanelTab tab,
                                       bool perAppGPU) {
    return rankingNotMeasured(busiestMetric(tab), apps, perAppGPU);
}

std::string headerUptime(const SystemSnapshot& snapshot, bool measured) {
    if (!measured) return measuringText;
    return "Up " + Format::duration(snapshot.uptime);
}

// Fills in the figures as if measured, then blanks them at the end if they weren't. New fields
// holding a reading must be added to that last step as well.
MetricDetail metricDetail(Metric m, const SystemSnapshot& s, const LiveHistory& h,
                          const HistoryStore::Totals& today, double launchDate, bool measured) {
    MetricDetail d;
    switch (m) {
        case Metric::cpu:
            d.bigNumber = Format::percent(s.cpu.user + s.cpu.system, 0);
            d.sparkline = true;
            d.spark = h.cpu.values();
            d.sparkMax = 100;
            d.sparkColor = NamedColor::blue;
            d.lines = {{"User", Format::percent(s.cpu.user, 0)},
                       {"System", Format::percent(s.cpu.system, 0)}};
            // Added after the fixed lines, so it comes last. Without a sensor reading the line is
            // left out, whereas the temperature tile shows a dash.
            if (s.sensors.cpuTemperature)
                d.lines.push_back({"Temperature", Format::temperature(*s.sensors.cpuTemperature, 0, true)});
            break;
        case Metric::memory:
            d.bigNumber = Format::memory(s.memory.app + s.memory.wired + s.memory.compressed);
            d.pressure = CardRules::pressureTag(s.memory.pressure);
            d.memoryBar = true;
            if (s.memory.showsCompressed())
                d.lines.push_back({"Compressed", Format::memory(s.memory.compressed)});
            d.lines.push_back({"Swap", Format::memory(s.memory.swapUsed)});
            break;
        case Metric::gpu:
            d.bigNumber = s.gpu ? Format::percent(s.gpu->utilization, 0) : kEnDash;
            d.sparkline = true;
            d.spark = h.gpu.values();  // gaps where the load was not read
            d.sparkMax = 100;
            d.sparkColor = NamedColor::pink;
            if (s.sensors.gpuTemperature)
                d.lines.push_back({"Temperature", Format::temperature(*s.sensors.gpuTemperature, 0, true)});
            break;
        // The braces give the local variable its own scope; without them the later case labels
        // would jump over its initialization, which doesn't compile.
        case Metric::disk: {
            d.bigNumber = Format::storage(s.disk.free) + " free";
            d.bigNumberSize = 22;
            // Label and byte count come from one result and must be shown together, since the
            // label says what the bytes cover.
            const auto written = OverviewRules::writtenToday(today, s.disk.writtenSinceLaunch, launchDate);
            d.lines = {{"Reading", Format::rate(s.disk.readRate)},
                       {"Writing", Format::rate(s.disk.writeRate)},
                       {written.label, Format::storage(written.bytes)}};
            break;
        }
        // The big number and the sparkline cover incoming traffic only; uploads get their own
        // line. sparkMax stays unset, unlike the fixed 100 for processor and GPU, because a rate
        // has no natural upper limit.
        case Metric::network:
            d.bigNumber = Format::networkRate(s.network.inRate);
            d.sparkline = true;
            d.spark = h.netIn.values();
            d.sparkColor = NamedColor::teal;
            d.lines = {
                {"Uploading", Format::networkRate(s.network.outRate)},
                {OverviewRules::trafficLabel(today, "Today", "Recorded today", launchDate, today.since),
                 Format::storage(OverviewRules::periodBytes(
                     today.received + today.sent, s.network.receivedSinceLaunch + s.network.sentSinceLaunch,
                     today, launchDate))}};
            break;
        // No figures here, as batteryPage supplies the battery tab. The empty big number also
        // tells the step below not to put a dash in its place.
        case Metric::energy: d.bigNumber.clear(); break;
    }
    // Must run after the switch. Labels stay and only their values become dashes, and the
    // sparkline flag stays set while its points are cleared.
    if (!measured) {
        if (!d.bigNumber.empty()) d.bigNumber = kEnDash;
        d.pressure.reset();
        d.memoryBar = false;
        d.spark.clear();
        for (auto& line : d.lines) line.value = kEnDash;
    }
    return d;
}

// Levels labelled L at 80 and R at 75 give "L 80 % · R 75 %"; a level without a label is just "80
// %". No levels give empty text.
std::string accessoryLevels(const DeviceBattery& accessory) {
    std::string out;
    for (std::size_t i = 0; i < accessory.levels.size(); ++i) {
        const auto& level = accessory.levels[i];
        if (i > 0) out += " \u00B7 ";
        if (level.label) out += *level.label + " ";
        out += std::to_string(level.percent) + " %";
    }
    return out;
}

BatteryPage batteryPage(const SystemSnapshot& s, const std::vector<DeviceBattery>& accessories) {
    BatteryPage p;
    // Without a battery the header fields keep their defaults and hasBattery stays false, so the
    // apps' summed power is the only line before the accessories.
    if (!s.battery) {
        const auto watts = appsPower(s);
        p.lines.push_back({"Apps power", watts ? Format::watts(*watts) : kEnDash});
    } else {
        const auto& b = *s.battery;
        p.hasBattery = true;
        p.percent = Format::percent(b.percent, 0);
        p.state = OverviewRules::batteryStateText(b);
        // The bar takes a fraction, so 45 percent becomes 0.45. It turns red strictly below 20;
        // exactly 20 isn't red.
        p.barFraction = b.percent / 100.0;
        p.barRed = b.percent < 20;
        // Charging is tested before plugged in, so the resting or hold text appears only when the
        // adapter is connected and the battery isn't charging.
        if (b.isCharging) {
            // The absolute value keeps a minus sign out of the text whatever the sign of the
            // reading. The rate is rounded to a whole number with an explicit sign, so 23.6 adds
            // "+24 %/h".
            std::string value = Format::watts(std::fabs(b.batteryPower));
            if (const auto rate = b.chargeRate()) value += fmt::format(" \u00B7 {:+.0f} %/h", *rate);
            p.lines.push_back({"Charging at", value});
            // A time of zero or less is treated as no estimate, and the line is left out.
            if (b.timeToFull && *b.timeToFull > 0)
                p.lines.push_back({"Full in", Format::duration(*b.timeToFull)});
        } else if (b.isPluggedIn) {
            p.lines.push_back(
                {"Battery", b.hold ? summary(*b.hold) : "Resting, the adapter powers the computer"});
        } else {
            p.lines.push_back(
                {"Remaining", b.timeRemaining ? Format::duration(*b.timeRemaining) : "Calculating\u2026"});
        }
        p.lines.push_back({"Computer power draw", b.systemPower ? Format::watts(*b.systemPower) : kEnDash});
        // Needs both a connected adapter and an input reading. The rating is optional: a 65 W
        // adapter adds " of 65 W" after the measured input.
        if (b.isPluggedIn && b.adapterInputPower) {
            std::string value = Format::watts(*b.adapterInputPower);
            if (b.adapterWatts) value += " of " + std::to_string(*b.adapterWatts) + " W";
            p.lines.push_back({"Adapter", value});
        }
        std::string health = b.health ? Format::percent(*b.health, 0) : kEnDash;
        // designCycleCount only decides whether cycles are mentioned; the number shown is
        // cycleCount.
        if (b.designCycleCount) health += " \u00B7 " + Format::counted(b.cycleCount, "cycle", "cycles");
        p.lines.push_back({"Health", health});
    }
    // Outside the branches, so accessories are listed with or without a computer battery.
    for (const auto& accessory : accessories) p.lines.push_back({accessory.name, accessoryLevels(accessory)});
    return p;
}

// The limit is strict: a server idle for exactly 1800 s, half an hour, still counts as working,
// and one idle for 1801 s doesn't.
bool countsAsIdle(const DevServer& server, double now) {
    const auto activity = server.activity(now);
    if (activity.kind == DevServer::Activity::Kind::barelyUsed) return true;
    return activity.kind == DevServer::Activity::Kind::idle && activity.seconds > 1800;
}

std::vector<ProjectRow> projectRows(const ProjectScanner::Result& result, double now) {
    std::vector<ProjectRow> rows;
    for (const auto& project : result.projects) {
        for (const auto& server : project.servers) {
            // Checked before each row is added, and the return leaves both loops at once. Projects
            // without servers produce no row and don't use up the limit.
            if (rows.size() >= maxProjectRows) return rows;
            ProjectRow row;
            row.project = project.name;
            row.server = server;
            row.port = server.ports.empty() ? kEnDash : std::to_string(server.ports.front());
            row.idle = countsAsIdle(server, now);
            // Uses row.idle, so that field must be set first.
            row.detail = (row.idle ? "idle \u00B7 " : "working \u00B7 ") + Format::memory(server.memory);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Only builds the confirmation text; nothing is stopped here. Ports 3000 and 3001 of a project
// named shop give "Stop shop on port 3000, 3001?".
StopAlert stopAlert(const DevServer& server, const std::string& project) {
    std::string ports;
    for (std::size_t i = 0; i < server.ports.size(); ++i) {
        if (i > 0) ports += ", ";
        ports += std::to_string(server.ports[i]);
    }
    return {"Stop " + project + " on port " + ports + "?", server.command + " will be asked to stop. " +
                                                               Format::memory(server.memory) +
                                                               " and the port will be freed."};
}

}  // namespace MenuBarPanelRules

}  // namespace korvista
