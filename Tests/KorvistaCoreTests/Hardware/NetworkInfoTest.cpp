// Network information: interfaces with their kinds and names, routes, DNS, the Wi-Fi link from nl80211
// replies, and the public address from a loopback web server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCoreTests/Hardware/HardwareFixtures.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Network/NetInfo.hpp"
#include "Platform/Network/Network.hpp"
#include "Platform/Network/Nl80211.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

using Kind = NetworkInterfaceInfo::Kind;
using Family = platform::InterfaceAddress::Family;

// One record as the system's address list would report it. An interface normally appears several
// times, once for each address family and address. Flags default to up, so a test passes 0 to
// describe an interface that is down.
platform::InterfaceAddress entry(std::string name, Family family, std::string address = {},
                                 std::vector<std::uint8_t> hardware = {}, std::uint32_t flags = IFF_UP) {
    return {std::move(name), family, std::move(address), std::move(hardware), flags};
}

// Answers the three questions the list builder asks about an interface name from the captured
// tree, so that the interfaces of the machine running the test play no part.
NetworkInfo::LinkFacts factsOn(const platform::FsRoot& root, const std::string& name) {
    return {platform::interfaceKnown(root, name), platform::interfaceType(root, name),
            platform::countsAsOwnTraffic(root, name)};
}

TEST(NetworkInfo, InterfacesFromTheAddressList) {
    const auto root = test::hardwareFixture("net");
    // Entries of one name are merged into one interface. Their order is mixed on purpose: the
    // addresses of eth0 and the names themselves have to come out sorted whatever order they
    // arrive in.
    const std::vector<platform::InterfaceAddress> entries{
        entry("eth0", Family::link, {}, {0x3c, 0x7c, 0x3f, 0x0a, 0xbc, 0xde}),
        entry("eth0", Family::inet, "192.168.1.20"),
        entry("eth0", Family::inet, "192.168.1.20"),  // reported twice, listed once
        entry("eth0", Family::inet, "10.0.0.5"),
        entry("eth0", Family::inet6, "fe80::3e7c:3fff:fe0a:bcde%eth0"),
        entry("eth0", Family::inet6, "2001:db8::20"),
        entry("wlan0", Family::link, {}, {0xa0, 0xc5, 0x89, 0x11, 0x22, 0x33}),
        entry("wlan0", Family::inet6, "fe80::a2c5:89ff:fe11:2233%wlan0"),  // only link-local: kept
        entry("br0", Family::link, {}, {}, 0),                             // down, no address
        entry("wg0", Family::inet, "10.8.0.2"),
        entry("veth3", Family::link, {}, {0x02, 0, 0, 0, 0, 1}),
        entry("wwan0", Family::inet, "100.64.1.2"),
        entry("utun3", Family::inet6, "fd00::3"),  // unknown to /sys: fallback names
        entry("en7", Family::other),
        entry("bridge0", Family::other),
        entry("gif0", Family::other),
        entry("en10", Family::other),
    };
    const auto list = NetworkInfo::interfaces(
        entries, [&](const std::string& name) { return factsOn(root, name); }, std::string("eth0"));

    std::vector<std::string> ids;
    for (const auto& i : list) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"br0", "bridge0", "en10", "en7", "eth0", "gif0", "utun3",
                                             "veth3", "wg0", "wlan0", "wwan0"}))
        << "sorted as text";

    // Returns a copy of the interface with this id. The id must be in the list, because the search
    // result is dereferenced without a check.
    const auto get = [&](const std::string& id) {
        return *std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.id == id; });
    };
    const auto eth0 = get("eth0");
    EXPECT_EQ(eth0.displayName, "Ethernet");
    EXPECT_EQ(eth0.kind, Kind::ethernet);
    EXPECT_TRUE(eth0.isPrimary);
    EXPECT_TRUE(eth0.isUp);
    EXPECT_EQ(eth0.ipv4, (std::vector<std::string>{"10.0.0.5", "192.168.1.20"}));
    EXPECT_EQ(eth0.ipv6, (std::vector<std::string>{"2001:db8::20"}))
        << "link-local dropped beside a global one";
    EXPECT_EQ(eth0.macAddress, "3c:7c:3f:0a:bc:de");
    EXPECT_TRUE(eth0.countsInTotals) << "on a device";
    // With no global address beside it the link-local one stays, including its %wlan0 zone,
    // without which such an address does not say which link it belongs to.
    EXPECT_EQ(get("wlan0").ipv6, (std::vector<std::string>{"fe80::a2c5:89ff:fe11:2233%wlan0"}));
    EXPECT_FALSE(get("wlan0").isPrimary);
    EXPECT_FALSE(get("br0").isUp);
    EXPECT_FALSE(get("br0").macAddress) << "an empty hardware address is none";
    EXPECT_TRUE(get("br0").ipv4.empty());

    struct Expect {
        const char* id;
        const char* name;
        Kind kind;
        bool counted;  // in the traffic totals: only what sits on a device
    };
    // Names missing from /sys are judged by the name alone: utun3 becomes a VPN and en7 Ethernet.
    // Names that match no rule, such as veth3 and gif0, are shown as they are and get the kind
    // other. A recognised kind is not enough to be counted: wwan0 is cellular and still stays out
    // of the totals.
    const Expect kinds[] = {
        {"wlan0", "Wi-Fi", Kind::wifi, true},
        {"br0", "Bridge", Kind::other, false},
        {"wg0", "VPN", Kind::vpn, false},
        {"veth3", "veth3", Kind::other, false},
        {"wwan0", "Cellular", Kind::cellular, false},
        {"utun3", "VPN", Kind::vpn, false},
        {"en7", "Ethernet", Kind::ethernet, false},  // unknown to /sys: nothing shows it has a device
        {"bridge0", "Bridge", Kind::other, false},
        {"gif0", "gif0", Kind::other, false},
    };
    for (const auto& k : kinds) {
        EXPECT_EQ(get(k.id).displayName, k.name) << k.id;
        EXPECT_EQ(get(k.id).kind, k.kind) << k.id;
        EXPECT_EQ(get(k.id).countsInTotals, k.counted) << k.id;
    }

    // No primary interface, or an empty name for it: none is primary.
    for (const auto& primary : {std::optional<std::string>{}, std::optional<std::string>{""}})
        for (const auto& i : NetworkInfo::interfaces(entries, {}, primary)) EXPECT_FALSE(i.isPrimary) << i.id;
    EXPECT_TRUE(NetworkInfo::interfaces({}, {}, std::nullopt).empty());
}

