/*
 * Describes the machine's network and fetches its public address. Interface entries, several per
 * name, are merged into one record each, then named and classified from what the system knows or,
 * failing that, from the name alone. The primary route marks the primary interface and supplies
 * the gateway, so both follow the same choice between IPv4 and IPv6. The public address takes a
 * separate path: the web address is parsed, fetched directly for http or through curl for https,
 * and the body is accepted only if it reads as an IP address.
 */
#include "KorvistaCore/Sampling/NetworkInfo.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Network/InterfaceFacts.hpp"
#include "Platform/Network/Network.hpp"

namespace korvista::NetworkInfo {

namespace {

// What the address entries say about one interface name, gathered before its record is built. The
// MAC address stays absent when no link entry carries hardware bytes.
struct AddressSet {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    std::optional<std::string> macAddress;
    std::uint32_t flags = 0;
};

bool startsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](auto p) { return name.starts_with(p); });
}

// Writes two lower-case digits per byte, high half first, so a leading zero is kept: the bytes 10
// and 243 give 0a:f3.
std::string hexMac(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ':';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

// The pieces of an http or https address; absent for anything else, and for addresses with user
// information, blanks or control characters.
struct Url {
    bool secure = false;
    // Held without the brackets of an IPv6 literal; fetchPlain puts them back for the Host header.
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

std::optional<Url> parseUrl(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    Url url;
    if (text.starts_with("https://")) {
        url.secure = true;
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const auto slash = text.find('/');
    std::string_view authority = text.substr(0, slash);
    // The path keeps its leading slash and is never empty, as a request line needs one.
    url.path = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view portText;
    // Colons inside the brackets belong to the address, so the port is looked for only after the
    // closing bracket, and nothing but a colon may follow it.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        url.host = std::string(authority.substr(1, close - 1));
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    if (url.host.empty()) return std::nullopt;
    url.port = url.secure ? 443 : 80;
    // A missing port, or a colon with nothing after it, keeps the scheme's default.
    if (!portText.empty()) {
        const auto port = parseInteger<std::uint16_t>(portText);
        if (!port || *port == 0) return std::nullopt;
        url.port = *port;
    }
    return url;
}

// Sends one GET and returns the body of a 200 answer. A redirect has another status, so it ends as
// absent like any other failure.
std::optional<std::string> fetchPlain(const Url& url, double timeout, BackgroundQueue* lookups) {
    // An IPv6 host contains colons and needs brackets to set it apart from the port, as in
    // [::1]:80.
    const std::string hostHeader =
        (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" +
        std::to_string(url.port);
    const auto result = MiniHTTPClient::send(MiniHTTP::Request("GET", url.path), {url.host, url.port},
                                             hostHeader, timeout, {}, lookups);
    const auto* response = std::get_if<MiniHTTP::Response>(&result);
    if (!response || response->status != 200 || response->body.size() > kPublicIPAnswerLimit)
        return std::nullopt;
    return response->body;
}

}  // namespace

// The answer of a web address through the system's transfer tool, which speaks TLS; bounded in time and
// size like every answer. Exposed for tests, which use it on a loopback http address.
std::optional<std::string> fetchWithTool(std::string_view address, double timeout) {
    const auto url = parseUrl(address);
    // An empty path means the tool was not found, which leaves https addresses without an answer.
    const auto tool = platform::resolveTool("/usr/bin/curl");
    if (!url || tool.empty()) return std::nullopt;
    platform::SpawnOptions options;
    // Two seconds more than curl's own limit, so that curl normally ends the transfer itself
    // before the spawn limit does.
    options.timeoutSeconds = timeout + 2;
    // The 16 extra bytes leave room for the newline and status code that curl writes after the
    // body.
    options.outputLimit = kPublicIPAnswerLimit + 16;
    // curl honours -q only as its first argument; it skips the user's configuration file, which
    // could change the output. With --globoff, the brackets of an IPv6 address are not read as a
    // pattern. The address comes last and, having passed parseUrl, starts with its scheme, so it
    // cannot be taken for an option.
    const auto result = platform::spawn(
        {tool, "-q", "--silent", "--globoff", "--proto", "=http,https", "--max-redirs", "0", "--max-time",
         formatDouble(timeout, 3), "--max-filesize", std::to_string(kPublicIPAnswerLimit), "--write-out",
         "\n%{http_code}", std::string(address)},
        options);
    if (!result.exited() || result.exitStatus != 0 || result.truncated) return std::nullopt;
    // The status follows the last newline, so newlines within the body do no harm: a body of abc
    // arrives as abc, newline, 200.
    const auto newline = result.output.rfind('\n');
    if (newline == std::string::npos || result.output.substr(newline + 1) != "200") return std::nullopt;
    auto body = result.output.substr(0, newline);
    // Checked again because the output limit is wider than the body limit: with a newline and
    // three digits, up to 268 bytes of body could fit in 272.
    if (body.size() > kPublicIPAnswerLimit) return std::nullopt;
    return body;
}

// The order of the tests matters: en0 must come before the general en prefix, so en0 reads Wi-Fi
// while en1 reads Ethernet. A name that matches nothing is shown as it is.
std::string fallbackName(std::string_view name) {
    if (name == "en0") return "Wi-Fi";
    if (startsWithAny(name, {"utun", "ipsec", "ppp", "tun", "wg"})) return "VPN";
    if (startsWithAny(name, {"bridge", "br"})) return "Bridge";
    if (name.starts_with("wl")) return "Wi-Fi";
    if (name.starts_with("ww")) return "Cellular";
    if (startsWithAny(name, {"en", "eth"})) return "Ethernet";
    return std::string(name);
}

std::optional<std::string> displayName(const std::optional<std::string>& type) {
    static const std::map<std::string, std::string> names{{"IEEE80211", "Wi-Fi"}, {"Ethernet", "Ethernet"},
                                                          {"Bridge", "Bridge"},   {"VPN", "VPN"},
                                                          {"WWAN", "Cellular"},   {"Loopback", "Loopback"}};
    if (!type) return std::nullopt;
    if (const auto found = names.find(*type); found != names.end()) return found->second;
    return std::nullopt;
}

// Decides by the first match. Tunnel names win over any type, and words in the display name such
// as iphone win over the type, so a phone attached as an Ethernet device counts as cellular. A
// WWAN type has no test of its own: displayName turns it into Cellular, which the word test then
// finds.
NetworkInterfaceInfo::Kind interfaceKind(std::string_view name, std::string_view displayName,
                                         const std::optional<std::string>& type) {
    using Kind = NetworkInterfaceInfo::Kind;
    const std::string shown = ascii::lowered(displayName);
    const auto contains = [&](std::string_view part) { return shown.find(part) != std::string::npos; };
    if (startsWithAny(name, {"utun", "ipsec", "ppp", "tun", "wg"})) return Kind::vpn;
    if (contains("vpn")) return Kind::vpn;
    if (contains("iphone") || contains("cellular") || contains("mobile")) return Kind::cellular;
    if (type == "IEEE80211") return Kind::wifi;
    if (shown == "wi-fi" || shown == "wifi") return Kind::wifi;
    if (type == "Ethernet") return Kind::ethernet;
    if (contains("ethernet") || contains("thunderbolt")) return Kind::ethernet;
    return Kind::other;
}

std::vector<NetworkInterfaceInfo> interfaces(const std::vector<platform::InterfaceAddress>& entries,
                                             const std::function<LinkFacts(const std::string&)>& facts,
                                             const std::optional<std::string>& primary) {
    using Family = platform::InterfaceAddress::Family;
    std::map<std::string, AddressSet> sets;  // ordered by name as text
    for (const auto& entry : entries) {
        if (entry.name.empty()) continue;
        // Creates the set on first sight of the name, so an interface without any address is still
        // listed.
        auto& set = sets[entry.name];
        if (entry.family == Family::inet || entry.family == Family::inet6) {
            auto& list = entry.family == Family::inet ? set.ipv4 : set.ipv6;
            // Repeated addresses are dropped here, so each list holds an address once.
            if (!entry.address.empty() && std::find(list.begin(), list.end(), entry.address) == list.end())
                list.push_back(entry.address);
        } else if (entry.family == Family::link && !entry.hardware.empty()) {
            set.macAddress = hexMac(entry.hardware);
        }
        // Every entry overwrites the flags, so those of the last entry for a name decide isUp.
        set.flags = entry.flags;
    }

    std::vector<NetworkInterfaceInfo> out;
    for (auto& [name, set] : sets) {
        // Without a facts function each interface counts as unknown: it is named by fallbackName
        // and stays out of the totals.
        const LinkFacts link = facts ? facts(name) : LinkFacts{};
        NetworkInterfaceInfo info;
        info.id = name;
        info.displayName =
            link.known ? displayName(link.type).value_or(fallbackName(name)) : fallbackName(name);
        info.kind = interfaceKind(name, info.displayName, link.known ? link.type : std::nullopt);
        info.isPrimary = primary && !primary->empty() && *primary == name;
        for (const auto& address : set.ipv6)
            if (!ascii::lowered(address).starts_with("fe80:")) info.ipv6.push_back(address);
        // Link-local addresses are shown only when there is no other IPv6 address, so an interface
        // that has nothing else does not appear to lack IPv6.
        if (info.ipv6.empty()) info.ipv6 = set.ipv6;
        std::sort(info.ipv6.begin(), info.ipv6.end());
        info.ipv4 = set.ipv4;
        std::sort(info.ipv4.begin(), info.ipv4.end());
        info.macAddress = set.macAddress;
        info.isUp = (set.flags & IFF_UP) != 0;
        info.countsInTotals = link.known && link.onDevice;
        out.push_back(std::move(info));
    }
    return out;
}

// The IPv6 route is asked for only when there is no IPv4 default route. An IPv4 route without a
// gateway still wins, in which case primaryGateway reports none.
std::optional<platform::DefaultRoute> primaryRoute(const platform::FsRoot& root) {
    if (auto route = platform::defaultRoute(root)) return route;
    return platform::defaultRoute6(root);
}

// Gathers the system's readings and hands them to the overload above. No route leaves every
// interface without the primary mark.
std::vector<NetworkInterfaceInfo> interfaces() {
    const auto entries = platform::interfaceAddresses();
    if (entries.empty()) return {};
    const auto route = primaryRoute();
    const auto& root = platform::FsRoot::system();
    static platform::InterfaceFacts<LinkFacts> kept;
    std::vector<std::string> names;
    // One name per address entry, so names repeat here; the overload merges them later.
    for (const auto& entry : entries) names.push_back(entry.name);
    const auto facts = kept.of(std::move(names), [&](const std::string& name) {
        return LinkFacts{platform::interfaceKnown(root, name), platform::interfaceType(root, name),
                         platform::countsAsOwnTraffic(root, name)};
    });
    return interfaces(
        entries, [&](const std::string& name) { return facts.at(name); },
        route ? std::optional(route->interface) : std::nullopt);
}

WiFiInfo wifiInfo(const platform::WirelessLink& link) {
    WiFiInfo info;
    info.ssid = link.ssid;
    info.rssi = link.signalDbm.value_or(0);
    info.noise = link.noiseDbm.value_or(0);
    info.transmitRateMbps = link.transmitRateMbps.value_or(0);
    // The band is taken over only together with a channel; without one both keep their defaults.
    if (link.channel) {
        info.channel = *link.channel;
        info.band = link.band;
    }
    return info;
}

std::optional<WiFiInfo> wifi() {
    const auto link = platform::wirelessLink();
    if (!link) return std::nullopt;
    return wifiInfo(*link);
}

// An empty gateway text counts as none, so callers need to test only for absence.
std::optional<std::string> primaryGateway(const platform::FsRoot& root) {
    const auto route = primaryRoute(root);
    if (!route || !route->gateway || route->gateway->empty()) return std::nullopt;
    return route->gateway;
}

std::vector<std::string> dnsServers() {
    return platform::dnsServers();
}

// Parsing serves only as a check: the trimmed text is returned as the service wrote it, not in a
// normalised form.
std::optional<std::string> addressFromAnswer(std::string_view body) {
    body = ascii::trimmed(body, ascii::kWhitespace);
    // The length test comes before the copy, so a long body is turned away without parsing.
    if (body.empty() || body.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string text(body);
    // Sized for IPv6, the larger of the two, so either parse can write into it.
    unsigned char buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, text.c_str(), buffer) != 1)
        return std::nullopt;
    return text;
}

// Parses the address first, so a malformed one costs no request. For the wait, NaN fails the
// comparison and becomes 0.1 s, while infinity becomes 3600 s. The lookups queue serves only plain
// http; for https, curl resolves the name itself.
std::optional<std::string> publicIP(double timeout, std::string_view address, BackgroundQueue* lookups) {
    // At least 0.1 s; a wait without end (or NaN) is bounded too, so the caller always gets an answer.
    const double wait = timeout >= 0.1 ? std::min(timeout, 3600.0) : 0.1;
    const auto url = parseUrl(address);
    if (!url) return std::nullopt;
    const auto body = url->secure ? fetchWithTool(address, wait) : fetchPlain(*url, wait, lookups);
    if (!body) return std::nullopt;
    return addressFromAnswer(*body);
}

}  // namespace korvista::NetworkInfo
