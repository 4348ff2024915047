#include <gtest/gtest.h>

#include <unordered_set>

#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "KorvistaCore/Util/Json.hpp"

using namespace korvista;

TEST(BatteryStats, DefaultsAreEmpty) {
    const BatteryStats b;
    EXPECT_EQ(b.percent, 0);
    EXPECT_FALSE(b.isCharging || b.isPluggedIn || b.isFullyCharged || b.adapterIsWireless);
    EXPECT_EQ(b.batteryPower, 0);
    EXPECT_EQ(b.amperage, 0);
    EXPECT_EQ(b.voltage, 0);
    EXPECT_EQ(b.cycleCount, 0);
    EXPECT_EQ(b.thermallyLimitedSeconds, 0);
    EXPECT_TRUE(b.adapterProfiles.empty());
    EXPECT_FALSE(b.timeRemaining || b.systemPower || b.health || b.temperature || b.adapterWatts ||
                 b.adapterVoltage || b.adapterName || b.designCapacity || b.fullChargeCapacity ||
                 b.remainingCapacity || b.designCycleCount || b.timeToFull || b.adapterInputPower ||
                 b.adapterLoss || b.adapterCurrent || b.adapterPort || b.hold || b.slowCharging);
    EXPECT_FALSE(b.chargeRate());
    EXPECT_FALSE(b.drainsWhilePluggedIn());
}

TEST(BatteryStats, DrainsWhilePluggedInNeedsMoreThanOneWattOut) {
    struct Case {
        const char* what;
        bool pluggedIn, full;
        double power;
        bool drains;
    };
    const Case cases[] = {
        {"on battery", false, false, -5, false},    {"full", true, true, -5, false},
        {"exactly -1 W", true, false, -1.0, false}, {"just past -1 W", true, false, -1.01, true},
        {"charging", true, false, 20, false},
    };
    for (const auto& c : cases) {
        BatteryStats b;
        b.isPluggedIn = c.pluggedIn;
        b.isFullyCharged = c.full;
        b.batteryPower = c.power;
        EXPECT_EQ(b.drainsWhilePluggedIn(), c.drains) << c.what;
    }
}

TEST(BatteryStats, ChargeRateInPercentPerHour) {
    struct Case {
        const char* what;
        std::optional<int64_t> full;
        double amperage;
        std::optional<double> rate;
    };
    const Case cases[] = {
        {"no capacity", std::nullopt, 1000, std::nullopt},
        {"capacity 0", 0, 1000, std::nullopt},
        {"negative capacity", -5, 1000, std::nullopt},
        {"no current", 5000, 0, std::nullopt},
        {"discharging", 5000, -1500, -30.0},
        {"charging", 4000, 2000, 50.0},
        {"capacity 1", 1, 1, 100.0},
    };
    for (const auto& c : cases) {
        BatteryStats b;
        b.fullChargeCapacity = c.full;
        b.amperage = c.amperage;
        ASSERT_EQ(b.chargeRate().has_value(), c.rate.has_value()) << c.what;
        if (c.rate) {
            EXPECT_DOUBLE_EQ(*b.chargeRate(), *c.rate) << c.what;
        }
    }
}

TEST(BatteryStats, AllFieldsTakePartInEquality) {
    const BatteryStats base;
    std::vector<BatteryStats> changed(6, base);
    changed[0].health = 100;
    changed[1].adapterProfiles = {{5, 3}};
    changed[2].hold = ChargeHold::full();
    changed[3].slowCharging = SlowCharging::other(4);
    changed[4].thermallyLimitedSeconds = 1;
    changed[5].adapterName = "";
    for (const auto& c : changed) EXPECT_NE(c, base);
    BatteryStats negativeZero;
    negativeZero.batteryPower = -0.0;
    EXPECT_EQ(negativeZero, base);
    EXPECT_EQ(std::hash<BatteryStats>{}(negativeZero), std::hash<BatteryStats>{}(base));
}

TEST(PowerProfile, WattsAndStoredForm) {
    const PowerProfile p{20, 3.25};
    EXPECT_DOUBLE_EQ(p.watts(), 65);
    const nlohmann::ordered_json ordered = p;
    EXPECT_EQ(json::write(ordered), R"({"volts":20,"amps":3.25})");
    EXPECT_EQ(nlohmann::json(p).get<PowerProfile>(), p);
    EXPECT_EQ(ordered.get<PowerProfile>(), p);
    std::unordered_set<PowerProfile> set{p, PowerProfile{20, 3.25}, PowerProfile{9, 3}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PowerProfile, DecodingIsStrict) {
    const char* bad[] = {
        R"({"volts":20})",
        R"({"amps":3})",
        R"({"volts":"20","amps":3})",
        R"({"volts":20,"amps":true})",
        R"({"volts":20,"amps":null})",
        R"([20,3])",
        R"(20)",
    };
    for (const char* text : bad)
        EXPECT_THROW(nlohmann::json::parse(text).get<PowerProfile>(), nlohmann::json::exception) << text;
    EXPECT_EQ(nlohmann::json::parse(R"({"amps":3,"volts":5,"extra":1})").get<PowerProfile>(),
              (PowerProfile{5, 3}));
}

TEST(ChargeHold, EqualityByCaseAndPayload) {
    EXPECT_NE(ChargeHold::chargeLimit(80), ChargeHold::chargeLimit(85));
    EXPECT_NE(ChargeHold::other(4), ChargeHold::other(8));
    EXPECT_NE(ChargeHold::chargeLimit(4), ChargeHold::other(4));
    EXPECT_EQ(ChargeHold::full(), ChargeHold::full());
    EXPECT_NE(ChargeHold::full(), ChargeHold::optimized());
    EXPECT_EQ(SlowCharging::other(4), SlowCharging::other(4));
    EXPECT_NE(SlowCharging::other(4), SlowCharging::nearFull());
    // A stray number on a case without payload changes neither equality nor hash.
    ChargeHold stray = ChargeHold::temperature();
    stray.value = 7;
    EXPECT_EQ(stray, ChargeHold::temperature());
    EXPECT_EQ(std::hash<ChargeHold>{}(stray), std::hash<ChargeHold>{}(ChargeHold::temperature()));
}
