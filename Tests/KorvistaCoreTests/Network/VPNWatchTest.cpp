/*
 * Checks how VPN services are read and when a lost one is reported. A poll passes a list of
 * services and a time to the watch, which remembers between calls what it has seen up and since
 * when it has been down. The times are plain numbers, so minutes pass without waiting. Later tests
 * feed the same watch from a fake NetworkManager on a private bus, joining reader and alert logic.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Network/VPNWatch.hpp"
#include "Support/Fakes/FakeNetworkManager.hpp"

using namespace korvista;
using Service = VPNWatch::Service;

namespace {
const std::string kOffice = "5E2B1F3C-8A4D-4B6E-9C1A-2F3D4E5F6A7B";
const std::string kHome = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
}  // namespace

// A line needs a full-length id and a quoted name, or it is skipped. The leading star is not
// required. Only the exact word Connected counts as up, so Connecting and the lower-case connected
// are kept but read as down.
TEST(VPNWatch, ParsesServiceLines) {
    const char* text =
        "Available network connection services in the current set (*=enabled):\n"
        "* (Connected)      5E2B1F3C-8A4D-4B6E-9C1A-2F3D4E5F6A7B PPP --> L2TP       \"Office\"  [PPP:L2TP]\n"
        "* (Disconnected)   0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D IPSec              \"Home VPN\" [IPSec]\n"
        "  (Connecting)     11111111-2222-4333-8444-555555555555 VPN (io.wg)        \"\"  [VPN:io.wg]\n"
        "* (connected)      22222222-3333-4444-8555-666666666666 IPSec              \"lower case\"\n"
        "* (Connected)      short-id IPSec \"Too short\"\n"
        "* (Connected)      33333333-3333-4444-8555-666666666666 IPSec no quotes\n"
        "\n";
    EXPECT_EQ(VPNWatch::parse(text),
              (std::vector<Service>{{kOffice, "Office", true},
                                    {kHome, "Home VPN", false},
                                    {"11111111-2222-4333-8444-555555555555", "", false},
                                    {"22222222-3333-4444-8555-666666666666", "lower case", false}}));
}

TEST(VPNWatch, ReportsADropOnceAfterTheGraceTime) {
    VPNWatch watch;
    const Service up{kOffice, "Office", true};
    const Service down{kOffice, "Office", false};
    // Seeing the service up first is what makes a later absence a drop.
    EXPECT_TRUE(watch.update({up}, 0).empty());
    // Polls every 20 s: down from 20 on, reported at the first poll 60 s or more after that.
    EXPECT_TRUE(watch.update({down}, 20).empty());
    EXPECT_TRUE(watch.update({down}, 40).empty());
    EXPECT_TRUE(watch.update({down}, 60).empty());
    // Down since 20, so at 60 only 40 s have passed; at 80 the full 60 s are reached, and exactly
    // 60 is enough.
    EXPECT_EQ(watch.update({down}, 80), std::vector<Service>{down});
    EXPECT_TRUE(watch.update({down}, 100).empty());
    EXPECT_TRUE(watch.update({}, 120).empty());  // a failed read changes nothing
    // Back up, then a second drop is reported again.
    EXPECT_TRUE(watch.update({up}, 140).empty());
    EXPECT_TRUE(watch.update({down}, 160).empty());
    // Being up at 140 cleared both the old start and the fact that it was reported; the new count
    // runs from 160 to 220.
    EXPECT_EQ(watch.update({down}, 220), std::vector<Service>{down});
}

TEST(VPNWatch, ShortDropsAndNeverSeenUpRaiseNothing) {
    VPNWatch watch;
    const Service office{kOffice, "Office", true};
    Service officeDown = office;
    officeDown.connected = false;
    // Down from the first poll to the last, far beyond the grace time, but never seen up and so
    // never reported.
    const Service home{kHome, "Home", false};
    watch.update({office, home}, 0);
    EXPECT_TRUE(watch.update({officeDown, home}, 20).empty());
    EXPECT_TRUE(watch.update({officeDown, home}, 60).empty());  // 40 s down
    EXPECT_TRUE(watch.update({office, home}, 70).empty());      // back after 50 s
    // The return at 70 must have ended the count from 20, or an alert could still surface in these
    // polls.
    for (double t = 80; t < 400; t += 20) EXPECT_TRUE(watch.update({office, home}, t).empty());
}

TEST(VPNWatch, TwoServicesInListOrderAndAVanishedOneKeepsItsDownTime) {
    VPNWatch watch;
    const Service a{kHome, "Home", false};
    const Service b{kOffice, "Office", false};
    watch.update({{kHome, "Home", true}, {kOffice, "Office", true}}, 0);
    watch.update({a, b}, 20);
    // The empty list must not restart the count: 80 - 20 gives the 60 s needed, while counting
    // from the next sighting would give 0.
    watch.update({}, 40);
    EXPECT_EQ(watch.update({a, b}, 80), (std::vector<Service>{a, b}));
}

// The NetworkManager reader against a fake on a private bus, flipped as the VPNs go up and down.
TEST(VPNWatch, ReadsNetworkManagerAndRaisesOneAlertPerLongDrop) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // The wired connection must be filtered out by its type. It still takes index 0 in the fake,
    // so Office is 1 and wg-home is 2 there, while in the list that is read they are 0 and 1.
    test::FakeNetworkManager nm(bus.address(),
                                {{"802-3-ethernet", "E0000000-0000-4000-8000-000000000000", "Wired", true},
                                 {"vpn", kOffice, "Office", true},
                                 {"wireguard", kHome, "wg-home", false}});
    ASSERT_TRUE(nm.serving());
    EXPECT_EQ(VPNWatch::read(bus.address()),
              (std::vector<Service>{{kOffice, "Office", true}, {kHome, "wg-home", false}}));

    VPNWatch watch;
    // Reads the bus afresh on each call, but the time is made up by the caller.
    const auto poll = [&](double at) { return watch.update(VPNWatch::read(bus.address()), at); };
    const auto set = [&](std::size_t i, bool on) {
        auto hold = nm.hold();
        nm.connections_[i].activated = on;
    };
    EXPECT_TRUE(poll(0).empty());
    set(1, false);  // Office drops for 50 s
    EXPECT_TRUE(poll(20).empty());
    EXPECT_TRUE(poll(40).empty());
    set(1, true);
    EXPECT_TRUE(poll(70).empty());
    set(1, false);  // and then for long
    EXPECT_TRUE(poll(80).empty());
    // The first drop lasted from 20 to 70 and left nothing behind; this one counts from 80, and
    // 140 - 80 = 60.
    EXPECT_EQ(poll(140), (std::vector<Service>{{kOffice, "Office", false}}));
    EXPECT_TRUE(poll(160).empty());
    set(2, true);  // WireGuard comes up, then drops: its own alert
    set(1, true);
    EXPECT_TRUE(poll(180).empty());
    set(2, false);
    set(1, false);
    EXPECT_TRUE(poll(200).empty());
    // Both dropped at 200, so one poll reports both, in the order in which they are listed.
    EXPECT_EQ(poll(260), (std::vector<Service>{{kOffice, "Office", false}, {kHome, "wg-home", false}}));
    // An active connection still activating does not count as up.
    {
        // The braces end the hold before the read below asks the fake for its connections.
        auto hold = nm.hold();
        nm.connections_[1].activated = true;
        nm.connections_[1].state = 1;
    }
    EXPECT_FALSE(VPNWatch::read(bus.address())[0].connected);
}

// A bus without the service and a bus that cannot be reached both read as an empty list, which the
// watch ignores, so losing the reader does not look like losing every VPN.
TEST(VPNWatch, NoNetworkManagerGivesAnEmptyList) {
    if (!test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    EXPECT_TRUE(VPNWatch::read(bus.address()).empty());
    EXPECT_TRUE(VPNWatch::read("unix:path=/nonexistent/bus").empty());
}
