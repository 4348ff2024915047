#include <gtest/gtest.h>

#include "Platform/Windows/Displays.hpp"
#include "Support/Xvfb.hpp"

using namespace korvista::platform;

TEST(Displays, ModeRatesAndBuiltInPanels) {
    // 1920x1080 at 60 Hz (CEA timings), 59.94 Hz NTSC-style, and an interlaced mode that paints half frames.
    EXPECT_DOUBLE_EQ(modeRate(148'500'000, 2200, 1125, false, false), 60.0);
    EXPECT_NEAR(modeRate(148'351'648, 2200, 1125, false, false), 59.94, 0.01);
    EXPECT_DOUBLE_EQ(modeRate(74'250'000, 2200, 1125, true, false), 60.0);
    EXPECT_DOUBLE_EQ(modeRate(1, 0, 1125, false, false), 0.0) << "no frame, no rate";
    for (const char* name : {"eDP-1", "LVDS1", "DSI-1"}) EXPECT_TRUE(isBuiltInConnector(name)) << name;
    for (const char* name : {"HDMI-1", "DP-2", "screen", ""}) EXPECT_FALSE(isBuiltInConnector(name)) << name;
}

TEST(Displays, ReadsTheOutputsOfAnXServer) {
    if (!korvista::test::Xvfb::available()) GTEST_SKIP() << "Xvfb is not installed";
    korvista::test::Xvfb x;
    ASSERT_TRUE(x.ready());
    const auto outputs = randrOutputs(x.display().c_str());
    ASSERT_FALSE(outputs.empty()) << "Xvfb offers RandR with one output";
    const auto& o = outputs.front();
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 1024);
    EXPECT_FALSE(o.connector.empty());
    EXPECT_FALSE(o.builtIn);
    ASSERT_FALSE(o.sameSizeRates.empty()) << "the current mode is among the modes of its size";

    EXPECT_TRUE(randrOutputs(":9999").empty()) << "no server, no outputs";
}
