/*
 * Answers the HTTP requests by which other computers pair with this one and read its summary, and
 * holds the codes, tokens and JSON forms behind them. ShareResponder::respond() is the entry: a
 * pair request is checked against the open PairingCode, and on success a new token goes out in the
 * answer while the new viewer record keeps only its hash. A later summary request is admitted when
 * the hash of its bearer token is found among the viewers. respond() changes pairing and viewers
 * in place and returns an Event with each reply, so the caller learns what happened.
 */
#include "KorvistaCore/Sharing/SharePairing.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "KorvistaCore/Util/Json.hpp"
#include "Platform/Base/CryptoLibrary.hpp"
#include "Platform/Base/SecureRandom.hpp"

namespace korvista {
namespace {

// The reference points into j and lasts only as long as j does. Without the object check, find()
// on an array or a plain value would merely report the key as missing.
const nlohmann::json& required(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    const auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("missing key ") + key);
    return *it;
}

std::string requiredString(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_string()) throw std::invalid_argument(std::string("not a string: ") + key);
    return v.get<std::string>();
}

double requiredNumber(const nlohmann::json& j, const char* key) {
    const auto& v = required(j, key);
    if (!v.is_number()) throw std::invalid_argument(std::string("not a number: ") + key);
    return v.get<double>();
}

// The numeric characters of a text, in order, and how many there were.
std::pair<std::string, std::size_t> numericCharacters(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    std::int32_t i = 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // U8_NEXT has already moved past the malformed bytes, so skipping them cannot stall the
        // loop.
        if (c < 0) continue;
        // Spaces and dashes fall away, so "123-456" gives "123456" and 6. Characters with a
        // numeric type count even outside ASCII, and keep their own bytes.
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            ++count;
        }
    }
    return {out, count};
}

std::string hexOf(const unsigned char* bytes, std::size_t n) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace

// MARK: PairingCode

PairingCode PairingCode::random(double now) {
    char text[8];
    // Leading zeros are kept, so 42 becomes "000042"; six digits and the final zero byte take 7 of
    // the 8 bytes.
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(platform::secureRandomBelow(1000000)));
    return PairingCode(text, now);
}

PairingCode::Check PairingCode::check(std::string_view candidate, double now) {
    // A closed code is refused before the candidate is looked at, so such a try adds nothing to
    // failedAttempts.
    if (used || failedAttempts >= maxAttempts || now - created >= lifetime) return Check::closed();
    const auto [digits, count] = numericCharacters(candidate);
    std::size_t codeCount = 0;
    // Counts characters, not bytes, to match numericCharacters(): UTF-8 continuation bytes have
    // the form 10xxxxxx and are left out.
    for (const char c : code) codeCount += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    // Six full-width digits pass the count but take 18 bytes, so they are wrong against a six-byte
    // ASCII code.
    if (count == codeCount && ShareToken::constantTimeEqual(digits, code)) {
        used = true;
        return Check::accepted();
    }
    failedAttempts += 1;
    // The try that reaches the limit reports closed, not zero tries left. If the limit were 5, the
    // fourth failure would leave 1 and the fifth would close the code.
    if (failedAttempts < maxAttempts) return Check::wrong(maxAttempts - failedAttempts);
    return Check::closed();
}

// MARK: PairedViewer

void to_json(nlohmann::json& j, const PairedViewer& v) {
    j = nlohmann::json::object();
    j["id"] = platform::canonicalUUID(v.id).value_or(v.id);
    j["name"] = v.name;
    // Dates in JSON count from another starting point than in memory. from_json() adds back the
    // offset taken off here, so the two must change together.
    j["pairedAt"] = v.pairedAt - kReferenceDateOffset;
    if (v.lastSeen) j["lastSeen"] = *v.lastSeen - kReferenceDateOffset;
    j["tokenHash"] = v.tokenHash;
}

void from_json(const nlohmann::json& j, PairedViewer& v) {
    // Filled apart and moved into v at the end, so a throw halfway leaves v as it was.
    PairedViewer out;
    const auto id = platform::canonicalUUID(requiredString(j, "id"));
    if (!id) throw std::invalid_argument("id is not a UUID");
    out.id = *id;
    out.name = requiredString(j, "name");
    out.pairedAt = requiredNumber(j, "pairedAt") + kReferenceDateOffset;
    // A missing lastSeen and a null one both mean none.
    if (const auto it = j.find("lastSeen"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) throw std::invalid_argument("lastSeen is not a number");
        out.lastSeen = it->get<double>() + kReferenceDateOffset;
    }
    out.tokenHash = requiredString(j, "tokenHash");
    v = std::move(out);
}

