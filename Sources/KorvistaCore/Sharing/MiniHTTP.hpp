#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvista {

// The small HTTP/1.1 codec of the sharing feature: one request per connection, every message announces
// "Connection: close", a request is read by its length only and a response from everything the peer sent
// before it closed. No keep-alive, no pipelining, no chunked request bodies, no content coding.
// Bodies are byte buffers held in std::string.
namespace MiniHTTP {

inline constexpr std::size_t maxRequestSize = 16384;
inline constexpr std::size_t maxResponseSize = 8388608;
inline constexpr std::string_view headerEnd{"\r\n\r\n"};

// Header names are always lower-case; the map keeps them in ascending byte order.
using Headers = std::map<std::string, std::string>;

enum class ParseError { malformed, tooLarge };

struct Request {
    std::string method;
    std::string path;
    Headers headers;
    std::string body;

    Request() = default;
    // Folds header names to lower case; when two names fold together, the later one in map order survives.
    Request(std::string method, std::string path, const Headers& headers = {}, std::string body = {});

    // The credential of an "authorization" header of the bearer scheme (scheme word in any case).
    std::optional<std::string> bearerToken() const;

    // The request as the client sends it. Control characters never reach the wire: they (and spaces) are
    // percent-encoded in the path and dropped from the host, the method and header values; a header whose
    // name is not a plain token is left out.
    std::string serialized(std::string_view host) const;

    friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
    std::int64_t status = 200;
    Headers headers;
    std::string body;

    Response() = default;
    Response(std::int64_t status, const Headers& headers = {}, std::string body = {});

    // A JSON answer: "content-type: application/json; charset=utf-8" and the given bytes, not validated.
    static Response json(std::int64_t status, std::string body);
    // A refusal: the JSON object {"error": message}.
    static Response error(std::int64_t status, std::string_view message);

    // The response as the server sends it, with content-length, connection and cache-control set.
    std::string serialized() const;

    friend bool operator==(const Response&, const Response&) = default;
};

// No request yet (read more), a request, or a failure.
using RequestParse = std::variant<std::monostate, Request, ParseError>;
using ResponseParse = std::variant<Response, ParseError>;
using DechunkResult = std::variant<std::string, ParseError>;

RequestParse parseRequest(std::string_view buffer);
ResponseParse parseResponse(std::string_view buffer);
DechunkResult dechunk(std::string_view body);

const char* reason(std::int64_t status);

struct Head {
    std::vector<std::string> lines;
    std::string_view rest;
};
// The head's lines (split at CR LF) and the bytes after the terminator; none when no terminator is there
// yet. A head that is not UTF-8 gives no lines.
std::optional<Head> splitHead(std::string_view buffer);
// The header lines (after the first line) as a map; none when a line has no colon or an empty name.
std::optional<Headers> parseHeaders(const std::vector<std::string>& lines, std::size_t from = 1);

}  // namespace MiniHTTP
}  // namespace korvista
