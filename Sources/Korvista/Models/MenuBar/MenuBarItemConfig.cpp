/*
 * Builds the settings of tray items, turns them to and from JSON, and keeps the user's list in
 * Defaults. Enum values travel as text through the shared name tables, so writing and reading go
 * by the same names. On load, stored bytes are decoded; failing that, the list comes from the
 * older single-item settings or the defaults and is written back. Saving encodes the list, stores
 * it and then calls the registered listeners. The listener list is the one piece of changing state
 * shared here, and its mutex guards it.
 */
#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "Korvista/Models/MenuBar/MenuBarTables.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {

namespace {

using menubar_tables::casesOf;
using menubar_tables::nameIn;
using menubar_tables::valueIn;

// The two flags are positional, icon first and label second, so `false, true` means a label
// without an icon. Each call goes through the constructor and so yields a new identifier.
MenuBarItemConfig item(MenuBarModule module, MenuBarStyle style, bool showIcon = false,
                       bool showLabel = false, MenuBarColorMode mode = MenuBarColorMode::monochrome) {
    MenuBarItemConfig c{module, style};
    c.showIcon = showIcon;
    c.showLabel = showLabel;
    c.colorMode = mode;
    return c;
}

// Reads one key as `T` through `read`; any failure leaves the field as it is.
template <typename T, typename Read>
void field(const nlohmann::json& j, const char* key, T& out, Read read) {
    const auto it = j.find(key);
    if (it == j.end()) return;
    // Only a reader that returns a value touches the field, so a default set beforehand survives a
    // missing key or a wrong type.
    if (auto v = read(*it)) out = std::move(*v);
}

// The type is tested first because `get` throws on a mismatch, and one bad value would then fail
// the whole item instead of leaving one field at its default.
std::optional<std::string> asText(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<bool> asBool(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

// Makes a reader that turns a stored name into the enum type of the table's pairs. The reader
// holds the table by reference, so the table must outlive it.
template <typename Table>
auto asCase(const Table& table) {
    return [&table](const nlohmann::json& v) -> std::optional<typename Table::value_type::first_type> {
        if (!v.is_string()) return std::nullopt;
        return valueIn(table, v.get_ref<const std::string&>());
    };
}

// A function-local static is built on first use, and that is thread-safe, so a listener may be
// registered even while other statics are still being initialised.
std::mutex& listenersMutex() {
    static std::mutex m;
    return m;
}
// Touch this only with listenersMutex() held. Nothing removes an entry, so whatever a listener
// captures must stay valid as long as post() can run.
std::vector<std::function<void()>>& listeners() {
    static std::vector<std::function<void()>> l;
    return l;
}

}  // namespace

// Every new item gets its own identifier here; from_json relies on this for items stored without a
// usable one.
MenuBarItemConfig::MenuBarItemConfig() : id(platform::makeUUIDString()) {}

MenuBarItemConfig::MenuBarItemConfig(Module module, Style style)
    : id(platform::makeUUIDString()), module(module), style(style) {}

// Each call makes a new identifier, so two results never compare as the same item by id. Keep the
// returned list if the identity matters.
std::vector<MenuBarItemConfig> MenuBarItemConfig::defaults() {
    return {MenuBarItemConfig{Module::cpu, Style::text}};
}

MenuBarItemConfig MenuBarItemConfig::statusIcon() {
    return MenuBarItemConfig{Module::status, Style::icon};
}

std::vector<MenuBarItemConfig> MenuBarItemConfig::items(Preset preset) {
    using M = Module;
    using S = Style;
    switch (preset) {
        case Preset::minimal: return {item(M::cpu, S::text, true)};
        case Preset::balanced:
            // The ring shows the label and no icon and takes its colour from the load; the two
            // text items show the icon instead.
            return {item(M::cpu, S::ring, false, true, ColorMode::byLevel), item(M::memory, S::text, true),
                    item(M::network, S::speed), item(M::temperature, S::text, true)};
        case Preset::everything:
            return {item(M::cpu, S::text, true),
                    item(M::memory, S::text, true),
                    item(M::gpu, S::text, true),
                    item(M::network, S::speed),
                    item(M::disk, S::text, true),
                    item(M::temperature, S::text, true),
                    item(M::battery, S::battery, false, true),
                    item(M::clock, S::text)};
        case Preset::iconOnly: return {item(M::status, S::icon)};
    }
    // Reached only by a value outside the named cases. With no `default` label, compilers can warn
    // when a new preset is not handled.
    return {};
}

// These lists are read from the same tables as the stored names, so a case is added in its table
// and not here.
std::vector<MenuBarModule> allMenuBarModules() {
    return casesOf(kMenuBarModuleNames);
}
std::vector<MenuBarColorMode> allMenuBarColorModes() {
    return casesOf(kMenuBarColorModeNames);
}
std::vector<MenuBarItemConfig::MemoryFigure> allMenuBarMemoryFigures() {
    return casesOf(kMenuBarMemoryFigureNames);
}
std::vector<MenuBarItemConfig::DiskFigure> allMenuBarDiskFigures() {
    return casesOf(kMenuBarDiskFigureNames);
}
std::vector<MenuBarItemConfig::Preset> allMenuBarPresets() {
    return casesOf(kMenuBarPresetNames);
}

// These names end up in the stored JSON. Renaming one in its table makes items saved under the
// former name fall back to the field's default when read.
std::string_view toString(MenuBarModule value) {
    return nameIn(kMenuBarModuleNames, value);
}
std::string_view toString(MenuBarStyle value) {
    return nameIn(kMenuBarStyleNames, value);
}
std::string_view toString(MenuBarColorMode value) {
    return nameIn(kMenuBarColorModeNames, value);
}
std::string_view toString(MenuBarItemConfig::MemoryFigure value) {
    return nameIn(kMenuBarMemoryFigureNames, value);
}
std::string_view toString(MenuBarItemConfig::DiskFigure value) {
    return nameIn(kMenuBarDiskFigureNames, value);
}
std::string_view toString(MenuBarItemConfig::Preset value) {
    return nameIn(kMenuBarPresetNames, value);
}

std::optional<MenuBarModule> menuBarModuleFromString(std::string_view text) {
    return valueIn(kMenuBarModuleNames, text);
}
std::optional<MenuBarItemConfig::Preset> menuBarPresetFromString(std::string_view text) {
    return valueIn(kMenuBarPresetNames, text);
}

std::string title(MenuBarModule module) {
    switch (module) {
        case MenuBarModule::status: return "Korvista icon";
        case MenuBarModule::cpu: return "CPU";
        case MenuBarModule::memory: return "Memory";
        case MenuBarModule::gpu: return "GPU";
        case MenuBarModule::disk: return "Disk";
        case MenuBarModule::network: return "Network";
        case MenuBarModule::temperature: return "Temperature";
        case MenuBarModule::fans: return "Fans";
        case MenuBarModule::battery: return "Battery";
        case MenuBarModule::power: return "Power draw";
        case MenuBarModule::clock: return "Clock";
    }
    return {};
}

// The status icon and the clock have no short label, so they show one only when the user sets a
// custom label.
std::string shortLabel(MenuBarModule module) {
    switch (module) {
        case MenuBarModule::status: return "";
        case MenuBarModule::cpu: return "CPU";
        case MenuBarModule::memory: return "MEM";
        case MenuBarModule::gpu: return "GPU";
        case MenuBarModule::disk: return "DSK";
        case MenuBarModule::network: return "NET";
        case MenuBarModule::temperature: return "TMP";
        case MenuBarModule::fans: return "FAN";
        case MenuBarModule::battery: return "BAT";
        case MenuBarModule::power: return "PWR";
        case MenuBarModule::clock: return "";
    }
    return {};
}

std::string systemImage(MenuBarModule module) {
    switch (module) {
        case MenuBarModule::status: return "waveform.path.ecg";
        case MenuBarModule::cpu: return "cpu";
        case MenuBarModule::memory: return "memorychip";
        case MenuBarModule::gpu: return "square.stack.3d.up";
        case MenuBarModule::disk: return "internaldrive";
        case MenuBarModule::network: return "network";
        case MenuBarModule::temperature: return "thermometer.medium";
        case MenuBarModule::fans: return "fan";
        case MenuBarModule::battery: return "battery.75percent";
        case MenuBarModule::power: return "bolt";
        case MenuBarModule::clock: return "clock";
    }
    return {};
}

// The styles that suit a module; the bar per core is for the CPU alone. The presets, the defaults
// and the migration build only pairs found here, so before dropping a style check that none of
// them still uses it.
std::vector<MenuBarStyle> styles(MenuBarModule module) {
    using S = MenuBarStyle;
    switch (module) {
        case MenuBarModule::status: return {S::icon};
        case MenuBarModule::cpu:
            return {S::text, S::labeled, S::line, S::bars, S::coreBars, S::ring, S::gauge, S::dot, S::icon};
        case MenuBarModule::memory:
        case MenuBarModule::gpu:
        case MenuBarModule::disk:
            return {S::text, S::labeled, S::line, S::bars, S::ring, S::gauge, S::dot, S::icon};
        case MenuBarModule::network:
            return {S::speed, S::text, S::labeled, S::line, S::bars, S::dot, S::icon};
        case MenuBarModule::temperature:
        case MenuBarModule::power: return {S::text, S::labeled, S::line, S::bars, S::gauge, S::dot, S::icon};
        case MenuBarModule::fans: return {S::text, S::labeled, S::gauge, S::dot, S::icon};
        case MenuBarModule::battery:
            return {S::battery, S::text, S::labeled, S::ring, S::line, S::dot, S::icon};
        case MenuBarModule::clock: return {S::text, S::labeled};
    }
    return {S::text};
}

std::string title(MenuBarStyle style) {
    switch (style) {
        case MenuBarStyle::icon: return "Icon";
        case MenuBarStyle::text: return "Value";
        case MenuBarStyle::labeled: return "Label + value";
        case MenuBarStyle::line: return "Line chart";
        case MenuBarStyle::bars: return "Bar chart";
        case MenuBarStyle::coreBars: return "Bar per core";
        case MenuBarStyle::ring: return "Ring";
        case MenuBarStyle::gauge: return "Gauge";
        case MenuBarStyle::dot: return "Dot";
        case MenuBarStyle::speed: return "Up / down";
        case MenuBarStyle::battery: return "Battery";
    }
    return {};
}

std::string title(MenuBarColorMode mode) {
    switch (mode) {
        case MenuBarColorMode::monochrome: return "Match the tray";
        case MenuBarColorMode::byLevel: return "Green \u2192 red by load";
        case MenuBarColorMode::fixed: return "Fixed color";
    }
    return {};
}

std::string title(MenuBarItemConfig::DiskFigure figure) {
    switch (figure) {
        case MenuBarItemConfig::DiskFigure::free: return "Free space";
        case MenuBarItemConfig::DiskFigure::usedPercent: return "Used %";
        case MenuBarItemConfig::DiskFigure::activity: return "Read + write";
    }
    return {};
}

std::string title(MenuBarItemConfig::Preset preset) {
    switch (preset) {
        case MenuBarItemConfig::Preset::minimal: return "Minimal (CPU)";
        case MenuBarItemConfig::Preset::balanced: return "Balanced (CPU, memory, network, temperature)";
        case MenuBarItemConfig::Preset::everything: return "Everything";
        case MenuBarItemConfig::Preset::iconOnly: return "Just the Korvista icon";
    }
    return {};
}

// Enums are written as names rather than numbers, so reordering the cases does not change what
// stored items mean. Each key must match the one from_json reads; a mismatch raises no error, the
// field just comes back as its default.
void to_json(nlohmann::json& j, const MenuBarItemConfig& c) {
    j = nlohmann::json::object();
    j["id"] = c.id;
    j["module"] = toString(c.module);
    j["style"] = toString(c.style);
    j["showLabel"] = c.showLabel;
    j["customLabel"] = c.customLabel;
    j["colorMode"] = toString(c.colorMode);
    j["fixedColor"] = c.fixedColor;
    j["memoryFigure"] = toString(c.memoryFigure);
    j["diskFigure"] = toString(c.diskFigure);
    j["showDecimals"] = c.showDecimals;
    j["timeZones"] = c.timeZones;
    j["clockShowsSeconds"] = c.clockShowsSeconds;
    j["hideBelowPercent"] = c.hideBelowPercent;
    j["showIcon"] = c.showIcon;
    j["batteryShowsPower"] = c.batteryShowsPower;
}

// Lenient about fields but strict about the shape. For example, {"style": 7, "showIcon": true}
// gives an item with the default style, the icon on and a new identifier.
void from_json(const nlohmann::json& j, MenuBarItemConfig& c) {
    // The exception reaches decode, which then rejects the whole list rather than skipping this
    // element.
    if (!j.is_object()) throw std::invalid_argument("menu-bar item: not an object");
    MenuBarItemConfig out;  // every default, a new identifier
    // The identifier is stored in canonical form. When canonicalUUID yields nothing, the one just
    // made by the constructor stays.
    field(j, "id", out.id, [](const nlohmann::json& v) -> std::optional<std::string> {
        if (!v.is_string()) return std::nullopt;
        return platform::canonicalUUID(v.get_ref<const std::string&>());
    });
    field(j, "module", out.module, asCase(kMenuBarModuleNames));
    field(j, "style", out.style, asCase(kMenuBarStyleNames));
    field(j, "showLabel", out.showLabel, asBool);
    field(j, "customLabel", out.customLabel, asText);
    field(j, "colorMode", out.colorMode, asCase(kMenuBarColorModeNames));
    field(j, "fixedColor", out.fixedColor, asText);
    field(j, "memoryFigure", out.memoryFigure, asCase(kMenuBarMemoryFigureNames));
    field(j, "diskFigure", out.diskFigure, asCase(kMenuBarDiskFigureNames));
    field(j, "showDecimals", out.showDecimals, asBool);
    field(j, "timeZones", out.timeZones,
          [](const nlohmann::json& v) -> std::optional<std::vector<std::string>> {
              if (!v.is_array()) return std::nullopt;
              std::vector<std::string> zones;
              for (const auto& e : v) {
                  // One element that is not text discards the whole list: ["UTC", 5] leaves the
                  // default zones, not just "UTC".
                  if (!e.is_string()) return std::nullopt;
                  zones.push_back(e.get<std::string>());
              }
              return zones;
          });
    field(j, "clockShowsSeconds", out.clockShowsSeconds, asBool);
    // Whole and fractional numbers are both accepted and kept as stored, without clamping.
    field(j, "hideBelowPercent", out.hideBelowPercent, [](const nlohmann::json& v) -> std::optional<double> {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    });
    field(j, "showIcon", out.showIcon, asBool);
    field(j, "batteryShowsPower", out.batteryShowsPower, asBool);
    // Assigned last, so a throw on the way leaves the caller's item as it was.
    c = std::move(out);
}

// Reads hex digits up to the first other character and uses the lowest 24 bits. "#FF8000" gives 1,
// 128/255 and 0. Three digits are not expanded: "#F80" is read as 0x000F80. With eight digits the
// leading two are ignored. Text without a leading digit gives black.
HexColor colorFromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    const auto hexDigit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    // The prefix is skipped only when a hex digit follows it; the length test keeps text[i + 2]
    // within the view.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t number = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) break;
        // Tested before the shift, which would push the top four bits out. Sixteen digits still
        // fit; a seventeenth overflows unless the leading ones are zeros.
        if (number > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
        number = (number << 4) | static_cast<std::uint64_t>(d);
    }
    // An overflowing number becomes all ones, so its colour is white whatever the digits were.
    if (overflow) number = std::numeric_limits<std::uint64_t>::max();
    return HexColor{static_cast<double>((number >> 16) & 0xFF) / 255.0,
                    static_cast<double>((number >> 8) & 0xFF) / 255.0,
                    static_cast<double>(number & 0xFF) / 255.0};
}

std::string hexString(const HexColor& color) {
    const auto level = [](double component) {
        // Written as a negation so that a value that is not a number also gives 0. Together with
        // the upper test this keeps the cast within range, even for infinity.
        if (!(component > 0)) return 0;
        const double scaled = component * 255.0;
        if (scaled >= 255.0) return 255;
        // Truncates rather than rounds: 0.5 × 255 = 127.5 becomes 127, written 7F.
        return static_cast<int>(scaled);  // toward zero
    };
    // Room for the hash, six digits and the terminator; levels stay within 0 to 255, so each takes
    // exactly two digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", level(color.red), level(color.green),
                  level(color.blue));
    return text;
}

