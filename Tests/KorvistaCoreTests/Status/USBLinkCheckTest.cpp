// USB storage below its speed, and the SSD wear projection.
#include <gtest/gtest.h>

#include <unordered_set>

#include "KorvistaCore/Status/SSDWear.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"
#include "KorvistaCoreTests/Hardware/HardwareFixtures.hpp"
#include "Platform/Devices/UsbDevices.hpp"

namespace korvista {
namespace {

using USBLinkCheck::SlowLink;

TEST(USBLinkCheck, SlowStorageOnACapturedBus) {
    // 1-1: a USB 3.2 drive at 480 Mbit/s; 1-2: a USB 3 hub at 480 Mbit/s with a USB 2 stick below it;
    // 1-3: a USB 1.1 keyboard; 1-4: a USB 3 drive without a product name at 480 Mbit/s; 1-5: a USB 2 stick;
    // 2-1: a USB 3.2 drive at 10 Gbit/s; usb1, usb2: the root hubs.
    const auto links = USBLinkCheck::slowStorage(test::hardwareFixture("usb"));
    // Whole vectors are compared, so the order counts too. The hub is listed itself, but not the
    // USB 2 stick below it, which can go no faster. The nameless drive falls back to "USB drive".
    const std::vector<SlowLink> expected{
        {"Portable SSD T7", "USB 3.2", "USB 2 · 480 Mbit/s"},
        {"USB3.0 Hub", "USB 3.0", "USB 2 · 480 Mbit/s"},
        {"USB drive", "USB 3.0", "USB 2 · 480 Mbit/s"},
    };
    EXPECT_EQ(links, expected);
}

TEST(USBLinkCheck, NoUsbGivesNothing) {
    test::HardwareTree empty;
    EXPECT_TRUE(USBLinkCheck::slowStorage(empty.root()).empty());
}

TEST(USBLinkCheck, SpeedRulesAndTexts) {
    // The version is binary-coded decimal, the second argument a speed code. Slow means version
    // 3.0 or later with a code below 3: 0x02FF just misses the version, and code 3 is enough even
    // for 0x0310.
    EXPECT_TRUE(USBLinkCheck::isSlow(0x0300, 2));
    EXPECT_TRUE(USBLinkCheck::isSlow(0x0320, 0));
    EXPECT_FALSE(USBLinkCheck::isSlow(0x02FF, 0));
    EXPECT_FALSE(USBLinkCheck::isSlow(0x0310, 3));
    // The negative code pins the fallback, which is the same text as for code 5.
    const std::pair<int, const char*> texts[] = {{0, "USB 1 · 1.5 Mbit/s"}, {1, "USB 1 · 12 Mbit/s"},
                                                 {2, "USB 2 · 480 Mbit/s"}, {3, "USB 3 · 5 Gbit/s"},
                                                 {4, "USB 3 · 10 Gbit/s"},  {5, "USB 3 · 20 Gbit/s"},
                                                 {-1, "USB 3 · 20 Gbit/s"}};
    for (const auto& [speed, text] : texts) EXPECT_EQ(USBLinkCheck::describe(speed), text) << speed;

    // The first digit after the dot fills the high half of the low byte, so "3.2" and " 3.20" both
    // give 0x0320. A missing or non-numeric part gives no value, not 0.
    const std::pair<const char*, std::optional<std::uint16_t>> versions[] = {
        {" 3.20", 0x0320},    {" 2.00", 0x0200},      {" 1.10", 0x0110}, {"3.2", 0x0320},
        {"3.", std::nullopt}, {"x.10", std::nullopt}, {"", std::nullopt}};
    for (const auto& [text, value] : versions) EXPECT_EQ(platform::parseUsbVersion(text), value) << text;
    // Code 0 is a real speed, so an unreadable one has to be an empty optional instead.
    const std::pair<const char*, std::optional<int>> speeds[] = {{"1.5", 0},
                                                                 {"12", 1},
                                                                 {"480", 2},
                                                                 {"5000", 3},
                                                                 {"10000", 4},
                                                                 {"20000", 5},
                                                                 {"unknown", std::nullopt}};
    for (const auto& [text, code] : speeds) EXPECT_EQ(platform::usbSpeedCode(text), code) << text;

    const SlowLink a{"Drive", "USB 3.2", "USB 2 · 480 Mbit/s"};
    const SlowLink b = a;
    // The id joins the name and the current link text without a separator and leaves the version
    // out.
    EXPECT_EQ(a.id(), "DriveUSB 2 · 480 Mbit/s");
    EXPECT_EQ(a.id(), b.id()) << "two identical drives share their id";
    std::unordered_set<SlowLink> set{a, b};
    EXPECT_EQ(set.size(), 1u);
}

TEST(SSDWear, ProjectionAndItsPreconditions) {
    // 4 % worn after 20 TB means 20e12 / 4 = 5e12 bytes per percent. The 96 % left hold 480e12
    // bytes, which at 50e9 a day last 9600 days, about 26.3 years.
    const auto p = SSDWear::projection(4, 20.0, 50e9);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->bytesPerPercent, 5e12);
    EXPECT_NEAR(p->yearsLeft, 9600.0 / 365.0, 1e-9);

    struct Case {
        const char* what;
        std::optional<std::int64_t> wear;
        std::optional<double> tb;
        double perDay;
    };
    // Each row spoils one value of the valid input above. Wear 0 gives nothing to divide by and
    // wear 100 leaves nothing to project; that 0 is a known wear, unlike nullopt.
    const Case none[] = {{"wear 0", 0, 20.0, 50e9},
                         {"wear 100", 100, 20.0, 50e9},
                         {"no wear", std::nullopt, 20.0, 50e9},
                         {"no data written", 4, 0.0, 50e9},
                         {"data unknown", 4, std::nullopt, 50e9},
                         {"no writes a day", 4, 20.0, 0},
                         {"negative writes", 4, 20.0, -1},
                         {"wear above 100", 120, 20.0, 50e9}};
    for (const auto& c : none) EXPECT_FALSE(SSDWear::projection(c.wear, c.tb, c.perDay)) << c.what;
    EXPECT_TRUE(SSDWear::projection(99, 1.0, 1.0)) << "99 % still projects";
}

}  // namespace
}  // namespace korvista
