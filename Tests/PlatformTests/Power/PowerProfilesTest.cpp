#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <string>

#include "Platform/Power/PowerProfiles.hpp"
#include "Support/PrivateBus.hpp"

namespace korvista::platform {
namespace {

std::string gProfile = "balanced";

int activeProfile(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "s", gProfile.c_str());
}
const sd_bus_vtable kProfiles[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("ActiveProfile", "s", activeProfile, 0, 0), SD_BUS_VTABLE_END};

TEST(PowerProfiles, PowerSaverIsLowPowerMode) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    EXPECT_FALSE(powerSaverActive(bus.address(), 1)) << "no daemon answers";

    // The daemon under its newer name only: the older name is asked first and does not answer.
    test::BusService daemon(bus.address());
    sd_bus_add_object_vtable(daemon.bus(), nullptr, "/org/freedesktop/UPower/PowerProfiles",
                             "org.freedesktop.UPower.PowerProfiles", kProfiles, nullptr);
    ASSERT_TRUE(daemon.serve("org.freedesktop.UPower.PowerProfiles"));
    EXPECT_FALSE(powerSaverActive(bus.address(), 2));
    {
        auto hold = daemon.hold();
        gProfile = "power-saver";
    }
    EXPECT_TRUE(powerSaverActive(bus.address(), 2));
}

}  // namespace
}  // namespace korvista::platform
