#include <gtest/gtest.h>

#include "Platform/Power/PowerProfiles.hpp"
#include "Support/Fakes/FakePowerProfiles.hpp"
#include "Support/PrivateBus.hpp"

namespace korvista::platform {
namespace {

TEST(PowerProfiles, PowerSaverIsLowPowerMode) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    EXPECT_FALSE(powerSaverActive(bus.address(), 1)) << "no daemon answers";

    // The daemon under its newer name only: the older name is asked first and does not answer.
    test::FakePowerProfiles daemon(bus.address(), "/org/freedesktop/UPower/PowerProfiles",
                                   "org.freedesktop.UPower.PowerProfiles");
    ASSERT_TRUE(daemon.serving());
    EXPECT_FALSE(powerSaverActive(bus.address(), 2));
    daemon.setProfile("power-saver");
    EXPECT_TRUE(powerSaverActive(bus.address(), 2));
}

}  // namespace
}  // namespace korvista::platform
