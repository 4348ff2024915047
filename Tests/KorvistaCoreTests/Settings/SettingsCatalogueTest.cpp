/*
 * Checks the table of settings keys and the functions that read a store through it. The first test
 * fixes the table itself: its size, its order, and the type, default and remembered mark of some
 * keys. The other two fill a MemoryDefaults and compare two ways of reading: flag, integer, string
 * and the named readers fall back to the default, while typedValue gives nothing when a stored
 * value is missing or does not fit the key's type.
 */
#include <gtest/gtest.h>

#include <set>

#include "KorvistaCore/Settings/SettingsCatalogue.hpp"

namespace korvista {
namespace {

using V = Defaults::Value;

TEST(SettingsCatalogue, ListsEveryKeyOnceSortedWithItsType) {
    const auto& keys = SettingsCatalogue::all();
    EXPECT_EQ(keys.size(), 67u);
    std::set<std::string> names;
    for (const auto& k : keys) EXPECT_TRUE(names.insert(k.key).second) << k.key;
    // is_sorted accepts equal neighbours, so the set above is what finds a key listed twice.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                               [](const SettingKey& a, const SettingKey& b) { return a.key < b.key; }));

    struct Case {
        const char* key;
        SettingType type;
        std::optional<V> fallback;
        bool remembered;
    };
    const Case cases[] = {
        {"settingsTab", SettingType::string, V{std::string("general")}, true},
        {"sampleInterval", SettingType::real, V{2.0}, false},
        {"checkupTime", SettingType::integer, V{std::int64_t{540}}, false},
        {"perf.connectionQuality", SettingType::boolean, V{false}, false},
        {"notch.hint.findCause", SettingType::boolean, V{true}, false},
        {"menuBarItems", SettingType::data, std::nullopt, false},
        {"systemLog.checkedUntil", SettingType::date, std::nullopt, true},
        {"speedTestResults", SettingType::data, std::nullopt, true},
        {"overviewCards", SettingType::string,
         V{std::string("cpu,memory,gpu,disk,network,battery,temperature,insights,busiest")}, false},
    };
    for (const auto& c : cases) {
        const SettingKey* k = SettingsCatalogue::find(c.key);
        // find returns a null pointer for an unknown key, so the test has to stop before the
        // pointer is used.
        ASSERT_NE(k, nullptr) << c.key;
        EXPECT_EQ(k->type, c.type) << c.key;
        EXPECT_EQ(k->fallback, c.fallback) << c.key;
        EXPECT_EQ(k->remembered, c.remembered) << c.key;
    }
    EXPECT_EQ(SettingsCatalogue::find("sidebarSelection"), nullptr);
    EXPECT_TRUE(SettingsCatalogue::find("showDockIcon")->legacy);
}

TEST(SettingsCatalogue, ReadersTakeFallbacksAndClamps) {
    MemoryDefaults d;
    // Nothing stored: every reader gives the catalogue's default.
    EXPECT_TRUE(SettingsCatalogue::flag(d, "perf.hangs"));
    EXPECT_FALSE(SettingsCatalogue::flag(d, "perf.connectionQuality"));
    EXPECT_EQ(SettingsCatalogue::integer(d, "chartMinutes"), 10);
    EXPECT_EQ(SettingsCatalogue::string(d, "textSize"), "standard");
    EXPECT_EQ(SettingsCatalogue::sampleInterval(d), 2.0);
    EXPECT_EQ(SettingsCatalogue::backgroundInterval(d), 5.0);
    EXPECT_EQ(SettingsCatalogue::checkupTime(d), 540);

    // A switch holding text counts as its default, whichever way the default goes.
    d.setString("perf.hangs", "no");
    d.setString("perf.connectionQuality", "yes");
    EXPECT_TRUE(SettingsCatalogue::flag(d, "perf.hangs"));
    EXPECT_FALSE(SettingsCatalogue::flag(d, "perf.connectionQuality"));

    // Numbers come back from the settings file as text.
    d.setString("chartMinutes", "30");
    EXPECT_EQ(SettingsCatalogue::integer(d, "chartMinutes"), 30);

    struct Clamp {
        V stored;
        std::int64_t minutes;
    };
    // checkupTime clamps on reading too, not just on import: 2000 comes down to 1439 and -5 goes
    // up to 0. The text "600" is converted to a number.
    for (const auto& c : {Clamp{V{std::int64_t{2000}}, 1439}, Clamp{V{std::int64_t{-5}}, 0},
                          Clamp{V{std::string("600")}, 600}}) {
        d.setValue("checkupTime", c.stored);
        EXPECT_EQ(SettingsCatalogue::checkupTime(d), c.minutes);
    }
    // Zero and less count as unset for the two intervals, so they give the defaults 2.0 and 5.0
    // and not the nearest allowed value.
    d.setDouble("sampleInterval", 0);
    d.setDouble("perf.backgroundInterval", -1);
    EXPECT_EQ(SettingsCatalogue::sampleInterval(d), 2.0);
    EXPECT_EQ(SettingsCatalogue::backgroundInterval(d), 5.0);
    d.setString("sampleInterval", "4");
    EXPECT_EQ(SettingsCatalogue::sampleInterval(d), 4.0);
}

TEST(SettingsCatalogue, TypedValueConvertsTheFilesText) {
    MemoryDefaults d;
    d.setString("checkupTime", "600");
    d.setString("sampleInterval", "1.5");
    d.setString("perf.backgroundInterval", "nan");
    d.setBool("networkInBits", true);
    d.setString("openWindowAtLaunch", "maybe");
    d.setString("menuBarItems", "[]");
    // Meant for keys in the catalogue, since the pointer from find is dereferenced at once.
    auto typed = [&](const char* key) {
        return SettingsCatalogue::typedValue(d, *SettingsCatalogue::find(key));
    };
    EXPECT_EQ(typed("checkupTime"), V{std::int64_t{600}});
    EXPECT_EQ(typed("sampleInterval"), V{1.5});
    // Text that is no usable number gives nullopt, as "maybe" does for a switch; for a data key
    // the text's bytes are taken as they are.
    EXPECT_EQ(typed("perf.backgroundInterval"), std::nullopt);
    EXPECT_EQ(typed("networkInBits"), V{true});
    EXPECT_EQ(typed("openWindowAtLaunch"), std::nullopt);
    EXPECT_EQ(typed("menuBarItems"), V{Defaults::Data{"[]"}});
    // Nothing is stored under this key, and typedValue does not fill in the default "standard" as
    // string() does.
    EXPECT_EQ(typed("textSize"), std::nullopt);
}

}  // namespace
}  // namespace korvista
