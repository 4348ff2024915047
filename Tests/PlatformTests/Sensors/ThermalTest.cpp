#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Sensors/Thermal.hpp"
#include "Support/PipeReaders.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::copyPowerFixture;
using korvista::test::powerRoot;
using korvista::test::TempTree;

namespace {

constexpr auto N = ThermalLevel::nominal;
constexpr auto F = ThermalLevel::fair;
constexpr auto S = ThermalLevel::serious;
constexpr auto C = ThermalLevel::critical;

using Kind = ThermalSignal::Kind;
const ThermalSignal kNearTCPU{Kind::nearTrip, "TCPU"};
const ThermalSignal kThrottled{Kind::throttleCount, ""};

constexpr const char* kPackageCount = "/sys/devices/system/cpu/cpu2/thermal_throttle/package_throttle_count";

TEST(Thermal, LaptopNearItsPassiveTripIsWarm) {
    ThermalReader reader(powerRoot("thermal-warm"));
    // Unused trips at 0 and the set voltage alarm do not count; the first reading has no counts to compare.
    EXPECT_EQ(reader.read(), (ThermalReading{F, false, {kNearTCPU}}));
    EXPECT_EQ(reader.read(), (ThermalReading{F, false, {kNearTCPU}}))
        << "counters that stay put are no throttling";
}

TEST(Thermal, PastThePassiveTripWithThrottleCountsRising) {
    TempTree tree;
    copyPowerFixture(tree, "thermal-hot");
    ThermalReader reader(tree.root());
    const ThermalSignal passive{Kind::passiveTrip, "TCPU"};
    EXPECT_EQ(reader.read(), (ThermalReading{S, false, {passive}}));
    tree.file(kPackageCount, "18\n");
    EXPECT_EQ(reader.read(), (ThermalReading{S, true, {passive, kThrottled}}));
    EXPECT_EQ(reader.read(), (ThermalReading{S, false, {passive}})) << "no rise since the previous reading";
}

TEST(Thermal, EachSignalMapsToItsLevel) {
    struct Case {
        const char* file;
        const char* value;
        ThermalReading second;  // the reading after the change
    };
    // Each reading names the signal that fired and where: the zone's type, the monitor's driver.
    const Case cases[] = {
        {"/sys/class/thermal/thermal_zone2/temp", "84000", {N, false, {}}},  // 11 °C below the passive trip
        {"/sys/class/thermal/thermal_zone2/temp", "85000", {F, false, {kNearTCPU}}},
        {"/sys/class/thermal/thermal_zone2/temp", "95000", {S, false, {{Kind::passiveTrip, "TCPU"}}}},
        {"/sys/class/thermal/thermal_zone2/temp", "105000", {C, false, {{Kind::hotTrip, "TCPU"}}}},
        {"/sys/class/thermal/thermal_zone2/temp", "110000", {C, false, {{Kind::criticalTrip, "TCPU"}}}},
        {"/sys/class/thermal/thermal_zone0/temp", "111000", {C, false, {{Kind::criticalTrip, "acpitz"}}}},
        {kPackageCount, "40", {S, true, {kThrottled}}},  // throttled while only warm
        {"/sys/class/thermal/cooling_device1/cur_state",
         "25",
         {S, true, {{Kind::idleInjection, "intel_powerclamp"}}}},
        // A drive's alarms are signs of the drive's heat; only the processor's own raise the computer's.
        {"/sys/class/hwmon/hwmon2/temp1_max_alarm", "1", {N, false, {{Kind::highAlarm, "nvme"}}}},
        {"/sys/class/hwmon/hwmon2/temp1_crit_alarm", "1", {N, false, {{Kind::criticalAlarm, "nvme"}}}},
        {"/sys/class/hwmon/hwmon1/temp1_crit_alarm", "1", {S, false, {{Kind::criticalAlarm, "coretemp"}}}},
    };
    for (const auto& c : cases) {
        TempTree tree;
        copyPowerFixture(tree, "thermal-warm");
        tree.file("/sys/class/thermal/thermal_zone2/temp", "60000\n");  // well below every trip
        ThermalReader reader(tree.root());
        ASSERT_EQ(reader.read(), (ThermalReading{N, false, {}})) << c.file;
        tree.file(c.file, std::string(c.value) + "\n");
        EXPECT_EQ(reader.read(), c.second) << c.file << " = " << c.value;
    }
}

TEST(Thermal, NothingToReadIsNotMeasured) {
    // No zones at all; zones with temperatures but no trips to hold them against.
    for (const char* tree : {"empty", "hwmon"})
        EXPECT_EQ(ThermalReader(powerRoot(tree)).read(), std::nullopt) << tree;
    // Trips only at unused values.
    TempTree tree;
    tree.file("/sys/class/thermal/thermal_zone0/temp", "70000\n")
        .file("/sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n")
        .file("/sys/class/thermal/thermal_zone0/trip_point_0_temp", "0\n");
    EXPECT_EQ(ThermalReader(tree.root()).read(), std::nullopt);
}

// A machine whose only signs are a drive's alarms: the drive's heat is told, the computer's state is not
// measured by it.
TEST(Thermal, ADrivesAlarmsAloneMeasureNoComputerState) {
    TempTree tree;
    tree.file("/sys/class/hwmon/hwmon0/name", "nvme\n")
        .file("/sys/class/hwmon/hwmon0/temp1_crit_alarm", "1\n");
    EXPECT_EQ(ThermalReader(tree.root()).read(),
              (ThermalReading{std::nullopt, false, {{Kind::criticalAlarm, "nvme"}}}));
}

// A zone whose temperature is a pipe in a captured tree counts as a zone without one, and the reading comes
// at once.
TEST(Thermal, ATemperatureThatIsAPipeReadsAsNone) {
    constexpr const char* kTemp = "/sys/class/thermal/thermal_zone2/temp";
    TempTree without;
    copyPowerFixture(without, "thermal-warm");
    std::filesystem::remove(without.root().path(kTemp));
    const auto expected = ThermalReader(without.root()).read();

    TempTree tree;
    copyPowerFixture(tree, "thermal-warm");
    tree.pipe(kTemp);
    ThermalReader reader(tree.root());
    const auto [reading, prompt] = korvista::test::readWithoutWaiting(
        [&] { return reader.read(); }, [&] { korvista::test::passWriters({tree.root().path(kTemp)}); });
    EXPECT_TRUE(prompt) << "the reader waited on the pipe";
    EXPECT_EQ(reading, expected);
}

}  // namespace
