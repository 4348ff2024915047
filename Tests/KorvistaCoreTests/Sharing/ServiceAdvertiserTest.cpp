#include <gtest/gtest.h>

#include <filesystem>

#include "KorvistaCore/Sharing/ServiceAdvertiser.hpp"

using namespace korvista;

// Without an Avahi daemon nothing is announced and nothing waits for one.
TEST(ServiceAdvertiser, AbsentWithoutADaemon) {
    if (std::filesystem::exists("/run/avahi-daemon/socket")) GTEST_SKIP() << "an Avahi daemon runs here";
    EXPECT_EQ(advertiseWithAvahi({std::nullopt, "_korvista._tcp", {{"v", "1"}}, 47390, {}}), nullptr);
}