namespace MenuBarItemStore {

// Keeps the order of the items. Nothing is returned when writing fails, so callers can leave the
// stored value alone.
std::optional<std::string> encode(const std::vector<MenuBarItemConfig>& items) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& i : items) array.push_back(i);
    try {
        return json::write(array);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// All or nothing: text that does not parse, a top level other than an array or an element that is
// not an object gives no list. "[]" is a valid empty list, so load returns it and does not
// migrate.
std::optional<std::vector<MenuBarItemConfig>> decode(std::string_view bytes) {
    try {
        const auto array = nlohmann::json::parse(bytes);
        if (!array.is_array()) return std::nullopt;
        std::vector<MenuBarItemConfig> out;
        out.reserve(array.size());
        for (const auto& element : array) out.push_back(element.get<MenuBarItemConfig>());
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The older style key decides: without a text there, the defaults apply. A missing or unknown
// figure counts as the CPU. Style "graph" with figure "gpu" gives one GPU line chart. This only
// reads; load does the storing.
std::vector<MenuBarItemConfig> migrateFromSingleItem(const Defaults& defaults) {
    const auto storedText = [&defaults](std::string_view key) -> std::optional<std::string> {
        const auto v = defaults.value(key);
        if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
        return std::nullopt;
    };
    const auto style = storedText(legacyStyleKey);
    if (!style) return MenuBarItemConfig::defaults();
    const std::string figure = storedText(legacyFigureKey).value_or("cpu");
    MenuBarModule module = MenuBarModule::cpu;
    if (figure == "memory")
        module = MenuBarModule::memory;
    else if (figure == "gpu")
        module = MenuBarModule::gpu;
    else if (figure == "network")
        module = MenuBarModule::network;
    else if (figure == "temperature")
        module = MenuBarModule::temperature;
    else if (figure == "battery")
        module = MenuBarModule::battery;

    // "icon" and "stacked" ignore the figure: the first gives the status icon, the second a
    // labelled CPU item and a labelled memory item. Any style not matched below becomes a plain
    // value.
    if (*style == "icon") return {MenuBarItemConfig{MenuBarModule::status, MenuBarStyle::icon}};
    if (*style == "graph") return {MenuBarItemConfig{module, MenuBarStyle::line}};
    if (*style == "stacked") {
        return {item(MenuBarModule::cpu, MenuBarStyle::labeled, false, true),
                item(MenuBarModule::memory, MenuBarStyle::labeled, false, true)};
    }
    return {MenuBarItemConfig{module, MenuBarStyle::text}};
}

std::vector<MenuBarItemConfig> load(Defaults& defaults) {
    if (const auto stored = defaults.value(key); stored && std::holds_alternative<Defaults::Data>(*stored)) {
        // The explicit move is needed because `*list` is not a local variable by itself and would
        // be copied.
        if (auto list = decode(std::get<Defaults::Data>(*stored).bytes)) return std::move(*list);
    }
    auto list = migrateFromSingleItem(defaults);
    // Storing the list at once keeps the new identifiers stable from one load to the next. A
    // stored value that is not data or does not decode is replaced here too. Listeners are not
    // called.
    if (auto bytes = encode(list)) defaults.setData(key, std::move(*bytes));
    return list;
}

// Listeners are called even when encoding gave nothing and the stored list stayed as it was. They
// receive no list, so one that needs it has to load it.
void save(Defaults& defaults, const std::vector<MenuBarItemConfig>& items) {
    if (auto bytes = encode(items)) defaults.setData(key, std::move(*bytes));
    post();
}

// The listener is not called on registration, only from the next post() on.
void observe(std::function<void()> listener) {
    std::lock_guard lock(listenersMutex());
    listeners().push_back(std::move(listener));
}

// Calls the listeners on the calling thread in the order they were added. An exception from one
// reaches the caller and skips the rest.
void post() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard lock(listenersMutex());
        // The calls run on a copy after the lock is released, so a listener may itself call
        // observe() or save() without locking the mutex twice. One added during the round waits
        // for the next.
        copy = listeners();
    }
    for (const auto& l : copy)
        if (l) l();
}

}  // namespace MenuBarItemStore

}  // namespace korvista
