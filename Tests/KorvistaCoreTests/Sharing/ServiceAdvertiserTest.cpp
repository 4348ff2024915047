#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "KorvistaCore/Sharing/ServiceAdvertiser.hpp"
#include "Support/PrivateBus.hpp"

using namespace korvista;

// Without an Avahi daemon nothing is announced and nothing waits for one. The system bus the Avahi client
// asks is a private one on which no daemon runs, so a machine with Avahi running shows the same.
TEST(ServiceAdvertiser, AbsentWithoutADaemon) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    const char* const before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(advertiseWithAvahi({std::nullopt, "_korvista._tcp", {{"v", "1"}}, 47390, {}}), nullptr);
    if (saved)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
