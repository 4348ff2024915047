#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvista {

// One saved machine that the application watches: another Mac that shares its summary, or a server that
// runs Prometheus node_exporter.
struct RemoteMachine {
    enum class Kind { mac, nodeExporter };

    static constexpr std::string_view bonjourType{"_korvista._tcp"};
    static constexpr std::uint16_t sharePort = 47390;
    static constexpr std::uint16_t nodeExporterPort = 9100;

    struct Address {
        std::string host;  // never empty, without brackets, case as typed
        std::uint16_t port = 0;
        std::string path;
        friend bool operator==(const Address&, const Address&) = default;
    };
    enum class AddressError { empty, https, invalid };
    // The message shown for a refused address.
    static const char* message(AddressError error);

    std::string id;  // canonical upper-case UUID text
    Kind kind = Kind::mac;
    std::string name;
    std::optional<std::string> serviceName;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> path;
    double addedAt = 0;  // seconds since 1970; stored as seconds since 2001

    // The address shown on the machine's card.
    std::string address() const;
    // A host as it stands before ":port": an IPv6 address in brackets, since "fe80::1:47390" could be read
    // either way.
    static std::string bracketed(const std::string& host);

    // Parses what the user typed: "host", "host:port", "[v6]:port", with an optional http:// and path.
    static std::variant<Address, AddressError> parseAddress(std::string_view text, std::uint16_t defaultPort,
                                                            std::string_view defaultPath);

    friend bool operator==(const RemoteMachine&, const RemoteMachine&) = default;
};

std::string_view toString(RemoteMachine::Kind kind);
std::optional<RemoteMachine::Kind> remoteMachineKindFromString(std::string_view text);

void to_json(nlohmann::json& j, const RemoteMachine& m);
void from_json(const nlohmann::json& j, RemoteMachine& m);  // throws on a missing or mistyped field

}  // namespace korvista
