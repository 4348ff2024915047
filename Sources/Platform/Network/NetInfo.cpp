/*
 * Collects network facts from the system: interface addresses from getifaddrs, interface kinds
 * from sysfs, default routes from /proc/net, name servers from the resolver files and host names
 * by reverse lookup. The route and resolver parsers take plain text, and thin wrappers read the
 * file under the given root and pass it on. Missing or malformed input gives an empty result or a
 * skipped line rather than an error. The functions share no state, so they can be called in any
 * order.
 */
#include "Platform/Network/NetInfo.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

// Keeps a name to a single path component, because callers append it to /sys/class/net/; "../x"
// fails on the slash.
bool safeName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The limit of 8 digits makes the value fit 32 bits. The whole text must be used up: "1G" stops at
// the G and is refused, as is a "0x" prefix.
std::optional<std::uint32_t> hex32(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// 32 hexadecimal digits as the 16 bytes of an IPv6 address.
std::optional<std::array<std::uint8_t, 16>> hex128(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        // Two digits make one byte, so text starting "fe80" gives 0xfe and then 0x80, in the order
        // in which the address is written.
        const auto byte = hex32(text.substr(i * 2, 2));
        if (!byte) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*byte);
    }
    return out;
}

}  // namespace

// Gives one entry per address, so an interface with several addresses appears several times under
// the same name. Empty when the system call fails.
std::vector<InterfaceAddress> interfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, and the family is read through that
        // pointer below.
        if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr) continue;
        InterfaceAddress address;
        address.name = entry->ifa_name;
        address.flags = entry->ifa_flags;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) {
            address.family =
                family == AF_INET ? InterfaceAddress::Family::inet : InterfaceAddress::Family::inet6;
            char host[1025];
            const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            // NI_NUMERICHOST formats the address without asking a name server. If it fails, the
            // entry is still added, with its address text left unset.
            if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
                address.address = host;
        } else if (family == AF_PACKET) {
            address.family = InterfaceAddress::Family::link;
            sockaddr_ll link{};
            std::memcpy(&link, entry->ifa_addr, sizeof link);
            // The length the kernel reports is capped at the size of the array in sockaddr_ll; an
            // Ethernet address uses 6 of its 8 bytes.
            const std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
            address.hardware.assign(link.sll_addr, link.sll_addr + length);
        }
        // Entries of other families are added too, carrying their name and flags.
        out.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return out;
}

bool interfaceKnown(const FsRoot& root, std::string_view name) {
    return safeName(name) && root.exists("/sys/class/net/" + std::string(name));
}

bool hasWirelessInterface(const FsRoot& root) {
    for (const auto& name : root.list("/sys/class/net"))
        if (interfaceType(root, name) == "IEEE80211") return true;
    return false;
}

// Goes from the most specific sign to the least: the wireless folders, then DEVTYPE, then the
// hardware type number. The order matters because a Wi-Fi interface usually reports the Ethernet
// type as well and would otherwise come out as "Ethernet". Absent for an unknown interface or a
// kind not listed here.
std::optional<std::string> interfaceType(const FsRoot& root, std::string_view name) {
    if (!interfaceKnown(root, name)) return std::nullopt;
    const std::string folder = "/sys/class/net/" + std::string(name);
    if (root.exists(folder + "/wireless") || root.exists(folder + "/phy80211")) return "IEEE80211";
    const std::string uevent = root.read(folder + "/uevent", 65536).value_or("");
    std::string devType;
    for (const auto line : text::lines(uevent))
        if (line.starts_with("DEVTYPE=")) devType = std::string(line.substr(8));
    if (devType == "wlan") return "IEEE80211";
    if (devType == "bridge") return "Bridge";
    if (devType == "wwan") return "WWAN";
    if (devType == "wireguard") return "VPN";
    const auto type = text::integer<int>(text::trim(root.readLine(folder + "/type").value_or("")));
    if (!type) return std::nullopt;
    switch (*type) {
        case ARPHRD_ETHER:
            // Virtual Ethernet (container pairs, taps) is not a wired link of its own.
            if (root.exists(folder + "/device")) return "Ethernet";
            return std::nullopt;
        case ARPHRD_LOOPBACK: return "Loopback";
        case ARPHRD_NONE:  // tun devices
        case ARPHRD_PPP: return "VPN";
        case ARPHRD_RAWIP: return "WWAN";
        default: return std::nullopt;
    }
}

