#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvista {

class Defaults;

// One tray item: what it measures, how it is drawn, and its options. Plain value; two items with the same id
// but different options are different values.
struct MenuBarItemConfig {
    enum class Module { status, cpu, memory, gpu, disk, network, temperature, fans, battery, power, clock };
    enum class Style { icon, text, labeled, line, bars, coreBars, ring, gauge, dot, speed, battery };
    enum class ColorMode { monochrome, byLevel, fixed };
    enum class MemoryFigure { percent, used, free, pressure };
    enum class DiskFigure { free, usedPercent, activity };
    enum class Preset { minimal, balanced, everything, iconOnly };

    static constexpr std::string_view defaultFixedColor = "#4F8CFF";

    std::string id;  // canonical upper-case UUID text; a new one for every new item
    Module module = Module::cpu;
    Style style = Style::text;
    bool showLabel = false;
    std::string customLabel;
    ColorMode colorMode = ColorMode::monochrome;
    std::string fixedColor{defaultFixedColor};
    MemoryFigure memoryFigure = MemoryFigure::percent;
    DiskFigure diskFigure = DiskFigure::free;
    bool showDecimals = false;
    std::vector<std::string> timeZones;  // time-zone database identifiers, e.g. "America/New_York"
    bool clockShowsSeconds = false;
    double hideBelowPercent = 0;  // 0 never hides
    bool showIcon = false;
    bool batteryShowsPower = false;

    // A new item with a new identifier and every other field at its default.
    MenuBarItemConfig();
    // A new item of the module and style, every other field at its default.
    MenuBarItemConfig(Module module, Style style);

    // The default list: one cpu / text item.
    static std::vector<MenuBarItemConfig> defaults();
    // An item of the tray's own icon (status / icon), not stored anywhere.
    static MenuBarItemConfig statusIcon();
    // The preset's list, with new identifiers on every call.
    static std::vector<MenuBarItemConfig> items(Preset preset);

    friend bool operator==(const MenuBarItemConfig&, const MenuBarItemConfig&) = default;
};

using MenuBarModule = MenuBarItemConfig::Module;
using MenuBarStyle = MenuBarItemConfig::Style;
using MenuBarColorMode = MenuBarItemConfig::ColorMode;

inline constexpr std::array kMenuBarModuleNames{
    std::pair{MenuBarModule::status, std::string_view{"status"}},
    std::pair{MenuBarModule::cpu, std::string_view{"cpu"}},
    std::pair{MenuBarModule::memory, std::string_view{"memory"}},
    std::pair{MenuBarModule::gpu, std::string_view{"gpu"}},
    std::pair{MenuBarModule::disk, std::string_view{"disk"}},
    std::pair{MenuBarModule::network, std::string_view{"network"}},
    std::pair{MenuBarModule::temperature, std::string_view{"temperature"}},
    std::pair{MenuBarModule::fans, std::string_view{"fans"}},
    std::pair{MenuBarModule::battery, std::string_view{"battery"}},
    std::pair{MenuBarModule::power, std::string_view{"power"}},
    std::pair{MenuBarModule::clock, std::string_view{"clock"}}};
inline constexpr std::array kMenuBarStyleNames{
    std::pair{MenuBarStyle::icon, std::string_view{"icon"}},
    std::pair{MenuBarStyle::text, std::string_view{"text"}},
    std::pair{MenuBarStyle::labeled, std::string_view{"labeled"}},
    std::pair{MenuBarStyle::line, std::string_view{"line"}},
    std::pair{MenuBarStyle::bars, std::string_view{"bars"}},
    std::pair{MenuBarStyle::coreBars, std::string_view{"coreBars"}},
    std::pair{MenuBarStyle::ring, std::string_view{"ring"}},
    std::pair{MenuBarStyle::gauge, std::string_view{"gauge"}},
    std::pair{MenuBarStyle::dot, std::string_view{"dot"}},
    std::pair{MenuBarStyle::speed, std::string_view{"speed"}},
    std::pair{MenuBarStyle::battery, std::string_view{"battery"}}};
inline constexpr std::array kMenuBarColorModeNames{
    std::pair{MenuBarColorMode::monochrome, std::string_view{"monochrome"}},
    std::pair{MenuBarColorMode::byLevel, std::string_view{"byLevel"}},
    std::pair{MenuBarColorMode::fixed, std::string_view{"fixed"}}};
inline constexpr std::array kMenuBarMemoryFigureNames{
    std::pair{MenuBarItemConfig::MemoryFigure::percent, std::string_view{"percent"}},
    std::pair{MenuBarItemConfig::MemoryFigure::used, std::string_view{"used"}},
    std::pair{MenuBarItemConfig::MemoryFigure::free, std::string_view{"free"}},
    std::pair{MenuBarItemConfig::MemoryFigure::pressure, std::string_view{"pressure"}}};
