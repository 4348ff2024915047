/*
 * Turns typed text into a host, port and path, and a saved machine into the address shown for it
 * and into JSON. parseAddress peels the text from the outside in: blanks, scheme, path, then port,
 * and what is left is checked as a host. Reading JSON is strict, so a wrong type throws. Both
 * directions of the kind names go through one table and so agree.
 */
#include "KorvistaCore/Sharing/RemoteMachine.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <stdexcept>
#include <utility>

#include "KorvistaCore/Sharing/SharePairing.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {
namespace {

// These names are written to the saved list. After a change here, lists with the old name fail to
// load, since from_json throws on an unknown kind.
constexpr std::array kKindNames{
    std::pair{RemoteMachine::Kind::mac, std::string_view{"mac"}},
    std::pair{RemoteMachine::Kind::nodeExporter, std::string_view{"nodeExporter"}}};

// Trims Unicode white space and line breaks from both ends of UTF-8 text.
std::string_view trimUnicode(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < n) {
        std::int32_t i = start;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // U8_NEXT gives a negative value for a malformed sequence. The trim stops there and leaves
        // the bytes in place; in a host, validHost then refuses them.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    std::int32_t end = n;
    while (end > start) {
        std::int32_t i = end;
        UChar32 c = 0;
        U8_PREV(s, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Accepts letters, marks and numbers by Unicode category, so "münchen.local" passes, along with
// the colons of an IPv6 address and the '%' before its zone, as in "fe80::1%en0". Blanks, '@' and
// brackets fall outside the set.
bool validHost(std::string_view host) {
    if (host.empty()) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(host.data());
    const auto n = static_cast<std::int32_t>(host.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
        if (c == '.' || c == '-' || c == '_' || c == ':' || c == '%') continue;
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

// Takes one leading '+' and then digits alone: "+80" gives 80, while "", "+", "8 0", "0" and
// "65536" give nothing.
std::optional<std::uint16_t> portFrom(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    const auto value = parseInteger<std::uint64_t>(digits);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::string> optionalString(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
    return it->get<std::string>();
}

}  // namespace

const char* RemoteMachine::message(AddressError error) {
    switch (error) {
        case AddressError::empty: return "Enter an address.";
        case AddressError::https:
            return "Only http:// is supported. node_exporter serves plain HTTP unless it was set up with "
                   "TLS.";
        case AddressError::invalid: return "This is not an address Korvista understands.";
    }
    return "";
}

std::string_view toString(RemoteMachine::Kind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "mac";
}

std::optional<RemoteMachine::Kind> remoteMachineKindFromString(std::string_view text) {
    for (const auto& [k, name] : kKindNames)
        if (name == text) return k;
    return std::nullopt;
}

std::string RemoteMachine::bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string RemoteMachine::address() const {
    if (kind == Kind::nodeExporter)
        return "http://" + bracketed(host.value_or("")) + ":" +
               std::to_string(port.value_or(nodeExporterPort)) + path.value_or("/metrics");
    if (!host) return serviceName.value_or(name);
    return bracketed(*host) + ":" + std::to_string(port.value_or(sharePort));
}

std::variant<RemoteMachine::Address, RemoteMachine::AddressError> RemoteMachine::parseAddress(
    std::string_view text, std::uint16_t defaultPort, std::string_view defaultPath) {
    std::string_view rest = trimUnicode(text);
    if (rest.empty()) return AddressError::empty;
    const std::string lowered = ascii::lowered(rest.substr(0, 8));
    if (lowered.rfind("https://", 0) == 0) return AddressError::https;
    if (lowered.rfind("http://", 0) == 0) rest.remove_prefix(7);
    if (rest.find("://") != std::string_view::npos) return AddressError::invalid;

    Address out;
    // The path is cut off before the port is looked for, because colons in it would upset the
    // count below. A lone "/" counts as no path and gets the default.
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view p = rest.substr(slash);
        out.path = p == "/" ? std::string(defaultPath) : std::string(p);
        rest = rest.substr(0, slash);
    } else {
        out.path = std::string(defaultPath);
    }

    std::string_view host;
    std::optional<std::string_view> portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return AddressError::invalid;
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return AddressError::invalid;
            portText = after.substr(1);
        }
    } else {
        // Exactly one colon separates host and port. With none, or with several as in "fe80::1",
        // the whole text is the host and the default port applies. An IPv6 address therefore needs
        // brackets to carry a port: "[fe80::1]:9100" gives host "fe80::1" and port 9100.
        std::size_t colons = 0;
        for (const char c : rest) colons += c == ':' ? 1 : 0;
        if (colons == 1) {
            const auto colon = rest.find(':');
            host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        } else {
            host = rest;
        }
    }
    // "host:" sets portText to empty text and is refused; the default port is for text without a
    // port separator.
    if (portText) {
        const auto port = portFrom(*portText);
        if (!port) return AddressError::invalid;
        out.port = *port;
    } else {
        out.port = defaultPort;
    }
    if (!validHost(host)) return AddressError::invalid;
    out.host = std::string(host);
    return out;
}

void to_json(nlohmann::json& j, const RemoteMachine& m) {
    j = nlohmann::json::object();
    j["id"] = platform::canonicalUUID(m.id).value_or(m.id);
    j["kind"] = std::string(toString(m.kind));
    j["name"] = m.name;
    // Absent fields are left out, not written as null; from_json reads both the same way.
    if (m.serviceName) j["serviceName"] = *m.serviceName;
    if (m.host) j["host"] = *m.host;
    if (m.port) j["port"] = *m.port;
    if (m.path) j["path"] = *m.path;
    j["addedAt"] = m.addedAt - kReferenceDateOffset;
}

// Fills a local object and moves it into m at the end, so a throw leaves m as it was. at() throws
// for a missing key, which makes id, kind, name and addedAt required.
void from_json(const nlohmann::json& j, RemoteMachine& m) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    RemoteMachine out;
    const auto& id = j.at("id");
    if (!id.is_string()) throw std::invalid_argument("id is not a string");
    const auto canonical = platform::canonicalUUID(id.get<std::string>());
    if (!canonical) throw std::invalid_argument("id is not a UUID");
    out.id = *canonical;
    const auto& kind = j.at("kind");
    if (!kind.is_string()) throw std::invalid_argument("kind is not a string");
    const auto k = remoteMachineKindFromString(kind.get<std::string>());
    if (!k) throw std::invalid_argument("unknown kind");
    out.kind = *k;
    const auto& name = j.at("name");
    if (!name.is_string()) throw std::invalid_argument("name is not a string");
    out.name = name.get<std::string>();
    out.serviceName = optionalString(j, "serviceName");
    out.host = optionalString(j, "host");
    out.path = optionalString(j, "path");
    if (const auto it = j.find("port"); it != j.end() && !it->is_null()) {
        // Port 0 passes here although parseAddress refuses it; endpointFor turns it into a failure
        // when the machine is read.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 65535)
            throw std::invalid_argument("port is not a 16-bit number");
        out.port = static_cast<std::uint16_t>(it->get<std::int64_t>());
    }
    const auto& added = j.at("addedAt");
    if (!added.is_number()) throw std::invalid_argument("addedAt is not a number");
    out.addedAt = added.get<double>() + kReferenceDateOffset;
    m = std::move(out);
}

}  // namespace korvista
