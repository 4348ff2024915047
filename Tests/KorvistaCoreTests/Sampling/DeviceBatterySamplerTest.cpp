/*
 * Checks how battery levels of accessories are gathered from two places: the JSON report of a
 * Bluetooth profiler and the input devices of a battery source. The parts are tested one by one,
 * first parsing the report, then reading the input devices, then merging the two lists. The last
 * test runs the whole path, with a shell script in place of the profiler. Fixture files supply the
 * report and the power tree, and a small in-memory source covers the device names they don't.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"
#include "Platform/Power/Battery.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using korvista::test::powerFixture;
using korvista::test::powerRoot;
using Level = DeviceBattery::Level;

namespace {

// A file that can't be opened yields an empty string, not an error. The parser turns that into no
// devices, so a missing fixture shows up as a wrong device count.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(DeviceBattery, BluetoothReportOfConnectedDevices) {
    const auto devices = DeviceBatterySampler::parseBluetooth(readFile(powerFixture("bluetooth.json")));
    // Report order; the speaker without a level, the unreadable stylus level and the devices that are not
    // connected are left out.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "Lina's Earbuds");
    EXPECT_EQ(devices[0].kind, "Headphones");
    // A device with several batteries has one labelled level for each part, and lowest() picks the
    // smallest, here the case at 40. A device with a single battery has one level without a label.
    EXPECT_EQ(devices[0].levels, (std::vector<Level>{{"Left", 90}, {"Right", 85}, {"Case", 40}}));
    EXPECT_EQ(devices[0].lowest(), 40);
    EXPECT_EQ(devices[1].name, "Magic Keyboard");
    EXPECT_EQ(devices[1].levels, (std::vector<Level>{{std::nullopt, 67}}));
    EXPECT_EQ(devices[2].name, "Tracker Tag");
    EXPECT_EQ(devices[2].kind, "Accessory");
}

TEST(DeviceBattery, ReportsOfAnotherShapeGiveNothing) {
    // The texts go wrong at different depths: no JSON at all, a root that is not an object, an
    // object where a list belongs, numbers in place of entries, and a number in place of the
    // device list. Each must give an empty list, not an exception.
    for (const char* text :
         {"", "not json", "[]", R"({"SPBluetoothDataType": {}})", R"({"SPBluetoothDataType": [1, 2]})",
          R"({"SPBluetoothDataType": [{"device_connected": 3}]})"})
        EXPECT_TRUE(DeviceBatterySampler::parseBluetooth(text).empty()) << text;
    // Without levels there is no minimum to take, and lowest() gives 0.
    EXPECT_EQ(DeviceBattery{}.lowest(), 0);
}

TEST(DeviceBattery, InputDevicesWithABattery) {
    auto source = platform::makeLinuxBatterySource(powerRoot("usbc-adapter"));
    // The keyboard has no percentage; the mouse's name does not say what it is.
    EXPECT_EQ(DeviceBatterySampler::hidDevices(*source),
              (std::vector<DeviceBattery>{{"MX Master 3", "Accessory", {{std::nullopt, 55}}}}));
}

TEST(DeviceBattery, MergedByNameAndSortedWithoutRegardToCase) {
    const std::vector<DeviceBattery> bluetooth{{"Apple Mouse", "Mouse", {{std::nullopt, 20}}},
                                               {"apple keyboard", "Keyboard", {{std::nullopt, 67}}}};
    // Entries are duplicates only when their names match exactly. "Apple Mouse" at 99 is dropped
    // for the Bluetooth one at 20, while "APPLE MOUSE" differs in case and stays as a device of
    // its own.
    const std::vector<DeviceBattery> hid{{"Apple Mouse", "Mouse", {{std::nullopt, 99}}},
                                         {"APPLE MOUSE", "Mouse", {{std::nullopt, 98}}},
                                         {"Wireless Trackpad", "Touchpad", {{std::nullopt, 50}}}};
    const auto merged = DeviceBatterySampler::merge(bluetooth, hid);
    std::vector<std::string> names;
    for (const auto& d : merged) names.push_back(d.name);
    // Plain byte order would put "APPLE MOUSE" first and "apple keyboard" last. The two mouse
    // names are equal when case is ignored, and the Bluetooth one comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"apple keyboard", "Apple Mouse", "APPLE MOUSE",
                                               "Wireless Trackpad"}));
    EXPECT_EQ(merged[1].levels.front().percent, 20);  // the Bluetooth entry wins
}

TEST(DeviceBattery, KindOfAnInputDeviceByItsName) {
    // The interface has to be implemented in full, but only accessoryBatteries() returns data; the
    // other methods answer that nothing is known.
    struct Fake final : platform::BatterySource {
        std::optional<std::string> findBattery() override { return std::nullopt; }
        std::optional<platform::BatteryProperties> properties(const std::string&) override {
            return std::nullopt;
        }
        std::optional<double> timeRemaining() override { return std::nullopt; }
        std::optional<std::vector<platform::PowerSourceDescription>> powerSourceDescriptions() override {
            return std::nullopt;
        }
        std::optional<platform::PowerAdapter> externalAdapterDetails() override { return std::nullopt; }
        std::optional<std::int64_t> chargeControlLimit(const std::string&) override { return std::nullopt; }
        std::optional<std::vector<platform::AccessoryBattery>> accessoryBatteries() override {
            // Six entries become three devices. The entry without a name and the one without a
            // percentage are left out, and of the two with the same name the first, at 30, is
            // kept. A name holding both "Keyboard" and "Mouse" counts as a keyboard, and one with
            // no telling word becomes "Accessory".
            return std::vector<platform::AccessoryBattery>{
                {"Wireless Trackpad", 50},    {"USB Receiver", 70}, {"Keyboard Mouse Combo", 30},
                {"Keyboard Mouse Combo", 10}, {std::nullopt, 10},   {"Pen", std::nullopt}};
        }
    } fake;
    EXPECT_EQ(DeviceBatterySampler::hidDevices(fake),
              (std::vector<DeviceBattery>{{"Wireless Trackpad", "Touchpad", {{std::nullopt, 50}}},
                                          {"USB Receiver", "Accessory", {{std::nullopt, 70}}},
                                          {"Keyboard Mouse Combo", "Keyboard", {{std::nullopt, 30}}}}));
}

TEST(DeviceBattery, SampleRunsTheProfilerAndMergesTheInputDevices) {
    const auto folder = std::filesystem::path(test::homeDir()) / "tools";
    std::filesystem::create_directories(folder);
    const auto profiler = (folder / "system_profiler").string();
    // The script exits with 1 unless it gets exactly these arguments, so the Bluetooth devices
    // below also prove the command line. The temporary stream is closed at the end of the
    // statement, which puts the whole script on disk before it is made executable and run.
    std::ofstream(profiler)
        << "#!/bin/sh\n[ \"$1 $2 $3 $4\" = 'SPBluetoothDataType -json -detailLevel basic' ] || exit 1\n"
        << "cat '" << powerFixture("bluetooth.json").string() << "'\n";
    ::chmod(profiler.c_str(), 0700);
    auto source = platform::makeLinuxBatterySource(powerRoot("usbc-adapter"));
    std::vector<std::string> names;
    for (const auto& d : DeviceBatterySampler::sample(*source, profiler)) names.push_back(d.name);
    // Three devices come from the report and "MX Master 3" from the power tree. It sorts after
    // "Magic Keyboard" because case is ignored; by bytes the capital X would come before the small
    // a.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Lina's Earbuds", "Magic Keyboard", "MX Master 3", "Tracker Tag"}));

    // Without the profiler only the input devices are listed.
    EXPECT_EQ(DeviceBatterySampler::sample(*source, (folder / "missing").string()).size(), 1u);
}
