/*
 * Checks what is worked out about a display, first from plain numbers, names and EDID bytes, then
 * from a live X server. The pure functions run on fixed input, with EDID fixtures patched in
 * memory to reach the edge cases. The last test reads Xvfb's output bare, sets properties on it
 * and reads again; that order matters, as the properties stay on the server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/Windows/Displays.hpp"
#include "Support/RandrProperties.hpp"
#include "Support/Xvfb.hpp"

using namespace korvista::platform;

namespace {

// A screen's EDID from Tests/Fixtures/Hardware/edid.
std::vector<std::uint8_t> edid(const char* name) {
    std::ifstream in(std::filesystem::path(KORVISTA_FIXTURES) / "Hardware" / "edid" / name, std::ios::binary);
    // A file that cannot be opened gives an empty vector and no error, which is why the HDR test
    // asserts the size before it indexes.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Displays, ModeRatesAndBuiltInPanels) {
    // 1920x1080 at 60 Hz (CEA timings), 59.94 Hz NTSC-style, and an interlaced mode that paints half frames.
    EXPECT_DOUBLE_EQ(modeRate(148'500'000, 2200, 1125, false, false), 60.0);
    // The rate is the pixel clock over the pixels of a full frame, blanking included: 2200 x 1125
    // = 2,475,000, and 148,351,648 / 2,475,000 is about 59.94. The interlaced mode below gives 30
    // frames, counted as 60 half frames.
    EXPECT_NEAR(modeRate(148'351'648, 2200, 1125, false, false), 59.94, 0.01);
    EXPECT_DOUBLE_EQ(modeRate(74'250'000, 2200, 1125, true, false), 60.0);
    EXPECT_DOUBLE_EQ(modeRate(1, 0, 1125, false, false), 0.0) << "no frame, no rate";
    for (const char* name : {"eDP-1", "LVDS1", "DSI-1"}) EXPECT_TRUE(isBuiltInConnector(name)) << name;
    // DP-2 must not match although eDP-1 contains DP.
    for (const char* name : {"HDMI-1", "DP-2", "screen", ""}) EXPECT_FALSE(isBuiltInConnector(name)) << name;
}

TEST(Displays, HdrFromTheTransferFunctionsTheScreenNames) {
    const auto hdr = edid("hdr-monitor.bin");
    ASSERT_EQ(hdr.size(), 256u);
    // The HDR static metadata block of the extension: its transfer-function byte follows the extended tag.
    const auto at = std::size_t{128} + 4 + 3 + 4 + 2;
    // Guards the offset: 128 + 4 + 3 + 4 + 2 = 141, so the extended tag is at 140. A changed
    // fixture stops here and does not get the wrong byte patched.
    ASSERT_EQ(hdr[at - 1], 0x06);
    const auto withFunctions = [&](std::uint8_t functions) {
        auto bytes = hdr;
        bytes[at] = functions;
        return bytes;
    };
    auto overrun = hdr;
    // The low five bits hold the length and the top three the tag, so 0xFF keeps tag 7 (extended)
    // and changes the length alone.
    overrun[128 + 4 + 3 + 4] = 0xFF;  // that block claims 31 bytes, past the data blocks' end

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool hdr;
    };
    // The cut to 200 bytes still contains byte 141, so the answer must come from refusing an
    // incomplete extension, not from a missing byte.
    const Case cases[] = {
        {"traditional gamma and PQ", hdr, true},
        {"HLG alone", withFunctions(0x08), true},
        {"traditional gamma alone", withFunctions(0x01), false},
        {"a monitor without HDR", edid("sdr-monitor.bin"), false},
        {"a laptop panel without extensions", edid("laptop-panel.bin"), false},
        {"the extension cut off", std::vector<std::uint8_t>(hdr.begin(), hdr.begin() + 200), false},
        {"a block running past the data blocks", overrun, false},
        {"no EDID", {}, false},
        {"not an EDID", std::vector<std::uint8_t>(256, 0xFF), false},
    };
    for (const auto& c : cases) EXPECT_EQ(edidOffersHdr(c.bytes), c.hdr) << c.what;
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
    EXPECT_FALSE(o.hdr) << "Xvfb's outputs have no EDID";
    EXPECT_FALSE(o.variableRefresh);

    // The properties a DRM driver sets on its connectors.
    korvista::test::RandrProperties driver(x.display());
    ASSERT_GT(driver.set(edid("hdr-monitor.bin"), true), 0);
    auto driven = randrOutputs(x.display().c_str());
    ASSERT_FALSE(driven.empty());
    EXPECT_TRUE(driven.front().hdr);
    EXPECT_TRUE(driven.front().variableRefresh);
    // Setting the opposite values shows that each call reads the server afresh and keeps nothing
    // from the last one.
    ASSERT_GT(driver.set(edid("sdr-monitor.bin"), false), 0);
    driven = randrOutputs(x.display().c_str());
    ASSERT_FALSE(driven.empty());
    EXPECT_FALSE(driven.front().hdr);
    EXPECT_FALSE(driven.front().variableRefresh);

    EXPECT_TRUE(randrOutputs(":9999").empty()) << "no server, no outputs";
}
