#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTP.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

// Dates here are seconds since 1970 (UTC). Stored lists write them as seconds since 2001-01-01 00:00 UTC
// (kReferenceDateOffset).

// The one-time six-digit code that this machine shows while pairing is open. It reads no clock: the caller
// passes the current time.
struct PairingCode {
    static constexpr double lifetime = 300;
    static constexpr std::int64_t maxAttempts = 5;

    struct Check {
        enum class Kind { wrong, accepted, closed };
        Kind kind = Kind::closed;
        std::int64_t remaining = 0;  // tries left, for `wrong` only

        static Check wrong(std::int64_t remaining) { return {Kind::wrong, remaining}; }
        static Check accepted() { return {Kind::accepted, 0}; }
        static Check closed() { return {Kind::closed, 0}; }
        friend bool operator==(const Check&, const Check&) = default;
    };

    std::string code;
    double created = 0;
    std::int64_t failedAttempts = 0;  // changed only by check()
    bool used = false;                // changed only by check()

    PairingCode() = default;
    PairingCode(std::string code, double created) : code(std::move(code)), created(created) {}

    static PairingCode random(double now);
    bool expires(double at) const { return at - created >= lifetime; }
    bool isActive(double now) const { return !used && failedAttempts < maxAttempts && !expires(now); }
    // Tests one candidate; only the candidate's numeric characters count, so "12 34-56" is "123456".
    Check check(std::string_view candidate, double now);

    friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

// A Mac allowed to read this one. Only the SHA-256 hex of its bearer token is kept, never the token.
struct PairedViewer {
    std::string id;  // canonical upper-case UUID text
    std::string name;
    double pairedAt = 0;
    std::optional<double> lastSeen;
    std::string tokenHash;

    friend bool operator==(const PairedViewer&, const PairedViewer&) = default;
};
void to_json(nlohmann::json& j, const PairedViewer& v);
void from_json(const nlohmann::json& j, PairedViewer& v);  // throws on a missing or mistyped key

// The bearer tokens of the share protocol.
namespace ShareToken {
inline constexpr std::size_t length = 43;
// 32 random bytes in URL-safe Base64 without padding: 43 characters of A-Z a-z 0-9 - _.
std::string generate();
// True for exactly 43 characters of the URL-safe Base64 alphabet; nothing else is ever accepted as a token.
bool isWellFormed(std::string_view token);
// SHA-256 of the token's UTF-8 bytes as 64 lower-case hex digits.
std::string hash(std::string_view token);
// Byte equality whose time does not depend on where the texts differ; lengths are compared first.
bool constantTimeEqual(std::string_view a, std::string_view b);
// The viewer holding the token (the last match when several do), comparing every viewer without early exit.
std::optional<PairedViewer> viewer(const std::optional<std::string>& token,
                                   const std::vector<PairedViewer>& viewers);
}  // namespace ShareToken

// The request handler of the share protocol, without network code. Built for one request by its owner, which
// reads back `pairing` and applies the event afterwards.
class ShareResponder {
public:
    struct Info {
        std::string app = "Korvista";
        std::int64_t schema = 1;
        std::string name;
        std::string appVersion;
        bool pairing = false;
        friend bool operator==(const Info&, const Info&) = default;
    };
    struct PairRequest {
        std::string code;
        std::string name;
        friend bool operator==(const PairRequest&, const PairRequest&) = default;
    };
    struct PairResponse {
        std::string token;
        std::string name;
        friend bool operator==(const PairResponse&, const PairResponse&) = default;
    };
    struct Event {
        enum class Kind { paired, seen, wrongCode, none };
        Kind kind = Kind::none;
        PairedViewer viewer;   // for `paired`
        std::string viewerId;  // for `seen`

        static Event none() { return {}; }
        static Event wrongCode() { return {Kind::wrongCode, {}, {}}; }
        static Event paired(PairedViewer v) { return {Kind::paired, std::move(v), {}}; }
        static Event seen(std::string id) { return {Kind::seen, {}, std::move(id)}; }
        friend bool operator==(const Event&, const Event&) = default;
    };
    using SummaryFunction = std::function<std::optional<std::string>()>;

    std::string name;
    std::string appVersion;
    std::vector<PairedViewer> viewers;
    std::optional<PairingCode> pairing;
    std::function<std::string()> makeToken = ShareToken::generate;

    ShareResponder(std::string name, std::string appVersion, std::vector<PairedViewer> viewers,
                   std::optional<PairingCode> pairing);

    std::pair<MiniHTTP::Response, Event> respond(const MiniHTTP::Request& request, double now,
                                                 const SummaryFunction& summary);

    // Compact JSON with sorted keys; empty when the value cannot be written.
    static std::string encode(const nlohmann::json& value);

    // The viewer name kept for a pairing request's name: trimmed, at most 64 characters, "Computer" when
    // empty.
    static std::string viewerName(std::string_view requested);
};

void to_json(nlohmann::json& j, const ShareResponder::Info& v);
void from_json(const nlohmann::json& j, ShareResponder::Info& v);
void to_json(nlohmann::json& j, const ShareResponder::PairRequest& v);
void from_json(const nlohmann::json& j, ShareResponder::PairRequest& v);
void to_json(nlohmann::json& j, const ShareResponder::PairResponse& v);
// Refuses a token that is not 43 characters of the URL-safe alphabet, so nothing else is ever stored or sent.
void from_json(const nlohmann::json& j, ShareResponder::PairResponse& v);

}  // namespace korvista