// Picks the usable IPv4 default route with the lowest metric; lines with too few or unreadable
// fields are skipped.
std::optional<DefaultRoute> parseRouteTable(std::string_view content) {
    std::optional<DefaultRoute> best;
    for (const auto line : text::lines(content)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        const auto f = text::fields(line);
        if (f.size() < 8 || f[0] == "Iface") continue;
        const auto destination = hex32(f[1]);
        const auto gateway = hex32(f[2]);
        const auto flags = hex32(f[3]);
        // The metric is decimal here, while the addresses, the flags and the mask are hexadecimal.
        const auto metric = text::integer<std::uint32_t>(f[6]);
        const auto mask = hex32(f[7]);
        if (!destination || !gateway || !flags || !metric || !mask) continue;
        if (*destination != 0 || *mask != 0 || !(*flags & RTF_UP) || (*flags & RTF_REJECT)) continue;
        // On equal metrics the earlier line stays: of 600, 100 and 100, the second is chosen.
        if (best && best->metric <= *metric) continue;
        DefaultRoute route{std::string(f[0]), std::nullopt, *metric};
        if ((*flags & RTF_GATEWAY) && *gateway != 0) {
            // The kernel writes the address in memory order, which is the network order.
            in_addr address{};
            address.s_addr = *gateway;
            char buffer[INET_ADDRSTRLEN];
            if (::inet_ntop(AF_INET, &address, buffer, sizeof buffer)) route.gateway = buffer;
        }
        best = std::move(route);
    }
    return best;
}

std::optional<DefaultRoute> parseIpv6RouteTable(std::string_view content) {
    std::optional<DefaultRoute> best;
    for (const auto line : text::lines(content)) {
        // dest plen src plen nexthop metric refcnt use flags iface
        const auto f = text::fields(line);
        if (f.size() < 10) continue;
        const auto destination = hex128(f[0]);
        const auto prefix = hex32(f[1]);
        const auto nextHop = hex128(f[4]);
        // Unlike in the IPv4 table the metric is hexadecimal: "00000400" is 1024.
        const auto metric = hex32(f[5]);
        const auto flags = hex32(f[8]);
        if (!destination || !prefix || !nextHop || !metric || !flags) continue;
        const bool anyDestination =
            std::all_of(destination->begin(), destination->end(), [](auto b) { return b == 0; });
        // An all-zero destination is a default route only with prefix length 0. Entries on the
        // loopback interface are left out, as they lead nowhere outside the machine.
        if (!anyDestination || *prefix != 0 || !(*flags & RTF_UP) || (*flags & RTF_REJECT) || f[9] == "lo")
            continue;
        if (best && best->metric <= *metric) continue;
        DefaultRoute route{std::string(f[9]), std::nullopt, *metric};
        const bool hasHop = std::any_of(nextHop->begin(), nextHop->end(), [](auto b) { return b != 0; });
        if ((*flags & RTF_GATEWAY) && hasHop) {
            char buffer[INET6_ADDRSTRLEN];
            // The bytes are already in network order, so they go to inet_ntop as they are.
            if (::inet_ntop(AF_INET6, nextHop->data(), buffer, sizeof buffer)) route.gateway = buffer;
        }
        best = std::move(route);
    }
    return best;
}

std::optional<DefaultRoute> defaultRoute(const FsRoot& root) {
    const auto content = root.read("/proc/net/route");
    return content ? parseRouteTable(*content) : std::nullopt;
}

std::optional<DefaultRoute> defaultRoute6(const FsRoot& root) {
    const auto content = root.read("/proc/net/ipv6_route");
    return content ? parseIpv6RouteTable(*content) : std::nullopt;
}

std::vector<std::string> parseResolvConf(std::string_view content) {
    std::vector<std::string> out;
    for (const auto line : text::lines(content)) {
        const auto f = text::fields(line);
        // Only the second field is taken, so text after the address is ignored; a line starting
        // with "#" has another first field and is passed over.
        if (f.size() >= 2 && f[0] == "nameserver") out.emplace_back(f[1]);
    }
    return out;
}

std::vector<std::string> dnsServers(const FsRoot& root) {
    auto servers = parseResolvConf(root.read("/etc/resolv.conf", 1 << 20).value_or(""));
    // The test for empty is needed because all_of is true for an empty list.
    const bool onlyStub = !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const auto& s) {
        return s == "127.0.0.53" || s == "127.0.0.54";
    });
    if (onlyStub) {
        // The systemd-resolved stub addresses say nothing about the real servers, so its own list
        // is read instead. If that gives nothing, the stub addresses are returned after all.
        auto upstream = parseResolvConf(root.read("/run/systemd/resolve/resolv.conf", 1 << 20).value_or(""));
        if (!upstream.empty()) return upstream;
    }
    return servers;
}

// Expects a numeric address and may wait on a name server, so it does not belong on a path that
// must not block.
std::optional<std::string> reverseName(const std::string& host) {
    addrinfo hints{};
    // Makes getaddrinfo refuse anything but a numeric address, so a host name ends in an absent
    // result and not in a forward lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        if (found != nullptr) ::freeaddrinfo(found);
        return std::nullopt;
    }
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD turns a missing name into an error; without it the numeric address would come
    // back as if it were the name.
    const int rc =
        ::getnameinfo(found->ai_addr, found->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    ::freeaddrinfo(found);
    if (rc != 0) return std::nullopt;
    return std::string(name);
}

}  // namespace korvista::platform
