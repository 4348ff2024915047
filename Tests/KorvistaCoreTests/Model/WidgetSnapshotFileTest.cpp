/*
 * Follows the widget snapshot from value to JSON to file and back. Encoding and writing throw on
 * failure, decoding throws on input it does not accept, and WidgetStore::read turns such failures
 * into an absent value. Two builders supply a filled and a sparse snapshot, and tests alter copies
 * of them or of their JSON to reach single rules. File tests work in folders below the private
 * test home, and the test that changes XDG_DATA_HOME has to restore it because the environment is
 * shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "KorvistaCore/Model/WidgetSnapshotFile.hpp"
#include "Support/TestEnv.hpp"
#include "WidgetData/WidgetMetric.hpp"
#include "WidgetData/WidgetSnapshot.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Reading = WidgetSnapshot::Reading;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives a value to each of the thirteen top-level keys, so a field lost in encoding or decoding
// shows up. The two apps cover both picture forms: the first has icon bytes and no symbol, the
// second a symbol and no icon.
WidgetSnapshot fullSnapshot() {
    WidgetSnapshot s;
    s.date = 1717171717.123456;
    s.cpu = Reading("23%", 0.23, "12% user, 11% system");
    s.memory = Reading("12.5 GB", 0.78, "Normal");
    s.memoryPressure = WidgetSnapshot::Pressure::warning;
    s.gpu = Reading("7%", 0.07);
    s.disk = Reading("120 GB", 0.6, "500 GB");
    s.networkIn = Reading("1.50 MB/s");
    s.networkOut = Reading("12 kB/s");
    s.temperature = Reading("52 °C", 0.52, "Warm");
    s.temperatureCelsius = 52.25;
    s.battery = Reading("81%", 0.81, "Charging");
    s.batteryCharging = true;
    // The icon bytes include a zero, 255 and a line feed, which would be damaged if they were
    // handled as text. The whole number 3.0 lets the JSON test check that no fraction is written.
    s.topApps = {
        WidgetSnapshot::App{"/usr/share/applications/firefox.desktop", "Firefox", "12%", "1.20 GB", 12.4,
                            std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 255, 10}, std::nullopt},
        WidgetSnapshot::App{"system", "Linux", "3%", "800 MB", 3.0, std::nullopt, "apple.logo"},
    };
    return s;
}

// Leaves gpu, temperature and battery unset. The date ends in .5, which a double holds exactly, so
// tests can compare this snapshot after a round trip without a tolerance.
WidgetSnapshot minimalSnapshot() {
    WidgetSnapshot s;
    s.date = 1700000000.5;
    s.cpu = Reading("5%", 0.05);
    s.memory = Reading("4.00 GB", 0.25);
    s.disk = Reading("10 GB");
    s.networkIn = Reading("0 B/s");
    s.networkOut = Reading("0 B/s");
    return s;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened yields
// an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream does not create folders, so the parents come first. It is a temporary that closes at
// the end of the statement, so the bytes are in the file before the caller reads it.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The mask drops the file type bits and leaves the permissions plus the set-id and sticky bits. If
// stat fails, the test is marked failed and the zeroed structure gives 0.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A fresh folder per test inside the private home.
class WidgetStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps the folders apart. Leftovers of an earlier run are removed but the
        // folder is not created again, so the write tests also show that missing parents get made.
        dir = fs::path(test::homeDir()) / "widget-tests" / info->name();
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST(WidgetSnapshot, ReadingClampsItsFraction) {
    struct Case {
        double given;
        double stored;
    };
    // NaN needs its own row because comparisons with it are false, so an ordinary minimum and
    // maximum clamp can let it through. It must end up as 0.
    const Case cases[] = {{1.7, 1},
                          {-0.2, 0},
                          {0.4, 0.4},
                          {0, 0},
                          {1, 1},
                          {kNaN, 0},
                          {std::numeric_limits<double>::infinity(), 1},
                          {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        const Reading r("x", c.given);
        // Clamping still stores a value. An absent fraction comes from leaving the argument out,
        // as checked after the loop.
        ASSERT_TRUE(r.fraction.has_value()) << c.given;
        EXPECT_EQ(*r.fraction, c.stored) << c.given;
    }
    EXPECT_FALSE(Reading("x").fraction.has_value());
    EXPECT_FALSE(Reading("x").detail.has_value());
}

TEST(WidgetSnapshot, StaleAfterFifteenMinutes) {
    WidgetSnapshot s = minimalSnapshot();
    s.date = 1000;
    EXPECT_EQ(WidgetSnapshot::staleAfter, 900);
    EXPECT_FALSE(s.isStale(1000));
    EXPECT_FALSE(s.isStale(1900));  // exactly 900 s old
    EXPECT_TRUE(s.isStale(1900.5));
    // The age is 10 - 1000 = -990 seconds, below the limit, so a clock set back does not make a
    // snapshot stale.
    EXPECT_FALSE(s.isStale(10));  // dated in the future
}

TEST(WidgetSnapshot, RoundTripsEveryField) {
    auto unmeasured = minimalSnapshot();
    // Decoding refuses JSON without the memoryPressure key, so an unmeasured pressure has to be
    // written out as null to survive the trip.
    unmeasured.memoryPressure.reset();  // stays unmeasured, not read back as normal
    for (const auto& original : {fullSnapshot(), minimalSnapshot(), unmeasured}) {
        const auto decoded = WidgetSnapshot::decode(WidgetSnapshotFile::encode(original));
        EXPECT_NEAR(decoded.date, original.date, 1e-6);
        // The date has already been compared with a tolerance; copying the original over lets ==
        // check the remaining fields exactly.
        auto sameDate = decoded;
        sameDate.date = original.date;
        EXPECT_EQ(sameDate, original);
    }
}

// JSON text has to be valid UTF-8, while an app's name or id may hold other bytes. The two bad
// bytes FF and FE in the name become one replacement character each, and the rest stays in place.
TEST(WidgetSnapshot, AppNamesThatAreNotUtf8AreWrittenRepaired) {
    auto s = minimalSnapshot();
    s.topApps = {
        WidgetSnapshot::App{"tool:odd\xFF", "odd\xFF\xFEname", "1%", "1 MB", 1, std::nullopt, std::nullopt}};
    const auto decoded = WidgetSnapshot::decode(WidgetSnapshotFile::encode(s));
    ASSERT_EQ(decoded.topApps.size(), 1u);
    EXPECT_EQ(decoded.topApps[0].name, "odd\uFFFD\uFFFDname");
    EXPECT_EQ(decoded.topApps[0].id, "tool:odd\uFFFD");
}

TEST(WidgetSnapshot, JsonFormHasExactlyTheKeysOfPresentValues) {
    const std::string fullText = WidgetSnapshotFile::encode(fullSnapshot());
    // The exact form of the program's JSON files: "/" escaped, whole numbers without a fraction.
    EXPECT_NE(fullText.find(R"("id":"\/usr\/share\/applications\/firefox.desktop")"), std::string::npos)
        << fullText;
    // The comma in the search text matters: "3.0," would not match, so this shows that the number
    // ends right after the 3.
    EXPECT_NE(fullText.find(R"("cpuPercent":3,)"), std::string::npos) << fullText;
    const json full = json::parse(fullText);
    for (const char* key :
         {"date", "cpu", "memory", "memoryPressure", "gpu", "disk", "networkIn", "networkOut", "temperature",
          "temperatureCelsius", "battery", "batteryCharging", "topApps"})
        EXPECT_TRUE(full.contains(key)) << key;
    // The count completes the loop above: thirteen expected keys found and thirteen in total leave
    // no room for an extra one.
    EXPECT_EQ(full.size(), 13u);
    EXPECT_EQ(full["memoryPressure"], 2);
    EXPECT_EQ(full["batteryCharging"], true);
    // Seven icon bytes make two full groups of three and one byte over, so the Base64 text has
    // twelve characters and ends in two padding signs. Parsing has already undone the escaped
    // slash.
    EXPECT_EQ(full["topApps"][0]["icon"], "iVBORwD/Cg==");
    EXPECT_FALSE(full["topApps"][0].contains("symbol"));
    EXPECT_EQ(full["topApps"][1]["symbol"], "apple.logo");
    EXPECT_FALSE(full["topApps"][1].contains("icon"));
    // A reading with neither fraction nor detail is an object with just its text; the absent parts
    // leave no key behind.
    EXPECT_EQ(full["networkIn"], (json{{"text", "1.50 MB/s"}}));

    const std::string minimalText = WidgetSnapshotFile::encode(minimalSnapshot());
    EXPECT_EQ(minimalText.find('\n'), std::string::npos);  // compact
    // Absent readings are left out rather than written as null. The pressure would be null if
    // unmeasured, so this also shows that a new snapshot starts with one set.
    EXPECT_EQ(minimalText.find("null"), std::string::npos);
    const json minimal = json::parse(minimalText);
    for (const char* key : {"gpu", "temperature", "temperatureCelsius", "battery"})
        EXPECT_FALSE(minimal.contains(key)) << key;
    // An empty list is still written, because decoding refuses a snapshot that lacks topApps.
    EXPECT_EQ(minimal["topApps"], json::array());
    EXPECT_EQ(minimal["date"], 1700000000.5);
}

TEST(WidgetSnapshot, DecodeIsLenientWhereAllowedAndStrictElsewhere) {
    // The cases edit copies of this readable object, so a refusal can be put down to the one
    // change made.
    const json base = json::parse(WidgetSnapshotFile::encode(minimalSnapshot()));
    // Turns decoding into yes or no. Any standard exception counts as a refusal, so the table does
    // not depend on the exception type.
    const auto decodes = [](const json& j) {
        try {
            (void)WidgetSnapshot::decode(j.dump());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool readable;
    };
    // Null is allowed for optional values and for the pressure, whose key must still be present,
    // and unknown keys are ignored. Types are not converted: 1 is no boolean and "1" no number.
    // The huge pressure would become -1 if it were forced into a signed 64-bit integer.
    const Case cases[] = {
        {"as written", [](json&) {}, true},
        {"optional key null",
         [](json& j) {
             j["gpu"] = nullptr;
             j["temperatureCelsius"] = nullptr;
         },
         true},
        {"optional reading key null", [](json& j) { j["cpu"]["detail"] = nullptr; }, true},
        {"unknown key",
         [](json& j) {
             j["extra"] = {1, 2};
         },
         true},
        {"integer date", [](json& j) { j["date"] = 1700000000; }, true},
        {"pressure 4", [](json& j) { j["memoryPressure"] = 4; }, true},
        {"pressure not measured", [](json& j) { j["memoryPressure"] = nullptr; }, true},
        {"no pressure", [](json& j) { j.erase("memoryPressure"); }, false},
        {"pressure 3", [](json& j) { j["memoryPressure"] = 3; }, false},
        {"pressure 0", [](json& j) { j["memoryPressure"] = 0; }, false},
        {"pressure 5", [](json& j) { j["memoryPressure"] = 5; }, false},
        {"pressure -1", [](json& j) { j["memoryPressure"] = -1; }, false},
        {"pressure as text", [](json& j) { j["memoryPressure"] = "1"; }, false},
        {"pressure as fraction", [](json& j) { j["memoryPressure"] = 1.5; }, false},
        {"pressure huge", [](json& j) { j["memoryPressure"] = 18446744073709551615ull; }, false},
        {"no batteryCharging", [](json& j) { j.erase("batteryCharging"); }, false},
        {"batteryCharging as number", [](json& j) { j["batteryCharging"] = 1; }, false},
        {"no topApps", [](json& j) { j.erase("topApps"); }, false},
        {"required reading null", [](json& j) { j["disk"] = nullptr; }, false},
        {"reading without text", [](json& j) { j["cpu"].erase("text"); }, false},
        {"fraction as text", [](json& j) { j["cpu"]["fraction"] = "0.5"; }, false},
        {"date as text", [](json& j) { j["date"] = "2024-01-01"; }, false},
        {"gpu not an object", [](json& j) { j["gpu"] = "7%"; }, false},
        {"app not an object", [](json& j) { j["topApps"] = {1}; }, false},
        {"app without cpuPercent",
         [](json& j) {
             j["topApps"] = {{{"id", "a"}, {"name", "A"}, {"cpuText", "1%"}, {"memoryText", "1 MB"}}};
         },
         false},
        {"icon not Base64",
         [](json& j) {
             j["topApps"] = {{{"id", "a"},
                              {"name", "A"},
                              {"cpuText", "1%"},
                              {"memoryText", "1 MB"},
                              {"cpuPercent", 1},
                              {"icon", "not base64!"}}};
         },
         false},
    };
    for (const auto& c : cases) {
        json j = base;
        c.change(j);
        EXPECT_EQ(decodes(j), c.readable) << c.what;
    }
    EXPECT_FALSE(decodes(json::array()));
    // Broken text goes to decode directly, since the helper takes a parsed value and could not
    // carry it.
    EXPECT_THROW((void)WidgetSnapshot::decode("{\"date\": 1,"), std::exception);
}

// The clamp belongs to the Reading constructor, and decoding keeps the number found in the file.
// Code that draws a decoded fraction has to cope with values such as 1.7 or -0.5.
TEST(WidgetSnapshot, DecodedFractionIsNotClamped) {
    json j = json::parse(WidgetSnapshotFile::encode(minimalSnapshot()));
    j["cpu"]["fraction"] = 1.7;
    j["memory"]["fraction"] = -0.5;
    const auto s = WidgetSnapshot::decode(j.dump());
    EXPECT_EQ(s.cpu.fraction, 1.7);
    EXPECT_EQ(s.memory.fraction, -0.5);
}

// JSON has no form for NaN or infinity, and nlohmann::json writes null in their place, which would
// silently change the meaning or make a required number unreadable. Encoding must throw instead.
TEST(WidgetSnapshot, NonFiniteNumbersCannotBeEncoded) {
    const std::function<void(WidgetSnapshot&)> changes[] = {
        [](WidgetSnapshot& s) { s.topApps.front().cpuPercent = kNaN; },
        [](WidgetSnapshot& s) { s.temperatureCelsius = std::numeric_limits<double>::infinity(); },
        [](WidgetSnapshot& s) { s.gpu->fraction = kNaN; },  // set past the constructor's clamping
        [](WidgetSnapshot& s) { s.date = kNaN; },
    };
    for (const auto& change : changes) {
        // A new full snapshot per change keeps the failures separate and guarantees the app and
        // gpu reading that the changes reach into.
        auto s = fullSnapshot();
        change(s);
        EXPECT_THROW((void)WidgetSnapshotFile::encode(s), std::domain_error);
    }
}

TEST(WidgetSnapshot, PressureAndMetricRawValues) {
    EXPECT_EQ(widgetPressureFromRawValue(1), WidgetSnapshot::Pressure::normal);
    EXPECT_EQ(widgetPressureFromRawValue(2), WidgetSnapshot::Pressure::warning);
    EXPECT_EQ(widgetPressureFromRawValue(4), WidgetSnapshot::Pressure::critical);
    // 3 lies between valid values and 0 just below them, so neither a range check nor a plain cast
    // would do.
    for (int bad : {0, 3, 5, -1}) EXPECT_FALSE(widgetPressureFromRawValue(bad).has_value()) << bad;
    EXPECT_EQ(rawValue(WidgetSnapshot::Pressure::critical), 4);

    const char* names[] = {"cpu", "memory", "gpu", "disk", "network", "temperature", "battery"};
    // Fixes both the number of metrics and, through the loop, their order. It must stop the test
    // on a mismatch because the loop indexes both lists together.
    ASSERT_EQ(allWidgetMetrics.size(), std::size(names));
    for (std::size_t k = 0; k < allWidgetMetrics.size(); ++k) {
        EXPECT_EQ(toString(allWidgetMetrics[k]), names[k]);
        EXPECT_EQ(widgetMetricFromString(names[k]), allWidgetMetrics[k]);
        EXPECT_EQ(json(allWidgetMetrics[k]).get<WidgetMetric>(), allWidgetMetrics[k]);
    }
    EXPECT_FALSE(widgetMetricFromString("CPU").has_value());
    EXPECT_FALSE(widgetMetricFromString("").has_value());
    // The JSON conversion reports an unknown name as std::invalid_argument, which is not one of
    // the JSON library's own exception types.
    EXPECT_THROW((void)json("fans").get<WidgetMetric>(), std::invalid_argument);
}

TEST(WidgetStore, ConstantsAndContainer) {
    EXPECT_EQ(WidgetStore::appGroup, "QK5V2N8T7W.at.quorvel.korvista");
    EXPECT_EQ(WidgetStore::fileName, "widget-snapshot.json");
    EXPECT_EQ(WidgetStore::metricKind, "at.quorvel.korvista.widget.metric");
    EXPECT_EQ(WidgetStore::overviewKind, "at.quorvel.korvista.widget.overview");

    const std::string home = test::homeDir();
    // Copied into a string because the pointer from getenv may not outlive the setenv calls below.
    // The variable must be set when the test starts, and the copy is what restores it at the end.
    const std::string savedData = std::getenv("XDG_DATA_HOME");
    EXPECT_EQ(WidgetStore::containerURL(), fs::path(savedData) / "QK5V2N8T7W.at.quorvel.korvista");
    EXPECT_EQ(WidgetStore::fileURL(WidgetStore::containerURL()),
              fs::path(savedData) / "QK5V2N8T7W.at.quorvel.korvista" / "widget-snapshot.json");
    // An absent container gives an absent file path, so the two calls can be chained without a
    // check between them.
    EXPECT_FALSE(WidgetStore::fileURL(std::nullopt).has_value());

    // A relative or empty XDG_DATA_HOME counts as unset.
    for (const char* value : {"relative/data", ""}) {
        ::setenv("XDG_DATA_HOME", value, 1);
        // The fallback is .local/share below the home folder, the default that the XDG base
        // directory rules give.
        EXPECT_EQ(WidgetStore::containerURL(), fs::path(home) / ".local/share/QK5V2N8T7W.at.quorvel.korvista")
            << value;
    }
    ::setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
    EXPECT_EQ(WidgetStore::containerURL(), fs::path("/elsewhere/data/QK5V2N8T7W.at.quorvel.korvista"));
    ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

TEST_F(WidgetStoreTest, WriteCreatesPrivateFolderAndFileThenReadsBack) {
    // Neither the test's folder nor "container" exists yet, so the write has to create two levels,
    // and both must be closed to other users.
    const fs::path file = dir / "container" / "widget-snapshot.json";
    const auto snapshot = fullSnapshot();
    WidgetSnapshotFile::write(snapshot, file);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir / "container"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    const auto read = WidgetStore::read(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(read->date, snapshot.date, 1e-6);
    EXPECT_EQ(read->topApps, snapshot.topApps);
    EXPECT_EQ(read->temperature, snapshot.temperature);

    // Replacing the file keeps it private even when it had been opened up, and leaves no temporary behind.
    ::chmod(file.c_str(), 0644);
    auto second = minimalSnapshot();
    WidgetSnapshotFile::write(second, file);
    EXPECT_EQ(modeOf(file), 0600u);
    // The whole snapshot can be compared here, date included, because 1700000000.5 survives the
    // trip exactly.
    EXPECT_EQ(WidgetStore::read(file), second);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "container")) ++entries;
    // Directory iteration skips "." and "..", so a count of one is the snapshot file itself.
    EXPECT_EQ(entries, 1u);
}

TEST_F(WidgetStoreTest, RefusedEncodeKeepsTheOldFile) {
    const fs::path file = dir / "widget-snapshot.json";
    const auto good = fullSnapshot();
    WidgetSnapshotFile::write(good, file);
    const std::string before = readFile(file);

    auto bad = fullSnapshot();
    bad.topApps.front().cpuPercent = kNaN;
    EXPECT_THROW(WidgetSnapshotFile::write(bad, file), std::domain_error);
    // The new snapshot has to be refused before the old file is touched, so a reader still finds
    // the last good one, byte for byte.
    EXPECT_EQ(readFile(file), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(WidgetStoreTest, WriteFailuresThrowAndLeaveNoFile) {
    // The folder's place is taken by a file.
    writeFile(dir / "blocker", "x");
    // A folder cannot be made below a regular file, so this fails while the parents are being
    // created.
    EXPECT_THROW(WidgetSnapshotFile::write(minimalSnapshot(), dir / "blocker" / "widget-snapshot.json"),
                 std::system_error);
    // The file's place is taken by a folder.
    fs::create_directories(dir / "taken" / "widget-snapshot.json");
    // Here the parent is fine and the target is a folder, which a file cannot replace. This can
    // fail as late as the last step, so the count below checks that a temporary file was cleaned
    // up; the one entry is the folder itself.
    EXPECT_THROW(WidgetSnapshotFile::write(minimalSnapshot(), dir / "taken" / "widget-snapshot.json"),
                 std::system_error);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "taken")) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary left behind
}

TEST_F(WidgetStoreTest, ReadGivesAbsentForEveryFailure) {
    EXPECT_FALSE(WidgetStore::read(std::nullopt).has_value());
    EXPECT_FALSE(WidgetStore::read(dir / "missing.json").has_value());
    fs::create_directories(dir / "folder.json");
    // On Linux a folder can be opened for reading and fails when it is read, so a check of the
    // opening alone would not be enough.
    EXPECT_FALSE(WidgetStore::read(dir / "folder.json").has_value());

    json j = json::parse(WidgetSnapshotFile::encode(minimalSnapshot()));
    // Changes a copy of the readable JSON, stores it under its own name and reads it back through
    // the store, so the base object stays intact for later cases.
    const auto variant = [&](const char* name, const std::function<void(json&)>& change) {
        json copy = j;
        change(copy);
        writeFile(dir / name, copy.dump());
        return WidgetStore::read(dir / name);
    };
    EXPECT_FALSE(variant("pressure3.json", [](json& v) { v["memoryPressure"] = 3; }).has_value());
    EXPECT_FALSE(variant("nocharging.json", [](json& v) { v.erase("batteryCharging"); }).has_value());
    EXPECT_TRUE(variant("extra.json", [](json& v) { v["future"] = "ok"; }).has_value());
    const auto nulls = variant("nulls.json", [](json& v) {
        v["battery"] = nullptr;
        v["gpu"] = nullptr;
    });
    ASSERT_TRUE(nulls.has_value());
    // The minimal snapshot has no battery or gpu key, so equality with the unchanged JSON shows
    // that null and a missing key mean the same.
    EXPECT_EQ(*nulls, WidgetSnapshot::decode(j.dump()));

    // Forty characters end inside the object, as after an interrupted write. The parse error must
    // come back as absent, not as an exception.
    writeFile(dir / "truncated.json", j.dump().substr(0, 40));
    EXPECT_FALSE(WidgetStore::read(dir / "truncated.json").has_value());
    writeFile(dir / "empty.json", "");
    EXPECT_FALSE(WidgetStore::read(dir / "empty.json").has_value());
}

TEST_F(WidgetStoreTest, DefaultLocationRoundTrip) {
    const auto file = WidgetStore::fileURL(WidgetStore::containerURL());
    ASSERT_TRUE(file.has_value());
    // Searching backwards from position 0 matches just at the start, which makes this a prefix
    // test. It has to stop the test before the write below could replace a real user's snapshot.
    ASSERT_EQ(file->string().rfind(test::homeDir(), 0), 0u) << "tests must stay inside the private home";
    const auto snapshot = fullSnapshot();
    WidgetSnapshotFile::write(snapshot, *file);
    const auto read = WidgetStore::read(file);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->cpu, snapshot.cpu);
    // Exactly 900 seconds is the limit itself, which still counts as fresh.
    EXPECT_FALSE(read->isStale(snapshot.date + 900));
    // This file lies in the shared default location, outside the folder that SetUp clears, so the
    // test removes it itself.
    fs::remove(*file);
}

}  // namespace
}  // namespace korvista
