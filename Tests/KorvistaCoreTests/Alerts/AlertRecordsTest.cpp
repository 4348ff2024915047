/*
 * Pins down how alert settings, single alerts and the alert log are stored as JSON. Values are
 * encoded, parsed and decoded again, then compared with the original or with literal JSON. Tables
 * of altered input show what is refused: settings and single alerts fail as a whole, while a log
 * loses just its damaged entries. The storage tests go through an in-memory defaults store and a
 * real file below the test home folder. In both, a refused write must leave the earlier value
 * readable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Json.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

using nlohmann::json;

// Reads raw bytes, so two states of a file can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The complete stored form, serving both as the expected encoding of the defaults and as the valid
// base that cases alter. Each call parses a new value, so a change made by one case cannot reach
// the next.
json storedSettings() {
    return json::parse(R"({"enabled":true,"cpuPercent":70,"cpuMinutes":10,"memoryGrowthGB":1,
        "memoryWindowMinutes":60,"diskMBps":50,"networkMBps":20,"ioMinutes":5,"systemAlerts":true,
        "cooldownMinutes":60,"ignoredApps":[]})");
}

TEST(AlertSettings, DefaultsAndStoredForm) {
    const AlertSettings d;
    // Both sides are compared as parsed JSON, so key order and spacing do not matter. The full
    // name korvista::json::write is needed because plain json means the nlohmann type here.
    EXPECT_EQ(json::parse(korvista::json::write(json(d))), storedSettings());

    AlertSettings s;
    // Every field set here differs from its default, so a decoder that quietly fell back to a
    // default would fail the comparison. The fractions 150.5 and 0.25 are exact in binary, so
    // equality holds without a tolerance.
    s.enabled = false;
    s.cpuPercent = 150.5;
    s.cpuMinutes = 3;
    s.memoryGrowthGB = 0.25;
    s.ioMinutes = 60;
    s.cooldownMinutes = 720;
    s.ignoredApps = {"tool:node", "/usr/share/applications/editor.desktop"};
    const auto back = json::parse(korvista::json::write(json(s))).get<AlertSettings>();
    EXPECT_EQ(back, s);
    // Equal settings must hash alike, or hashed containers would treat a decoded copy as a
    // different value.
    EXPECT_EQ(std::hash<AlertSettings>{}(back), std::hash<AlertSettings>{}(s));
}

TEST(AlertSettings, DecodingIsStrict) {
    struct Case {
        const char* what;
        const char* key;
        json value;  // null json with `erase` means the key is removed
        bool erase;
        bool decodes;
    };
    // Integer fields go by value, not by how the number is held: 10.0 passes and 10.5 does not.
    // 18446744073709551615 is 2^64 - 1, above the signed maximum of 9223372036854775807, and must
    // be refused rather than wrap to -1. Booleans get no such leeway, so 1 does not stand for
    // true.
    const Case cases[] = {
        {"missing ignoredApps", "ignoredApps", nullptr, true, false},
        {"missing enabled", "enabled", nullptr, true, false},
        {"missing cooldownMinutes", "cooldownMinutes", nullptr, true, false},
        {"string for a number", "cpuPercent", "70", false, false},
        {"fraction for an integer", "cpuMinutes", 10.5, false, false},
        {"whole number with a fraction for an integer", "cpuMinutes", 10.0, false, true},
        {"integer beyond 64 bits signed", "ioMinutes", 18446744073709551615ULL, false, false},
        {"null number", "diskMBps", nullptr, false, false},
        {"number for a Boolean", "systemAlerts", 1, false, false},
        {"integer for a double", "memoryGrowthGB", 2, false, true},
        {"ignored apps not strings", "ignoredApps", json::array({1}), false, false},
        {"ignored apps with a duplicate", "ignoredApps", json::array({"a", "a"}), false, true},
        {"an unknown key", "somethingElse", 1, false, true},
    };
    for (const auto& c : cases) {
        json j = storedSettings();
        // The value column is ignored when a key is erased. Otherwise the assignment replaces the
        // key, or adds it in the unknown-key case.
        if (c.erase)
            j.erase(c.key);
        else
            j[c.key] = c.value;
        bool decoded = true;
        try {
            (void)j.get<AlertSettings>();
        } catch (const json::exception&) {
            // Only a JSON exception counts as a refusal. Any other exception type escapes the loop
            // and fails the test.
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }
}

TEST(AlertSettings, LoadFallsBackToDefaultsAsAWhole) {
    MemoryDefaults defaults;
    EXPECT_EQ(AlertSettings::load(defaults), AlertSettings{});

    // Stored numbers without one key are not used piecemeal.
    json partial = storedSettings();
    // 300 differs from the default of 70, so a loader that kept the readable keys of this
    // incomplete object would be noticed.
    partial["cpuPercent"] = 300;
    partial.erase("ignoredApps");
    defaults.setData(AlertSettings::defaultsKey, partial.dump());
    EXPECT_EQ(AlertSettings::load(defaults), AlertSettings{});

    AlertSettings s;
    s.cpuPercent = 300;
    s.ignoredApps = {"tool:yes"};
    ASSERT_TRUE(AlertSettings::store(defaults, s));
    EXPECT_EQ(AlertSettings::load(defaults), s);

    // A number JSON cannot hold is refused and the stored value stays.
    AlertSettings bad = s;
    // JSON has no notation for infinity, so store has to report failure instead of writing a
    // substitute that load would later reject or misread.
    bad.diskMBps = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(AlertSettings::store(defaults, bad));
    EXPECT_EQ(AlertSettings::load(defaults), s);
}

TEST(AppAlert, KindRawValues) {
    // The fixed count makes adding or removing a kind a deliberate change here too, since these
    // names are what stored logs contain.
    EXPECT_EQ(kAppAlertKindNames.size(), 16u);
    for (const auto& [kind, text] : kAppAlertKindNames) {
        EXPECT_EQ(toString(kind), text);
    }
}

TEST(AppAlert, StoredForm) {
    // 2001-01-01 00:01:40 UTC.
    AppAlert system(978'307'300, AppAlert::Kind::diskFull, std::nullopt, "Disk", "The disk is almost full",
                    "Only 5.00 GB free on Macintosh HD.");
    // The constructor supplies the id: 32 hexadecimal digits and four hyphens make 36 characters.
    EXPECT_EQ(system.id.size(), 36u);
    EXPECT_FALSE(system.reportPath);
    const json j = json::parse(korvista::json::write(json(system)));
    // Stored dates count from the start of 2001: 978,307,300 - 978,307,200 = 100.
    EXPECT_EQ(j["date"], 100);
    // The text is checked as well because the comparison above would also accept 100.0. A whole
    // number of seconds must be written without a fraction.
    EXPECT_EQ(korvista::json::write(j["date"]), "100");
    EXPECT_EQ(j["kind"], "diskFull");
    // Absent optional values are left out of the object, not written as null.
    EXPECT_FALSE(j.contains("appID"));
    EXPECT_FALSE(j.contains("reportPath"));
    EXPECT_EQ(j.get<AppAlert>(), system);

    // The quarter second must survive the shift to the 2001 epoch, where this date becomes
    // 721,692,800.25. This alert also fills both optional fields, which the one above leaves
    // empty.
    AppAlert hang(1'700'000'000.25, AppAlert::Kind::hang, "/usr/share/applications/editor.desktop", "Editor",
                  "Editor stopped responding", "For 12 seconds.");
    hang.reportPath = "/home/u/.local/state/Korvista/Logs/Freezes/Editor.txt";
    const auto back = json::parse(korvista::json::write(json(hang))).get<AppAlert>();
    EXPECT_EQ(back, hang);

    // A null app id reads as none; a lower-case id reads back in the canonical form.
    json read = j;
    read["appID"] = nullptr;
    read["id"] = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
    const auto fromNull = read.get<AppAlert>();
    EXPECT_FALSE(fromNull.appID);
    EXPECT_EQ(fromNull.id, "0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D");
}

TEST(AppAlert, DecodingFailures) {
    const json good = json::parse(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D","date":100,"kind":"cpu",
        "appID":"tool:node","appName":"node","title":"t","detail":"d"})");
    struct Case {
        const char* what;
        const char* key;
        json value;
        bool erase;
    };
    // The id and kind cases hold well-formed strings, so the type check alone would let them pass.
    // They still have to end in a JSON exception, the same as a wrong type or a missing key.
    const Case cases[] = {
        {"kind in other letter case", "kind", "CPU", false},
        {"kind that is no raw value", "kind", "fan", false},
        {"missing title", "title", nullptr, true},
        {"missing date", "date", nullptr, true},
        {"date as text", "date", "100", false},
        {"id that is no UUID", "id", "not-a-uuid", false},
        {"app id of the wrong type", "appID", 5, false},
        {"report path of the wrong type", "reportPath", true, false},
    };
    // Proves that the base decodes by itself, so each throw below comes from the one altered key.
    EXPECT_NO_THROW((void)good.get<AppAlert>());
    for (const auto& c : cases) {
        json j = good;
        if (c.erase)
            j.erase(c.key);
        else
            j[c.key] = c.value;
        EXPECT_THROW((void)j.get<AppAlert>(), json::exception) << c.what;
    }
}

TEST(AlertLog, OneDamagedEntryDropsOnlyItself) {
    const AppAlert a(1'700'000'100, AppAlert::Kind::cpu, "tool:node", "node", "node is keeping the CPU busy",
                     "x");
    const AppAlert b(1'700'000'000, AppAlert::Kind::thermal, std::nullopt, "Temperature", "hot", "y");
    json array = json::array({json(a), json(b)});
    json damaged = json(a);
    damaged["kind"] = "Thermal";
    // The array becomes a, damaged, b, and then a bare string. With bad entries in the middle and
    // at the end, the test shows that decoding goes on past a failure and keeps the order of the
    // rest.
    array.insert(array.begin() + 1, damaged);
    array.push_back(json("not an alert"));

    const auto alerts = AlertLog::decode(korvista::json::write(array));
    ASSERT_TRUE(alerts);
    ASSERT_EQ(alerts->size(), 2u);
    EXPECT_EQ((*alerts)[0], a);
    EXPECT_EQ((*alerts)[1], b);

    // Bytes that are no JSON array do not decode as a whole.
    EXPECT_FALSE(AlertLog::decode(""));
    EXPECT_FALSE(AlertLog::decode("[{\"id\":"));
    EXPECT_FALSE(AlertLog::decode(R"({"id":1})"));
    // An empty array is a valid empty log, distinct from the missing result that the inputs above
    // give.
    EXPECT_EQ(AlertLog::decode("[]"), std::vector<AppAlert>{});
}

// A file holding more alerts than the log keeps gives the newest `limit` of them, the damaged ones not
// counted, so nothing downstream handles more than the log ever holds.
TEST(AlertLog, DecodingKeepsTheNewestOfWhatTheLogHolds) {
    // The damaged entry comes first on purpose: if it counted towards the limit, one good alert
    // too few would come back.
    json array = json::array({json("not an alert")});
    std::vector<AppAlert> all;
    for (std::size_t i = 0; i < AlertLog::limit + 50; ++i) {
        // Each alert is one second older than the one before, so the newest ones are at the front
        // and the expected result is a plain prefix of all.
        all.emplace_back(1'700'000'000 - static_cast<double>(i), AppAlert::Kind::cpu, "tool:x", "x", "busy",
                         "");
        array.push_back(json(all.back()));
    }
    const auto alerts = AlertLog::decode(korvista::json::write(array));
    ASSERT_TRUE(alerts);
    EXPECT_EQ(*alerts, std::vector<AppAlert>(all.begin(), all.begin() + AlertLog::limit));
}

TEST(AlertLog, SaveAndLoad) {
    const auto folder = std::filesystem::path(test::homeDir()) / "alert-log" / "Korvista";
    const auto path = folder / "alerts.json";
    // Removing the parent clears what an earlier run left, and it also means that save has to
    // create both folder levels itself.
    std::filesystem::remove_all(folder.parent_path());
    EXPECT_TRUE(AlertLog::load(path).empty());  // no file yet

    std::vector<AppAlert> log{
        AppAlert(1'700'000'100, AppAlert::Kind::power, std::nullopt, "Power", "The battery drains", "z"),
        AppAlert(1'700'000'000, AppAlert::Kind::cpu, "tool:x", "x", "x is keeping the CPU busy", "d")};
    ASSERT_TRUE(AlertLog::save(log, path));
    EXPECT_EQ(AlertLog::load(path), log);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. File and folder are open to their owner alone, since the
    // log names the apps a user runs.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A date JSON cannot hold: nothing is written and the old file stays.
    const std::string before = readFile(path);
    auto bad = log;
    // NaN has no JSON form either. Comparing the bytes before and after shows that the failed save
    // did not truncate or rewrite the file.
    bad.front().date = std::nan("");
    EXPECT_FALSE(AlertLog::save(bad, path));
    EXPECT_EQ(readFile(path), before);

    // A name with stray bytes (a process name on this system can be any bytes) does not block the log.
    auto odd = log;
    // The byte 0xff can never occur in valid UTF-8, so the name cannot be written to JSON as it
    // is.
    odd.back().appName = "x\xff";
    odd.back().title = "x\xff is keeping the CPU busy";
    ASSERT_TRUE(AlertLog::save(odd, path));
    const auto reread = AlertLog::load(path);
    ASSERT_EQ(reread.size(), 2u);
    // The stray byte comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    // The rest of the name is kept.
    EXPECT_EQ(reread.back().appName, "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvista
