#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "KorvistaCore/Sampling/BatterySampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Power/Battery.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using korvista::test::powerRoot;
using nlohmann::json;

namespace {

BatteryStats parsed(const json& properties, const std::optional<json>& adapter = std::nullopt) {
    const auto s = BatterySampler::parse(properties, adapter);
    EXPECT_TRUE(s) << properties.dump();
    return s.value_or(BatteryStats{});
}

// A small executable script in the test's home; `runs` counts its starts.
struct ToolScript {
    std::string path;
    std::string runs;

    ToolScript(const std::string& name, const std::string& body) {
        const auto folder = std::filesystem::path(test::homeDir()) / "tools";
        std::filesystem::create_directories(folder);
        path = (folder / name).string();
        runs = (folder / (name + ".runs")).string();
        std::ofstream(path) << "#!/bin/sh\necho run >> '" << runs << "'\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
    int count() const {
        std::ifstream in(runs);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

}  // namespace

TEST(BatteryParse, NotInstalledGivesNothingAndAMissingFlagDoesNotStopIt) {
    EXPECT_FALSE(BatterySampler::parse({{"BatteryInstalled", false}}, std::nullopt));
    EXPECT_TRUE(BatterySampler::parse(json::object(), std::nullopt));
    EXPECT_FALSE(BatterySampler::parse(json::array(), std::nullopt));
}

TEST(BatteryParse, CurrentAsSixteenBitReading) {
    const std::pair<std::int64_t, double> cases[] = {
        {65036, -500}, {32767, 32767}, {32768, -32768}, {-500, -500}};
    for (const auto& [raw, amps] : cases) EXPECT_EQ(parsed({{"Amperage", raw}}).amperage, amps) << raw;
    // Power follows current and voltage, positive while charging.
    const auto s = parsed({{"Amperage", 2000}, {"Voltage", 12500}});
    EXPECT_DOUBLE_EQ(s.voltage, 12.5);
    EXPECT_DOUBLE_EQ(s.batteryPower, 25.0);
}

TEST(BatteryParse, PercentFromCapacities) {
    EXPECT_DOUBLE_EQ(parsed({{"CurrentCapacity", 80}}).percent, 80);
    EXPECT_DOUBLE_EQ(parsed({{"CurrentCapacity", 4000}, {"MaxCapacity", 5000}}).percent, 80);
    EXPECT_DOUBLE_EQ(parsed({{"CurrentCapacity", 5200}, {"MaxCapacity", 5000}}).percent, 100);
    EXPECT_DOUBLE_EQ(parsed({{"CurrentCapacity", 37}, {"MaxCapacity", 0}}).percent, 37);
    // The battery data stands in for a missing property; a value of the wrong type counts as missing.
    EXPECT_DOUBLE_EQ(parsed({{"BatteryData", {{"CurrentCapacity", 50}}}}).percent, 50);
    EXPECT_DOUBLE_EQ(parsed({{"CurrentCapacity", "50"}}).percent, 0);
    EXPECT_FALSE(parsed({{"IsCharging", 1}}).isCharging);
}

TEST(BatteryParse, TemperatureAndTimeToFull) {
    EXPECT_FALSE(parsed({{"Temperature", 0}, {"VirtualTemperature", 3050}}).temperature);
    EXPECT_EQ(parsed({{"VirtualTemperature", 3050}}).temperature, 30.5);
    EXPECT_FALSE(parsed({{"IsCharging", true}, {"AvgTimeToFull", 65535}}).timeToFull);
    EXPECT_EQ(parsed({{"IsCharging", true}, {"AvgTimeToFull", 90}}).timeToFull, 5400);
    EXPECT_FALSE(parsed({{"IsCharging", false}, {"AvgTimeToFull", 90}}).timeToFull);
}

TEST(BatteryParse, CapacitiesAndHealth) {
    const auto s =
        parsed({{"DesignCapacity", 6000},
                {"AppleRawMaxCapacity", 5100},
                {"BatteryData",
                 {{"DesignCapacity", 5000}, {"FullChargeCapacity", 4000}, {"RemainingCapacity", 10}}}});
    EXPECT_EQ(s.designCapacity, 5000);  // the battery data first here
    EXPECT_EQ(s.fullChargeCapacity, 5100);
    EXPECT_EQ(s.remainingCapacity, 10);
    EXPECT_EQ(s.health, 100);  // never above 100
    EXPECT_EQ(parsed({{"BatteryData", {{"DesignCapacity", 5000}, {"FullChargeCapacity", 4000}}}}).health, 80);
}

TEST(BatteryParse, AdapterOnlyWhilePluggedIn) {
    const json registry{{"ExternalConnected", true},
                        {"AdapterDetails", {{"Watts", 96}, {"Description", "pd charger"}, {"IsWireless", 1}}},
                        {"PowerDistribution", {{"IPDInputCurrent", 1500}}},
                        {"PowerTelemetryData",
                         {{"SystemPowerIn", 30500}, {"AdapterEfficiencyLoss", 0}, {"SystemLoad", 21000}}},
                        {"FedDetails", json::array({{{"FedExternalConnected", 0}},
                                                    {{"FedExternalConnected", 0}},
                                                    {{"FedExternalConnected", 1}}})}};
    const json powerSource{{"Watts", 70},
                           {"AdapterVoltage", 20000},
                           {"UsbHvcMenu", json::array({{{"MaxVoltage", 20000}, {"MaxCurrent", 3250}},
                                                       {{"MaxVoltage", 5000}, {"MaxCurrent", 3000}},
                                                       {{"MaxVoltage", 9000}},
                                                       {{"MaxVoltage", 15000}, {"MaxCurrent", 3000}}})}};
    const auto s = parsed(registry, powerSource);
    EXPECT_EQ(s.adapterWatts, 70);  // the power-source details win
    EXPECT_EQ(s.adapterVoltage, 20);
    EXPECT_EQ(s.adapterName, "pd charger");
    EXPECT_EQ(s.adapterCurrent, 1.5);
    EXPECT_TRUE(s.adapterIsWireless);
    EXPECT_EQ(s.adapterProfiles, (std::vector<PowerProfile>{{5, 3}, {15, 3}, {20, 3.25}}));
    EXPECT_EQ(s.adapterPort, 3);
    EXPECT_EQ(s.adapterInputPower, 30.5);
    EXPECT_FALSE(s.adapterLoss);
    EXPECT_EQ(s.systemPower, 21);

    auto twoFed = registry;
    twoFed["FedDetails"][0]["FedExternalConnected"] = 1;
    EXPECT_FALSE(parsed(twoFed, powerSource).adapterPort);

    auto unplugged = registry;
    unplugged["ExternalConnected"] = false;
    const auto u = parsed(unplugged, powerSource);
    EXPECT_FALSE(u.adapterWatts);
    EXPECT_FALSE(u.adapterName);
    EXPECT_TRUE(u.adapterProfiles.empty());
    EXPECT_FALSE(u.adapterPort);
    EXPECT_EQ(u.systemPower, 21);  // the telemetry counts either way
}

TEST(BatteryParse, SystemPowerFallsBackToTheDischarge) {
    EXPECT_EQ(parsed({{"Amperage", -1000}, {"Voltage", 12000}}).systemPower, 12);
    EXPECT_FALSE(parsed({{"Amperage", 1000}, {"Voltage", 12000}}).systemPower);
}

TEST(BatteryParse, TimeRemainingOnlyOnBattery) {
    EXPECT_EQ(parsed({{"TimeRemainingEstimate", 5400.0}}).timeRemaining, 5400);
    EXPECT_FALSE(parsed({{"TimeRemainingEstimate", 5400.0}, {"ExternalConnected", true}}).timeRemaining);
    EXPECT_FALSE(parsed({{"TimeRemainingEstimate", -1.0}}).timeRemaining);
    EXPECT_FALSE(parsed({{"TimeRemainingEstimate", -2.0}}).timeRemaining);
}

TEST(BatteryParse, ChargeHoldRules) {
    struct Case {
        const char* what;
        bool charging, full, optimized;
        double percent;
        double watts;  // battery power
        std::int64_t reason;
        std::optional<std::int64_t> limit;
        std::optional<ChargeHold> hold;
    };
    const Case cases[] = {
        {"optimized while not charging", false, false, true, 80, 0, 0, {}, ChargeHold::optimized()},
        {"optimized while charging", true, false, true, 80, 10, 0, {}, std::nullopt},
        {"full", false, true, false, 100, 0, 0, {}, ChargeHold::full()},
        {"at the limit", false, false, false, 79.2, 0, 0, 80, ChargeHold::chargeLimit(80)},
        {"draining below the limit", false, false, false, 78.9, -2, 0, 80, ChargeHold::adapterTooWeak()},
        {"held by the controller, limit unknown",
         false,
         false,
         false,
         79.6,
         0,
         0x1000000,
         {},
         ChargeHold::chargeLimit(80)},
        {"controller full bit", false, false, false, 90, 0, 0x1, {}, ChargeHold::full()},
        {"temperature", false, false, false, 50, 0, 0x6, {}, ChargeHold::temperature()},
        {"ignored bit alone", false, false, false, 50, 0, 0x80, {}, std::nullopt},
        {"unclassified bit", false, false, false, 50, 0, 0x100, {}, ChargeHold::other(256)},
        {"charging above the limit", true, false, false, 85, 10, 0, 80, std::nullopt},
        {"charging with an unclassified bit", true, false, false, 50, 10, 0x200, {}, ChargeHold::other(512)},
    };
    for (const auto& c : cases) {
        // Amperage and voltage chosen to give the battery power wanted.
        json p{{"ExternalConnected", true},
               {"IsCharging", c.charging},
               {"FullyCharged", c.full},
               {"CurrentCapacity", c.percent},
               {"Amperage", static_cast<std::int64_t>(c.watts * 100)},
               {"Voltage", 10000},
               {"ChargerData", {{"NotChargingReason", c.reason}}}};
        if (c.optimized) p["KorvistaOptimizedChargingEngaged"] = true;
        if (c.limit) p["KorvistaChargeLimitPercent"] = *c.limit;
        EXPECT_EQ(parsed(p).hold, c.hold) << c.what;
    }
    EXPECT_FALSE(parsed({{"ExternalConnected", false}, {"FullyCharged", true}}).hold);
}

TEST(BatteryParse, SlowChargingAndThermalTime) {
    EXPECT_FALSE(parsed({{"ChargerData", {{"SlowChargingReason", 0}}}}).slowCharging);
    const auto s =
        parsed({{"ChargerData", {{"SlowChargingReason", 8}, {"TimeChargingThermallyLimited", 120}}}});
    EXPECT_EQ(s.slowCharging, SlowCharging::other(8));
    EXPECT_EQ(s.thermallyLimitedSeconds, 120);
}

TEST(BatteryParse, ChargeLimitInThePowerManagementReport) {
    const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
        {"Battery limits:\n chargeSocLimitSoc 80\n", 80},
        {"chargeSocLimitSoc = 85%", 85},
        {"chargeSocLimitSoc 100", std::nullopt},
        {"chargeSocLimitSoc 45", std::nullopt},
        {"chargeSocLimitSoc 99999999999999999999999", std::nullopt},
        {"chargeSocLimitSoc \u0668\u0660", std::nullopt},  // digits of another script
        {"no limit here", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [text, limit] : cases)
        EXPECT_EQ(BatterySampler::parseChargeLimit(text), limit) << text.value_or("-");
}

TEST(BatterySampler, ReadsTheLaptopBatteryWhileChargingAndDischarging) {
    ManualClock clock;
    const auto missingTool = test::homeDir() + "/no-such-tool";

    auto charging = platform::makeLinuxBatterySource(powerRoot("laptop-charging"));
    auto c = BatterySampler(*charging, clock, missingTool).sample();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->percent, 57);
    EXPECT_TRUE(c->isCharging);
    EXPECT_TRUE(c->isPluggedIn);
    EXPECT_DOUBLE_EQ(c->amperage, 1850);
    EXPECT_NEAR(c->batteryPower, 23.0325, 1e-9);
    EXPECT_EQ(c->timeToFull, 4200);
    EXPECT_FALSE(c->timeRemaining);
    EXPECT_EQ(c->adapterName, "AC");
    EXPECT_EQ(c->cycleCount, 312);
    EXPECT_NEAR(*c->health, 5200.0 / 5800 * 100, 1e-9);
    EXPECT_FALSE(c->hold);  // charging towards its 80 % limit

    auto discharging = platform::makeLinuxBatterySource(powerRoot("laptop-discharging"));
    auto d = BatterySampler(*discharging, clock, missingTool).sample();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isPluggedIn);
    EXPECT_DOUBLE_EQ(d->amperage, -772);
    EXPECT_LT(d->batteryPower, 0);
    EXPECT_NEAR(*d->systemPower, -d->batteryPower, 1e-12);
    EXPECT_EQ(d->timeRemaining, 14400);
    EXPECT_EQ(d->temperature, 31.2);
    EXPECT_FALSE(d->adapterName);
    EXPECT_FALSE(d->hold);
}

TEST(BatterySampler, HeldAtTheChargeControlThreshold) {
    ManualClock clock;
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    const auto s = BatterySampler(*source, clock, test::homeDir() + "/no-such-tool").sample();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isPluggedIn);
    EXPECT_FALSE(s->isCharging);
    EXPECT_EQ(s->hold, ChargeHold::chargeLimit(80));
}

