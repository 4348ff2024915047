/*
 * These tests pin how tray item settings are decoded, encoded, stored and turned into text or
 * colours. Store tests put raw values into a MemoryDefaults, let MenuBarItemStore load or save,
 * and then inspect both the returned list and the bytes left behind. Identifiers matter
 * throughout: a decode without one makes a new one, so comparing whole lists also shows whether
 * the identifiers were really stored. Tests that expect a certain number of change notices build a
 * ChangeCounter before they touch the store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Korvista/Models/MenuBar/MenuBarItemConfig.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using Module = MenuBarItemConfig::Module;
using Style = MenuBarItemConfig::Style;

namespace {

MenuBarItemConfig decoded(const char* text) {
    return nlohmann::json::parse(text).get<MenuBarItemConfig>();
}

// Gives an empty string both when nothing is stored and when the value has another type than Data,
// so a non-empty result proves that the list was written as bytes.
std::string storedBytes(const Defaults& d) {
    const auto v = d.value(MenuBarItemStore::key);
    if (!v || !std::holds_alternative<Defaults::Data>(*v)) return {};
    return std::get<Defaults::Data>(*v).bytes;
}

// Counts change notices for one test. The store's listener is installed by the first counter only;
// later counters just redirect the shared pointer to their own count, so each test starts from
// zero and no notice is counted twice.
struct ChangeCounter {
    int count = 0;
    ChangeCounter() {
        // Listeners are never removed, so one counter serves the whole test program.
        static int* shared = nullptr;
        // Static, because a second observe call would add a second listener and every save would
        // then count as two.
        static bool installed = false;
        if (!installed) {
            installed = true;
            MenuBarItemStore::observe([] {
                if (shared) ++*shared;
            });
        }
        shared = &count;
    }
};

}  // namespace

TEST(MenuBarItemConfig, TolerantDecodingKeepsTheItem) {
    const auto empty1 = decoded("{}");
    const auto empty2 = decoded("{}");
    EXPECT_EQ(empty1.module, Module::cpu);
    EXPECT_EQ(empty1.style, Style::text);
    EXPECT_EQ(empty1.fixedColor, "#4F8CFF");
    EXPECT_EQ(empty1.id.size(), 36u);
    EXPECT_NE(empty1.id, empty2.id) << "each decode of a missing id makes a new one";

    // Each field is judged alone: unknown enum words, a number for the colour and the string "50"
    // for the threshold fall back to their defaults, while the valid icon, label and time zones
    // survive. The identifier is accepted in lower case and comes back in upper case.
    const auto bad =
        decoded(R"({"id":"0b5e9a80-1111-4222-8333-444455556666","module":"toaster","style":"fancy",
        "colorMode":"rainbow","fixedColor":12,"hideBelowPercent":"50","showIcon":true,"customLabel":"X",
        "timeZones":["Europe/Berlin"],"unknownKey":3})");
    EXPECT_EQ(bad.id, "0B5E9A80-1111-4222-8333-444455556666");
    EXPECT_EQ(bad.module, Module::cpu);
    EXPECT_EQ(bad.style, Style::text);
    EXPECT_EQ(bad.colorMode, MenuBarItemConfig::ColorMode::monochrome);
    EXPECT_EQ(bad.fixedColor, "#4F8CFF");
    EXPECT_EQ(bad.hideBelowPercent, 0);
    EXPECT_TRUE(bad.showIcon);
    EXPECT_EQ(bad.customLabel, "X");
    EXPECT_EQ(bad.timeZones, std::vector<std::string>{"Europe/Berlin"});

    // Tolerance ends at the item itself: the element here is the number 1, not an object, so
    // decoding throws instead of giving a default item.
    EXPECT_THROW(nlohmann::json::parse("[1]").at(0).get<MenuBarItemConfig>(), std::exception);
}

TEST(MenuBarItemConfig, EncodesAllFifteenKeysAndRoundTrips) {
    MenuBarItemConfig c{Module::clock, Style::labeled};
    c.timeZones = {"Asia/Tokyo", "UTC"};
    c.hideBelowPercent = 12.5;
    c.colorMode = MenuBarItemConfig::ColorMode::fixed;
    c.diskFigure = MenuBarItemConfig::DiskFigure::activity;
    const nlohmann::json j = c;
    // size() on a JSON object counts its keys, so a newly encoded field must raise this number
    // too.
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j.at("module"), "clock");
    EXPECT_EQ(j.at("diskFigure"), "activity");
    EXPECT_EQ(j.get<MenuBarItemConfig>(), c);
}

TEST(MenuBarItemStore, LoadSaveAndMigration) {
    struct Case {
        const char* what;
        std::optional<std::string> style;
        std::optional<std::string> figure;
        std::vector<std::pair<Module, Style>> expected;
    };
    // Columns are the older style and figure, then the list that migration must build. "icon" and
    // "stacked" fix their modules whatever the figure says, "graph" becomes a line of the figure's
    // module, and an unknown style becomes text. A missing or unknown figure means CPU.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, {{Module::cpu, Style::text}}},
        {"icon ignores the figure", "icon", "memory", {{Module::status, Style::icon}}},
        {"graph of memory", "graph", "memory", {{Module::memory, Style::line}}},
        {"stacked", "stacked", "gpu", {{Module::cpu, Style::labeled}, {Module::memory, Style::labeled}}},
        {"unknown figure", "text", "fans", {{Module::cpu, Style::text}}},
        {"no figure", "graph", std::nullopt, {{Module::cpu, Style::line}}},
        {"temperature text", "whatever", "temperature", {{Module::temperature, Style::text}}},
    };
    for (const auto& c : cases) {
        MemoryDefaults d;
        if (c.style) d.setString(MenuBarItemStore::legacyStyleKey, *c.style);
        if (c.figure) d.setString(MenuBarItemStore::legacyFigureKey, *c.figure);
        const auto list = MenuBarItemStore::load(d);
        ASSERT_EQ(list.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].module, c.expected[i].first) << c.what;
            EXPECT_EQ(list[i].style, c.expected[i].second) << c.what;
            // The label flag has to agree with the style: on for migrated labeled items, off for
            // the others.
            EXPECT_EQ(list[i].showLabel, c.expected[i].second == Style::labeled) << c.what;
        }
        // The first list is stored, and a second load reads it back unchanged (same identifiers).
        EXPECT_FALSE(storedBytes(d).empty()) << c.what;
        // Equality includes the identifiers. Had the first load not stored its list, the second
        // would migrate again and produce different ones.
        EXPECT_EQ(MenuBarItemStore::load(d), list) << c.what;
        // The older keys stay.
        EXPECT_EQ(d.has(MenuBarItemStore::legacyStyleKey), c.style.has_value()) << c.what;
    }
}

TEST(MenuBarItemStore, UnreadableListIsReplacedWithoutNotice) {
    ChangeCounter changes;
    MemoryDefaults d;
    // Encoding one item gives "[{...}]". Cutting the first and last character leaves the bare
    // object, which is then put into a new array ahead of the 5.
    const std::string good = MenuBarItemStore::encode({MenuBarItemConfig{Module::gpu, Style::dot}}).value();
    // A good item followed by a number: the whole list is unreadable.
    d.setData(MenuBarItemStore::key, "[" + good.substr(1, good.size() - 2) + ",5]");
    // Makes the replacement recognisable: with this key migration gives the status item, which is
    // neither the stored gpu item nor the cpu item used when no older key exists.
    d.setString(MenuBarItemStore::legacyStyleKey, "icon");
    const auto list = MenuBarItemStore::load(d);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].module, Module::status);
    // The replacement was also written back, so the unreadable bytes are gone after one load.
    EXPECT_EQ(MenuBarItemStore::decode(storedBytes(d)), list);

    // A value of another type counts as unreadable as well.
    d.setString(MenuBarItemStore::key, "[]");
    // The text "[]" would be a valid empty list as Data. Stored as a string it is not read, and
    // migration from the "icon" key runs again.
    EXPECT_EQ(MenuBarItemStore::load(d).front().module, Module::status);
    EXPECT_EQ(changes.count, 0) << "loading never notifies";

    // A stored empty array is kept.
    d.setData(MenuBarItemStore::key, "[]");
    // An empty list differs from a missing one: it must not trigger migration, although the older
    // style key is still set.
    EXPECT_TRUE(MenuBarItemStore::load(d).empty());
    EXPECT_EQ(storedBytes(d), "[]");
}

TEST(MenuBarItemStore, SaveStoresAndAlwaysNotifies) {
    ChangeCounter changes;
    MemoryDefaults d;
    MenuBarItemStore::save(d, {});
    EXPECT_EQ(storedBytes(d), "[]");
    // The count rises by one per save, even for an empty list. The loads further down leave it
    // alone, so the expected totals are 1, 2 and 3.
    EXPECT_EQ(changes.count, 1);

    const std::vector<MenuBarItemConfig> list{MenuBarItemConfig{Module::network, Style::speed}};
    MenuBarItemStore::save(d, list);
    EXPECT_EQ(MenuBarItemStore::load(d), list);
    EXPECT_EQ(changes.count, 2);

    // A threshold JSON cannot hold: nothing is stored, the notice still goes out.
    auto broken = list;
    // JSON has no infinity, so this list cannot be encoded. The bytes of the previous save must
    // remain, which is why the load below still gives the unbroken list.
    broken[0].hideBelowPercent = std::numeric_limits<double>::infinity();
    MenuBarItemStore::save(d, broken);
    EXPECT_EQ(MenuBarItemStore::load(d), list);
    EXPECT_EQ(changes.count, 3);
}

TEST(MenuBarItemConfig, PresetsBuildFreshLists) {
    const auto a = MenuBarItemConfig::items(MenuBarItemConfig::Preset::everything);
    // Built a second time only to compare identifiers: position by position the module and style
    // match the same table, but the identifiers must differ.
    const auto b = MenuBarItemConfig::items(MenuBarItemConfig::Preset::everything);
    ASSERT_EQ(a.size(), 8u);
    const std::vector<std::pair<Module, Style>> order{
        {Module::cpu, Style::text},        {Module::memory, Style::text}, {Module::gpu, Style::text},
        {Module::network, Style::speed},   {Module::disk, Style::text},   {Module::temperature, Style::text},
        {Module::battery, Style::battery}, {Module::clock, Style::text}};
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].module, order[i].first);
        EXPECT_EQ(a[i].style, order[i].second);
        EXPECT_NE(a[i].id, b[i].id);
    }
    // Spot checks of the flags that vary by module: cpu has an icon, network and clock have none,
    // and battery carries a label.
    EXPECT_TRUE(a[0].showIcon);
    EXPECT_FALSE(a[3].showIcon);
    EXPECT_TRUE(a[6].showLabel);
    EXPECT_FALSE(a[7].showIcon);

    const auto balanced = MenuBarItemConfig::items(MenuBarItemConfig::Preset::balanced);
    ASSERT_EQ(balanced.size(), 4u);
    EXPECT_EQ(balanced[0].style, Style::ring);
    EXPECT_EQ(balanced[0].colorMode, MenuBarItemConfig::ColorMode::byLevel);
    EXPECT_TRUE(balanced[0].showLabel);
    EXPECT_EQ(balanced[1].colorMode, MenuBarItemConfig::ColorMode::monochrome);
    EXPECT_EQ(MenuBarItemConfig::items(MenuBarItemConfig::Preset::iconOnly).front().module, Module::status);
}

TEST(MenuBarItemConfig, HexColors) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    // The number is read from the front and its low 24 bits are split into red, green and blue.
    // "FFF" is 0x000FFF, giving 0, 15, 255; eight digits lose the leading pair, so 4F8CFF80 gives
    // 8C, FF, 80. In "#4F#8C" reading stops at the inner sign, leaving 0x4F = 79 as blue. Eighteen
    // digits overflow 64 bits and must still give white.
    const Case cases[] = {
        {"#4F8CFF", 79, 140, 255},
        {"4F8CFF", 79, 140, 255},
        {"##4F8CFF##", 79, 140, 255},
        {"0x4F8CFF", 79, 140, 255},
        {"  4f8cff", 79, 140, 255},
        {"FFF", 0, 15, 255},
        {"4F8CFF80", 140, 255, 128},
        {"", 0, 0, 0},
        {"zz", 0, 0, 0},
        {"#4F#8C", 0, 0, 79},
        {"FFFFFFFFFFFFFFFFFF", 255, 255, 255},
    };
    for (const auto& c : cases) {
        const auto color = colorFromHex(c.text);
        EXPECT_EQ(color, (HexColor{c.r / 255.0, c.g / 255.0, c.b / 255.0})) << c.text;
    }
    EXPECT_EQ(hexString({1, 0, 0}), "#FF0000");
    EXPECT_EQ(hexString(colorFromHex("#4F8CFF")), "#4F8CFF");
    // Walks all 256 levels through the 0 to 1 range and back, so a rounding slip at a single level
    // would show up.
    for (int level = 0; level < 256; ++level) {
        const double v = level / 255.0;
        // One sign, six digits and the terminating zero fill exactly eight characters.
        char want[8];
        std::snprintf(want, sizeof want, "#%02X%02X%02X", level, level, level);
        EXPECT_EQ(hexString({v, v, v}), want);
    }
    // Out of range values are clamped: -0.2 becomes 00 and 1.4 becomes FF. NaN becomes 00 and
    // needs its own care, because it fails every ordering comparison and converting it to an
    // integer is undefined.
    EXPECT_EQ(hexString({-0.2, 1.4, std::nan("")}), "#00FF00");
}

TEST(MenuBarItemConfig, Vocabulary) {
    EXPECT_EQ(allMenuBarModules().size(), 11u);
    EXPECT_EQ(title(Style::text), "Value");
    EXPECT_EQ(title(MenuBarItemConfig::ColorMode::byLevel), "Green \u2192 red by load");
    EXPECT_EQ(shortLabel(Module::status), "");
    EXPECT_EQ(shortLabel(Module::disk), "DSK");
    EXPECT_EQ(systemImage(Module::temperature), "thermometer.medium");
    // Each module's text must lead back to the same module, which ties the two conversions
    // together. The lookup is case-sensitive, so "CPU" finds nothing.
    for (const auto m : allMenuBarModules()) EXPECT_EQ(menuBarModuleFromString(toString(m)), m);
    EXPECT_FALSE(menuBarModuleFromString("CPU"));
}