TEST(NetworkInfo, KindAndNameRules) {
    // The shown name can outweigh the interface name: en7 in the test above is Ethernet, but
    // "iPhone USB" makes en5 cellular.
    EXPECT_EQ(NetworkInfo::interfaceKind("en5", "iPhone USB", std::nullopt), Kind::cellular);
    // A bridge by its interface name, yet Ethernet because of the word Thunderbolt; a plain bridge
    // is of kind other.
    EXPECT_EQ(NetworkInfo::interfaceKind("bridge0", "Thunderbolt Bridge", std::nullopt), Kind::ethernet);
    EXPECT_EQ(NetworkInfo::interfaceKind("en0", "Wi-Fi", std::nullopt), Kind::wifi);
    // VPN in the shown name wins even over a type that says Ethernet.
    EXPECT_EQ(NetworkInfo::interfaceKind("en3", "Corporate VPN", std::string("Ethernet")), Kind::vpn);
    // "Modem" gives no hint of a VPN, so the ppp prefix decides.
    EXPECT_EQ(NetworkInfo::interfaceKind("ppp0", "Modem", std::nullopt), Kind::vpn);
    EXPECT_EQ(NetworkInfo::interfaceKind("wlp2s0", "Office", std::string("IEEE80211")), Kind::wifi);
    // en0 and en1 differ although they share a prefix: the first is taken for Wi-Fi, the second
    // for Ethernet. A name without a rule, awdl0, comes back unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"en0", "Wi-Fi"},    {"utun0", "VPN"},     {"ipsec1", "VPN"},       {"ppp0", "VPN"},
        {"tun0", "VPN"},     {"wg1", "VPN"},       {"bridge100", "Bridge"}, {"br-1a2b", "Bridge"},
        {"en1", "Ethernet"}, {"eth1", "Ethernet"}, {"wlp3s0", "Wi-Fi"},     {"wwan1", "Cellular"},
        {"awdl0", "awdl0"}};
    for (const auto& [name, shown] : names) EXPECT_EQ(NetworkInfo::fallbackName(name), shown) << name;

    const auto root = test::hardwareFixture("net");
    EXPECT_EQ(platform::interfaceType(root, "lo"), "Loopback");
    EXPECT_EQ(platform::interfaceType(root, "tun0"), "VPN");
    EXPECT_FALSE(platform::interfaceType(root, "sit0"));
    EXPECT_FALSE(platform::interfaceKnown(root, "gif0"));
    // Under /sys/class/net this would resolve to the directory itself, which exists, so a bare
    // existence check would say yes.
    EXPECT_FALSE(platform::interfaceKnown(root, "../net")) << "names are never paths";

    // Wi-Fi is there only with a wireless interface: the scan is offered on no other machine.
    EXPECT_TRUE(platform::hasWirelessInterface(root));
    test::TempTree wired;
    // 772 is the loopback type and 1 is Ethernet. Nothing in this tree marks either interface as
    // wireless.
    wired.file("/sys/class/net/lo/type", "772\n").file("/sys/class/net/eth0/type", "1\n");
    EXPECT_FALSE(platform::hasWirelessInterface(wired.root()));
}

