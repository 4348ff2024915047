#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/MenuBar/MenuBarGlyphRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "Korvista/Models/MenuBar/MenuBarPanelRules.hpp"
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"

namespace korvista {

class Defaults;

// How the tray items are laid out: one item per value, one item that draws every value, or separate until
// they do not fit.
enum class MenuBarLayout { separate, combined, automatic };

inline constexpr std::array kMenuBarLayoutNames{
    std::pair{MenuBarLayout::separate, std::string_view{"separate"}},
    std::pair{MenuBarLayout::combined, std::string_view{"combined"}},
    std::pair{MenuBarLayout::automatic, std::string_view{"automatic"}}};
std::vector<MenuBarLayout> allMenuBarLayouts();
std::string_view toString(MenuBarLayout layout);
std::string title(MenuBarLayout layout);  // "Separate", "Combined", "Combine when they don't fit"

// The rules of the tray items controller, apart from the tray itself.
namespace MenuBarRules {
inline constexpr std::string_view layoutKey = "menuBarLayout";
inline constexpr std::string_view warnKey = "menuBarWarnWhenStrained";
inline constexpr double combinedGap = 7;          // points between the values of the combined item
inline constexpr double combinedHeight = 18;      // of an empty combined image
inline constexpr double segmentOverhang = 3.5;    // a value's click area reaches this far into the gap
inline constexpr double fitCheckDelay = 0.8;      // seconds after a build
inline constexpr double confirmDelay = 2.0;       // seconds after a first finding
inline constexpr double wakeRetryDelay = 3.0;     // after a wake or a return to the session
inline constexpr double appExitRetryDelay = 1.0;  // after another application quits

// "separate" and "combined" give those; anything else, a missing key included, automatic.
MenuBarLayout currentLayout(const Defaults& defaults);
// True unless a Boolean false is stored.
bool warnWhenStrained(const Defaults& defaults);
// Strained and warnings on.
inline bool strained(bool underStrain, bool warnings) {
    return underStrain && warnings;
}

// The panel tab a module's item opens.
MenuBarPanelTab panelTab(MenuBarModule module);

// Whether the item is hidden by its threshold: a threshold above 0, and a level × 100 below it, or no level
// and a threshold above 100.
bool isBelowThreshold(const MenuBarItemConfig& config, const ModuleReading& reading);

// The layout of a build: combined when chosen, or when automatic and combined automatically.
bool buildsCombined(MenuBarLayout layout, bool autoCombined);

// The tray items a build shows: the stored list, or the status icon item for an empty list.
std::vector<MenuBarItemConfig> shownItems(std::vector<MenuBarItemConfig> stored);

// Ink and template of an item: monochrome draws black ink as a template the tray tints; other modes draw
// white on a dark tray, black otherwise, as they are.
struct Ink {
    bool white = false;
    bool templateImage = true;
    friend bool operator==(const Ink&, const Ink&) = default;
};
Ink ink(MenuBarColorMode mode, bool darkTray);
// The combined item is a template only when every item is monochrome.
Ink combinedInk(const std::vector<MenuBarItemConfig>& configs, bool darkTray);

// One value drawn into the combined image, and where a click on it lands.
struct Segment {
    MenuBarPanelTab tab = MenuBarPanelTab::overview;
    double minX = 0;
    double maxX = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};
struct Placed {
    double width = 1;  // at least 1 pt
    double height = combinedHeight;
    std::vector<double> xs;  // left edge of each value
    std::vector<double> ys;  // top edge of each value (centred vertically)
    std::vector<Segment> segments;
};
// Values side by side, 7 pt apart, centred vertically; each segment reaches 3.5 pt into the gap after it.
Placed place(const std::vector<std::pair<double, double>>& sizes, const std::vector<MenuBarPanelTab>& tabs);

// The combined item in the tray's square cell (side `cell` logical pixels). When the row of values, scaled
// into the cell, keeps its smallest text at `minimumTextPixels` or more, the row is drawn so. Otherwise each
// value shows its compact glyph in a square slot of its own, side by side and centred, as many as keep a slot
// `minimumGlyphPixels` wide; the tooltip carries every value. Segments are in the cell's pixels.
inline constexpr double minimumGlyphPixels = 10;
struct TrayCombined {
    bool glyphs = false;    // compact glyphs in slots instead of the row
    double scale = 1;       // the row: its points to the cell's pixels
    double x = 0;           // where the scaled row, or the first slot, starts
    double y = 0;           // the top of the scaled row or of the slots
    double slot = 0;        // glyphs: the side of each slot
    std::size_t shown = 0;  // values drawn
    std::vector<Segment> segments;
    friend bool operator==(const TrayCombined&, const TrayCombined&) = default;
};
// `row` is the side-by-side placement of the values drawn, `smallestTextPoints` the smallest text among them
// (0 for none).
TrayCombined trayCombined(const Placed& row, double smallestTextPoints, double cell);
// What the item carrying the strain warning says besides its picture.
inline constexpr std::string_view strainText = "Your computer is under strain";
// The combined item's tooltip: "Korvista", the strain line while it warns, then one line per value
// ("CPU: 23%").
std::string combinedTooltip(const std::vector<MenuBarItemConfig>& configs,
                            const std::vector<ModuleReading>& readings, bool warning = false);

// Which values of the combined item are drawn: walking the items in order, up to `limit` values, skipping
// those below their threshold unless strained; when none is left but items exist, the first (index 0, no
// warning, no threshold test).
struct Drawn {
    std::size_t index = 0;
    bool warning = false;
};
std::vector<Drawn> combinedValues(const std::vector<MenuBarItemConfig>& configs,
                                  const std::vector<ModuleReading>& readings, std::int64_t limit,
                                  bool strained);

// The tab of a click at x' inside the combined image: the first segment holding it, else the last
// segment's, else overview.
MenuBarPanelTab clickedTab(const std::vector<Segment>& segments, double x);
// The margin of a tray button around its image: (button width − image width) ÷ 2, 0 without an image.
double clickMargin(double buttonWidth, std::optional<double> imageWidth);
// "cpu:0-43 memory:47-80".
std::string segmentsText(const std::vector<Segment>& segments);

// The new limit of a combined item found hidden: n − n ÷ 3 from 3 values, n − 1 below, at least 1.
std::int64_t cutLimit(std::int64_t values);

// Rectangles in screen points, y downwards.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    bool intersects(const Frame& other) const;
    friend bool operator==(const Frame&, const Frame&) = default;
};
struct Screen {
    Frame frame;
    std::optional<Frame> auxiliaryTopRight;  // the top edge right of a camera housing
};
// Whether an item's window is hidden: off its screen, left of the area beside the camera housing, or
// covering more than half of the narrower of itself and another item (`others` holds the other items only).
// None when it cannot be told.
std::optional<bool> isHidden(const std::optional<Frame>& item, const std::optional<std::size_t>& itemScreen,
                             const std::vector<Screen>& screens,
                             const std::vector<std::optional<Frame>>& others);

// What a fit check of separate items does with k hidden items.
struct SeparateFit {
    bool confirmLater = false;  // schedule the confirming check and change nothing
    bool publish = false;       // set `hidden` to k
    bool combine = false;       // automatic layout: combine and rebuild
};
SeparateFit separateFit(std::int64_t hidden, bool confirming, MenuBarLayout layout);

// The menu of a tray item.
enum class MenuAction {
    none,
    openMain,
    toggleRecording,
    toggleModule,
    toggleSymbols,
    applyPreset,
    openMenuBarSettings,
    quit
};
struct MenuEntry {
    std::string title;
    std::string keyEquivalent;  // "o", ",", "q" or empty
    std::string symbol;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    MenuAction action = MenuAction::none;
    std::string represented;  // module or preset raw value
    std::vector<MenuEntry> submenu;
};
// The running recording, as the menu shows it.
struct RecordingState {
    std::string name;
    double started = 0;
    std::optional<double> ended;
};
std::vector<MenuEntry> menu(const std::vector<MenuBarItemConfig>& configs,
                            const std::optional<RecordingState>& recording, double now);
// The modules the menu offers, cpu through clock.
std::vector<MenuBarModule> menuModules();

// Menu actions on the stored list: the new list to save, or none when the represented object is no raw value.
std::optional<std::vector<MenuBarItemConfig>> toggleModule(const std::vector<MenuBarItemConfig>& items,
                                                           std::string_view module);
std::vector<MenuBarItemConfig> toggleSymbols(const std::vector<MenuBarItemConfig>& items);
// The modules whose readings a machine may lack: graphics load, a temperature sensor, a battery (its own or
// an accessory's). The others are always there.
struct MachineModules {
    bool gpu = true;
    bool temperature = true;
    bool battery = true;
    static MachineModules of(const SystemSnapshot& snapshot, const std::vector<DeviceBattery>& accessories);
    bool has(MenuBarModule module) const;
};
// A preset's list without the modules this machine does not have; none when the text names no preset.
std::optional<std::vector<MenuBarItemConfig>> preset(std::string_view preset,
                                                     const MachineModules& machine = {});

// Tooltip of a separate item: "Korvista · " and the module's title.
std::string tooltip(MenuBarModule module);
// The tooltip of an item that shows its compact glyph: the value follows ("Korvista · CPU: 23%"), and the
// strain line below it while the item warns.
std::string tooltip(MenuBarModule module, const ModuleReading& reading, bool warning = false);
// Autosave name of a separate item: "korvista." and its id.
std::string autosaveName(const MenuBarItemConfig& config);
}  // namespace MenuBarRules

}  // namespace korvista
