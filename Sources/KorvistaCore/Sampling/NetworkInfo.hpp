#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Network/NetInfo.hpp"
#include "Platform/Network/Nl80211.hpp"

namespace korvista {
class BackgroundQueue;
}

// The machine's network apart from its rates: interfaces with their addresses and kinds, the router, the DNS
// servers, the Wi-Fi link and, on request, the public address. Stateless: every call asks the system afresh.
namespace korvista::NetworkInfo {

// Every interface, sorted by name (as text: en10 before en2). Empty when the address list cannot be read.
std::vector<NetworkInterfaceInfo> interfaces();
// The current Wi-Fi link; absent when the machine has no wireless interface.
std::optional<WiFiInfo> wifi();
// The router of the primary route (IPv4, else IPv6); absent without one, and for a route straight onto a
// link (a VPN tunnel).
std::optional<std::string> primaryGateway(const platform::FsRoot& root = platform::FsRoot::system());
// The DNS servers in the system's order.
std::vector<std::string> dnsServers();

// The service asked for the public address when the caller names none: it answers a plain GET with the
// caller's address as the whole body.
inline constexpr std::string_view kDefaultPublicIPURL = "https://api.ipify.org/";
// An answer longer than this is no address and is not read further.
inline constexpr std::size_t kPublicIPAnswerLimit = 256;

// The public address as a web service at `url` (http or https) sees it, waiting at most `timeout` seconds
// (at least 0.1). Absent on any failure, a status other than 200, an answer over kPublicIPAnswerLimit
// bytes, or an answer that is not one IPv4 or IPv6 address. Blocks its caller; a host name of a plain http
// address is looked up on `lookups` when given.
std::optional<std::string> publicIP(double timeout, std::string_view url = kDefaultPublicIPURL,
                                    BackgroundQueue* lookups = nullptr);

// The pieces, for tests and for callers with readings of their own.

// What the machine says about one interface name besides its addresses.
struct LinkFacts {
    bool known = false;               // the system knows the interface
    std::optional<std::string> type;  // its type in the system's words (platform::interfaceType)
    bool onDevice = false;            // counted in the traffic totals (platform::countsAsOwnTraffic)
};
// The interface list from the kernel's address entries, the facts about each name and the primary
// interface's name.
std::vector<NetworkInterfaceInfo> interfaces(const std::vector<platform::InterfaceAddress>& entries,
                                             const std::function<LinkFacts(const std::string&)>& facts,
                                             const std::optional<std::string>& primary);
// The display name of an interface the system does not describe.
std::string fallbackName(std::string_view name);
// The display name the system gives an interface of a known type; absent for a type it has no name for.
std::optional<std::string> displayName(const std::optional<std::string>& type);
NetworkInterfaceInfo::Kind interfaceKind(std::string_view name, std::string_view displayName,
                                         const std::optional<std::string>& type);
// The Wi-Fi record of a wireless link: figures the link does not report read 0.
WiFiInfo wifiInfo(const platform::WirelessLink& link);
// The primary interface and its router from the default routes: IPv4 first, IPv6 when there is no IPv4
// default route.
std::optional<platform::DefaultRoute> primaryRoute(const platform::FsRoot& root = platform::FsRoot::system());
// The body a web address answers through the system's transfer tool (used for https), bounded by
// kPublicIPAnswerLimit bytes and `timeout` seconds; absent on any failure or a status other than 200.
std::optional<std::string> fetchWithTool(std::string_view url, double timeout);
// The trimmed body as an address, or absent when it is not exactly one IPv4 or IPv6 address.
std::optional<std::string> addressFromAnswer(std::string_view body);

}  // namespace korvista::NetworkInfo
