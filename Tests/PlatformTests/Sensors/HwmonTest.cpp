/*
 * Checks the Linux hwmon source against captured trees: which channels it lists for a kind, in
 * what order and under what names, and what numbers they give. The source gets a folder that
 * stands in for the machine's root, so results do not depend on the hardware at hand. A channel
 * carries the path of its input and a divisor, and both go back to the source to read a value.
 */
#include <gtest/gtest.h>

#include "Platform/Sensors/Hwmon.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista::platform;
using korvista::test::powerRoot;

namespace {

// Keeps the order, so one comparison covers which channels were found, their names and their
// sorting.
std::vector<std::string> products(const std::vector<SensorChannel>& channels) {
    std::vector<std::string> out;
    for (const auto& c : channels) out.push_back(c.product);
    return out;
}

}  // namespace

TEST(Hwmon, ChannelsOfEachKindInChipAndChannelOrder) {
    auto source = makeLinuxHwmonSource(powerRoot("hwmon"));
    // Monitors first, then the thermal zones that are no monitor of their own; the controller's monitor is
    // left to its client.
    EXPECT_EQ(products(source->channels(SensorChannelKind::temperature)),
              (std::vector<std::string>{"acpitz temp1", "coretemp Package id 0", "coretemp Core 0",
                                        "coretemp Core 4", "nct6798 SYSTIN", "amdgpu edge", "amdgpu junction",
                                        "nvme Composite", "BAT0 temp1", "x86_pkg_temp"}));
    EXPECT_EQ(products(source->channels(SensorChannelKind::voltage)),
              (std::vector<std::string>{"nct6798 in0", "nct6798 in1", "nct6798 in2", "amdgpu vddgfx",
                                        "ina3221 VDD_IN"}));
    // The voltage list holds the same name: the kind is what tells the two channels apart.
    EXPECT_EQ(products(source->channels(SensorChannelKind::current)),
              (std::vector<std::string>{"ina3221 VDD_IN"}));
    EXPECT_EQ(products(source->channels(SensorChannelKind::power)), (std::vector<std::string>{"amdgpu PPT"}));
    const auto fans = source->channels(SensorChannelKind::fan);
    EXPECT_EQ(products(fans),
              (std::vector<std::string>{"nct6798 fan1", "nct6798 fan2", "amdgpu fan1", "thinkpad CPU fan"}));
    EXPECT_FALSE(fans[1].labelled);
    EXPECT_TRUE(fans[3].labelled);
    EXPECT_EQ(fans[1].minimum, "/sys/class/hwmon/hwmon2/fan2_min");
    // An empty path stands for a limit the channel does not have.
    EXPECT_EQ(fans[1].maximum, "");
    // This input lies in the monitor's device folder, so a path cannot be built from monitor and
    // channel number alone.
    EXPECT_EQ(fans[3].input, "/sys/class/hwmon/hwmon7/device/fan1_input");
}

TEST(Hwmon, ValuesInTheKindsUnits) {
    auto source = makeLinuxHwmonSource(powerRoot("hwmon"));
    // The index follows the order checked in the test above: temperature 1 is "coretemp Package id
    // 0".
    const auto value = [&](SensorChannelKind kind, std::size_t index) {
        const auto c = source->channels(kind).at(index);
        return source->read(c.input, c.divisor);
    };
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::temperature, 1), 52.0);
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::temperature, 9), 53.0);  // the thermal zone
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::voltage, 0), 1.032);
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::current, 0), 1.5);
    // hwmon gives power in microwatts, so 12000000 in the file reads as 12.
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::power, 0), 12.0);
    EXPECT_DOUBLE_EQ(*value(SensorChannelKind::fan, 1), 1183);
    // No value rather than 0, which would pass for a real reading.
    EXPECT_FALSE(source->read("/sys/class/hwmon/hwmon1/temp9_input", 1e3));
    EXPECT_FALSE(source->read("/sys/class/hwmon/hwmon1/name", 1));  // not a number
}

TEST(Hwmon, MachineWithoutMonitorsHasNoChannels) {
    auto source = makeLinuxHwmonSource(powerRoot("empty"));
    for (const auto kind : {SensorChannelKind::temperature, SensorChannelKind::voltage,
                            SensorChannelKind::current, SensorChannelKind::power, SensorChannelKind::fan})
        EXPECT_TRUE(source->channels(kind).empty());
}