TEST(NetworkInfo, RoutesAndDnsServers) {
    const auto root = test::hardwareFixture("net");
    const auto v4 = platform::defaultRoute(root);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->interface, "eth0") << "the lowest metric wins";
    EXPECT_EQ(v4->gateway, "192.168.1.1");
    const auto v6 = platform::defaultRoute6(root);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->interface, "eth0");
    EXPECT_EQ(v6->gateway, "fe80::1");
    // With default routes for both families present, the IPv4 one is chosen.
    EXPECT_EQ(NetworkInfo::primaryRoute(root), v4);

    // A VPN's default route straight onto its link: primary interface, no router.
    const auto tunnel = platform::parseRouteTable(
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
        "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n");
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->interface, "wg0");
    EXPECT_FALSE(tunnel->gateway);

    // Only IPv6: its default route makes the primary interface and router.
    test::HardwareTree v6only;
    // The IPv4 table holds its header line and no routes, as on a machine without IPv4
    // connectivity. The IPv6 table is the captured one, so the result must equal the route parsed
    // from it above.
    v6only
        .write("/proc/net/route",
               "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n")
        .write("/proc/net/ipv6_route", *root.read("/proc/net/ipv6_route"));
    EXPECT_EQ(NetworkInfo::primaryRoute(v6only.root()), v6);
    test::HardwareTree none;
    EXPECT_FALSE(NetworkInfo::primaryRoute(none.root()));

    EXPECT_EQ(platform::dnsServers(root), (std::vector<std::string>{"192.168.1.1", "fd00::1"}))
        << "the servers behind the local stub";
    test::HardwareTree plain;
    // The extra blanks around the second address have to be dropped, and the comment and search
    // lines must add no server.
    plain.write("/etc/resolv.conf",
                "# comment\nnameserver 9.9.9.9\nnameserver  149.112.112.112 \nsearch x\n");
    EXPECT_EQ(platform::dnsServers(plain.root()), (std::vector<std::string>{"9.9.9.9", "149.112.112.112"}));
    test::HardwareTree stubOnly;
    stubOnly.write("/etc/resolv.conf", "nameserver 127.0.0.53\n");
    EXPECT_EQ(platform::dnsServers(stubOnly.root()), (std::vector<std::string>{"127.0.0.53"}))
        << "the stub itself when nothing lies behind it";
    EXPECT_TRUE(platform::dnsServers(none.root()).empty());
}

// Turns a text fixture into the bytes of a recorded reply: hexadecimal bytes separated by white
// space, with lines starting with # left out. A file that cannot be opened gives an empty vector;
// a word that is not a number makes stoi throw, which fails the test.
std::vector<std::uint8_t> hexFixture(const std::string& name) {
    std::ifstream in(std::string(KORVISTA_FIXTURES) + "/Hardware/wifi/" + name);
    std::vector<std::uint8_t> out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) continue;
        std::istringstream words(line);
        for (std::string byte; words >> byte;)
            out.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    }
    return out;
}

