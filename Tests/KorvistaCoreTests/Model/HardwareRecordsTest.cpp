/*
 * Checks how plain hardware records compare, hash and turn into JSON. Most tests copy a base
 * value, change one field and expect the copy to differ, so a comparison that forgets that field
 * is noticed. Equal values must also hash alike, which unordered containers rely on. The two enum
 * tests pin the stored text of each kind, because a renamed kind could no longer be read back.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Model/HardwareRecords.hpp"

using namespace korvista;

template <class T>
std::size_t hashOf(const T& v) {
    return std::hash<T>{}(v);
}

TEST(ChipPower, AbsentDiffersFromZero) {
    EXPECT_EQ(ChipPower{}, ChipPower{});
    ChipPower zero;
    zero.cpuWatts = 0;
    EXPECT_NE(zero, ChipPower{});
    // Unequal values may legally share a hash, so this asks more than std::hash promises: whether
    // a reading is present has to reach the hash, not just its number.
    EXPECT_NE(hashOf(zero), hashOf(ChipPower{}));
    ChipPower negativeZero;
    // -0.0 == 0.0 holds although their bit patterns differ, so a hash made from the raw bytes
    // would break the rule that equal values hash alike.
    negativeZero.cpuWatts = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(hashOf(zero), hashOf(negativeZero));
}

TEST(SensorStats, DefaultHasNoReadings) {
    const SensorStats s;
    EXPECT_FALSE(s.cpuTemperature || s.gpuTemperature || s.batteryTemperature);
    EXPECT_TRUE(s.fans.empty());
    SensorStats withFan;
    withFan.fans.push_back({"Fan 1", 1200, std::nullopt, 5000});
    EXPECT_NE(withFan, s);
    auto otherMax = withFan;
    otherMax.fans[0].maxRPM = 5100;
    EXPECT_NE(withFan, otherMax);
}

TEST(SensorReadingKind, StoredValuesAreExact) {
    const char* names[] = {"temperature", "voltage", "current", "power", "fan"};
    // ASSERT ends the test here on a wrong size, because the loop below indexes allKinds up to 4.
    ASSERT_EQ(SensorReading::allKinds.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto kind = SensorReading::allKinds[i];
        EXPECT_EQ(toString(kind), names[i]);
        EXPECT_EQ(nlohmann::json(kind).get<SensorReading::Kind>(), kind);
    }
    // One letter away from the valid "fan". Unknown text has to throw and not fall back to some
    // default kind.
    EXPECT_THROW(nlohmann::json("fans").get<SensorReading::Kind>(), nlohmann::json::exception);
}

TEST(NetworkInterfaceKind, StoredValuesAreExact) {
    const char* names[] = {"wifi", "ethernet", "cellular", "vpn", "other"};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto kind = NetworkInterfaceInfo::allKinds[i];
        EXPECT_EQ(toString(kind), names[i]);
        EXPECT_EQ(nlohmann::json(kind).get<NetworkInterfaceInfo::Kind>(), kind);
    }
    // A number must not be taken for the enum's underlying value, even where 0 would match a kind.
    EXPECT_THROW(nlohmann::json(0).get<NetworkInterfaceInfo::Kind>(), nlohmann::json::exception);
}

TEST(DriveInfo, EveryFieldCounts) {
    // The values are positional, so a field added in the middle of DriveInfo shifts the meaning of
    // those after it.
    const DriveInfo base{"nvme0n1", "Root", {"/"}, true, false,      "Model X",    1000,
                         500,       0,      0,     0,    "Verified", std::nullopt, std::nullopt};
    auto faster = base;
    faster.readRate = 1;
    auto kept = base;
    kept.reserved = 50;
    EXPECT_NE(base, kept);
    EXPECT_NE(hashOf(base), hashOf(kept));
    auto emptyHealth = base;
    // A health report that is present but holds only defaults is not the same as no report, for
    // both equality and hash.
    emptyHealth.nvmeHealth = NVMeHealth{};
    EXPECT_NE(base, faster);
    EXPECT_NE(base, emptyHealth);
    EXPECT_NE(hashOf(base), hashOf(emptyHealth));
    auto worn = emptyHealth;
    // NVMe lets the percentage used pass 100, so 120 is a legitimate reading.
    worn.nvmeHealth->percentageUsed = 120;
    EXPECT_NE(emptyHealth, worn);
    auto unread = base;
    unread.healthGap = DriveHealthGap::needsHelper;
    EXPECT_NE(base, unread);
    EXPECT_EQ(base, DriveInfo(base));
    EXPECT_EQ(hashOf(base), hashOf(DriveInfo(base)));
}

TEST(NetworkRecords, EqualityAndAbsence) {
    const NetworkInterfaceInfo en{"eth0",
                                  "Ethernet",
                                  NetworkInterfaceInfo::Kind::ethernet,
                                  true,
                                  {"192.168.1.2"},
                                  {"fe80::1%eth0"},
                                  "aa:bb:cc:dd:ee:ff",
                                  true};
    auto noMac = en;
    noMac.macAddress.reset();
    EXPECT_NE(en, noMac);
    EXPECT_EQ(hashOf(en), hashOf(NetworkInterfaceInfo(en)));

    const WiFiInfo unjoined;  // a valid value: nothing known
    EXPECT_EQ(unjoined, WiFiInfo{});
    WiFiInfo joined;
    joined.ssid = "home";
    joined.rssi = -60;
    joined.band = "5 GHz";
    EXPECT_NE(joined, unjoined);
    EXPECT_EQ(hashOf(joined), hashOf(WiFiInfo(joined)));
}