// MARK: ShareToken

namespace ShareToken {

std::string generate() {
    unsigned char raw[32];
    platform::secureRandomBytes(raw, sizeof raw);
    // Room for the 44 characters and the zero byte that EVP_EncodeBlock adds, 45 in all.
    unsigned char b64[48] = {};
    const int n = platform::lib::EVP_EncodeBlock(b64, raw, sizeof raw);  // 44 characters with one '='
    std::string out;
    out.reserve(length);
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(b64[i]);
        // Turns standard Base64 into its URL form without padding: 43 characters, all from the set
        // isWellFormed() accepts.
        if (c == '+')
            out.push_back('-');
        else if (c == '/')
            out.push_back('_');
        else if (c != '=')
            out.push_back(c);
    }
    platform::lib::OPENSSL_cleanse(raw, sizeof raw);
    return out;
}

bool isWellFormed(std::string_view token) {
    if (token.size() != length) return false;
    for (const char c : token) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string hash(std::string_view token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A failed digest ends the process, so no caller can store or compare a bad hash. The result
    // is 64 lower-case hex digits.
    if (platform::lib::EVP_Digest(token.data(), token.size(), digest, &n, platform::lib::EVP_sha256(),
                                  nullptr) != 1 ||
        n != 32)
        std::abort();
    return hexOf(digest, n);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // Lengths are not hidden, as a mismatch returns at once. Among equal lengths the time does not
    // tell where the first difference lies.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return platform::lib::CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<PairedViewer> viewer(const std::optional<std::string>& token,
                                   const std::vector<PairedViewer>& viewers) {
    if (!token || token->empty() || !isWellFormed(*token)) return std::nullopt;
    const std::string digest = hash(*token);
    const PairedViewer* match = nullptr;
    for (const auto& v : viewers) {
        // There is no early exit, so the time does not show which entry matched. If two entries
        // hold the same hash, the later one wins.
        const bool same = constantTimeEqual(v.tokenHash, digest);
        match = same ? &v : match;
    }
    if (match == nullptr) return std::nullopt;
    return *match;
}

}  // namespace ShareToken

// MARK: documents

void to_json(nlohmann::json& j, const ShareResponder::Info& v) {
    j = {{"app", v.app},
         {"schema", v.schema},
         {"name", v.name},
         {"appVersion", v.appVersion},
         {"pairing", v.pairing}};
}

void from_json(const nlohmann::json& j, ShareResponder::Info& v) {
    ShareResponder::Info out;
    out.app = requiredString(j, "app");
    const auto& schema = required(j, "schema");
    // get() would turn 1.5 into 1 without complaint, so the type is checked first.
    if (!schema.is_number_integer()) throw std::invalid_argument("schema is not an integer");
    out.schema = schema.get<std::int64_t>();
    out.name = requiredString(j, "name");
    out.appVersion = requiredString(j, "appVersion");
    const auto& pairing = required(j, "pairing");
    if (!pairing.is_boolean()) throw std::invalid_argument("pairing is not a Boolean");
    out.pairing = pairing.get<bool>();
    v = std::move(out);
}

void to_json(nlohmann::json& j, const ShareResponder::PairRequest& v) {
    j = {{"code", v.code}, {"name", v.name}};
}

void from_json(const nlohmann::json& j, ShareResponder::PairRequest& v) {
    v.code = requiredString(j, "code");
    v.name = requiredString(j, "name");
}

void to_json(nlohmann::json& j, const ShareResponder::PairResponse& v) {
    j = {{"token", v.token}, {"name", v.name}};
}

void from_json(const nlohmann::json& j, ShareResponder::PairResponse& v) {
    ShareResponder::PairResponse out;
    out.token = requiredString(j, "token");
    // Refuses an answer whose token viewer() would turn down by its form alone.
    if (!ShareToken::isWellFormed(out.token)) throw std::invalid_argument("token is not well formed");
    out.name = requiredString(j, "name");
    v = std::move(out);
}

// MARK: ShareResponder

ShareResponder::ShareResponder(std::string name, std::string appVersion, std::vector<PairedViewer> viewers,
                               std::optional<PairingCode> pairing)
    : name(std::move(name)),
      appVersion(std::move(appVersion)),
      viewers(std::move(viewers)),
      pairing(std::move(pairing)) {}

// An exception from the writer becomes an empty string, so none reaches the callers of respond()
// from here.
std::string ShareResponder::encode(const nlohmann::json& value) {
    try {
        return json::write(value, false, json::Text::repaired);
    } catch (const std::exception&) {
        return {};
    }
}