TEST(Nl80211, RecordedRepliesOfAWifiLink) {
    const auto iface = platform::parseNl80211Interface(hexFixture("interface.hex"));
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->ifindex, 3u);
    EXPECT_EQ(iface->name, "wlp2s0");
    EXPECT_EQ(iface->type, 2u) << "station";
    EXPECT_EQ(iface->ssid, "Home Network");
    EXPECT_EQ(iface->frequencyMHz, 5180u);

    const auto station = platform::parseNl80211Station(hexFixture("station.hex"));
    ASSERT_TRUE(station);
    // The kernel sends the signal as an unsigned byte: 204 has to be read as 204 - 256 = -52 dBm.
    EXPECT_EQ(station->signalDbm, -52);
    // Rates arrive in units of 100 kbit/s, so 8667 becomes 866.7 Mbit/s.
    EXPECT_DOUBLE_EQ(*station->transmitRateMbps, 866.7);
    const auto fast = platform::parseNl80211Station(hexFixture("station-fast.hex"));
    ASSERT_TRUE(fast);
    EXPECT_DOUBLE_EQ(*fast->transmitRateMbps, 2401.9) << "the 32-bit rate alone";

    const auto used = platform::parseNl80211Survey(hexFixture("survey-in-use.hex"));
    ASSERT_TRUE(used);
    EXPECT_TRUE(used->inUse);
    EXPECT_EQ(used->noiseDbm, -92);
    // The survey of another channel still parses; the flag alone tells a caller that its noise
    // figure is not that of the current link.
    EXPECT_FALSE(platform::parseNl80211Survey(hexFixture("survey-other.hex"))->inUse);

    // A reply cut inside an attribute is refused rather than read past its end.
    auto cut = hexFixture("station.hex");
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(platform::parseNl80211Station(cut));
    EXPECT_FALSE(platform::parseNl80211Interface({})) << "no interface index";
    EXPECT_FALSE(platform::parseNl80211Station(hexFixture("interface.hex"))) << "no station information";

    // In the 2.4 GHz band the channel is (MHz - 2407) / 5, so 2412 gives 1, with 2484 as the
    // exception, channel 14. At 5 GHz it is (MHz - 5000) / 5: 5180 gives 36. At 6 GHz it is (MHz -
    // 5950) / 5: 5955 gives 1, with 5935 as the exception, channel 2. 4920 counts from 4000, which
    // gives 184, and belongs to none of the named bands. 60480 has no channel here.
    const std::pair<std::uint32_t, std::optional<platform::WirelessChannel>> channels[] = {
        {2412, platform::WirelessChannel{1, "2.4 GHz"}},
        {2484, platform::WirelessChannel{14, "2.4 GHz"}},
        {5180, platform::WirelessChannel{36, "5 GHz"}},
        {5825, platform::WirelessChannel{165, "5 GHz"}},
        {5955, platform::WirelessChannel{1, "6 GHz"}},
        {5935, platform::WirelessChannel{2, "6 GHz"}},
        {4920, platform::WirelessChannel{184, std::nullopt}},
        {60480, std::nullopt}};
    for (const auto& [mhz, channel] : channels) EXPECT_EQ(platform::channelOfFrequency(mhz), channel) << mhz;
}

TEST(NetworkInfo, WifiRecordOfALink) {
    platform::WirelessLink link;
    link.interface = "wlan0";
    link.ssid = "Cafe";
    link.signalDbm = -61;
    link.noiseDbm = -90;
    link.channel = 6;
    link.band = "2.4 GHz";
    link.transmitRateMbps = 144.4;
    // The values all differ, so two fields swapped in the conversion would show. Signal and noise
    // are both negative dBm figures and easy to confuse.
    EXPECT_EQ(NetworkInfo::wifiInfo(link), (WiFiInfo{"Cafe", -61, -90, 6, "2.4 GHz", 144.4}));
    // Not associated: no network name and no channel; the figures read 0.
    platform::WirelessLink idle;
    idle.interface = "wlan0";
    EXPECT_EQ(NetworkInfo::wifiInfo(idle), (WiFiInfo{std::nullopt, 0, 0, std::nullopt, std::nullopt, 0.0}));
}

TEST(NetworkInfo, RouterOfThePrimaryRoute) {
    EXPECT_EQ(NetworkInfo::primaryGateway(test::hardwareFixture("net")), "192.168.1.1");
    const std::string header =
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    test::HardwareTree tunnel;
    // The same kind of route as the tunnel in the route test, now read from a tree: it names an
    // interface, but there is no router to report.
    tunnel.write("/proc/net/route", header + "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n");
    EXPECT_FALSE(NetworkInfo::primaryGateway(tunnel.root())) << "a tunnel's route has no router";
    test::HardwareTree none;
    EXPECT_FALSE(NetworkInfo::primaryGateway(none.root()));
}

