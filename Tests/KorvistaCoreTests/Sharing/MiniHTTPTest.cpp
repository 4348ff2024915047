/*
 * Pins the HTTP/1.x text layer by feeding raw strings in and comparing exact results out. Request
 * parsing is three-way, since bytes may still be arriving: a request, a wish for more, or an error
 * that is either malformed or too large. Response parsing has no such middle state, so an answer
 * cut short is an error. Table tests turn the parser's variant into a word through the outcome
 * overloads, and the remaining tests look at fields, tokens, serialised bytes and chunk decoding
 * directly. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "KorvistaCore/Sharing/MiniHTTP.hpp"

using namespace korvista;
using MiniHTTP::ParseError;

namespace {

// What parseRequest gave, in one comparable word.
std::string outcome(const MiniHTTP::RequestParse& r) {
    // An empty variant means that the bytes so far are acceptable but incomplete, so it must stay
    // distinct from both errors: a caller keeps reading on this one and gives up on the others.
    if (std::holds_alternative<std::monostate>(r)) return "more";
    if (const auto* e = std::get_if<ParseError>(&r))
        return *e == ParseError::tooLarge ? "tooLarge" : "malformed";
    return "request";
}

// No "more" here: a response without a head end, or with fewer bytes than its length promises,
// comes out as malformed.
std::string outcome(const MiniHTTP::ResponseParse& r) {
    if (const auto* e = std::get_if<ParseError>(&r))
        return *e == ParseError::tooLarge ? "tooLarge" : "malformed";
    return "response";
}

// The value goes in unchecked, so that bad lengths can be written too. The head is already closed
// by the blank line; whatever a caller appends is body.
std::string withLength(const std::string& value) {
    return "POST /v1/pair HTTP/1.1\r\ncontent-length: " + value + "\r\n\r\n";
}

}  // namespace

TEST(MiniHTTP, RequestParsingTable) {
    struct Case {
        const char* what;
        std::string raw;
        const char* expected;
    };
    // A declared length is judged before the body arrives: 16385 is refused with no body byte
    // present, while 16384 passes and waits, because the figure is compared without the head's own
    // size. A length that cannot be read as a 64-bit number is malformed, not too large.
    // Transfer-encoding has no effect on a request, so without a content-length it is complete at
    // the blank line.
    const Case cases[] = {
        {"bare GET", "GET / HTTP/1.1\r\n\r\n", "request"},
        {"HTTP/1.0 passes", "GET / HTTP/1.0\r\n\r\n", "request"},
        {"double spaces between words", "GET  /v1/info   HTTP/1.1\r\n\r\n", "request"},
        {"head not finished", "GET / HTTP/1.1\r\nHost: x\r\n", "more"},
        {"nothing yet", "", "more"},
        {"two words", "GET /\r\n\r\n", "malformed"},
        {"four words", "GET / x HTTP/1.1\r\n\r\n", "malformed"},
        {"version 2.0", "GET / HTTP/2.0\r\n\r\n", "malformed"},
        {"header without colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", "malformed"},
        {"header with empty name", "GET / HTTP/1.1\r\n : x\r\n\r\n", "malformed"},
        {"head not UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", "malformed"},
        {"length +5 reads as 5", withLength("+5") + "hello", "request"},
        {"length with spaces around", "POST / HTTP/1.1\r\ncontent-length:   3  \r\n\r\nabc", "request"},
        {"empty length", withLength(""), "malformed"},
        {"length with letters", withLength("1a"), "malformed"},
        {"negative length", withLength("-1"), "malformed"},
        {"length beyond 64 bits", withLength("99999999999999999999"), "malformed"},
        {"length 16385", withLength("16385"), "tooLarge"},
        {"length 16384 waits for its body", withLength("16384"), "more"},
        {"body still short", withLength("10") + "abcd", "more"},
        {"transfer-encoding ignored", "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", "request"},
    };
    // The left side is a std::string, so this compares characters; two const char* operands would
    // compare addresses.
    for (const auto& c : cases) EXPECT_EQ(outcome(MiniHTTP::parseRequest(c.raw)), c.expected) << c.what;
}

// Headers a proxy and the server could read differently are refused (answered 400): folded lines, bytes
// that end or cut a line, blanks before the colon, differing lengths; what is merely repeated the same way
// is not.
TEST(MiniHTTP, RequestHeadersReadStrictly) {
    // Each header line passed in must bring its own CR LF, since only the closing blank line is
    // added here.
    const auto head = [](const std::string& lines) { return "POST /v1/pair HTTP/1.1\r\n" + lines + "\r\n"; };
    struct Case {
        const char* what;
        std::string raw;
        const char* expected;
    };
    // Repeats are treated by header: equal lengths pass, a second authorization is refused even
    // with the same value, and other names may repeat freely. The row with a NUL gives its size,
    // 27, because a string built from the bare literal would end at the NUL and never test it.
    const Case cases[] = {
        {"space before the colon", head("Authorization : Bearer abc\r\n"), "malformed"},
        {"tab before the colon", head("Host\t: x\r\n"), "malformed"},
        {"space after the colon", head("Authorization: Bearer abc\r\n"), "request"},
        {"no space at all", head("Authorization:Bearer abc\r\n"), "request"},
        {"two lengths that differ", head("Content-Length: 3\r\ncontent-length: 5\r\n") + "abcde",
         "malformed"},
        {"two equal lengths", head("Content-Length: 3\r\nContent-Length: 3\r\n") + "abc", "request"},
        {"two authorizations", head("Authorization: Bearer a\r\nauthorization: Bearer a\r\n"), "malformed"},
        {"two of another header", head("X-Dup: a\r\nx-dup: b\r\n"), "request"},
        {"a line folded with a space", head("X-A: b\r\n Authorization: Bearer abc\r\n"), "malformed"},
        {"a line folded with a tab", head("X-A: b\r\n\tc\r\n"), "malformed"},
        {"a NUL in a value", head(std::string("Authorization: Bearer a\0b\r\n", 27)), "malformed"},
        {"a bare CR in a value", head("X-A: b\rc\r\n"), "malformed"},
        {"a bare LF in a value", head("X-A: b\nc\r\n"), "malformed"},
        {"a tab inside a value", head("X-A: b\tc\r\n"), "request"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(MiniHTTP::parseRequest(c.raw)), c.expected) << c.what;
}

TEST(MiniHTTP, RequestSizeLimitComesFirst) {
    // Exactly 16384 bytes: a finished request whose body fills the buffer.
    std::string head = "POST /x HTTP/1.1\r\ncontent-length: ";
    // The head so far is 34 bytes, so the body gets 16384 - 34 - 5 - 4 = 16341. That number has
    // five digits, as the subtraction assumes.
    const std::size_t bodySize = 16384 - head.size() - 5 - 4;  // digits, CR LF CR LF
    head += std::to_string(bodySize) + "\r\n\r\n";
    std::string full = head + std::string(bodySize, 'b');
    // Guards the arithmetic above: if the head text changes and the sum is off, the checks below
    // would no longer sit on the limit.
    ASSERT_EQ(full.size(), 16384u);
    EXPECT_EQ(outcome(MiniHTTP::parseRequest(full)), "request");
    // Bytes past the declared body are otherwise just cut off, so "tooLarge" here shows that the
    // buffer's total size is checked before anything is parsed.
    EXPECT_EQ(outcome(MiniHTTP::parseRequest(full + "x")), "tooLarge");
    // Refused even without a head terminator.
    EXPECT_EQ(outcome(MiniHTTP::parseRequest(std::string(16385, 'G'))), "tooLarge");
}

TEST(MiniHTTP, RequestFieldsAndHeaders) {
    // The length of 4 ends the body before EXTRA. The method keeps its case and the path its
    // query, while header names are folded to lower case, values are trimmed and the later of two
    // equal names wins.
    const auto parsed = MiniHTTP::parseRequest(
        "get /v1/info?x=1 HTTP/1.1\r\nContent-Type: a\r\nX-Dup: first\r\nx-dup: second\r\nX-Colon: a:b \r\n"
        "content-length: 4\r\n\r\nbodyEXTRA");
    ASSERT_TRUE(std::holds_alternative<MiniHTTP::Request>(parsed));
    const auto& r = std::get<MiniHTTP::Request>(parsed);
    EXPECT_EQ(r.method, "get");
    EXPECT_EQ(r.path, "/v1/info?x=1");
    EXPECT_EQ(r.headers.at("content-type"), "a");
    EXPECT_EQ(r.headers.at("x-dup"), "second");
    EXPECT_EQ(r.headers.at("x-colon"), "a:b");
    EXPECT_EQ(r.body, "body");
}

TEST(MiniHTTP, BearerToken) {
    struct Case {
        const char* value;
        std::optional<std::string> token;
    };
    // The scheme matches in any case and blanks around the token go, but blanks inside it stay. A
    // scheme with nothing after it gives no token rather than an empty one.
    const Case cases[] = {
        {"Bearer abc", "abc"},    {"bearer abc", "abc"},        {"  BEARER   abc \t", "abc"},
        {"Bearer", std::nullopt}, {"Bearer    ", std::nullopt}, {"Basic abc", std::nullopt},
        {"Bearer a b", "a b"},
    };
    for (const auto& c : cases) {
        const MiniHTTP::Request r("GET", "/", {{"Authorization", c.value}});
        EXPECT_EQ(r.bearerToken(), c.token) << c.value;
    }
    EXPECT_EQ(MiniHTTP::Request("GET", "/").bearerToken(), std::nullopt);
}

TEST(MiniHTTP, RequestSerialisation) {
    // The Host given as a header must lose to the serialized() argument, and the length comes from
    // the body.
    const MiniHTTP::Request post("POST", "/v1/pair", {{"Content-Type", "application/json"}, {"Host", "evil"}},
                                 std::string(30, 'x'));
    EXPECT_EQ(post.serialized("H"),
              "POST /v1/pair HTTP/1.1\r\nHost: H\r\nConnection: close\r\nUser-Agent: Korvista\r\n"
              "content-type: application/json\r\ncontent-length: 30\r\n\r\n" +
                  std::string(30, 'x'));
    // A POST states its length even when the body is empty; the GET below sends none.
    EXPECT_EQ(MiniHTTP::Request("POST", "/p").serialized("h:1"),
              "POST /p HTTP/1.1\r\nHost: h:1\r\nConnection: close\r\nUser-Agent: Korvista\r\ncontent-length: "
              "0\r\n\r\n");
    EXPECT_EQ(MiniHTTP::Request("GET", "/", {{"Connection", "keep-alive"}}).serialized("h"),
              "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nUser-Agent: Korvista\r\n\r\n");
}

TEST(MiniHTTP, NoControlCharacterReachesTheWire) {
    // A stored path, a peer's service name and a token are outside text: none may add a line or a header.
    const MiniHTTP::Request r("GET", "/metrics\r\nX-Injected: 1 x",
                              {{"authorization", "Bearer t\r\nX-Evil: 1"}, {"bad\r\nname", "v"}});
    // The explicit size 23 carries the NUL and the z after it into the string. Each place has its
    // own treatment: the path is percent-encoded (CR LF becomes %0D%0A), the host loses control
    // characters and blanks, a header value loses CR and LF but keeps its blanks, and a header
    // whose name holds a line break is left out whole.
    const std::string wire = r.serialized(std::string("peer.local\r\nX-Host: 1\0z", 23));
    const std::string head = wire.substr(0, wire.find("\r\n\r\n"));
    EXPECT_EQ(
        head,
        "GET /metrics%0D%0AX-Injected:%201%20x HTTP/1.1\r\nHost: peer.localX-Host:1z\r\nConnection: close\r\n"
        "User-Agent: Korvista\r\nauthorization: Bearer tX-Evil: 1");
    for (const char c : head) {
        if (c != '\r' && c != '\n') {
            // Without the cast, a byte from 0x80 up would be negative where char is signed and
            // fail the comparison.
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        }
    }
    // Every line break is one of ours.
    std::size_t lines = 0;
    for (std::size_t p = head.find("\r\n"); p != std::string::npos; p = head.find("\r\n", p + 2)) ++lines;
    // Five lines have four breaks between them; the break after the last one was cut off with the
    // blank line.
    EXPECT_EQ(lines, 4u);
}

TEST(MiniHTTP, ResponseSerialisationAndReasons) {
    EXPECT_EQ(MiniHTTP::Response::json(200, "{}").serialized(),
              "HTTP/1.1 200 OK\r\ncache-control: no-store\r\nconnection: close\r\ncontent-length: 2\r\n"
              "content-type: application/json; charset=utf-8\r\n\r\n{}");
    const auto err = MiniHTTP::Response::error(413, "too large");
    EXPECT_EQ(err.body, R"({"error":"too large"})");
    EXPECT_EQ(err.headers.at("content-type"), "application/json; charset=utf-8");
    // A caller's content-length of 99 is replaced by the real body size, 0, and a status without a
    // known reason is sent as "Status".
    EXPECT_EQ(MiniHTTP::Response(302, {{"Content-Length", "99"}, {"X-A", "b"}}).serialized(),
              "HTTP/1.1 302 Status\r\ncache-control: no-store\r\nconnection: close\r\ncontent-length: "
              "0\r\nx-a: b\r\n\r\n");
    EXPECT_STREQ(MiniHTTP::reason(405), "Method Not Allowed");
    EXPECT_STREQ(MiniHTTP::reason(429), "Too Many Requests");
    EXPECT_STREQ(MiniHTTP::reason(503), "Service Unavailable");
}

TEST(MiniHTTP, ResponseParsingTable) {
    struct Case {
        const char* what;
        std::string raw;
        const char* expected;
        std::string body;
    };
    // Lengths are read more leniently than in requests: a non-numeric one is ignored and the whole
    // rest is the body, but a negative one, or one above what came, is an error. Chunked is found
    // in any case within the list of codings and overrides content-length: the body is "hello",
    // not one byte.
    const Case cases[] = {
        {"no length: the whole rest", "HTTP/1.1 200 OK\r\nx: y\r\n\r\nall of it", "response", "all of it"},
        {"length cuts", "HTTP/1.1 404 Not Found\r\ncontent-length: 3\r\n\r\nabcdef", "response", "abc"},
        {"non-numeric length: whole rest", "HTTP/1.1 200 OK\r\ncontent-length: x\r\n\r\nabc", "response",
         "abc"},
        {"negative length", "HTTP/1.1 200 OK\r\ncontent-length: -1\r\n\r\nabc", "malformed", ""},
        {"length above what came", "HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc", "malformed", ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\ncontent-length: "
         "1\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "response", "hello"},
        {"chunks cut short", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhel", "malformed",
         ""},
        {"status only, reason with spaces", "HTTP/1.0 500 Internal Server Error\r\n\r\n", "response", ""},
        {"no head end", "HTTP/1.1 200 OK\r\n", "malformed", ""},
        {"empty", "", "malformed", ""},
        {"status not a number", "HTTP/1.1 abc OK\r\n\r\n", "malformed", ""},
        {"one word", "HTTP/1.1\r\n\r\n", "malformed", ""},
        {"not HTTP", "SSH-2.0 200 x\r\n\r\n", "malformed", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = MiniHTTP::parseResponse(c.raw);
        EXPECT_EQ(outcome(parsed), c.expected) << c.what;
        // Malformed rows have no body to compare, so their empty last column is never looked at.
        if (const auto* r = std::get_if<MiniHTTP::Response>(&parsed)) {
            EXPECT_EQ(r->body, c.body) << c.what;
        }
    }
    const auto r =
        std::get<MiniHTTP::Response>(MiniHTTP::parseResponse("HTTP/1.1 +201 Created\r\nX-A: b\r\n\r\n"));
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.headers.at("x-a"), "b");
}

TEST(MiniHTTP, Dechunk) {
    struct Case {
        const char* what;
        std::string raw;
        std::optional<std::string> decoded;  // none: malformed
    };
    const std::string ten(10, 'z');
    // Size lines are hexadecimal, so "A" and "a;name=value" both mean 10 bytes. The zero chunk is
    // required, but the blank line after it is not. The size ffffffffffffffff still fits in 64
    // bits, so adding it to a read position would wrap round to a small number; it has to be
    // refused as running past the data.
    const Case cases[] = {
        {"hello", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n", "abcde"},
        {"upper-case hex", "A\r\n" + ten + "\r\n0\r\n", ten},
        {"extension ignored", "a;name=value\r\n" + ten + "\r\n0\r\n", ten},
        {"padded size", " 5 \r\nhello\r\n0\r\n", "hello"},
        {"no final chunk", "5\r\nhello\r\n", std::nullopt},
        {"data too short", "5\r\nhel", std::nullopt},
        {"size not hex", "zz\r\nhello\r\n0\r\n", std::nullopt},
        {"negative size", "-5\r\nhello\r\n0\r\n", std::nullopt},
        {"size beyond 64 bits", "fffffffffffffffff\r\nx\r\n0\r\n", std::nullopt},
        {"size near 2^64", "ffffffffffffffff\r\nx\r\n0\r\n", std::nullopt},
        {"non-ASCII size line", "5\xc3\xa9\r\nhello\r\n0\r\n", std::nullopt},
        {"empty size line", "\r\nhello", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = MiniHTTP::dechunk(c.raw);
        if (c.decoded) {
            // The kind is asserted before std::get, which throws on the wrong alternative; a
            // failed assertion also ends the test, leaving later rows unchecked.
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
            EXPECT_EQ(std::get<std::string>(result), *c.decoded) << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<ParseError>(result)) << c.what;
            EXPECT_EQ(std::get<ParseError>(result), ParseError::malformed) << c.what;
        }
    }
}

TEST(MiniHTTP, DechunkRefusesMoreThanEightMebibytes) {
    // 1 << 20 is 1048576 bytes, written 100000 in hex on the size lines below. Eight such chunks
    // make exactly 8 MiB, and the ninth goes over.
    const std::string chunk(1 << 20, 'q');
    std::string body;
    for (int i = 0; i < 9; ++i) body += "100000\r\n" + chunk + "\r\n";
    // The ending is well formed, so size is the only ground for refusal.
    body += "0\r\n\r\n";
    const auto result = MiniHTTP::dechunk(body);
    ASSERT_TRUE(std::holds_alternative<ParseError>(result));
    EXPECT_EQ(std::get<ParseError>(result), ParseError::tooLarge);
}

TEST(MiniHTTP, ConstructorsFoldHeaderNames) {
    const MiniHTTP::Response r(200, {{"Content-Type", "a"}});
    EXPECT_EQ(r.headers.count("content-type"), 1u);
    // Lookup itself is case-sensitive: code that reads the map must ask for the lower-case name,
    // whatever spelling was passed in.
    EXPECT_EQ(r.headers.count("Content-Type"), 0u);
}
