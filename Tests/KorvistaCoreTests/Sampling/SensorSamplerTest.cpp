/*
 * Checks the two results of the sensor sampler: sample(), which gives the headline temperatures
 * and fans, and allSensors(), which builds a full list on its first call and refreshes values in
 * it on later ones. Readings come from hardware monitors and from the controller client, each
 * either scripted in memory or read from a fixture tree. A manual clock drives the relisting
 * interval and the refresh budget, so no test waits. The sampler keeps state between calls, which
 * is why several tests call it repeatedly and compare the results. The static helpers for names,
 * groups and averages are tested on their own.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "KorvistaCore/Sampling/SMCClient.hpp"
#include "KorvistaCore/Sampling/SensorSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCoreTests/Sampling/SMCFake.hpp"
#include "Platform/Sensors/AppleSmc.hpp"
#include "Platform/Sensors/Hwmon.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista;
using korvista::test::powerRoot;
using korvista::test::SMCFake;
using Kind = SensorReading::Kind;
using ChannelKind = platform::SensorChannelKind;

namespace {

// Monitors whose channels and values are scripted; a read may cost clock time.
struct FakeHwmon final : platform::HwmonSource {
    // Looked up with operator[], so a kind that was never added yields an empty list.
    std::map<ChannelKind, std::vector<platform::SensorChannel>> lists;
    std::map<std::string, double> values;
    // Counts requests for every kind together, so a test has to allow for fan listings when it
    // looks at temperatures.
    int listCalls = 0;
    // While this is null, reads take no time. A test that sets it must keep the clock alive as
    // long as the source is read.
    ManualClock* clock = nullptr;
    double readSeconds = 0;

    // The path is numbered by how many values exist already, "/fake/0" for the first, which keeps
    // paths unique as long as nothing is removed. The text before the first space is passed
    // separately, "coretemp" for "coretemp Core 0"; a product without a space is passed whole.
    void add(ChannelKind kind, const std::string& product, double value) {
        const auto path = "/fake/" + std::to_string(values.size());
        lists[kind].push_back(
            {product.substr(0, product.find(' ')), product, false, product, path, 1, "", ""});
        values[path] = value;
    }
    std::vector<platform::SensorChannel> channels(ChannelKind kind) override {
        ++listCalls;
        return lists[kind];
    }
    std::optional<double> read(const std::string& path, double divisor) override {
        // Time passes before the lookup, so a read that finds nothing costs as much as one that
        // succeeds.
        if (clock) clock->advance(readSeconds);
        const auto it = values.find(path);
        if (it == values.end()) return std::nullopt;
        return it->second / divisor;
    }
};

// A client over a tree without the controller's files, so that whatever the sampler reports must
// come from the monitors.
std::unique_ptr<SMCClient> noController() {
    return std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection(powerRoot("empty")));
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> ids(const std::vector<SensorReading>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}

// Returns a reference into the list, which must therefore outlive it. A missing id records a
// failure and yields a blank static reading, so the test goes on to its other checks instead of
// reading past the end.
const SensorReading& byId(const std::vector<SensorReading>& list, const std::string& id) {
    for (const auto& r : list)
        if (r.id == id) return r;
    static const SensorReading none{};
    ADD_FAILURE() << "no reading " << id;
    return none;
}

}  // namespace

TEST(SensorSampler, HeadlinesOfTheHardwareMonitors) {
    ManualClock clock;
    auto hwmon = platform::makeLinuxHwmonSource(powerRoot("hwmon"));
    SensorSampler sampler(*hwmon, noController(), clock, false);
    const auto s = sampler.sample();
    // All four readings weigh the same: 203 / 4 = 50.75.
    EXPECT_EQ(s.cpuTemperature, (52.0 + 48 + 50 + 53) / 4);  // coretemp and the package zone
    EXPECT_EQ(s.gpuTemperature, 48.0);
    EXPECT_EQ(s.batteryTemperature, 30.1);
    // Must be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(s.fans.size(), 4u);
    // A stopped fan is still listed. An absent limit stays empty and is not turned into 0, which a
    // monitor can really report, as for the third fan.
    EXPECT_EQ(s.fans[0], (SensorStats::Fan{"Fan 1", 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(s.fans[1], (SensorStats::Fan{"Fan 2", 1183, 300, std::nullopt}));
    EXPECT_EQ(s.fans[2], (SensorStats::Fan{"Fan 3", 0, 0, 3300}));
    EXPECT_EQ(s.fans[3], (SensorStats::Fan{"CPU fan", 2650, std::nullopt, std::nullopt}));
}

TEST(SensorSampler, ControllerFallbackAndFansOfAnIntelMac) {
    ManualClock clock;
    auto hwmon = platform::makeLinuxHwmonSource(powerRoot("applesmc"));
    auto smc = std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection(powerRoot("applesmc")));
    SensorSampler sampler(*hwmon, std::move(smc), clock, false);
    const auto s = sampler.sample();
    // The monitors give no CPU headline here, so the controller's two keys are averaged: (45.5 +
    // 51) / 2 = 48.25.
    EXPECT_EQ(s.cpuTemperature, 48.25);  // TC0P and TC0D
    EXPECT_FALSE(s.gpuTemperature);
    EXPECT_FALSE(s.batteryTemperature);  // no fallback for the battery
    EXPECT_EQ(s.fans, (std::vector<SensorStats::Fan>{{"Left side", 2000, 1200, 6200},
                                                     {"Right side", 2100, 1200, 6500}}));

    auto arm = std::make_unique<SMCClient>(platform::makeLinuxAppleSmcConnection(powerRoot("applesmc")));
    // With the last argument true the controller's keys no longer stand in for the CPU headline,
    // though its fans are still used.
    const auto a = SensorSampler(*hwmon, std::move(arm), clock, true).sample();
    EXPECT_FALSE(a.cpuTemperature);
    EXPECT_EQ(a.fans.size(), 2u);
}

TEST(SensorSampler, ControllerFansWithGapsAndOddValues) {
    ManualClock clock;
    FakeHwmon hwmon;
    auto fake = std::make_unique<SMCFake>();
    // Announces three fans, so the numbers 0 to 2 are tried and one bad fan does not end the loop.
    fake->add("FNum", "ui8 ", {3});
    fake->add("F0Ac", "flt ", {0x00, 0x00, 0x7A, 0xC4});  // negative: fan 0 is left out
    fake->add("F1Ac", "fpe2", {0x1F, 0x40});
    fake->add("F1ID", "{fds", {0x01, 'L', 'e', 'f', 't'});  // starts unprintable
    fake->add("F2Ac", "flt ", {0x00, 0x00, 0x7A, 0x44});
    // 0x44FA0000 is 2000 as a float and becomes the upper limit. No lower limit is scripted for
    // either fan, so that field stays empty.
    fake->add("F2Mx", "flt ", {0x00, 0x00, 0xFA, 0x44});
    fake->add("F2ID", "{fds", {'E', 'x', 'h', 'a', 'u', 's', 't', 0, 'x'});
    SensorSampler sampler(hwmon, std::make_unique<SMCClient>(std::move(fake)), clock, true);
    // Leaving out fan 0 does not renumber the rest: fan 1, without a usable name, is still "Fan
    // 2". The last name stops at its NUL, so the trailing 'x' is dropped.
    EXPECT_EQ(sampler.sample().fans,
              (std::vector<SensorStats::Fan>{{"Fan 2", 2000, std::nullopt, std::nullopt},
                                             {"Exhaust", 1000, std::nullopt, 2000}}));
}

TEST(SensorSampler, HeadlineGroupOfAService) {
    using H = SensorSampler::Headline;
    // This grouping is separate from the one in the full list: "PMU tdev2" counts towards the GPU
    // headline, while hidLabel puts "PMU tdev1" under "Other". A service with no group here takes
    // part in no headline.
    const std::pair<const char*, std::optional<H>> cases[] = {
        {"PMU tdie3", H::cpu},
        {"pACC MTR Temp Sensor2", H::cpu},
        {"eACC MTR Temp Sensor0", H::cpu},
        {"GPU MTR Temp Sensor1", H::gpu},
        {"PMU tdev2", H::gpu},
        {"gas gauge battery", H::battery},
        {"Battery Pack", H::battery},
        {"SOC MTR Temp Sensor0", std::nullopt},
        {"k10temp Tctl", H::cpu},
        {"zenpower Tdie", H::cpu},
        {"cpu_thermal temp1", H::cpu},
        {"amdgpu edge", H::gpu},
        {"nouveau temp1", H::gpu},
        {"i915 temp1", H::gpu},
        {"BAT0 temp1", H::battery},
        {"acpitz temp1", std::nullopt},
        {"nvme Composite", std::nullopt},
    };
    for (const auto& [product, group] : cases) EXPECT_EQ(SensorSampler::headline(product), group) << product;
}

TEST(SensorSampler, AverageAndFanNames) {
    EXPECT_EQ(SensorSampler::average({45.5, 50.5}), 48.0);
    // Values outside the range are dropped before averaging, not clamped. 0, -3 and 131 go, while
    // 130 is still allowed and is left as the only value.
    EXPECT_EQ(SensorSampler::average({0, -3, 131, 130}), 130.0);
    // With nothing left to average the result is empty, so no division by zero and no false
    // reading of 0.
    EXPECT_FALSE(SensorSampler::average({0, 200}));
    EXPECT_EQ(SensorSampler::fanName({'L', 'e', 'f', 't', 0, 'x'}), "Left");
    EXPECT_FALSE(SensorSampler::fanName({0x05, 'L'}));
    EXPECT_FALSE(SensorSampler::fanName({}));
}

TEST(SensorSampler, HeadlineServicesListedAgainOnlyAfterAMinute) {
    ManualClock clock;
    FakeHwmon hwmon;
    hwmon.add(ChannelKind::temperature, "coretemp Core 0", 50);
    SensorSampler sampler(hwmon, noController(), clock, true);
    // Despite its name this returns the listings of every kind, which is why the expected
    // differences include the fans.
    const auto temperatureLists = [&] { return hwmon.listCalls; };
    sampler.sample();
    const int first = temperatureLists();
    clock.advance(30);
    sampler.sample();
    // Each sample lists the fans; the temperatures are listed once in the first minute.
    EXPECT_EQ(temperatureLists() - first, 1);
    // Now 61 seconds after the first listing, so this sample lists temperatures and fans. Added to
    // the single fan listing at 30 seconds, that makes 3.
    clock.advance(31);
    sampler.sample();
    EXPECT_EQ(temperatureLists() - first, 3);
}

TEST(SensorSampler, FullListOfTheHardwareMonitors) {
    ManualClock clock;
    test::TempTree tree;
    test::copyPowerFixture(tree, "hwmon");
    auto hwmon = platform::makeLinuxHwmonSource(tree.root());
    SensorSampler sampler(*hwmon, noController(), clock, false);
    // The first call reads every channel and fixes the order. Temperatures come first, then
    // voltages, currents and power, then the idle channels, then the fans.
    const auto list = sampler.allSensors();
    EXPECT_EQ(ids(list), (std::vector<std::string>{"hid:temperature:acpitz temp1",
                                                   "hid:temperature:coretemp Package id 0",
                                                   "hid:temperature:coretemp Core 0",
                                                   "hid:temperature:coretemp Core 4",
                                                   "hid:temperature:nct6798 SYSTIN",
                                                   "hid:temperature:amdgpu edge",
                                                   "hid:temperature:amdgpu junction",
                                                   "hid:temperature:nvme Composite",
                                                   "hid:temperature:BAT0 temp1",
                                                   "hid:temperature:x86_pkg_temp",
                                                   "hid:voltage:nct6798 in0",
                                                   "hid:voltage:nct6798 in2",
                                                   "hid:voltage:amdgpu vddgfx",
                                                   "hid:voltage:ina3221 VDD_IN",
                                                   "hid:current:ina3221 VDD_IN",
                                                   "hid:power:amdgpu PPT",
                                                   "hid:voltage:nct6798 in1",  // idle when the list was built
                                                   "hid:fan:nct6798 fan1",
                                                   "hid:fan:nct6798 fan2",
                                                   "hid:fan:amdgpu fan1",
                                                   "hid:fan:thinkpad CPU fan"}));
    const auto& core = byId(list, "hid:temperature:coretemp Core 0");
    EXPECT_EQ(core.group, "CPU");
    EXPECT_EQ(core.name, "coretemp Core 0");
    EXPECT_EQ(byId(list, "hid:temperature:amdgpu edge").group, "GPU");
    EXPECT_EQ(byId(list, "hid:temperature:nvme Composite").group, "SSD");
    EXPECT_EQ(byId(list, "hid:temperature:BAT0 temp1").group, "Battery");
    EXPECT_EQ(byId(list, "hid:temperature:acpitz temp1").group, "Other");
    const auto& ppt = byId(list, "hid:power:amdgpu PPT");
    EXPECT_EQ(ppt.kind, Kind::power);
    // The raw file value has been divided by the channel's divisor, so the reading is in watts.
    EXPECT_DOUBLE_EQ(ppt.value, 12);
    EXPECT_EQ(byId(list, "hid:fan:thinkpad CPU fan").name, "CPU fan");
    // A fan without a label of its own is named by its number, whereas the one above keeps its
    // label.
    EXPECT_EQ(byId(list, "hid:fan:nct6798 fan2").name, "Fan 2");

    // The voltage and the current of one rail share a name; each refreshes only itself.
    const std::string ina = "/sys/class/hwmon/hwmon6/";
    // The monitor files hold millivolts and milliamperes, so 4800 must come back as 4.8 and 1700
    // as 1.7.
    tree.file(ina + "in1_input", "4800\n").file(ina + "curr1_input", "1700\n");
    tree.file("/sys/class/hwmon/hwmon2/in1_input", "500\n");       // idle: never refreshed
    // 140000 is 140 degrees, above the 130 that average() also accepts at most.
    tree.file("/sys/class/hwmon/hwmon1/temp2_input", "140000\n");  // out of range: the old value stays
    tree.file("/sys/class/hwmon/hwmon2/fan2_input", "1400\n");
    const auto refreshed = sampler.allSensors();
    // A refresh changes values only. The voltage that was idle keeps its place even though its
    // file now holds something else.
    EXPECT_EQ(ids(refreshed), ids(list));
    EXPECT_DOUBLE_EQ(byId(refreshed, "hid:voltage:ina3221 VDD_IN").value, 4.8);
    EXPECT_DOUBLE_EQ(byId(refreshed, "hid:current:ina3221 VDD_IN").value, 1.7);
    EXPECT_DOUBLE_EQ(byId(refreshed, "hid:voltage:nct6798 in1").value, 0);
    EXPECT_DOUBLE_EQ(byId(refreshed, "hid:temperature:coretemp Core 0").value, 48);
    EXPECT_DOUBLE_EQ(byId(refreshed, "hid:fan:nct6798 fan2").value, 1400);
}

TEST(SensorSampler, FullListOfTheController) {
    ManualClock clock;
    FakeHwmon hwmon;
    auto fake = std::make_unique<SMCFake>();
    // Taken before the fake is moved into the client, so that the test can change bytes between
    // the two listings.
    auto* smc = fake.get();
    // The count bounds the walk over the indexes. It matches the eleven keys added here, this one
    // included; a smaller number would leave the last keys unseen.
    fake->add("#KEY", "ui32", {0, 0, 0, 11});
    fake->add("TC0P", "sp78", {0x2D, 0x80});
    fake->add("Tp0A", "sp78", {0x32, 0x00});
    fake->add("TH1a", "sp78", {0x28, 0x00});
    fake->add("Ts1S", "sp78", {0x1E, 0x00});
    fake->add("VP0R", "flt ", {0x00, 0x00, 0x40, 0x41});  // 12 V
    fake->add("IC0R", "flt ", {0x00, 0x00, 0x00, 0x00});  // idle
    fake->add("PSTR", "flt ", {0x00, 0x00, 0xAF, 0x43});  // 350 W: out of range
    fake->add("TZ0Z", "ch8*", {1, 2});                    // not a sensor type
    fake->add("FNum", "ui8 ", {1});
    fake->add("F0Ac", "fpe2", {0x1F, 0x40});
    SensorSampler sampler(hwmon, std::make_unique<SMCClient>(std::move(fake)), clock, false);
    const auto list = sampler.allSensors();
    // The count keys, the out-of-range power and the unknown type are gone. IC0R stays although it
    // reads 0, because an idle current is still a sensor.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"TC0P", "Tp0A", "TH1a", "Ts1S", "VP0R", "IC0R", "F0Ac"}));
    EXPECT_EQ(list[0].name, "CPU proximity");
    // A key that is not in the table of names is shown under its own four characters, but still
    // gets a group.
    EXPECT_EQ(list[1].name, "Tp0A");
    EXPECT_EQ(list[1].group, "CPU");
    EXPECT_EQ(list[2].group, "SSD");
    EXPECT_EQ(list[3].group, "Other");
    EXPECT_EQ(list[4].name, "12V rail");
    EXPECT_EQ(list[4].kind, Kind::voltage);
    EXPECT_EQ(list[6], (SensorReading{"F0Ac", "Fan 1", "Other", Kind::fan, 2000}));

    // A refresh reads the fan with its own type: 0x20 0x00 in "fpe2" is 2048 rpm.
    smc->keys["F0Ac"].bytes = {0x20, 0x00};
    // 0x3000 is 12288, and 12288 / 256 = 48 degrees.
    smc->keys["TC0P"].bytes = {0x30, 0x00};
    const auto refreshed = sampler.allSensors();
    EXPECT_EQ(refreshed[6].value, 2048);
    EXPECT_EQ(refreshed[0].value, 48);
}

TEST(SensorSampler, ControllerEnumerationStopsAt8192Keys) {
    ManualClock clock;
    FakeHwmon hwmon;
    auto fake = std::make_unique<SMCFake>();
    auto* smc = fake.get();
    // Only index 0 has a key in the fake. The other requests come back empty, yet they count and
    // do not end the walk, so the limit alone stops it at 8192.
    fake->add("#KEY", "ui32", {0, 0, 0x4E, 0x20});  // 20000
    SensorSampler sampler(hwmon, std::make_unique<SMCClient>(std::move(fake)), clock, false);
    EXPECT_TRUE(sampler.allSensors().empty());
    // Counts index requests only, since other requests to the controller would blur the total.
    EXPECT_EQ(smc->indexRequests, 8192);
}

TEST(SensorSampler, RefreshStaysWithinItsBudgetAndResumes) {
    ManualClock clock;
    FakeHwmon hwmon;
    for (int i = 0; i < 500; ++i) hwmon.add(ChannelKind::temperature, "chip t" + std::to_string(i), 40);
    SensorSampler sampler(hwmon, noController(), clock, false);
    // From here each read costs one millisecond of manual time.
    hwmon.clock = &clock;
    hwmon.readSeconds = 0.001;
    // Building the list is not cut short by the refresh budget: entries beyond the sixtieth are
    // already present afterwards with their value of 40.
    sampler.allSensors();
    // Changed only after the list was built, so a 41 marks an entry that has been read again
    // since.
    for (auto& [path, value] : hwmon.values) value = 41;
    const auto second = sampler.allSensors();
    int refreshed = 0;
    for (const auto& r : second) refreshed += r.value == 41;
    // At one millisecond a read, 60 entries correspond to a budget of 60 milliseconds per call.
    EXPECT_EQ(refreshed, 60);
    EXPECT_EQ(second[59].value, 41);
    EXPECT_EQ(second[60].value, 40);
    const auto third = sampler.allSensors();
    // The third call carries on at entry 60 and gets to 119. Starting from the front each time
    // would leave the rest of a long list stale forever.
    EXPECT_EQ(third[60].value, 41);
    EXPECT_EQ(third[119].value, 41);
    EXPECT_EQ(third[120].value, 40);
}

TEST(SensorSampler, MachineWithoutSensors) {
    ManualClock clock;
    FakeHwmon hwmon;
    SensorSampler sampler(hwmon, noController(), clock, false);
    EXPECT_EQ(sampler.sample(), SensorStats{});
    EXPECT_TRUE(sampler.allSensors().empty());
    // Taken after the first full listing, so the next call shows that an empty list is remembered
    // as built and does not trigger another search.
    const int lists = hwmon.listCalls;
    EXPECT_TRUE(sampler.allSensors().empty());
    EXPECT_EQ(hwmon.listCalls, lists);  // nothing is read again

    auto empty = platform::makeLinuxHwmonSource(powerRoot("empty"));
    SensorSampler onLinux(*empty, noController(), clock, false);
    EXPECT_EQ(onLinux.sample(), SensorStats{});
    EXPECT_TRUE(onLinux.allSensors().empty());
}

TEST(SensorSampler, ServiceLabels) {
    struct Case {
        const char* product;
        Kind kind;
        const char* name;
        const char* group;
    };
    // A known pattern gives a readable name with its number, and a space before the number is
    // accepted. Without a number the product name is kept and the group falls to "Other", even for
    // a CPU prefix. For unrecognised PMU services the kind matters: "PMU tfoo" as a temperature is
    // "Other", "PMU vfoo" as a voltage is "Power supply". Linux chips keep their name and get
    // their group from the chip.
    const Case cases[] = {
        {"pACC MTR Temp Sensor0", Kind::temperature, "CPU performance core 0", "CPU"},
        {"eACC MTR Temp Sensor 3", Kind::temperature, "CPU efficiency core 3", "CPU"},
        {"GPU MTR Temp Sensor1", Kind::temperature, "GPU core 1", "GPU"},
        {"SOC MTR Temp Sensor2", Kind::temperature, "SOC core 2", "Other"},
        {"PMGR SOC Die Temp Sensor1", Kind::temperature, "Power manager die 1", "Other"},
        {"PMU tdie4", Kind::temperature, "CPU die 4", "CPU"},
        {"PMU tdev1", Kind::temperature, "PMU device 1", "Other"},
        {"gas gauge battery", Kind::temperature, "Battery", "Battery"},
        {"NAND CH0 temp", Kind::temperature, "Disk 0", "SSD"},
        {"NAND CH 1", Kind::temperature, "NAND CH 1", "Other"},  // the rest is not stripped here
        {"als-temp", Kind::temperature, "Ambient light", "Other"},
        {"PMU tcal", Kind::temperature, "PMU calibration", "Other"},
        {"PMU vbuck3", Kind::voltage, "PMU buck 3 voltage", "Power supply"},
        {"PMU ibuck3", Kind::current, "PMU buck 3 current", "Power supply"},
        {"PMU ildo7", Kind::current, "PMU LDO 7 current", "Power supply"},
        {"PMU TP3w", Kind::temperature, "PMU TP3w", "CPU"},
        {"PMU tfoo", Kind::temperature, "PMU tfoo", "Other"},
        {"PMU vfoo", Kind::voltage, "PMU vfoo", "Power supply"},
        {"pACC MTR Temp Sensor", Kind::temperature, "pACC MTR Temp Sensor", "Other"},  // no number
        {"coretemp Core 0", Kind::temperature, "coretemp Core 0", "CPU"},
        {"spd5118 temp1", Kind::temperature, "spd5118 temp1", "Memory"},
        {"drivetemp temp1", Kind::temperature, "drivetemp temp1", "SSD"},
    };
    for (const auto& c : cases) {
        const auto [name, group] = SensorSampler::hidLabel(c.product, c.kind);
        EXPECT_EQ(name, c.name) << c.product;
        EXPECT_EQ(group, c.group) << c.product;
    }
}

TEST(SensorSampler, LeadingNumbersAndControllerGroups) {
    EXPECT_EQ(SensorSampler::leadingInt("12ab"), 12);
    EXPECT_FALSE(SensorSampler::leadingInt("ab12"));
    EXPECT_FALSE(SensorSampler::leadingInt(""));
    EXPECT_FALSE(SensorSampler::leadingInt("\u0663"));  // a digit of another script
    // Twenty digits do not fit into 64 bits; the result is empty and not a wrapped or clamped
    // number.
    EXPECT_FALSE(SensorSampler::leadingInt("99999999999999999999"));
    const std::pair<const char*, const char*> groups[] = {
        {"TB0T", "Battery"},      {"IPBR", "Battery"},      {"Tg0f", "GPU"},  {"TM0P", "Memory"},
        {"VD0R", "Power supply"}, {"Vb0R", "Power supply"}, {"TH1a", "SSD"},  {"Tp0A", "CPU"},
        {"PC0R", "CPU"},          {"IG0R", "GPU"},          {"Ts1S", "Other"}};
    for (const auto& [key, group] : groups)
        EXPECT_EQ(SensorSampler::smcGroup(key, Kind::temperature), group) << key;
    // Pins the size of the name table, so adding or removing a name means changing this number
    // too.
    EXPECT_EQ(SensorSampler::smcNames().size(), 41u);
}