std::string ShareResponder::viewerName(std::string_view requested) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(requested.data(), static_cast<int32_t>(requested.size())));
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end) {
        const UChar32 c = text.char32At(start);
        if (!u_isUWhiteSpace(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // For the second half of a surrogate pair char32At() still yields the whole character, so
        // U16_LENGTH steps back over both halves.
        const UChar32 c = text.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
        if (end < start) end = start;
    }
    // May share text's buffer instead of copying it, so text must outlive it.
    icu::UnicodeString trimmed = text.tempSubStringBetween(start, end);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the name keeps its full length.
    if (U_SUCCESS(status) && it) {
        it->setText(trimmed);
        std::int32_t count = 0;
        std::int32_t pos = it->first();
        // Each step is one character as a reader sees it, so a letter with combining marks counts
        // once and the cut never falls inside it. pos is the last boundary reached, in UTF-16
        // units.
        while (count < 64) {
            const std::int32_t next = it->next();
            if (next == icu::BreakIterator::DONE) break;
            pos = next;
            ++count;
        }
        if (pos < trimmed.length()) trimmed.truncate(pos);
    }
    std::string out;
    trimmed.toUTF8String(out);
    // A name of white space alone ends up empty here.
    if (out.empty()) return "Computer";
    return out;
}

std::pair<MiniHTTP::Response, ShareResponder::Event> ShareResponder::respond(const MiniHTTP::Request& request,
                                                                             double now,
                                                                             const SummaryFunction& summary) {
    using MiniHTTP::Response;
    std::string_view route = request.path;
    if (const auto q = route.find('?'); q != std::string_view::npos) {
        // Split at the first "?" leaving out empty pieces: "?x" routes as "x", "?" alone as "?".
        const std::string_view before = route.substr(0, q);
        const std::string_view after = route.substr(q + 1);
        route = !before.empty() ? before : (!after.empty() ? after : route);
    }
    const std::string& method = request.method;

    if (method == "GET" && route == "/v1/info") {
        Info info;
        info.name = name;
        info.appVersion = appVersion;
        info.pairing = pairing.has_value() && pairing->isActive(now);
        return {Response::json(200, encode(nlohmann::json(info))), Event::none()};
    }
    if (method == "POST" && route == "/v1/pair") {
        if (!pairing || !pairing->isActive(now))
            return {Response::error(403, "pairing is not open on this computer"), Event::none()};
        PairRequest body;
        try {
            // Parsed before the code is checked, so a malformed body does not use up a try.
            body = nlohmann::json::parse(request.body).get<PairRequest>();
        } catch (const std::exception&) {
            return {Response::error(400, "bad request"), Event::none()};
        }
        PairingCode checked = *pairing;
        const auto outcome = checked.check(body.code, now);
        // Stored back whatever the outcome, so a failed try or a used code still counts at the
        // next request.
        pairing = checked;
        switch (outcome.kind) {
            case PairingCode::Check::Kind::wrong:
                return {Response::error(403, "wrong code"), Event::wrongCode()};
            case PairingCode::Check::Kind::closed:
                return {Response::error(403, "pairing is not open on this computer"), Event::wrongCode()};
            case PairingCode::Check::Kind::accepted: break;
        }
        const std::string token = makeToken();
        PairedViewer viewer;
        viewer.id = platform::makeUUIDString();
        viewer.name = viewerName(body.name);
        viewer.pairedAt = now;
        // The token itself goes only into the answer below; it cannot be recovered from the viewer
        // record.
        viewer.tokenHash = ShareToken::hash(token);
        viewers.push_back(viewer);
        PairResponse answer{token, name};
        return {Response::json(200, encode(nlohmann::json(answer))), Event::paired(std::move(viewer))};
    }
    if (method == "GET" && route == "/v1/summary") {
        const auto viewer = ShareToken::viewer(request.bearerToken(), viewers);
        // Decided before summary() is called, so an unpaired caller causes no work there.
        if (!viewer) return {Response::error(401, "not paired"), Event::none()};
        auto data = summary ? summary() : std::nullopt;
        // The viewer has shown a valid token even if there is no data, so it is still reported as
        // seen.
        if (!data) return {Response::error(503, "no data yet"), Event::seen(viewer->id)};
        return {Response::json(200, std::move(*data)), Event::seen(viewer->id)};
    }
    // A known route gets this far only with a method its branch above does not take, since those
    // branches return.
    if (route == "/v1/info" || route == "/v1/pair" || route == "/v1/summary")
        return {Response::error(405, "method not allowed"), Event::none()};
    return {Response::error(404, "not found"), Event::none()};
}

}  // namespace korvista
