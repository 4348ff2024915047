/*
 * Holds the tray's layout rules as functions over plain values: two read the settings, none writes
 * them. For the combined item, combinedValues picks which readings to draw, place sets them in a
 * row, trayCombined fits that row to the square cell, and clickedTab turns a click back into a
 * panel tab through the resulting segments. For separate items, isHidden judges one window and
 * separateFit decides what a count of hidden ones leads to. The menu carries raw module and preset
 * names in its entries, which toggleModule and preset parse back into a new list for the caller to
 * store.
 */
#include "Korvista/Models/MenuBar/MenuBarLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

std::vector<MenuBarLayout> allMenuBarLayouts() {
    return {MenuBarLayout::separate, MenuBarLayout::combined, MenuBarLayout::automatic};
}

std::string_view toString(MenuBarLayout layout) {
    for (const auto& [l, name] : kMenuBarLayoutNames)
        if (l == layout) return name;
    // A value without an entry in kMenuBarLayoutNames reads as "automatic", so a new enumerator
    // needs an entry there as well as a case in title.
    return "automatic";
}

std::string title(MenuBarLayout layout) {
    switch (layout) {
        case MenuBarLayout::separate: return "Separate";
        case MenuBarLayout::combined: return "Combined";
        case MenuBarLayout::automatic: return "Combine when they don't fit";
    }
    return {};
}

