/*
 * Checks the JSON that details() builds from a BatteryStats filled in by hand, and the sentences
 * that summary() gives for a ChargeHold. Optional readings that are absent come out as null under
 * their key, and present ones are rounded or cut to a fixed precision. The number locale outlives
 * a test, so the test that changes it also resets it.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Sampling/BatteryDetails.hpp"
#include "KorvistaCore/Util/Json.hpp"

using namespace korvista;
using Json = nlohmann::json;

TEST(BatteryDetails, HoldSummaries) {
    EXPECT_EQ(summary(ChargeHold::chargeLimit(80)), "Holding at the 80 % charge limit");
    EXPECT_EQ(summary(ChargeHold::other(256)), "Charging paused by the battery controller (reason 256)");
    EXPECT_EQ(summary(ChargeHold::full()), "Charged");
    EXPECT_EQ(summary(ChargeHold::optimized()), "Holding at 80 % (Optimized Charging)");
    EXPECT_EQ(summary(ChargeHold::temperature()), "Not charging: battery temperature");
    EXPECT_EQ(summary(ChargeHold::adapterTooWeak()), "Adapter too weak for the current load");
}

TEST(BatteryDetails, ReadingWithEveryOptionalFieldAbsent) {
    BatteryStats b;
    b.percent = 86.6;
    const auto d = details(b);
    // Pins the set of keys: an optional reading dropped instead of written as null would change
    // the count.
    EXPECT_EQ(d.size(), 22u);
    for (const auto* key : {"system_watts", "adapter_input_watts", "adapter_loss_watts", "percent_per_hour",
                            "time_to_full_seconds", "time_remaining_seconds", "health_percent",
                            "rated_cycles", "temperature", "adapter", "hold"})
        EXPECT_TRUE(d.at(key).is_null()) << key;
    // Stays an object with three nulls, so a reader can look up "full" without first testing the
    // parent.
    EXPECT_EQ(d.at("capacity_mah"), (Json{{"design", nullptr}, {"full", nullptr}, {"now", nullptr}}));
    EXPECT_EQ(d.at("percent"), 86.6);
    EXPECT_EQ(d.at("charging"), false);
    EXPECT_EQ(d.at("cycles"), 0);
    EXPECT_EQ(d.at("thermally_limited_seconds"), 0);
    // The text is rounded to a whole percent, while "percent" above keeps 86.6.
    EXPECT_EQ(d.at("formatted"), "87%");
    // Written as JSON as it stands.
    EXPECT_NO_THROW(korvista::json::write(d));
}

TEST(BatteryDetails, RoundingAndAdapter) {
    BatteryStats b;
    b.percent = 41;
    b.isCharging = true;
    b.isPluggedIn = true;
    b.batteryPower = -12.345;
    b.voltage = 12.345;
    b.amperage = -1234.5;
    b.fullChargeCapacity = 5000;
    b.designCapacity = 5800;
    b.remainingCapacity = 2050;
    b.timeToFull = 5399.9;
    b.health = 86.206;
    b.temperature = 30.25;
    b.adapterWatts = 65;
    b.adapterName = "ucsi-source-psy-USBC000:002";
    b.adapterVoltage = 20.04;
    b.adapterCurrent = 1.456;
    b.adapterPort = 2;
    b.adapterProfiles = {{5, 3}, {20, 3.25}};
    b.hold = ChargeHold::chargeLimit(80);
    b.slowCharging = SlowCharging::other(8);
    const auto d = details(b);
    EXPECT_EQ(d.at("battery_watts"), -12.3);
    // Two decimals for volts, one for watts: 12.345 becomes 12.35, but -12.345 W becomes -12.3.
    EXPECT_EQ(d.at("volts"), 12.35);
    // Halves round away from zero: -1234.5 becomes -1235.
    EXPECT_EQ(d.at("milliamps"), -1235.0);
    // Current against the full capacity, not the design one: -1234.5 / 5000 * 100 = -24.69.
    EXPECT_EQ(d.at("percent_per_hour"), -24.7);
    // Seconds are cut, not rounded: 5399.9 gives 5399.
    EXPECT_EQ(d.at("time_to_full_seconds"), 5399);
    EXPECT_EQ(d.at("health_percent"), 86.2);
    EXPECT_EQ(d.at("temperature"), 30.3);
    EXPECT_EQ(d.at("hold"), "Holding at the 80 % charge limit");
    EXPECT_EQ(d.at("capacity_mah"), (Json{{"design", 5800}, {"full", 5000}, {"now", 2050}}));
    // Set above to code 8, yet it gets no key here.
    EXPECT_FALSE(d.contains("slow_charging"));
    // Each profile's watts are volts times amps, as in 20 * 3.25 = 65.
    EXPECT_EQ(d.at("adapter"),
              (Json{{"rated_watts", 65},
                    {"name", "ucsi-source-psy-USBC000:002"},
                    {"volts", 20.0},
                    {"amps", 1.46},
                    {"port", 2},
                    {"wireless", false},
                    {"profiles", Json::array({{{"volts", 5.0}, {"amps", 3.0}, {"watts", 15.0}},
                                              {{"volts", 20.0}, {"amps", 3.25}, {"watts", 65.0}}})}}));
}

TEST(BatteryDetails, OnBatteryPower) {
    BatteryStats b;
    b.percent = 64;
    b.timeRemaining = 14400.7;
    b.hold = std::nullopt;
    const auto d = details(b);
    EXPECT_TRUE(d.at("adapter").is_null());
    EXPECT_TRUE(d.at("hold").is_null());
    EXPECT_EQ(d.at("time_remaining_seconds"), 14400);
}

TEST(BatteryDetails, FormattedPercentFollowsTheNumberLocale) {
    BatteryStats b;
    b.percent = 86.6;
    Format::setLocale("de_DE");
    const auto text = details(b).at("formatted").get<std::string>();
    // Reset before the check, so that later tests format with the default locale; the text is
    // already copied out.
    Format::setLocale(std::nullopt);
    EXPECT_EQ(text, "87%");
}
