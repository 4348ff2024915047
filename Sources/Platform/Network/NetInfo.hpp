#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Network interfaces with their addresses and kinds, the default route and the DNS servers.
namespace korvista::platform {

// One entry of the kernel's interface address list (getifaddrs).
struct InterfaceAddress {
    enum class Family { inet, inet6, link, other };
    std::string name;
    Family family = Family::other;
    std::string address;                 // numeric text for inet and inet6 ("fe80::1%eth0" with a scope)
    std::vector<std::uint8_t> hardware;  // link-layer address bytes for link entries
    std::uint32_t flags = 0;             // the interface's IFF_* flags
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Every entry in the kernel's order; entries without an address are left out. Empty when the list cannot
// be read.
std::vector<InterfaceAddress> interfaceAddresses();

// What sort of link an interface is, in the system's own words: "IEEE80211" (wireless), "Ethernet" (wired,
// on hardware), "Bridge", "Loopback", "VPN" (tunnels and point-to-point links), "WWAN" (mobile broadband);
// absent for anything else or an interface that /sys/class/net does not know.
std::optional<std::string> interfaceType(const FsRoot& root, std::string_view name);
// Whether /sys/class/net knows the interface.
bool interfaceKnown(const FsRoot& root, std::string_view name);
// Whether any interface /sys/class/net lists is wireless: without one there is no Wi-Fi to scan.
bool hasWirelessInterface(const FsRoot& root = FsRoot::system());

// A default route of the kernel's routing table.
struct DefaultRoute {
    std::string interface;
    std::optional<std::string> gateway;  // absent for a route straight onto a link (a VPN tunnel)
    std::uint32_t metric = 0;
    friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};

// The IPv4 default route with the lowest metric (/proc/net/route), and the same for IPv6
// (/proc/net/ipv6_route; unreachable and rejecting routes do not count).
std::optional<DefaultRoute> defaultRoute(const FsRoot& root = FsRoot::system());
std::optional<DefaultRoute> defaultRoute6(const FsRoot& root = FsRoot::system());
std::optional<DefaultRoute> parseRouteTable(std::string_view text);
std::optional<DefaultRoute> parseIpv6RouteTable(std::string_view text);

// The resolver's name servers from /etc/resolv.conf. When it names only systemd-resolved's local stub
// (127.0.0.53 or 127.0.0.54), the servers behind it come from /run/systemd/resolve/resolv.conf.
std::vector<std::string> dnsServers(const FsRoot& root = FsRoot::system());
// The "nameserver" addresses of resolv.conf text, in order.
std::vector<std::string> parseResolvConf(std::string_view text);

// The name a numeric address (no port, no brackets) has in reverse DNS; none when it has none or the text is
// no numeric address, so no forward query is ever made. Blocks while the resolver waits.
std::optional<std::string> reverseName(const std::string& host);

}  // namespace korvista::platform
