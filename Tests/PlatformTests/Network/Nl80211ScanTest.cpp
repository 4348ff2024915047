/*
 * Checks the decoding of Wi-Fi scan results and the request for a new scan. Captured netlink
 * replies, one per line in hex, go through the decoder, and the text iw printed for the same scan
 * is parsed separately into the same record type, so the two must agree entry by entry. Further
 * tests feed hand-made elements and malformed replies. The last ones try a network namespace
 * without wireless devices and a fake NetworkManager on a private bus.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Network/NetworkManager.hpp"
#include "Platform/Network/Nl80211.hpp"
#include "Support/Fakes/FakeNetworkManager.hpp"

using namespace korvista::platform;

namespace {

// KORVISTA_FIXTURES has to be defined by the build. A file that cannot be opened gives an empty
// string rather than an error.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KORVISTA_FIXTURES) + "/Platform/wifi/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two digits make one byte, so "0aff" gives 10 and 255. An odd digit at the end is dropped.
std::vector<std::uint8_t> bytesOfHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// What `iw dev <if> scan dump` printed for the same scan, read back into the record.
std::vector<Nl80211ScannedBss> fromIwText(const std::string& text) {
    std::vector<Nl80211ScannedBss> out;
    std::istringstream lines(text);
    std::string line;
    int htOffset = 0;
    bool htAny = false;
    // -1: the line was not there.
    int vhtWidth = -1, seg0 = 0, seg1 = 0, heWidth = -1;
    // The later rules override the earlier ones, from HT through VHT to HE. VHT width 0 leaves the
    // HT result alone, and an HE width of 2 gives 20 << 2 = 80 MHz.
    const auto finish = [&] {
        if (out.empty()) return;
        int width = 20;
        if (htOffset != 0 && htAny) width = 40;
        // The same VHT code covers 80 and 160 MHz; the second segment tells them apart. Centres 50
        // and 42 are 8 channels apart and give 160, while a second segment of 0 gives 80.
        if (vhtWidth == 1) width = (seg1 != 0 && std::abs(seg1 - seg0) >= 8) ? 160 : 80;
        if (vhtWidth == 2 || vhtWidth == 3) width = 160;
        if (heWidth >= 0) width = 20 << heWidth;
        out.back().widthMHz = width;
        htOffset = 0, htAny = false, vhtWidth = -1, seg0 = 0, seg1 = 0, heWidth = -1;
    };
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, std::regex(R"(^BSS ([0-9a-f:]{17})\(on \w+\)( -- associated)?)"))) {
            // The previous network must be closed before the new one is added, since finish()
            // writes to the last entry.
            finish();
            Nl80211ScannedBss bss;
            bss.bssid = m[1];
            bss.associated = m[2].matched;
            out.push_back(bss);
        } else if (std::regex_search(line, m, std::regex(R"(^\tfreq: (\d+))"))) {
            out.back().frequencyMHz = static_cast<std::uint32_t>(std::stoul(m[1]));
        } else if (std::regex_search(line, m, std::regex(R"(^\tsignal: (-?[\d.]+) dBm)"))) {
            // Halves round away from zero, so -80.50 becomes -81.
            out.back().signalDbm = static_cast<int>(std::lround(std::stod(m[1])));
        } else if (std::regex_search(line, m, std::regex(R"(^\tSSID: (.*)$)"))) {
            // A hidden network prints an empty name, and its record keeps no name instead of an
            // empty one.
            if (!m[1].str().empty()) out.back().ssid = m[1];
        } else if (std::regex_search(line, m, std::regex(R"(secondary channel offset: (\w+))"))) {
            htOffset = m[1] == "above" ? 1 : m[1] == "below" ? 3 : 0;
        } else if (std::regex_search(line, m, std::regex(R"(STA channel width: (\w+))"))) {
            htAny = m[1] == "any";
        } else if (std::regex_search(line, m, std::regex(R"(\* channel width: (\d))"))) {
            vhtWidth = std::stoi(m[1]);
        } else if (std::regex_search(line, m, std::regex(R"(center freq segment 1: (\d+))"))) {
            seg0 = std::stoi(m[1]);
        } else if (std::regex_search(line, m, std::regex(R"(center freq segment 2: (\d+))"))) {
            seg1 = std::stoi(m[1]);
        } else if (std::regex_search(line, m, std::regex(R"(^\t\t\tChannel Width: (\d))"))) {
            // The capitals and the three tabs keep this apart from the VHT line, which reads "*
            // channel width:".
            heWidth = std::stoi(m[1]);
        }
    }
    // No header follows the last network, so it is closed here.
    finish();
    return out;
}

}  // namespace

TEST(Nl80211Scan, DecodesTheDumpAsIwPrintsIt) {
    std::vector<Nl80211ScannedBss> decoded;
    std::istringstream hex(fixture("scan-mixed.hex"));
    std::string reply;
    while (std::getline(hex, reply)) {
        const auto bss = parseNl80211ScanEntry(bytesOfHex(reply));
        ASSERT_TRUE(bss.has_value()) << reply.substr(0, 40);
        decoded.push_back(*bss);
    }
    const auto expected = fromIwText(fixture("scan-mixed.iw"));
    // The exact count keeps two empty lists from passing as equal.
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(decoded, expected);
    // Spot checks of what the fixture holds: the joined 20 MHz network, a hidden one at 160 MHz, 6 GHz at 80,
    // a network known only from its beacon, and a signal of -80.50 dBm.
    EXPECT_TRUE(decoded[0].associated);
    EXPECT_EQ(decoded[0].ssid, "Home");
    EXPECT_EQ(decoded[3].ssid, std::nullopt);
    EXPECT_EQ(decoded[3].widthMHz, 160);
    EXPECT_EQ(decoded[4].widthMHz, 80);
    EXPECT_EQ(decoded[5].ssid, "Cafe");
    EXPECT_EQ(decoded[5].widthMHz, 40);
    EXPECT_EQ(decoded[6].signalDbm, -81);
}

TEST(Nl80211Scan, WidthFromOperationElements) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> elements;
        int width;
    };
    // Each element is an id, a length and that many bytes. The truncated one claims 9 bytes but
    // has 2, so it is ignored and the default of 20 stands. In "VHT 80+80" the segments 42 and 155
    // are 113 apart, well past the 8 needed for 160.
    const Case cases[] = {
        {"none", {}, 20},
        {"HT without secondary", {61, 2, 6, 0x04}, 20},
        {"HT secondary below, any width", {61, 2, 6, 0x07}, 40},
        {"HT secondary but 20 MHz only", {61, 2, 6, 0x01}, 20},
        {"VHT 80", {61, 2, 36, 0x05, 192, 3, 1, 42, 0}, 80},
        {"VHT 160 by segments", {192, 3, 1, 50, 42}, 160},
        {"VHT 80+80", {192, 3, 1, 42, 155}, 160},
        {"VHT old 160 code", {192, 3, 2, 50, 0}, 160},
        {"VHT 20/40 leaves HT", {61, 2, 36, 0x05, 192, 3, 0, 0, 0}, 40},
        {"HE with VHT info", {255, 10, 36, 0, 0x40, 0, 1, 0xfc, 0xff, 1, 42, 0}, 80},
        {"HE 6 GHz 160", {255, 12, 36, 0, 0, 0x02, 1, 0xfc, 0xff, 33, 3, 47, 0, 6}, 160},
        {"truncated element", {61, 9, 6, 0x07}, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(channelWidthFromElements(c.elements), c.width) << c.what;
}

TEST(Nl80211Scan, MalformedRepliesGiveNothing) {
    // 200 hex digits make 100 bytes, which cuts the first reply short.
    auto bytes = bytesOfHex(fixture("scan-mixed.hex").substr(0, 200));
    EXPECT_FALSE(parseNl80211ScanEntry(bytes).has_value());  // an attribute runs past the end
    const std::vector<std::uint8_t> noBss{8, 0, 3, 0, 3, 0, 0, 0};
    EXPECT_FALSE(parseNl80211ScanEntry(noBss).has_value());
}

TEST(Nl80211Scan, MachineWithoutWiFiHasNoDump) {
    if (!wirelessLink()) {
        EXPECT_FALSE(wirelessScanDump().has_value());
        return;
    }
    // A machine with Wi-Fi: asked from a network namespace of a thread's own, which holds no wireless device.
    std::string refused;
    // unshare() moves only the calling thread, so the rest of the test process keeps its network.
    // It needs privileges; a refusal is noted and the skip is raised after join(), because
    // GTEST_SKIP returns only from the function it stands in.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        EXPECT_FALSE(wirelessLink().has_value());
        EXPECT_FALSE(wirelessScanDump().has_value());
    }).join();
    if (!refused.empty()) GTEST_SKIP() << "this machine has Wi-Fi, and " << refused;
}

TEST(NetworkManagerScan, AnswersOfRequestScan) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Nothing serves the name on this bus yet, so the request must report that instead of waiting
    // or failing.
    EXPECT_EQ(networkManagerScan("wlan0", 1, bus.address()).outcome,
              NMScanRequest::Outcome::noNetworkManager);

    korvista::test::FakeNetworkManager nm(bus.address(), {});
    ASSERT_TRUE(nm.serving());
    using A = korvista::test::FakeNetworkManager::ScanAnswer;
    using O = NMScanRequest::Outcome;
    EXPECT_EQ(networkManagerScan("wlan0", 5, bus.address()).outcome, O::scanned);
    EXPECT_EQ(networkManagerScan("eth0", 5, bus.address()).outcome, O::noNetworkManager);
    {
        // The hold ends with the block, before the next request goes out to the fake.
        auto hold = nm.hold();
        nm.scanAnswer = A::justScanned;
    }
    EXPECT_EQ(networkManagerScan("wlan0", 5, bus.address()).outcome, O::justScanned);
    {
        auto hold = nm.hold();
        nm.scanAnswer = A::fail;
    }
    const auto failed = networkManagerScan("wlan0", 5, bus.address());
    EXPECT_EQ(failed.outcome, O::failed);
    EXPECT_EQ(failed.error, "Scanning not allowed while unavailable");
    {
        auto hold = nm.hold();
        nm.scanAnswer = A::never;
    }
    // The fake never answers here, so the half-second limit ends the call.
    EXPECT_EQ(networkManagerScan("wlan0", 0.5, bus.address()).outcome, O::timedOut);
    auto hold = nm.hold();
    // The four are the wlan0 requests made while the fake was serving: scanned, just scanned,
    // failed and timed out. The one for eth0 never got as far as a scan request.
    EXPECT_EQ(nm.scanRequests, 4);
}
