#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Platform/Network/Network.hpp"
#include "Platform/Network/SockDiag.hpp"
#include "Support/Fakes/FakeNetworkSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;

TEST(NetworkSource, ReadsEveryInterfaceWithItsOwnTrafficFlag) {
    const auto interfaces = makeLinuxNetworkSource(fixtureRoot("net"))->interfaces();
    struct Expect {
        const char* name;
        std::uint64_t received, sent;
        bool own;
    };
    const Expect expected[] = {
        {"lo", 3267, 3267, false},
        {"eth0", 54148420, 166696, true},
        {"docker0", 1000, 2000, false},
        {"wlan0", 18446744073709551000ull, 18446744073709551615ull, true},  // 64-bit counters, no colon gap
        {"veth1a2b", 500, 600, false},
        {"usb0", 700, 800, true},  // hardware-backed though named otherwise
        {"wg0", 900, 990, false},
        // A virtual link named like a wired one: its traffic never left through a device of its own.
        {"eth1", 1200, 75000000, false},
    };
    ASSERT_EQ(interfaces.size(), std::size(expected));  // the malformed "broken" line is dropped
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        EXPECT_EQ(interfaces[i].name, expected[i].name);
        EXPECT_EQ(interfaces[i].receivedBytes, expected[i].received) << expected[i].name;
        EXPECT_EQ(interfaces[i].sentBytes, expected[i].sent) << expected[i].name;
        EXPECT_EQ(interfaces[i].isOwnTraffic, expected[i].own) << expected[i].name;
    }
    EXPECT_EQ(interfaces[1].receivedPackets, 2455u);
    EXPECT_EQ(interfaces[1].sentPackets, 2323u);
}

// Only the device counts: no name makes an interface the machine's own, and a name that could reach outside
// /sys/class/net is refused.
TEST(NetworkSource, OwnTrafficByDeviceNotByName) {
    const FsRoot nowhere("/nonexistent/korvista");
    for (const char* name :
         {"en0", "enp3s0", "eth1", "wlp2s0", "wwan0", "lo", "docker0", "wg0", "", "..", "en/../x"})
        EXPECT_FALSE(countsAsOwnTraffic(nowhere, name)) << name;
    korvista::test::TempTree tree;
    tree.folder("/sys/class/net/enp3s0/device");
    tree.folder("/sys/class/net/x/device");
    tree.folder("/sys/class/net/en");
    EXPECT_TRUE(countsAsOwnTraffic(tree.root(), "enp3s0"));
    EXPECT_FALSE(countsAsOwnTraffic(tree.root(), "en/../x"));
}

TEST(NetworkSource, MissingFileGivesNothing) {
    korvista::test::TempTree empty;
    EXPECT_TRUE(makeLinuxNetworkSource(empty.root())->interfaces().empty());
}

// Whether an interface is on hardware is kept between readings and looked up again when the set of
// interfaces changes: a virtual link that goes and comes back on hardware under the same name is seen.
TEST(NetworkSource, OwnTrafficIsLookedUpAgainWhenTheInterfacesChange) {
    korvista::test::TempTree tree;
    const auto dev = [&](std::initializer_list<const char*> names) {
        std::string text = "Inter-|   Receive\n face |bytes    packets\n";
        for (const char* name : names) text += std::string(name) + ": 10 1 0 0 0 0 0 0 20 2 0 0 0 0 0 0\n";
        tree.file("/proc/net/dev", text);
    };
    const auto ownTraffic = [](const std::vector<InterfaceCounters>& interfaces, std::string_view name) {
        const auto it =
            std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.name == name; });
        return it != interfaces.end() && it->isOwnTraffic;
    };
    tree.folder("/sys/class/net/usb0");
    dev({"lo", "usb0"});
    const auto source = makeLinuxNetworkSource(tree.root());
    EXPECT_FALSE(ownTraffic(source->interfaces(), "usb0"));

    // The same interfaces: what was looked up stands.
    tree.folder("/sys/class/net/usb0/device");
    EXPECT_FALSE(ownTraffic(source->interfaces(), "usb0"));

    dev({"lo"});
    EXPECT_FALSE(ownTraffic(source->interfaces(), "usb0"));
    dev({"lo", "usb0"});
    const auto back = source->interfaces();
    EXPECT_TRUE(ownTraffic(back, "usb0"));
    EXPECT_FALSE(ownTraffic(back, "lo"));
}

TEST(NetworkSource, LiveMachineIsSane) {
    const auto interfaces = NetworkSource::system().interfaces();
    ASSERT_FALSE(interfaces.empty());
    const auto lo =
        std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.name == "lo"; });
    if (lo != interfaces.end()) {
        EXPECT_FALSE(lo->isOwnTraffic);
    }
}

TEST(FakeNetworkSource, ScriptsReadings) {
    FakeNetworkSource fake;
    fake.readings().push({InterfaceCounters{"en0", 5000, 100, 1, 1, true}});
    fake.readings().push({InterfaceCounters{"en0", 3000, 100, 1, 1, true}});
    EXPECT_EQ(fake.interfaces()[0].receivedBytes, 5000u);
    EXPECT_EQ(fake.interfaces()[0].receivedBytes, 3000u);
    EXPECT_EQ(fake.interfaces()[0].receivedBytes, 3000u);
}

// The connections opened so far, from the two "Tcp:" lines of /proc/net/snmp as a kernel writes them; a text
// without either figure gives none rather than a wrong count.
TEST(TcpOpens, ReadsActiveAndPassiveOpensFromTheFiguresLine) {
    const std::string ip =
        "Ip: Forwarding DefaultTTL InReceives\n"
        "Ip: 1 64 3411\n";
    const std::string tcp =
        "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn ActiveOpens PassiveOpens AttemptFails EstabResets "
        "CurrEstab\n"
        "Tcp: 1 200 120000 -1 223352 222434 714 195052 10000\n";
    const std::string udp =
        "Udp: InDatagrams NoPorts\n"
        "Udp: 12 0\n";
    const struct {
        std::string text;
        std::optional<std::uint64_t> opens;
    } cases[] = {
        {ip + tcp + udp, 223352u + 222434u},
        {tcp, 223352u + 222434u},
        {ip + "Tcp: RtoAlgorithm ActiveOpens\nTcp: 1 7\n" + udp, std::nullopt},  // no PassiveOpens
        {ip + "Tcp: ActiveOpens PassiveOpens\n" + udp, std::nullopt},            // no figures line
        {ip + udp, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(korvista::platform::tcpOpensIn(c.text), c.opens) << c.text;
    const auto live = korvista::platform::tcpOpensIn([] {
        std::ifstream in("/proc/net/snmp");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    EXPECT_TRUE(live.has_value()) << "this machine's own file";
}