TEST(BatterySampler, UsbCAdapterDetails) {
    ManualClock clock;
    auto source = platform::makeLinuxBatterySource(powerRoot("usbc-adapter"));
    const auto s = BatterySampler(*source, clock, test::homeDir() + "/no-such-tool").sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->adapterWatts, 65);
    EXPECT_EQ(s->adapterVoltage, 20);
    EXPECT_EQ(s->adapterCurrent, 1.45);
    EXPECT_EQ(s->adapterName, "ucsi-source-psy-USBC000:002");
    EXPECT_EQ(s->adapterPort, 2);
    ASSERT_EQ(s->adapterProfiles.size(), 5u);
    EXPECT_EQ(s->adapterProfiles[2], (PowerProfile{11, 5}));  // sorted by voltage
    EXPECT_EQ(s->adapterProfiles[4], (PowerProfile{20, 3.25}));
}

TEST(BatterySampler, ChargeLimitToolAskedAtMostEveryFiveMinutes) {
    ManualClock clock;
    ToolScript tool("battlimit", "echo ' chargeSocLimitSoc 85'");
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    BatterySampler sampler(*source, clock, tool.path);
    EXPECT_EQ(sampler.sample()->hold, ChargeHold::chargeLimit(85));  // the tool's limit before the threshold
    clock.advance(299);
    sampler.sample();
    EXPECT_EQ(tool.count(), 1);
    clock.advance(1.5);
    sampler.sample();
    EXPECT_EQ(tool.count(), 2);
}

TEST(BatterySampler, HungToolIsEndedAndTheThresholdStandsIn) {
    ManualClock clock;
    ToolScript tool("battlimit-hung", "exec sleep 60");
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    BatterySampler sampler(*source, clock, tool.path, 0.5);
    const auto started = std::chrono::steady_clock::now();
    const auto s = sampler.sample();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hold, ChargeHold::chargeLimit(80));
}

TEST(BatterySampler, MachineWithoutBatteryNeverRunsTheTool) {
    ManualClock clock;
    ToolScript tool("battlimit-unused", "echo chargeSocLimitSoc 80");
    auto source = platform::makeLinuxBatterySource(powerRoot("empty"));
    BatterySampler sampler(*source, clock, tool.path);
    EXPECT_FALSE(sampler.sample());
    clock.advance(600);
    EXPECT_FALSE(sampler.sample());
    EXPECT_EQ(tool.count(), 0);
}
