/*
 * Checks the pairing code, the share token, the stored viewer record and the responder that ties
 * them together, all without a socket or a running clock. Every call that depends on time takes it
 * as an argument, so expiry is tested by adding seconds to one fixed instant. The responder
 * answers a request with a response and an event, and keeps its own state in `pairing` and
 * `viewers`. Tests that send several requests to one responder therefore depend on their order: a
 * code must be accepted before its token can read a summary.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "KorvistaCore/Sharing/SharePairing.hpp"
#include "Platform/Base/SecureRandom.hpp"

using namespace korvista;
using Check = PairingCode::Check;

namespace {

constexpr double t0 = 1'700'000'000;

// Without a token the header is left out altogether, which is how a computer that has not paired
// asks.
MiniHTTP::Request get(const std::string& path, std::optional<std::string> token = std::nullopt) {
    MiniHTTP::Headers h;
    if (token) h["Authorization"] = "Bearer " + *token;
    return MiniHTTP::Request("GET", path, h);
}

MiniHTTP::Request pair(const std::string& body) {
    return MiniHTTP::Request("POST", "/v1/pair", {}, body);
}

std::string pairBody(const std::string& code, const std::string& name = "Other") {
    return nlohmann::json{{"code", code}, {"name", name}}.dump();
}

nlohmann::json bodyOf(const MiniHTTP::Response& r) {
    return nlohmann::json::parse(r.body);
}

}  // namespace

TEST(PairingCode, CheckSequence) {
    PairingCode code("123456", t0);
    // Separators are dropped before the comparison, so "12 34-56" is read as 123456.
    EXPECT_EQ(code.check("12 34-56", t0 + 1), Check::accepted());
    EXPECT_TRUE(code.used);
    // An accepted code is spent: the right digits a second later are refused just as a closed code
    // is.
    EXPECT_EQ(code.check("123456", t0 + 2), Check::closed());

    PairingCode wrong("123456", t0);
    EXPECT_EQ(wrong.check("12345", t0), Check::wrong(4));  // five digits: a wrong try, not compared
    EXPECT_EQ(wrong.failedAttempts, 1);
    // Text without a single digit still costs a try, taking the remaining count from 4 to 3.
    EXPECT_EQ(wrong.check("no digits", t0), Check::wrong(3));
    EXPECT_EQ(wrong.check("654321", t0), Check::wrong(2));
    EXPECT_EQ(wrong.check("000000", t0), Check::wrong(1));
    // The fifth failure reports closed rather than zero tries left, so callers do not see
    // `wrong(0)`.
    EXPECT_EQ(wrong.check("111111", t0), Check::closed());
    EXPECT_EQ(wrong.check("123456", t0), Check::closed());
    // Six checks were made but five are counted: the last one, with the right digits, met a code
    // already closed.
    EXPECT_EQ(wrong.failedAttempts, 5);
    EXPECT_FALSE(wrong.isActive(t0));
}

TEST(PairingCode, Lifetime) {
    PairingCode code("123456", t0);
    // The end of the 300 seconds is exclusive: 299.9 is still inside, exactly 300 is not.
    EXPECT_TRUE(code.isActive(t0 + 299.9));
    EXPECT_FALSE(code.isActive(t0 + 300));
    EXPECT_EQ(code.check("999999", t0 + 299.9), Check::wrong(4));
    EXPECT_EQ(code.check("123456", t0 + 300), Check::closed());
    EXPECT_EQ(code.failedAttempts, 1);  // the late check counted no try
    // Other numeric characters count as characters: full-width digits make a different text.
    PairingCode wide("123456", t0);
    // These look like 123456 on screen, but they are neither folded to ASCII digits nor ignored
    // for free: the check costs a try.
    EXPECT_EQ(wide.check("\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", t0), Check::wrong(4));
}

TEST(PairingCode, RandomCodesAreSixDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto c = PairingCode::random(t0);
        // Six characters for every draw means that a small number has to keep its leading zeros,
        // as in "000042".
        ASSERT_EQ(c.code.size(), 6u);
        for (const char ch : c.code) ASSERT_TRUE(ch >= '0' && ch <= '9');
        EXPECT_EQ(c.created, t0);
        EXPECT_EQ(c.failedAttempts, 0);
        EXPECT_FALSE(c.used);
        seen.insert(c.code);
    }
    // Among 200 draws from a million codes about 0.02 repeated pairs are expected (19,900 pairs
    // divided by 1,000,000). The bound of 150 thus leaves ample room for chance, yet fails for a
    // generator that is stuck or has a small range.
    EXPECT_GT(seen.size(), 150u);
}

TEST(ShareToken, GenerateHashCompare) {
    const auto a = ShareToken::generate();
    const auto b = ShareToken::generate();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 43u);
    EXPECT_TRUE(ShareToken::isWellFormed(a));

    // SHA-256 of "abc".
    EXPECT_EQ(ShareToken::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A SHA-256 digest has 32 bytes, written as two hexadecimal digits each.
    EXPECT_EQ(ShareToken::hash(a).size(), 64u);

    EXPECT_TRUE(ShareToken::constantTimeEqual("", ""));
    EXPECT_FALSE(ShareToken::constantTimeEqual("ab", "abc"));
    // Only the last character differs, so the comparison has to reach the end to tell the two
    // apart.
    EXPECT_FALSE(ShareToken::constantTimeEqual("abd", "abc"));
    EXPECT_TRUE(ShareToken::constantTimeEqual("abc", "abc"));

    for (const char* bad :
         {"", "short", "0123456789012345678901234567890123456789012+",
          "0123456789012345678901234567890123456789012=", "01234567890123456789012345678901234567890123"})
        EXPECT_FALSE(ShareToken::isWellFormed(bad)) << bad;
}

TEST(ShareToken, ViewerLookup) {
    const std::string token = ShareToken::generate();
    const std::string other = ShareToken::generate();
    // The first two records share one hash on purpose, giving the lookup two matches to choose
    // between. The third shows that another token still finds its own record.
    PairedViewer first{platform::makeUUIDString(), "first", t0, std::nullopt, ShareToken::hash(token)};
    PairedViewer second{platform::makeUUIDString(), "second", t0, std::nullopt, ShareToken::hash(token)};
    PairedViewer third{platform::makeUUIDString(), "third", t0, std::nullopt, ShareToken::hash(other)};
    const std::vector<PairedViewer> viewers{first, second, third};
    EXPECT_EQ(ShareToken::viewer(token, viewers)->name, "second");  // the later match wins
    EXPECT_EQ(ShareToken::viewer(other, viewers)->name, "third");
    // A missing token and an empty one both find nobody, even though the list has entries.
    EXPECT_FALSE(ShareToken::viewer(std::nullopt, viewers));
    EXPECT_FALSE(ShareToken::viewer(std::string(), viewers));
    EXPECT_FALSE(ShareToken::viewer(ShareToken::hash(token), viewers));  // the hash is not the token
    // A viewer stored with an empty hash matches nothing, not even a malformed token.
    PairedViewer empty{platform::makeUUIDString(), "empty", t0, std::nullopt, ""};
    EXPECT_FALSE(ShareToken::viewer(std::string(" "), {empty}));
}

TEST(PairedViewer, JSONForm) {
    // The record goes in with a lower-case id and a time in Unix seconds. Its JSON form has the id
    // in upper case and the time counted from the reference date, so `kReferenceDateOffset + 10.5`
    // is written as 10.5.
    PairedViewer v{"0a1b2c3d-0000-4000-8000-00000000abcd", "Studio", kReferenceDateOffset + 10.5,
                   std::nullopt, std::string(64, 'a')};
    nlohmann::json j = v;
    EXPECT_EQ(j["id"], "0A1B2C3D-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(j["pairedAt"], 10.5);
    // A viewer that has not been seen has no `lastSeen` key at all, rather than a null.
    EXPECT_FALSE(j.contains("lastSeen"));
    const auto back = j.get<PairedViewer>();
    EXPECT_EQ(back.id, "0A1B2C3D-0000-4000-8000-00000000ABCD");
    EXPECT_EQ(back.pairedAt, v.pairedAt);
    EXPECT_FALSE(back.lastSeen);

    // Reading adds the offset back, so 20 becomes `kReferenceDateOffset + 20`; the key nobody
    // knows is passed over without an error.
    j["lastSeen"] = 20;
    j["unknown"] = true;
    EXPECT_EQ(*j.get<PairedViewer>().lastSeen, kReferenceDateOffset + 20);

    // These four keys are required. `lastSeen` is not among them, since the round trip above
    // succeeds without it.
    for (const char* key : {"id", "name", "pairedAt", "tokenHash"}) {
        nlohmann::json missing = j;
        missing.erase(key);
        EXPECT_ANY_THROW(missing.get<PairedViewer>()) << key;
    }
    nlohmann::json wrongType = j;
    // A number written as text is refused, not converted.
    wrongType["pairedAt"] = "10";
    EXPECT_ANY_THROW(wrongType.get<PairedViewer>());
    // One bad record fails the whole list.
    EXPECT_ANY_THROW((nlohmann::json::array({j, wrongType}).get<std::vector<PairedViewer>>()));
}

TEST(ShareResponder, Routing) {
    ShareResponder r("This Mac", "1.2", {}, std::nullopt);
    struct Case {
        const char* method;
        const char* path;
        std::int64_t status;
        const char* error;  // empty: a JSON document
    };
    // The rows fix the order of the checks. A query is cut off before the path is compared, while
    // case and a trailing slash count. An unknown path gives 404 and a known one with the wrong
    // method 405. The method is judged before the token: DELETE on the summary gives 405, whereas
    // GET without a token gives 401.
    const Case cases[] = {
        {"GET", "/v1/info", 200, ""},
        {"GET", "/v1/info?x=1", 200, ""},
        {"GET", "/v1/info/", 404, "not found"},
        {"get", "/v1/info", 405, "method not allowed"},
        {"DELETE", "/v1/summary", 405, "method not allowed"},
        {"GET", "/v1/pair", 405, "method not allowed"},
        {"GET", "/v2/info", 404, "not found"},
        {"GET", "/", 404, "not found"},
        {"GET", "", 404, "not found"},
        {"GET", "?", 404, "not found"},
        {"GET", "/V1/INFO", 404, "not found"},
        {"GET", "/v1/summary", 401, "not paired"},
    };
    for (const auto& c : cases) {
        auto [response, event] =
            r.respond(MiniHTTP::Request(c.method, c.path), t0, [] { return std::string("{}"); });
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(response.headers.at("content-type"), "application/json; charset=utf-8");
        if (*c.error != '\0') {
            EXPECT_EQ(bodyOf(response)["error"], c.error) << c.path;
        }
        // None of these requests changes anything the owner must store or show, so each one yields
        // the empty event.
        EXPECT_EQ(event, ShareResponder::Event::none());
    }
}

TEST(ShareResponder, InfoDocument) {
    ShareResponder r("This Mac", "1.2", {}, std::nullopt);
    auto [resp, event] = r.respond(get("/v1/info"), t0, nullptr);
    // The whole text is compared, so the order of the keys and the lack of spaces are fixed too.
    EXPECT_EQ(resp.body,
              R"({"app":"Korvista","appVersion":"1.2","name":"This Mac","pairing":false,"schema":1})");
    EXPECT_EQ(event, ShareResponder::Event::none());

    // Each case gets a responder of its own, so a code closed in one cannot affect the next. The
    // flag is true only while the code could still be accepted: not expired, not exhausted and not
    // used.
    const auto infoPairing = [&](std::optional<PairingCode> code, double now) {
        ShareResponder s("n", "v", {}, std::move(code));
        return bodyOf(s.respond(get("/v1/info"), now, nullptr).first)["pairing"].get<bool>();
    };
    PairingCode open("123456", t0);
    EXPECT_TRUE(infoPairing(open, t0 + 10));
    EXPECT_FALSE(infoPairing(open, t0 + 300));
    PairingCode exhausted = open;
    exhausted.failedAttempts = 5;
    EXPECT_FALSE(infoPairing(exhausted, t0));
    PairingCode used = open;
    used.used = true;
    EXPECT_FALSE(infoPairing(used, t0));
}

TEST(ShareResponder, PairingRefusals) {
    ShareResponder closed("n", "v", {}, std::nullopt);
    // Whether pairing is open is decided before the body is parsed: the same broken body that
    // gives 400 below gives 403 here.
    auto [resp, event] = closed.respond(pair("not json"), t0, nullptr);
    EXPECT_EQ(resp.status, 403);
    EXPECT_EQ(bodyOf(resp)["error"], "pairing is not open on this computer");
    EXPECT_EQ(event, ShareResponder::Event::none());

    // The last two bodies are valid JSON but lack the name or give the code as a number; both
    // count as malformed.
    for (const std::string body : {"not json", "", R"({"code":"123456"})", R"({"code":123456,"name":"x"})"}) {
        ShareResponder open("n", "v", {}, PairingCode("123456", t0));
        auto [r, e] = open.respond(pair(body), t0, nullptr);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(bodyOf(r)["error"], "bad request");
        EXPECT_EQ(e, ShareResponder::Event::none());
        // A request that cannot be read costs no try, so a faulty client does not use up the code.
        EXPECT_EQ(open.pairing->failedAttempts, 0) << body;
    }
}

TEST(ShareResponder, FiveWrongCodesCloseThePairing) {
    ShareResponder r("n", "v", {}, PairingCode("123456", t0));
    for (int i = 0; i < 5; ++i) {
        auto [resp, event] = r.respond(pair(pairBody("000000")), t0, nullptr);
        EXPECT_EQ(resp.status, 403);
        // The fifth answer already says that pairing is closed, but its event is still a wrong
        // code, because that try was compared and counted. The sixth request below meets a closed
        // code and yields no event.
        EXPECT_EQ(bodyOf(resp)["error"], i < 4 ? "wrong code" : "pairing is not open on this computer") << i;
        EXPECT_EQ(event, ShareResponder::Event::wrongCode());
        EXPECT_EQ(r.pairing->failedAttempts, i + 1);
    }
    auto [resp, event] = r.respond(pair(pairBody("123456")), t0, nullptr);
    EXPECT_EQ(bodyOf(resp)["error"], "pairing is not open on this computer");
    EXPECT_EQ(event, ShareResponder::Event::none());
    EXPECT_TRUE(r.viewers.empty());
}

TEST(ShareResponder, AcceptedPairingAndSummary) {
    ShareResponder r("This Mac", "v", {}, PairingCode("123456", t0));
    // The name holds only spaces, so the viewer is entered under the fallback name "Computer".
    auto [resp, event] = r.respond(pair(pairBody("123-456", "   ")), t0 + 5, nullptr);
    ASSERT_EQ(resp.status, 200);
    const auto answer = bodyOf(resp).get<ShareResponder::PairResponse>();
    EXPECT_EQ(answer.name, "This Mac");
    EXPECT_TRUE(ShareToken::isWellFormed(answer.token));
    ASSERT_EQ(event.kind, ShareResponder::Event::Kind::paired);
    EXPECT_EQ(event.viewer.name, "Computer");
    EXPECT_EQ(event.viewer.pairedAt, t0 + 5);
    EXPECT_FALSE(event.viewer.lastSeen);
    // The token itself leaves only in the response; the record handed on for storage holds its
    // hash.
    EXPECT_EQ(event.viewer.tokenHash, ShareToken::hash(answer.token));
    EXPECT_TRUE(platform::canonicalUUID(event.viewer.id).has_value());
    EXPECT_EQ(r.viewers, std::vector<PairedViewer>{event.viewer});
    EXPECT_TRUE(r.pairing->used);
    // The same code again is closed.
    EXPECT_EQ(bodyOf(r.respond(pair(pairBody("123456")), t0 + 6, nullptr).first)["error"],
              "pairing is not open on this computer");

    // Counts how often the summary is asked for, to show below that refused requests do not reach
    // it.
    int calls = 0;
    const auto summary = [&] {
        ++calls;
        return std::optional<std::string>("{\"x\":1}");
    };
    auto [ok, seen] = r.respond(get("/v1/summary", answer.token), t0, summary);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"x\":1}");
    EXPECT_EQ(seen, ShareResponder::Event::seen(event.viewer.id));
    EXPECT_EQ(calls, 1);

    auto [none, seen2] =
        r.respond(get("/v1/summary", answer.token), t0, [] { return std::optional<std::string>(); });
    // The token was good, so the viewer counts as seen although there was nothing to send.
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(bodyOf(none)["error"], "no data yet");
    EXPECT_EQ(seen2.kind, ShareResponder::Event::Kind::seen);

    // No token, a token nobody was given, and the stored hash used as a token are refused alike.
    for (const auto& bad : {std::optional<std::string>(), std::optional(ShareToken::generate()),
                            std::optional(ShareToken::hash(answer.token))}) {
        auto [refused, e] = r.respond(get("/v1/summary", bad), t0, summary);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(bodyOf(refused)["error"], "not paired");
        EXPECT_EQ(e, ShareResponder::Event::none());
    }
    EXPECT_EQ(calls, 1);
}

TEST(ShareResponder, ViewerNames) {
    EXPECT_EQ(ShareResponder::viewerName("  \n Studio\t "), "Studio");
    // The ideographic space U+3000 is trimmed like ASCII white space, which leaves nothing and
    // brings in the fallback name.
    EXPECT_EQ(ShareResponder::viewerName("\u3000"), "Computer");
    EXPECT_EQ(ShareResponder::viewerName(std::string(100, 'a')), std::string(64, 'a'));
    // 64 user-perceived characters, not bytes: each "e" + combining acute stays whole.
    std::string accented;
    for (int i = 0; i < 70; ++i) accented += "e\u0301";
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += "e\u0301";
    EXPECT_EQ(ShareResponder::viewerName(accented), expected);
}

TEST(ShareResponder, PairResponseRefusesMalformedTokens) {
    // The token is later sent in an `Authorization` header, where a CR LF inside it would start a
    // header line of its own.
    EXPECT_ANY_THROW(
        (nlohmann::json{{"token", "abc\r\nX: y"}, {"name", "n"}}.get<ShareResponder::PairResponse>()));
    // One character more than the 43 a token has is enough to be refused.
    EXPECT_ANY_THROW(
        (nlohmann::json{{"token", std::string(44, 'a')}, {"name", "n"}}.get<ShareResponder::PairResponse>()));
    const auto ok =
        nlohmann::json{{"token", std::string(43, 'a')}, {"name", "n"}}.get<ShareResponder::PairResponse>();
    EXPECT_EQ(ok.token, std::string(43, 'a'));
}