// A web server on a loopback port that answers every request with one canned reply.
class CannedServer {
public:
    // With answer off the socket still listens but no thread accepts. The kernel completes the
    // connection from the backlog, so a client connects, sends its request and waits for a reply
    // that does not come.
    explicit CannedServer(std::string reply, bool answer = true) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which lets the kernel pick a free one. getsockname then writes the
        // chosen port back into this structure, and tests running side by side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the listening socket and the reply as soon as it
        // runs.
        if (answer) thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer() {
        // The order matters. The flag is set first, then the shutdown wakes a thread blocked in
        // accept4, and the join waits for it to finish. The descriptor is closed after that, so
        // its number cannot be reused while the thread still works with it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    void serve() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The normal way out: accept4 fails once the destructor has shut the listening socket
            // down.
            if (client < 0) return;
            std::string head;
            char buffer[1024];
            // Reads up to the blank line that ends the request head. Closing a connection with
            // unread data can reset it, and the client might then lose the reply. A request body
            // is not expected.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                // The client closed its side or the read failed. The reply is sent regardless, and
                // MSG_NOSIGNAL keeps a broken connection from ending the test process with
                // SIGPIPE.
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Builds a complete HTTP reply. The length is taken from the body so that the two agree, and
// "Connection: close" matches a server that hangs up after one answer.
std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

TEST(NetworkInfo, PublicAddressIsCheckedBeforeItIsShown) {
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::string> expected;
    };
    // Each refused reply has a single ground for refusal. The 503 carries a valid address, so the
    // status alone rules it out. The oversized body would be a valid address once trimmed, so its
    // 5011 bytes are what counts.
    const Case cases[] = {
        {"an IPv4 address with a line end", reply(200, "203.0.113.7\n"), "203.0.113.7"},
        {"an IPv6 address", reply(200, "  2001:db8::1\r\n"), "2001:db8::1"},
        {"another status", reply(503, "203.0.113.7"), std::nullopt},
        {"white space only", reply(200, " \n\t"), std::nullopt},
        {"a page instead of an address", reply(200, "<html><script>alert(1)</script></html>"), std::nullopt},
        {"an address with more text", reply(200, "203.0.113.7 is you"), std::nullopt},
        {"an answer over the size cap", reply(200, "203.0.113.7" + std::string(5000, ' ')), std::nullopt},
        {"no HTTP at all", "garbage\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh server for each case, on its own port, stopped and joined at the end of the loop
        // body.
        CannedServer server(c.reply);
        EXPECT_EQ(NetworkInfo::publicIP(10, server.url()), c.expected) << c.what;
    }
    EXPECT_FALSE(NetworkInfo::publicIP(10, "ftp://127.0.0.1/")) << "only web addresses";
    EXPECT_FALSE(NetworkInfo::publicIP(10, "http://user@127.0.0.1/")) << "no user information";
    // Port 0 cannot be connected to, so this address must fail without a result.
    EXPECT_FALSE(NetworkInfo::publicIP(10, "http://127.0.0.1:0/"));

    // A server that never answers: a time-out of 0 waits about 0.1 s, not forever.
    CannedServer silent("", false);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(NetworkInfo::publicIP(0, silent.url()));
    // The bound is far above the expected 0.1 s, so a slow machine does not fail the test, while a
    // wait without a time limit would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // An IPv4 address mapped into IPv6 is kept as written, not shortened to its IPv4 part.
    EXPECT_EQ(NetworkInfo::addressFromAnswer("::ffff:192.0.2.1"), "::ffff:192.0.2.1");
    EXPECT_FALSE(NetworkInfo::addressFromAnswer("192.0.2.300"));
    // Each line is a valid address, but white space is trimmed at the ends alone, so a line break
    // in the middle makes the answer invalid.
    EXPECT_FALSE(NetworkInfo::addressFromAnswer("1.2.3.4\n5.6.7.8"));
}

TEST(NetworkInfo, SecureAddressesGoThroughTheTransferToolWithTheSameLimits) {
    if (platform::resolveTool("/usr/bin/curl").empty()) GTEST_SKIP() << "no transfer tool on this machine";
    // The tool is given plain HTTP addresses here, so its limits can be tested on the loopback
    // server without a certificate.
    CannedServer good(reply(200, "198.51.100.4\n"));
    // The body comes back untouched, line end included. Trimming and checking the address is a
    // separate step, done by addressFromAnswer.
    EXPECT_EQ(NetworkInfo::fetchWithTool(good.url("/ip"), 10), "198.51.100.4\n");
    CannedServer big(reply(200, std::string(100'000, '1')));
    EXPECT_FALSE(NetworkInfo::fetchWithTool(big.url(), 10)) << "over the size cap";
    // The body is a valid address, so the status has to be what turns the answer down.
    CannedServer failing(reply(404, "198.51.100.4"));
    EXPECT_FALSE(NetworkInfo::fetchWithTool(failing.url(), 10));
    CannedServer moved("HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(NetworkInfo::fetchWithTool(moved.url(), 10)) << "redirects are not followed";
    // Passed on as it stands, this string would be read by curl as its -o option and name an
    // output file instead of an address.
    EXPECT_FALSE(NetworkInfo::fetchWithTool("-o/tmp/x", 10)) << "only web addresses reach the tool";
}

}  // namespace
}  // namespace korvista