inline constexpr std::array kMenuBarDiskFigureNames{
    std::pair{MenuBarItemConfig::DiskFigure::free, std::string_view{"free"}},
    std::pair{MenuBarItemConfig::DiskFigure::usedPercent, std::string_view{"usedPercent"}},
    std::pair{MenuBarItemConfig::DiskFigure::activity, std::string_view{"activity"}}};
inline constexpr std::array kMenuBarPresetNames{
    std::pair{MenuBarItemConfig::Preset::minimal, std::string_view{"minimal"}},
    std::pair{MenuBarItemConfig::Preset::balanced, std::string_view{"balanced"}},
    std::pair{MenuBarItemConfig::Preset::everything, std::string_view{"everything"}},
    std::pair{MenuBarItemConfig::Preset::iconOnly, std::string_view{"iconOnly"}}};

// Every case of each vocabulary, in the order pickers and menus show them.
std::vector<MenuBarModule> allMenuBarModules();
std::vector<MenuBarColorMode> allMenuBarColorModes();
std::vector<MenuBarItemConfig::MemoryFigure> allMenuBarMemoryFigures();
std::vector<MenuBarItemConfig::DiskFigure> allMenuBarDiskFigures();
std::vector<MenuBarItemConfig::Preset> allMenuBarPresets();

// Raw values (what is stored) and their exact reverse lookups.
std::string_view toString(MenuBarModule value);
std::string_view toString(MenuBarStyle value);
std::string_view toString(MenuBarColorMode value);
std::string_view toString(MenuBarItemConfig::MemoryFigure value);
std::string_view toString(MenuBarItemConfig::DiskFigure value);
std::string_view toString(MenuBarItemConfig::Preset value);
std::optional<MenuBarModule> menuBarModuleFromString(std::string_view text);
std::optional<MenuBarItemConfig::Preset> menuBarPresetFromString(std::string_view text);

// Display texts.
std::string title(MenuBarModule module);
std::string shortLabel(MenuBarModule module);   // empty for status and clock
std::string systemImage(MenuBarModule module);  // symbol name
// The styles the module can be drawn in, in the order the pickers list them.
std::vector<MenuBarStyle> styles(MenuBarModule module);
std::string title(MenuBarStyle style);
std::string title(MenuBarColorMode mode);
std::string title(MenuBarItemConfig::DiskFigure figure);
std::string title(MenuBarItemConfig::Preset preset);

// Writes all fifteen keys.
void to_json(nlohmann::json& j, const MenuBarItemConfig& item);
// Tolerant: every key is read on its own and a missing or unreadable key takes its default. Throws only when
// the value is not an object.
void from_json(const nlohmann::json& j, MenuBarItemConfig& item);

// A fixed colour as its stored text: "#" and six upper-case hexadecimal digits, sRGB, no alpha.
struct HexColor {
    double red = 0;  // 0 to 1
    double green = 0;
    double blue = 0;
    friend bool operator==(const HexColor&, const HexColor&) = default;
};
// "#" trimmed from both ends, then a hexadecimal number read as a text scanner reads one (leading white
// space, optional 0x, digits up to the first other character, all ones on overflow, 0 without digits); its
// low 24 bits give red, green and blue.
HexColor colorFromHex(std::string_view text);
// Each component × 255, truncated (clamped to 0…255), as "#%02X%02X%02X".
std::string hexString(const HexColor& color);

// The ordered tray item list in the settings. Holds nothing in memory: every load reads the settings again.
namespace MenuBarItemStore {
inline constexpr std::string_view key = "menuBarItems";
inline constexpr std::string_view legacyStyleKey = "menuBarStyle";
inline constexpr std::string_view legacyFigureKey = "menuBarFigure";
// The in-process change signal's name.
inline constexpr std::string_view changed = "KorvistaMenuBarItemsChanged";

// The stored list; when none is stored or it cannot be read, a first list built from the older single-item
// settings, which is stored (without a change signal) and returned.
std::vector<MenuBarItemConfig> load(Defaults& defaults);
// Stores the list (nothing when it cannot be encoded) and then always sends the change signal.
void save(Defaults& defaults, const std::vector<MenuBarItemConfig>& items);
// The list as the stored bytes; none when a value cannot be written (a non-finite threshold).
std::optional<std::string> encode(const std::vector<MenuBarItemConfig>& items);
// The list from stored bytes; none when they are not a JSON array of objects.
std::optional<std::vector<MenuBarItemConfig>> decode(std::string_view bytes);
// The first list from the older settings `menuBarStyle` and `menuBarFigure`.
std::vector<MenuBarItemConfig> migrateFromSingleItem(const Defaults& defaults);

// Adds a listener of the change signal, called synchronously on the saving thread; never removed. The
// application connects its in-process signal here.
void observe(std::function<void()> listener);
// Calls every listener, in the order they were added.
void post();
}  // namespace MenuBarItemStore

}  // namespace korvista
