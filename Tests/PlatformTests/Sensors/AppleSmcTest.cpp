#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/Sensors/AppleSmc.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista::platform;
using korvista::test::powerRoot;
using Bytes = std::vector<std::uint8_t>;

TEST(AppleSmc, KeysFromTheDriversFiles) {
    auto smc = makeLinuxAppleSmcConnection(powerRoot("applesmc"));
    EXPECT_FALSE(smc->keyInfo("TC0D"));  // not open yet
    ASSERT_TRUE(smc->open());
    EXPECT_EQ(smc->keyInfo("#KEY"), (SmcKeyInfo{"ui32", 4}));
    EXPECT_EQ(smc->value("#KEY"), (Bytes{0, 0, 0x01, 0x9C}));  // 412
    EXPECT_EQ(smc->value("FNum"), Bytes{2});
    // 51 °C as signed 8.8 fixed point; 2000 rpm as unsigned 14.2.
    EXPECT_EQ(smc->keyInfo("TC0D"), (SmcKeyInfo{"sp78", 2}));
    EXPECT_EQ(smc->value("TC0D"), (Bytes{51, 0}));
    EXPECT_EQ(smc->value("F0Ac"), (Bytes{0x1F, 0x40}));
    EXPECT_EQ(smc->value("F1ID"), (Bytes{'R', 'i', 'g', 'h', 't', ' ', 's', 'i', 'd', 'e'}));
    EXPECT_FALSE(smc->keyInfo("TZZZ"));
    EXPECT_FALSE(smc->value("TZZZ"));
    // Choosing a key by index needs the driver's writable index file, which a captured tree lacks.
    EXPECT_FALSE(smc->keyAtIndex(0));
    smc->close();
    EXPECT_FALSE(smc->value("#KEY"));

    EXPECT_FALSE(makeLinuxAppleSmcConnection(powerRoot("empty"))->open());
}