namespace MenuBarRules {

MenuBarLayout currentLayout(const Defaults& defaults) {
    const auto v = defaults.value(layoutKey);
    // The held type is tested first because std::get throws when the variant holds another
    // alternative. The comparison is exact, so "Combined" with a capital falls through to
    // automatic.
    if (v && std::holds_alternative<std::string>(*v)) {
        const auto& text = std::get<std::string>(*v);
        if (text == "separate") return MenuBarLayout::separate;
        if (text == "combined") return MenuBarLayout::combined;
    }
    return MenuBarLayout::automatic;
}

bool warnWhenStrained(const Defaults& defaults) {
    const auto v = defaults.value(warnKey);
    // Only a stored Boolean counts; a string "false" is another type and leaves warnings on.
    if (v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
    return true;
}

MenuBarPanelTab panelTab(MenuBarModule module) {
    switch (module) {
        case MenuBarModule::status: return MenuBarPanelTab::overview;
        case MenuBarModule::cpu: return MenuBarPanelTab::cpu;
        case MenuBarModule::memory: return MenuBarPanelTab::memory;
        case MenuBarModule::gpu: return MenuBarPanelTab::gpu;
        case MenuBarModule::disk: return MenuBarPanelTab::disk;
        case MenuBarModule::network: return MenuBarPanelTab::network;
        // Temperature and fans open the cpu tab, and power below opens the battery tab.
        case MenuBarModule::temperature: return MenuBarPanelTab::cpu;
        case MenuBarModule::fans: return MenuBarPanelTab::cpu;
        case MenuBarModule::battery: return MenuBarPanelTab::battery;
        case MenuBarModule::power: return MenuBarPanelTab::battery;
        case MenuBarModule::clock: return MenuBarPanelTab::overview;
    }
    return MenuBarPanelTab::overview;
}

bool isBelowThreshold(const MenuBarItemConfig& config, const ModuleReading& reading) {
    const double t = config.hideBelowPercent;
    // Written as a negation so that a NaN threshold also counts as "never hides".
    if (!(t > 0)) return false;
    // The level is a fraction and the threshold a percentage. The test is strict: a level of 0.25
    // with a threshold of 25 stays visible, with 26 it is hidden.
    if (reading.level) return *reading.level * 100.0 < t;
    // Without a level the item is treated as if it stood at 100%: a threshold of 100 keeps it, 101
    // hides it.
    return t > 100;
}

bool buildsCombined(MenuBarLayout layout, bool autoCombined) {
    return layout == MenuBarLayout::combined || (layout == MenuBarLayout::automatic && autoCombined);
}

std::vector<MenuBarItemConfig> shownItems(std::vector<MenuBarItemConfig> stored) {
    if (stored.empty()) return {MenuBarItemConfig::statusIcon()};
    return stored;
}

Ink ink(MenuBarColorMode mode, bool darkTray) {
    if (mode == MenuBarColorMode::monochrome) return {false, true};
    return {darkTray, false};
}

Ink combinedInk(const std::vector<MenuBarItemConfig>& configs, bool darkTray) {
    // One coloured item takes the whole image out of template mode, since the flag applies to the
    // image and not to single values. An empty list satisfies all_of and so gives a template.
    const bool allMono = std::all_of(configs.begin(), configs.end(), [](const MenuBarItemConfig& c) {
        return c.colorMode == MenuBarColorMode::monochrome;
    });
    return allMono ? Ink{false, true} : Ink{darkTray, false};
}

// Two passes: the first finds the total width and greatest height, the second needs that height to
// centre each value. Sizes 43×18 and 33×12 give width 43 + 7 + 33 = 83, left edges 0 and 50, top
// edges 0 and 3, and segments 0 to 46.5 and 50 to 86.5. The last segment therefore ends beyond the
// image's width.
Placed place(const std::vector<std::pair<double, double>>& sizes, const std::vector<MenuBarPanelTab>& tabs) {
    Placed p;
    double total = 0;
    double tallest = 0;
    for (const auto& [w, h] : sizes) {
        total += w;
        tallest = std::max(tallest, h);
    }
    // The guard matters because size() is unsigned: size() - 1 on an empty list would wrap to a
    // huge number.
    if (!sizes.empty()) total += combinedGap * static_cast<double>(sizes.size() - 1);
    p.width = total <= 1 ? 1 : total;
    p.height = sizes.empty() ? combinedHeight : tallest;
    double x = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        p.xs.push_back(x);
        p.ys.push_back((p.height - h) * 0.5);
        // A tab list shorter than the sizes is tolerated; values without a tab open the overview.
        const auto tab = i < tabs.size() ? tabs[i] : MenuBarPanelTab::overview;
        p.segments.push_back({tab, x, x + w + segmentOverhang});
        x += w + combinedGap;
    }
    return p;
}

TrayCombined trayCombined(const Placed& row, double smallestTextPoints, double cell) {
    TrayCombined t;
    const std::size_t count = row.segments.size();
    // The negated test refuses zero, negative and NaN cells alike. The result then has nothing
    // shown and no segments.
    if (count == 0 || !(cell > 0)) return t;
    const auto fit = MenuBarGlyph::trayFit(row.width, row.height, smallestTextPoints, cell);
    if (!fit.compact) {
        t.scale = fit.scale;
        // Centres the scaled row, then maps each segment with the same scale and offset so that
        // clicks can be compared in cell pixels. A 40×10 row at scale 0.5 in a cell of 32 starts
        // at x = 6, y = 13.5, and a segment 0 to 23.5 becomes 6 to 17.75.
        t.x = (cell - row.width * fit.scale) / 2;
        t.y = (cell - row.height * fit.scale) / 2;
        t.shown = count;
        for (const auto& s : row.segments)
            t.segments.push_back({s.tab, t.x + s.minX * fit.scale, t.x + s.maxX * fit.scale});
        return t;
    }
    t.glyphs = true;
    // A cell of 32 holds floor(32 / 10) = 3 slots, so five values show the first three, each about
    // 10.67 wide. The lower bound of 1 keeps one glyph in a cell narrower than the minimum.
    const auto fitting = static_cast<std::size_t>(std::max(1.0, std::floor(cell / minimumGlyphPixels)));
    t.shown = std::min(count, fitting);
    t.slot = cell / static_cast<double>(std::max<std::size_t>(t.shown, 1));
    t.slot = std::min(t.slot, cell);
    // The slots share the whole cell width, so x comes out at 0 apart from rounding, while y
    // centres the strip: three slots in a cell of 32 start about 10.67 down.
    t.x = (cell - t.slot * static_cast<double>(t.shown)) / 2;
    t.y = (cell - t.slot) / 2;
    for (std::size_t i = 0; i < t.shown; ++i) {
        const double left = t.x + t.slot * static_cast<double>(i);
        t.segments.push_back({row.segments[i].tab, left, left + t.slot});
    }
    return t;
}

std::string combinedTooltip(const std::vector<MenuBarItemConfig>& configs,
                            const std::vector<ModuleReading>& readings, bool warning) {
    std::string text = "Korvista";
    if (warning) text += "\n" + std::string(strainText);
    // Configs and readings are paired by index, and the shorter list ends the loop. Thresholds and
    // the drawing limit play no part here, so values left out of the picture are still listed.
    for (std::size_t i = 0; i < configs.size() && i < readings.size(); ++i) {
        const std::string line = tooltip(configs[i].module, readings[i]);
        // The per-item form starts with "Korvista · "; here the name heads the list once.
        const std::string prefix = "Korvista \u00B7 ";
        text += "\n" + (line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    }
    return text;
}

std::vector<Drawn> combinedValues(const std::vector<MenuBarItemConfig>& configs,
                                  const std::vector<ModuleReading>& readings, std::int64_t limit,
                                  bool strained) {
    std::vector<Drawn> out;
    for (std::size_t i = 0; i < configs.size() && i < readings.size(); ++i) {
        // The limit counts values taken, not items walked, so an item skipped by its threshold
        // uses up no place. The cast to signed makes a negative limit stop at once instead of
        // comparing as a huge number.
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        if (isBelowThreshold(configs[i], readings[i]) && !strained) continue;
        // Strain switches the threshold test off, so the first item, the only one that carries the
        // warning, cannot be skipped just when it is needed.
        out.push_back({i, i == 0 && strained});
    }
    // This also applies when the limit is 0 or there are no readings, so a caller must not assume
    // that readings has an entry for index 0.
    if (out.empty() && !configs.empty()) out.push_back({0, false});
    return out;
}

MenuBarPanelTab clickedTab(const std::vector<Segment>& segments, double x) {
    // Intervals are half-open: where two glyph slots touch, the shared edge belongs to the right
    // one.
    for (const auto& s : segments)
        if (s.minX <= x && x < s.maxX) return s.tab;
    if (!segments.empty()) return segments.back().tab;
    return MenuBarPanelTab::overview;
}

double clickMargin(double buttonWidth, std::optional<double> imageWidth) {
    // A missing image width is replaced by the button's own, which makes the difference 0. A
    // button of 20 around an image of 16 gives 2.
    return (buttonWidth - imageWidth.value_or(buttonWidth)) * 0.5;
}

std::string segmentsText(const std::vector<Segment>& segments) {
    std::string out;
    const auto whole = [](double v) {
        // Converting a non-finite double to an integer is undefined, so such edges are written as
        // 0. Others lose their fraction: 46.5 becomes 46.
        return std::to_string(static_cast<long long>(std::isfinite(v) ? std::trunc(v) : 0));
    };
    for (const auto& s : segments) {
        if (!out.empty()) out += " ";
        out += std::string(toString(s.tab)) + ":" + whole(s.minX) + "-" + whole(s.maxX);
    }
    return out;
}

std::int64_t cutLimit(std::int64_t n) {
    // Repeated cuts from 9 go 6, 4, 3, 2, 1 and then stay at 1.
    const std::int64_t dropped = n >= 3 ? n / 3 : 1;
    return std::max<std::int64_t>(n - dropped, 1);
}

bool Frame::intersects(const Frame& o) const {
    // Strict comparisons: rectangles that only share an edge do not intersect.
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
}

std::optional<bool> isHidden(const std::optional<Frame>& item, const std::optional<std::size_t>& itemScreen,
                             const std::vector<Screen>& screens,
                             const std::vector<std::optional<Frame>>& others) {
    if (!item) return std::nullopt;
    const Frame& f = *item;
    const Screen* screen = nullptr;
    // An index outside the list is treated like a missing one, and the first screen that
    // intersects the item is used.
    if (itemScreen && *itemScreen < screens.size()) {
        screen = &screens[*itemScreen];
    } else {
        for (const auto& s : screens)
            if (s.frame.intersects(f)) {
                screen = &s;
                break;
            }
    }
    if (screen == nullptr) return std::nullopt;
    const Frame& s = screen->frame;
    if (f.maxX() <= s.minX() || f.minX() >= s.maxX()) return true;
    if (const auto& a = screen->auxiliaryTopRight) {
        // The area's left edge is taken as a screen-wide coordinate unless it lies left of the
        // screen, in which case it is read as an offset from the screen's edge. With a screen
        // starting at 1000, an area at 800 means 1800.
        const double usableLeft = a->minX() >= s.minX() ? a->minX() : s.minX() + a->minX();
        if (f.minX() < usableLeft) return true;
    }
    for (const auto& other : others) {
        if (!other) continue;
        // Negative when the two are apart. For widths 40 and 20 the limit is 10: an overlap of 12
        // hides the item, exactly 10 does not.
        const double overlap = std::min(f.maxX(), other->maxX()) - std::max(f.minX(), other->minX());
        const bool verticalOverlap = f.y < other->y + other->height && other->y < f.y + f.height;
        if (!verticalOverlap || overlap <= 0) continue;
        if (overlap > std::min(f.width, other->width) / 2) return true;
    }
    return false;
}

SeparateFit separateFit(std::int64_t hidden, bool confirming, MenuBarLayout layout) {
    // In the automatic layout a first finding changes nothing and only asks for a second check;
    // combining needs the confirming one. The other layouts publish their count at once and never
    // combine.
    if (hidden > 0 && !confirming && layout == MenuBarLayout::automatic) return {true, false, false};
    return {false, true, hidden > 0 && layout == MenuBarLayout::automatic};
}

std::vector<MenuBarModule> menuModules() {
    return {MenuBarModule::cpu,     MenuBarModule::memory,      MenuBarModule::gpu,  MenuBarModule::disk,
            MenuBarModule::network, MenuBarModule::temperature, MenuBarModule::fans, MenuBarModule::battery,
            MenuBarModule::power,   MenuBarModule::clock};
}

namespace {
MenuEntry entry(std::string title, MenuAction action, std::string key = {}, std::string symbol = {}) {
    MenuEntry e;
    e.title = std::move(title);
    e.action = action;
    e.keyEquivalent = std::move(key);
    e.symbol = std::move(symbol);
    return e;
}
MenuEntry separator() {
    MenuEntry e;
    e.separator = true;
    return e;
}
}  // namespace

std::vector<MenuEntry> menu(const std::vector<MenuBarItemConfig>& configs,
                            const std::optional<RecordingState>& recording, double now) {
    std::vector<MenuEntry> m;
    m.push_back(entry("Open Korvista", MenuAction::openMain, "o"));
    if (recording) {
        // A recording that has ended shows its fixed length; otherwise the time runs up to now.
        // Both must be on the same clock as started.
        const double end = recording->ended.value_or(now);
        m.push_back(entry(
            "Stop Recording \"" + recording->name + "\" (" + Format::elapsed(end - recording->started) + ")",
            MenuAction::toggleRecording, {}, "stop.circle.fill"));
    } else {
        m.push_back(entry("Start Recording", MenuAction::toggleRecording, {}, "record.circle"));
    }
    m.push_back(separator());
    auto heading = entry("Show in Tray", MenuAction::none);
    heading.enabled = false;
    m.push_back(std::move(heading));
    for (const auto module : menuModules()) {
        auto e = entry(title(module), MenuAction::toggleModule, {}, systemImage(module));
        e.checked = std::any_of(configs.begin(), configs.end(),
                                [module](const MenuBarItemConfig& c) { return c.module == module; });
        // toggleModule looks this raw name up again, so it must stay the toString form and not the
        // displayed title.
        e.represented = std::string(toString(module));
        m.push_back(std::move(e));
    }
    auto symbols = entry("Symbols Next to Values", MenuAction::toggleSymbols);
    symbols.checked =
        std::any_of(configs.begin(), configs.end(), [](const MenuBarItemConfig& c) { return c.showIcon; });
    m.push_back(std::move(symbols));
    auto presets = entry("Presets", MenuAction::none);
    for (const auto p : allMenuBarPresets()) {
        auto e = entry(title(p), MenuAction::applyPreset);
        e.represented = std::string(toString(p));
        presets.submenu.push_back(std::move(e));
    }
    m.push_back(std::move(presets));
    m.push_back(separator());
    m.push_back(entry("Customize Tray\u2026", MenuAction::openMenuBarSettings, ","));
    m.push_back(separator());
    m.push_back(entry("Quit Korvista", MenuAction::quit, "q"));
    return m;
}

std::optional<std::vector<MenuBarItemConfig>> toggleModule(const std::vector<MenuBarItemConfig>& items,
                                                           std::string_view raw) {
    const auto module = menuBarModuleFromString(raw);
    if (!module) return std::nullopt;
    std::vector<MenuBarItemConfig> out;
    const bool shown = std::any_of(items.begin(), items.end(),
                                   [&](const MenuBarItemConfig& c) { return c.module == *module; });
    // Switching off removes every item of the module, duplicates included, and leaves the status
    // icon when nothing else remains.
    if (shown) {
        for (const auto& c : items)
            if (c.module != *module) out.push_back(c);
        if (out.empty()) out.push_back(MenuBarItemConfig::statusIcon());
        return out;
    }
    // Adding a value drops the status items, while the others keep their order and the new one
    // goes last.
    for (const auto& c : items)
        if (c.module != MenuBarModule::status) out.push_back(c);
    MenuBarItemConfig added{*module, MenuBarStyle::text};
    switch (*module) {
        case MenuBarModule::network: added.style = MenuBarStyle::speed; break;
        case MenuBarModule::battery:
            added.style = MenuBarStyle::battery;
            added.showLabel = true;
            break;
        case MenuBarModule::clock: break;
        default: added.showIcon = true; break;
    }
    out.push_back(std::move(added));
    return out;
}

std::vector<MenuBarItemConfig> toggleSymbols(const std::vector<MenuBarItemConfig>& items) {
    const bool any =
        std::any_of(items.begin(), items.end(), [](const MenuBarItemConfig& c) { return c.showIcon; });
    auto out = items;
    // A list with symbols on only some items ends with none; a second call then gives symbols to
    // all.
    for (auto& c : out) c.showIcon = !any;
    return out;
}

MachineModules MachineModules::of(const SystemSnapshot& s, const std::vector<DeviceBattery>& accessories) {
    // Positional initialisation: the order must match the members gpu, temperature, battery, which
    // are all bool and would swap without a compile error.
    return MachineModules{s.gpu.has_value(), s.sensors.cpuTemperature.has_value(),
                          s.battery.has_value() || !accessories.empty()};
}

bool MachineModules::has(MenuBarModule module) const {
    switch (module) {
        case MenuBarModule::gpu: return gpu;
        case MenuBarModule::temperature: return temperature;
        case MenuBarModule::battery: return battery;
        default: return true;
    }
}

std::optional<std::vector<MenuBarItemConfig>> preset(std::string_view raw, const MachineModules& machine) {
    const auto p = menuBarPresetFromString(raw);
    if (!p) return std::nullopt;
    auto items = MenuBarItemConfig::items(*p);
    // The list may end up empty here, unlike in toggleModule; shownItems turns an empty list into
    // the status icon.
    std::erase_if(items, [&](const MenuBarItemConfig& c) { return !machine.has(c.module); });
    return items;
}

std::string tooltip(MenuBarModule module) {
    return "Korvista \u00B7 " + title(module);
}

std::string tooltip(MenuBarModule module, const ModuleReading& reading, bool warning) {
    // Returns before the strain line is added, so an item that is still measuring never mentions
    // the strain.
    if (reading.measuring) return tooltip(module) + ": Measuring\u2026";
    std::string value = reading.text;
    if (value.empty() && !(reading.up.empty() && reading.down.empty()))
        value = reading.up + " " + reading.down;
    std::string text = value.empty() ? tooltip(module) : tooltip(module) + ": " + value;
    // The warning sign alone tells nothing to someone who cannot see it.
    if (warning) text += "\n" + std::string(strainText);
    return text;
}

std::string autosaveName(const MenuBarItemConfig& config) {
    // The name lives as long as the id. Preset lists get new ids on every call, so applying the
    // same preset again yields new names.
    return "korvista." + config.id;
}

}  // namespace MenuBarRules

}  // namespace korvista
