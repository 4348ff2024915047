/*
 * Checks how raw battery properties become a BatteryStats. The BatteryParse tests call the static
 * functions of BatterySampler on values made by hand, so they need neither files nor a clock. The
 * BatterySampler tests run sample() on a directory tree laid out like Linux's power supply files,
 * with a ManualClock that moves when the test advances it. They also cover what a sampler keeps
 * between calls: the time slowed by heat and the last run of the charge limit tool. Battery
 * current and power are positive into the battery and negative out of it throughout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Sampling/BatterySampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Power/Battery.hpp"
#include "Support/PowerFixtures.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using korvista::test::powerRoot;
using platform::BatteryProperties;
using platform::PowerAdapter;

namespace {

// A battery whose properties are the defaults but for what `set` changes.
template <class Set>
BatteryProperties battery(Set set) {
    BatteryProperties p;
    set(p);
    return p;
}

BatteryStats parsed(const BatteryProperties& properties,
                    const std::optional<PowerAdapter>& adapter = std::nullopt,
                    const BatterySampler::Context& context = BatterySampler::Context{}) {
    const auto s = BatterySampler::parse(properties, adapter, context);
    EXPECT_TRUE(s);
    // A failed parse is reported above, and default stats let the caller's own checks go on
    // without dereferencing nothing.
    return s.value_or(BatteryStats{});
}

// A small executable script in the test's home; `runs` counts its starts.
struct ToolScript {
    std::string path;
    std::string runs;

    // Each script needs a name of its own, since two with the same name would share one file of
    // starts and their counts would mix.
    ToolScript(const std::string& name, const std::string& body) {
        const auto folder = std::filesystem::path(test::homeDir()) / "tools";
        std::filesystem::create_directories(folder);
        path = (folder / name).string();
        runs = (folder / (name + ".runs")).string();
        // The start is recorded before the body runs, so a tool that hangs or is ended still
        // counts. The temporary stream closes at the end of this statement, which leaves the
        // script complete before it is made executable.
        std::ofstream(path) << "#!/bin/sh\necho run >> '" << runs << "'\n" << body << "\n";
        ::chmod(path.c_str(), 0700);
    }
    // A tool that was never started has no such file; the stream then fails to open, the loop does
    // not run and the count is 0.
    int count() const {
        std::ifstream in(runs);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

}  // namespace

TEST(BatteryParse, NotInstalledGivesNothingAndAMissingFlagDoesNotStopIt) {
    // An explicit false is needed to give nothing; the untouched properties below parse.
    EXPECT_FALSE(BatterySampler::parse(battery([](auto& p) { p.installed = false; }), std::nullopt));
    EXPECT_TRUE(BatterySampler::parse(BatteryProperties{}, std::nullopt));
}

TEST(BatteryParse, CurrentAsSixteenBitReading) {
    // Amps in, milliamps out. Above 32767 mA the figure is taken as a signed 16-bit value that was
    // read as unsigned: 65036 - 65536 = -500. The middle two cases sit on either side of that
    // edge, and a current already negative passes unchanged.
    const std::pair<double, double> cases[] = {
        {65.036, -500}, {32.767, 32767}, {32.768, -32768}, {-0.5, -500}};
    // The init capture is needed because C++17 does not let a lambda capture a structured binding
    // by its name.
    for (const auto& [amps, amperage] : cases)
        EXPECT_EQ(parsed(battery([amps = amps](auto& p) { p.current = amps; })).amperage, amperage) << amps;
    // Power follows current and voltage, positive while charging.
    const auto s = parsed(battery([](auto& p) {
        p.current = 2;
        p.voltage = 12.5;
    }));
    EXPECT_DOUBLE_EQ(s.voltage, 12.5);
    EXPECT_DOUBLE_EQ(s.batteryPower, 25.0);
}

TEST(BatteryParse, PercentFromCapacities) {
    // Either capacity may be absent, which is why both are optional here.
    const auto percent = [](std::optional<double> current, std::optional<double> max) {
        return parsed(battery([&](auto& p) {
                   p.currentCapacity = current;
                   p.maxCapacity = max;
               }))
            .percent;
    };
    // Without a maximum the current capacity is itself the percentage.
    EXPECT_DOUBLE_EQ(percent(80, std::nullopt), 80);
    EXPECT_DOUBLE_EQ(percent(4000, 5000), 80);
    // Exact, not within a few units in the last place: the figure goes out as written.
    for (const double charge : {57.0, 29.0, 58.0, 14.0}) EXPECT_EQ(percent(charge, 100), charge);
    // Dividing first would miss this: 0.57 * 100 is 56.99999999999999 in a double. EXPECT_EQ
    // compares exactly, where EXPECT_DOUBLE_EQ would let that pass.
    EXPECT_EQ(percent(2850, 5000), 57);
    // 5200 of 5000 would be 104 %, so the result is capped.
    EXPECT_DOUBLE_EQ(percent(5200, 5000), 100);
    // A maximum of 0 is treated like an absent one, which avoids the division.
    EXPECT_DOUBLE_EQ(percent(37, 0), 37);
    EXPECT_DOUBLE_EQ(percent(std::nullopt, std::nullopt), 0);
}

TEST(BatteryParse, TemperatureAndTimeToFull) {
    // Exactly 0 counts as no reading, not as a freezing battery.
    EXPECT_FALSE(parsed(battery([](auto& p) { p.temperature = 0; })).temperature);
    EXPECT_EQ(parsed(battery([](auto& p) { p.temperature = 30.5; })).temperature, 30.5);
    const auto toFull = [](bool charging, double seconds) {
        return parsed(battery([&](auto& p) {
                   p.charging = charging;
                   p.timeToFull = seconds;
               }))
            .timeToFull;
    };
    // 65535 minutes are 3932100 s, which must not be shown as a real estimate.
    EXPECT_FALSE(toFull(true, 65535 * 60));  // a controller's "unknown"
    EXPECT_EQ(toFull(true, 5400), 5400);
    // The same 5400 s is dropped when the battery is not charging.
    EXPECT_FALSE(toFull(false, 5400));
}

TEST(BatteryParse, CapacitiesAndHealth) {
    // Capacities arrive in Ah and leave in mAh, so 0.01 becomes 10.
    const auto s = parsed(battery([](auto& p) {
        p.designCapacity = 5.0;
        p.fullChargeCapacity = 5.1;
        p.remainingCapacity = 0.01;
    }));
    EXPECT_EQ(s.designCapacity, 5000);
    EXPECT_EQ(s.fullChargeCapacity, 5100);
    EXPECT_EQ(s.remainingCapacity, 10);
    // 5.1 of 5.0 Ah would be 102 %.
    EXPECT_EQ(s.health, 100);  // never above 100
    EXPECT_EQ(parsed(battery([](auto& p) {
                  p.designCapacity = 5.0;
                  p.fullChargeCapacity = 4.0;
              })).health,
              80);
}

TEST(BatteryParse, AdapterOnlyWhilePluggedIn) {
    const auto properties = battery([](auto& p) {
        p.externalConnected = true;
        p.adapterInputCurrent = 1.5;
        p.systemPowerIn = 30.5;
        // A loss of 0 means that nothing was measured, so adapterLoss stays empty below.
        p.adapterEfficiencyLoss = 0;
        p.systemLoad = 21;
        p.portsFeeding = {false, false, true};
    });
    PowerAdapter adapter;
    adapter.description = "pd charger";
    adapter.watts = 70;
    adapter.voltage = 20;
    adapter.wireless = true;
    // Out of order on purpose: the profiles must come out sorted by rising voltage.
    adapter.offers = {{20, 3.25}, {5, 3}, {15, 3}};
    const auto s = parsed(properties, adapter);
    EXPECT_EQ(s.adapterWatts, 70);
    EXPECT_EQ(s.adapterVoltage, 20);
    EXPECT_EQ(s.adapterName, "pd charger");
    EXPECT_EQ(s.adapterCurrent, 1.5);  // the input current stands in for the adapter's own
    EXPECT_TRUE(s.adapterIsWireless);
    EXPECT_EQ(s.adapterProfiles, (std::vector<PowerProfile>{{5, 3}, {15, 3}, {20, 3.25}}));
    // Ports are numbered from 1, so the flag at index 2 is port 3.
    EXPECT_EQ(s.adapterPort, 3);
    EXPECT_EQ(s.adapterInputPower, 30.5);
    EXPECT_FALSE(s.adapterLoss);
    EXPECT_EQ(s.systemPower, 21);

    auto named = adapter;
    named.name = "USB-C Power Adapter";
    // The adapter's own current now wins over the 1.5 A input current.
    named.current = 2.5;
    const auto n = parsed(properties, named);
    EXPECT_EQ(n.adapterName, "USB-C Power Adapter");  // the name before the description
    EXPECT_EQ(n.adapterCurrent, 2.5);

    // With two ports feeding, neither can be named as the source, so the port stays empty.
    auto twoFeeding = properties;
    twoFeeding.portsFeeding[0] = true;
    EXPECT_FALSE(parsed(twoFeeding, adapter).adapterPort);

    auto unplugged = properties;
    unplugged.externalConnected = false;
    // The same adapter is passed in again, to show that its details are dropped once external
    // power is gone.
    const auto u = parsed(unplugged, adapter);
    EXPECT_FALSE(u.adapterWatts);
    EXPECT_FALSE(u.adapterName);
    EXPECT_TRUE(u.adapterProfiles.empty());
    EXPECT_FALSE(u.adapterPort);
    EXPECT_EQ(u.systemPower, 21);  // the telemetry counts either way
}

TEST(BatteryParse, SystemPowerFallsBackToTheDischarge) {
    const auto systemPower = [](double amps) {
        return parsed(battery([&](auto& p) {
                   p.current = amps;
                   p.voltage = 12;
               }))
            .systemPower;
    };
    // -1 A at 12 V takes 12 W out of the battery, and unplugged that is all the computer draws. At
    // +1 A nothing tells what it draws.
    EXPECT_EQ(systemPower(-1), 12);
    EXPECT_FALSE(systemPower(1));
}

TEST(BatteryParse, ComputerDrawsWhatEntersAndDoesNotGoIntoTheBattery) {
    struct Case {
        const char* what;
        bool plugged;
        std::optional<double> input, load;  // W
        double amps;                        // at 10 V
        std::optional<double> system;
    };
    // The draw is the input minus the battery power. Charging: 45 - 2.5 * 10 = 20. Battery
    // helping: 30 - (-5) = 35. Contradiction: 29 - 33 = -4, and a negative draw is dropped instead
    // of shown. A measured load of 18 wins over the 20 that the subtraction would give.
    const Case cases[] = {
        {"charging", true, 45, {}, 2.5, 20},
        {"battery helping", true, 30, {}, -0.5, 35},
        {"resting", true, 12, {}, 0, 12},
        {"figures that contradict each other", true, 29, {}, 3.3, std::nullopt},
        {"the system's own load first", true, 45, 18, 2.5, 18},
        {"no input known, charging", true, {}, {}, 2.5, std::nullopt},
        {"no input known, discharging", false, {}, {}, -1, 10},
    };
    for (const auto& c : cases) {
        const auto s = parsed(battery([&](auto& p) {
            p.externalConnected = c.plugged;
            p.systemPowerIn = c.input;
            p.systemLoad = c.load;
            p.current = c.amps;
            p.voltage = 10;
        }));
        // The input is passed on as measured, even where it contradicts the battery's figures and
        // no draw is derived from it.
        EXPECT_EQ(s.adapterInputPower, c.input) << c.what;
        // ASSERT leaves the test on a mismatch, so the dereference below cannot meet an empty
        // optional.
        ASSERT_EQ(s.systemPower.has_value(), c.system.has_value()) << c.what;
        if (c.system) {
            EXPECT_NEAR(*s.systemPower, *c.system, 1e-9) << c.what;
        }
        EXPECT_FALSE(s.adapterLoss) << c.what << ": no measure of what the conversion loses";
    }
}

TEST(BatteryParse, TimeRemainingOnlyOnBattery) {
    // The braces fill the Context in order: seconds remaining, optimized charging, charge limit.
    const auto remaining = [](std::optional<double> seconds, bool plugged) {
        return parsed(battery([&](auto& p) { p.externalConnected = plugged; }), std::nullopt,
                      {seconds, false, {}})
            .timeRemaining;
    };
    EXPECT_EQ(remaining(5400, false), 5400);
    EXPECT_FALSE(remaining(5400, true));
    EXPECT_FALSE(remaining(std::nullopt, false));
    // 0 s counts as no estimate.
    EXPECT_FALSE(remaining(0, false));
}

TEST(BatteryParse, ChargeHoldRules) {
    struct Case {
        const char* what;
        bool charging, full, optimized;
        double percent;
        double watts;  // battery power
        // Flags that can be combined: 0x6 has two bits set and gives a single temperature hold.
        std::int64_t reason;
        std::optional<std::int64_t> limit;
        std::optional<ChargeHold> hold;
    };
    // The limit allows some slack: 79.2 % at rest counts as held at 80, while 78.9 % with 2 W
    // draining means the adapter cannot carry the load. Where the controller holds without a known
    // limit, 79.6 % is reported as 80. Charging clears the optimized and limit holds, but an
    // unclassified bit is still reported with its value, 0x200 as 512. A forced discharge at 8 W
    // gives no hold, so it is not blamed on a weak adapter.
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
        {"too hot to charge", false, false, false, 50, 0, BatteryProperties::kTooHotOrCold, 80,
         ChargeHold::temperature()},
        {"set to run from the battery",
         false,
         false,
         false,
         50,
         -8,
         BatteryProperties::kDischargeForced,
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Current and voltage chosen to give the battery power wanted.
        const auto p = battery([&](auto& p) {
            // Every case runs plugged in, since a hold exists only on external power; the check
            // after the loop shows a full battery without it.
            p.externalConnected = true;
            p.charging = c.charging;
            p.fullyCharged = c.full;
            // No maximum is set, so this value is taken directly as the percentage.
            p.currentCapacity = c.percent;
            p.current = c.watts / 10;
            p.voltage = 10;
            p.notChargingReason = c.reason;
        });
        EXPECT_EQ(parsed(p, std::nullopt, {std::nullopt, c.optimized, c.limit}).hold, c.hold) << c.what;
    }
    EXPECT_FALSE(parsed(battery([](auto& p) { p.fullyCharged = true; })).hold);
}

TEST(BatteryParse, SlowChargingAndThermalTime) {
    EXPECT_FALSE(parsed(BatteryProperties{}).slowCharging);
    const auto s = parsed(battery([](auto& p) {
        p.slowChargingReason = 8;
        p.thermallyLimitedSeconds = 120;
    }));
    // A code without a meaning of its own is kept as a number.
    EXPECT_EQ(s.slowCharging, SlowCharging::other(8));
    EXPECT_EQ(s.thermallyLimitedSeconds, 120);

    const auto warm = [](bool charging, std::int64_t code) {
        return parsed(battery([&](auto& p) {
                   p.charging = charging;
                   p.heatLimited = true;
                   p.slowChargingReason = code;
               }))
            .slowCharging;
    };
    // Code 0 gives no reason, so the heat flag supplies one.
    EXPECT_EQ(warm(true, 0), SlowCharging::temperature());
    EXPECT_FALSE(warm(false, 0)) << "not charging is not slow charging";
    EXPECT_EQ(warm(true, 4), SlowCharging::other(4)) << "the controller's own code first";
}

TEST(BatteryParse, ChargeLimitInThePowerManagementReport) {
    // The number may follow a space or an equals sign and may carry a percent sign. 80 and 85 are
    // accepted, 45 and 100 are not. A number too long for 64 bits gives no limit, and an absent
    // report is handled like one without the key.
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
    // A tool that cannot be started leaves any limit to come from the power supply tree, whatever
    // is installed on the machine running the test.
    const auto missingTool = test::homeDir() + "/no-such-tool";

    auto charging = platform::makeLinuxBatterySource(powerRoot("laptop-charging"));
    auto c = BatterySampler(*charging, clock, missingTool).sample();
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->percent, 57);
    EXPECT_TRUE(c->isCharging);
    EXPECT_TRUE(c->isPluggedIn);
    EXPECT_DOUBLE_EQ(c->amperage, 1850);
    // 1.85 A at 12.45 V.
    EXPECT_NEAR(c->batteryPower, 23.0325, 1e-9);
    EXPECT_EQ(c->timeToFull, 4200);
    EXPECT_FALSE(c->timeRemaining);
    EXPECT_EQ(c->adapterName, "AC adapter");
    EXPECT_FALSE(c->adapterInputPower);  // a barrel adapter reports no figures
    // Charging without an input figure leaves the draw unknown: there is nothing to subtract from
    // and no discharge to fall back on.
    EXPECT_FALSE(c->systemPower);
    EXPECT_EQ(c->cycleCount, 312);
    EXPECT_NEAR(*c->health, 5200.0 / 5800 * 100, 1e-9);
    EXPECT_FALSE(c->hold);  // charging towards its 80 % limit

    auto discharging = platform::makeLinuxBatterySource(powerRoot("laptop-discharging"));
    auto d = BatterySampler(*discharging, clock, missingTool).sample();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isPluggedIn);
    EXPECT_DOUBLE_EQ(d->amperage, -772);
    EXPECT_LT(d->batteryPower, 0);
    // On battery the drain is the whole draw, with its sign turned.
    EXPECT_NEAR(*d->systemPower, -d->batteryPower, 1e-12);
    EXPECT_EQ(d->timeRemaining, 14400);
    EXPECT_EQ(d->temperature, 31.2);
    EXPECT_FALSE(d->adapterName);
    EXPECT_FALSE(d->hold);

    // The live power series: a gap while nothing measures the computer's draw (charging), the drain from the
    // battery while it discharges; never a confident 0 W.
    LiveHistory live;
    SystemSnapshot tick;
    // Both samples go through one snapshot, in time order, because the history keeps the order in
    // which they are appended.
    tick.battery = *c;
    live.append(tick);
    tick.battery = *d;
    live.append(tick);
    ASSERT_EQ(live.power.history.size(), 2u);
    // NaN marks the gap and keeps its place in the series, so both samples still have an entry.
    EXPECT_TRUE(std::isnan(live.power.history[0])) << live.power.history[0];
    EXPECT_NEAR(live.power.history[1], -d->batteryPower, 1e-12);
    // readings() leaves the gap out: one value from two entries.
    EXPECT_EQ(live.power.readings().size(), 1u);
}

TEST(BatterySampler, HeldAtTheChargeControlThreshold) {
    ManualClock clock;
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    const auto s = BatterySampler(*source, clock, test::homeDir() + "/no-such-tool").sample();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isPluggedIn);
    EXPECT_FALSE(s->isCharging);
    // With no tool to ask, the 80 comes from the tree's own threshold.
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
    EXPECT_EQ(s->adapterName, "pd charger");
    EXPECT_EQ(s->adapterPort, 2);
    // ASSERT, because the checks below index into the list.
    ASSERT_EQ(s->adapterProfiles.size(), 5u);
    EXPECT_EQ(s->adapterProfiles[2], (PowerProfile{11, 5}));  // sorted by voltage
    EXPECT_EQ(s->adapterProfiles[4], (PowerProfile{20, 3.25}));
    EXPECT_EQ(s->adapterInputPower, 29);
    // 33.2 W into the battery out of a 29 W contract: the figures disagree, so no draw is made up.
    EXPECT_FALSE(s->systemPower);
}

TEST(BatterySampler, ThinkPadDrawingFromItsUsbCAdapter) {
    ManualClock clock;
    auto source = platform::makeLinuxBatterySource(powerRoot("thinkpad-usbc"));
    const auto s = BatterySampler(*source, clock, test::homeDir() + "/no-such-tool").sample();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isCharging);
    EXPECT_DOUBLE_EQ(s->percent, 68);
    EXPECT_DOUBLE_EQ(s->amperage, 1489);
    EXPECT_NEAR(s->batteryPower, 1.489 * 16.512, 1e-9);
    EXPECT_EQ(s->adapterInputPower, 45);
    // 45 - 24.586 leaves about 20.4 W for the computer.
    EXPECT_NEAR(*s->systemPower, 45 - 1.489 * 16.512, 1e-9);
    EXPECT_FALSE(s->adapterLoss);
    EXPECT_EQ(s->adapterName, "pd charger");
    EXPECT_EQ(s->adapterWatts, 65);
    EXPECT_EQ(s->adapterVoltage, 20);
    // 20 V * 2.25 A is the 45 W input above; the 65 W is what the adapter is rated for, not what
    // it delivers now.
    EXPECT_EQ(s->adapterCurrent, 2.25);
    EXPECT_EQ(s->adapterPort, 1);
    EXPECT_EQ(s->adapterProfiles.size(), 4u);
    // 52.44 / 57 is 92 %; the tolerance covers the rounding to whole mAh.
    EXPECT_NEAR(*s->health, 92, 0.05);  // 52.44 of 57 Wh, through whole mAh at the design voltage
    EXPECT_FALSE(s->hold);              // charging towards its 80 % limit
    EXPECT_FALSE(s->slowCharging);
    EXPECT_EQ(s->thermallyLimitedSeconds, 0);
}

TEST(BatterySampler, TimeSlowedByHeatWhileOnTheAdapter) {
    ManualClock clock;
    test::TempTree tree;
    // Overwrites the same file, so the next sample sees the new state through the source that is
    // already open.
    const auto health = [&](const char* word) {
        tree.file("/sys/class/power_supply/BAT0/health", std::string(word) + "\n");
    };
    tree.file("/sys/class/power_supply/AC/type", "Mains\n")
        .file("/sys/class/power_supply/AC/online", "1\n")
        .file("/sys/class/power_supply/BAT0/type", "Battery\n")
        .file("/sys/class/power_supply/BAT0/status", "Charging\n")
        .file("/sys/class/power_supply/BAT0/capacity", "40\n");
    health("Warm");
    auto source = platform::makeLinuxBatterySource(tree.root());
    BatterySampler sampler(*source, clock, test::homeDir() + "/no-such-tool");
    // Moves the clock first, so the argument is the time since the previous sample. The -1 for a
    // failed sample cannot match an expected count.
    const auto seconds = [&](double after) {
        clock.advance(after);
        const auto s = sampler.sample();
        EXPECT_TRUE(s);
        return s ? s->thermallyLimitedSeconds : -1;
    };
    // The first sample has no earlier one to count from.
    EXPECT_EQ(seconds(0), 0);
    // The clock has not moved, so this extra sample adds nothing to the count.
    EXPECT_EQ(sampler.sample()->slowCharging, SlowCharging::temperature());
    EXPECT_EQ(seconds(30), 30);
    // 32.5 s is reported as whole seconds, cut to 32.
    EXPECT_EQ(seconds(2.5), 32);
    // A stretch counts when both its ends are slowed by heat. The 60 s that end cool and the 60 s
    // that start cool are therefore left out, and the 10 s between two hot samples bring 32 to 42.
    health("Good");
    EXPECT_EQ(seconds(60), 32) << "cool again: the count stands";
    health("Hot");
    EXPECT_EQ(seconds(60), 32) << "a stretch counts from the sample that first saw the heat";
    EXPECT_EQ(seconds(10), 42);
    // Health still reads "Hot" from here on, so the return to 0 comes from the adapter alone.
    tree.file("/sys/class/power_supply/AC/online", "0\n");
    EXPECT_EQ(seconds(10), 0) << "on battery nothing is counted";
    tree.file("/sys/class/power_supply/AC/online", "1\n");
    EXPECT_EQ(seconds(10), 0) << "plugged in again: a new count";
}

TEST(BatterySampler, ChargeLimitToolAskedAtMostEveryFiveMinutes) {
    ManualClock clock;
    // 85 differs from the tree's threshold of 80, so the hold shows which of the two was used.
    ToolScript tool("battlimit", "echo ' chargeSocLimitSoc 85'");
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    BatterySampler sampler(*source, clock, tool.path);
    EXPECT_EQ(sampler.sample()->hold, ChargeHold::chargeLimit(85));  // the tool's limit before the threshold
    // The wait runs from the tool's last start, not from the last sample: 299 s is still inside
    // the 300, and 1.5 s more makes 300.5 and starts it again.
    clock.advance(299);
    sampler.sample();
    EXPECT_EQ(tool.count(), 1);
    clock.advance(1.5);
    sampler.sample();
    EXPECT_EQ(tool.count(), 2);
}

TEST(BatterySampler, HungToolIsEndedAndTheThresholdStandsIn) {
    ManualClock clock;
    // exec replaces the shell with sleep, so ending the tool's process ends the sleep too and
    // leaves no child behind.
    ToolScript tool("battlimit-hung", "exec sleep 60");
    auto source = platform::makeLinuxBatterySource(powerRoot("laptop-held"));
    BatterySampler sampler(*source, clock, tool.path, 0.5);
    // Real time is needed here, since the ManualClock stands still while the tool runs.
    const auto started = std::chrono::steady_clock::now();
    const auto s = sampler.sample();
    // Far above the 0.5 allowed to the tool, so a slow machine passes, yet below the 60 s that
    // waiting for the sleep would take.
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
    // Twice the five-minute wait, so that wait cannot be why the tool has not run by the second
    // sample.
    clock.advance(600);
    EXPECT_FALSE(sampler.sample());
    EXPECT_EQ(tool.count(), 0);
}
