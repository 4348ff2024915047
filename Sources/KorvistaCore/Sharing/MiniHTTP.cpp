/*
 * Reads HTTP/1.x requests and responses from a byte buffer and writes them out as text; it opens
 * no connection and keeps nothing between calls. Both parsers cut the head into lines with
 * splitHead and turn those into a map with parseHeaders. A request must also pass
 * strictRequestHead, while a chunked response body goes through dechunk. parseRequest answers
 * std::monostate until the buffer holds the whole request, so it can be called again as bytes
 * arrive; parseResponse expects the complete message. Constructors and parsers store header names
 * in lower case, which the lookups rely on.
 */
#include "KorvistaCore/Sharing/MiniHTTP.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "KorvistaCore/Util/Json.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/AsciiText.hpp"

namespace korvista::MiniHTTP {
namespace {

// Names that differ just in case fall together into one entry, and the one visited last supplies
// the value.
Headers folded(const Headers& given) {
    Headers out;
    for (const auto& [name, value] : given) out[ascii::lowered(name)] = value;
    return out;
}

// Words of a line split at spaces, runs of spaces counting as one. With `limit` the last word keeps the
// rest of the line, inner spaces included.
std::vector<std::string_view> words(std::string_view line, std::size_t limit = 0) {
    // The views point into `line`, so the text behind it must outlive the result.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        // Blanks at the end of the line stop the loop here, so they do not add an empty word.
        if (i >= line.size()) break;
        // With a limit of 3, "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not Found";
        // without one it gives four words.
        if (limit != 0 && out.size() + 1 == limit) {
            out.push_back(line.substr(i));
            break;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Takes an unsigned char because a plain char may be negative from 0x80 up and would then count as
// below 0x20. Bytes of multi-byte UTF-8 characters are therefore no controls.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool isTokenChar(unsigned char c) {
    // The bound of 0x80 keeps out the accented letters that isalnum may accept in some 8-bit
    // locales.
    if (std::isalnum(c) != 0 && c < 0x80) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Dropping CR and LF keeps a value on its own header line: "a\r\nb: c" becomes "ab: c". Tab is
// tested first because it is a control character too, yet may stay inside a header value; with
// `dropSpaces` it goes along with the spaces.
std::string withoutControls(std::string_view text, bool dropSpaces) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            if (!dropSpaces) out.push_back(ch);
            continue;
        }
        if (isControl(c) || (dropSpaces && c == ' ')) continue;
        out.push_back(ch);
    }
    return out;
}

// Encodes what would break the request line apart: "/a b" becomes "/a%20b" and a line feed becomes
// "%0A". A "%" is left as it is, so a path that is already encoded is not encoded twice. The shift
// needs the unsigned value, as a negative char would index outside `hex`.
std::string safePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (isControl(c) || c == ' ') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool validHeaderName(std::string_view name) {
    // Needed because std::all_of is true for an empty range.
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

constexpr const char* kJSONType = "application/json; charset=utf-8";

// A request head read the strict way HTTP/1.1 asks of a server, since whatever stands in front of it may
// read a doubtful head otherwise: no line folded onto the one before (it begins with a blank), no NUL, CR or
// LF inside a line, no blank between a header's name and its colon, no two Content-Length headers of
// different values, no second Authorization header.
bool strictRequestHead(const std::vector<std::string>& lines) {
    // Looks at the raw lines, because parseHeaders trims names and merges repeated headers, after
    // which a blank before the colon or a second Authorization can no longer be seen.
    std::optional<std::string_view> length;
    bool authorization = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) return false;
        // splitHead cuts at CR LF pairs, so a lone CR or LF can still be inside a line. The length
        // of 3 is given because the literal begins with a NUL and would otherwise be read as
        // empty.
        if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) return false;
        const std::string folded = ascii::lowered(ascii::trimmed(name));
        if (folded == "content-length") {
            const std::string_view value = ascii::trimmed(line.substr(colon + 1));
            // Compares the text and not the number: "5" twice passes, while "5" and "05" are
            // refused.
            if (length && *length != value) return false;
            length = value;
        } else if (folded == "authorization") {
            if (authorization) return false;
            authorization = true;
        }
    }
    return true;
}

}  // namespace

// Folds the names so that bearerToken finds "authorization" however the caller wrote it. Code that
// assigns the `headers` member directly has to supply lower-case names itself, as parseRequest
// does through parseHeaders.
Request::Request(std::string method, std::string path, const Headers& headers, std::string body)
    : method(std::move(method)), path(std::move(path)), headers(folded(headers)), body(std::move(body)) {}

// The scheme is matched without regard to case and the rest of the value is the token: "BEARER
// abc" gives "abc", and "bearer a b" gives "a b". Another scheme, or a scheme with no token after
// it, gives none.
std::optional<std::string> Request::bearerToken() const {
    const auto it = headers.find("authorization");
    if (it == headers.end()) return std::nullopt;
    std::string_view value = it->second;
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    if (ascii::lowered(value.substr(0, space)) != "bearer") return std::nullopt;
    const std::string_view token = ascii::trimmed(value.substr(space + 1));
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

std::string Request::serialized(std::string_view host) const {
    std::string out;
    std::string m = withoutControls(method, true);
    m.erase(std::remove_if(m.begin(), m.end(),
                           [](char c) { return !isTokenChar(static_cast<unsigned char>(c)); }),
            m.end());
    out += m;
    out += ' ';
    out += safePath(path);
    out += " HTTP/1.1\r\nHost: ";
    out += withoutControls(host, true);
    out += "\r\nConnection: close\r\nUser-Agent: Korvista\r\n";
    for (const auto& [name, value] : headers) {
        // Both were written above with values chosen here; passing the caller's on would send them
        // twice.
        if (name == "host" || name == "connection") continue;
        if (!validHeaderName(name)) continue;
        out += name;
        out += ": ";
        out += withoutControls(value, false);
        out += "\r\n";
    }
    // A POST states its length even when that is 0, so the receiver need not guess whether a body
    // follows. The number counts bytes, not characters.
    if (!body.empty() || method == "POST") {
        out += "content-length: ";
        out += std::to_string(body.size());
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

Response::Response(std::int64_t status, const Headers& headers, std::string body)
    : status(status), headers(folded(headers)), body(std::move(body)) {}

// `body` must already be finished JSON text; it is sent as given, without a check.
Response Response::json(std::int64_t status, std::string body) {
    return Response(status, {{"content-type", kJSONType}}, std::move(body));
}

Response Response::error(std::int64_t status, std::string_view message) {
    std::string body;
    try {
        body = korvista::json::write(nlohmann::json{{"error", std::string(message)}}, false,
                                     korvista::json::Text::repaired);
    } catch (const std::exception&) {
        // Failing to write the JSON costs just the body: the caller still gets a response with the
        // intended status.
        body.clear();
    }
    return Response(status, {{"content-type", kJSONType}}, std::move(body));
}

std::string Response::serialized() const {
    Headers copy = headers;
    // These three are set on a copy, so they replace values of the same name, each goes out once,
    // and the response object itself stays unchanged.
    copy["content-length"] = std::to_string(body.size());
    copy["connection"] = "close";
    copy["cache-control"] = "no-store";
    std::string out = "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason(status);
    out += "\r\n";
    for (const auto& [name, value] : copy) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

const char* reason(std::int64_t status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        // Keeps the status line complete for a code not listed; the phrase is for people, and
        // parseResponse ignores it.
        default: return "Status";
    }
}

// Has three outcomes: none while the end of the head has not arrived, a Head without lines when
// the head is not valid UTF-8, and otherwise the lines with the remainder. The lines are copies,
// but `rest` is a view into `buffer` and must not outlive it.
std::optional<Head> splitHead(std::string_view buffer) {
    const std::size_t end = buffer.find(headerEnd);
    if (end == std::string_view::npos) return std::nullopt;
    Head head;
    const std::string_view text = buffer.substr(0, end);
    if (!utf8::isValid(text)) return head;
    std::size_t start = 0;
    while (true) {
        const std::size_t crlf = text.find("\r\n", start);
        if (crlf == std::string_view::npos) {
            // The last line has no CR LF of its own, as the text was cut before the end mark. This
            // push also means that a readable head has at least one line, so callers can take an
            // empty list as unreadable.
            head.lines.emplace_back(text.substr(start));
            break;
        }
        head.lines.emplace_back(text.substr(start, crlf - start));
        start = crlf + 2;
    }
    head.rest = buffer.substr(end + headerEnd.size());
    return head;
}

// One line without a colon or without a name fails the whole head. The first colon separates, so
// "host: a:80" keeps "a:80" as its value, and of a repeated header the last value stays.
std::optional<Headers> parseHeaders(const std::vector<std::string>& lines, std::size_t from) {
    Headers out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string name = ascii::lowered(ascii::trimmed(line.substr(0, colon)));
        if (name.empty()) return std::nullopt;
        out[name] = std::string(ascii::trimmed(line.substr(colon + 1)));
    }
    return out;
}

RequestParse parseRequest(std::string_view buffer) {
    // Checked before looking for the end of the head, so a sender that never finishes it cannot
    // make the buffer grow past the limit.
    if (buffer.size() > maxRequestSize) return ParseError::tooLarge;
    const auto head = splitHead(buffer);
    if (!head) return std::monostate{};
    if (head->lines.empty()) return ParseError::malformed;
    const auto first = words(head->lines.front());
    // Exactly three words, so a path with an unencoded space is malformed: "GET /a b HTTP/1.1" has
    // four.
    if (first.size() != 3) return ParseError::malformed;
    if (first[2].substr(0, 7) != "HTTP/1.") return ParseError::malformed;
    auto headers = parseHeaders(head->lines);
    if (!headers || !strictRequestHead(head->lines)) return ParseError::malformed;
    // Without a Content-Length the body counts as empty, and bytes after the head are not looked
    // at.
    std::uint64_t length = 0;
    if (const auto it = headers->find("content-length"); it != headers->end()) {
        const auto value = parseInteger<std::int64_t>(it->second);
        if (!value || *value < 0) return ParseError::malformed;
        // Refuses a declared size at once, before the body is sent. A length that fits alone but
        // exceeds the limit together with the head is caught by the size test at the top as the
        // buffer fills.
        if (static_cast<std::uint64_t>(*value) > maxRequestSize) return ParseError::tooLarge;
        length = static_cast<std::uint64_t>(*value);
    }
    if (head->rest.size() < length) return std::monostate{};
    Request request;
    request.method = std::string(first[0]);
    request.path = std::string(first[1]);
    request.headers = std::move(*headers);
    // Takes just the declared length; bytes beyond it are dropped and not kept for a following
    // request.
    request.body = std::string(head->rest.substr(0, length));
    return request;
}

// Has no "incomplete" answer: a head without its end is malformed here, so call it once the peer
// has sent everything.
ResponseParse parseResponse(std::string_view buffer) {
    const auto head = splitHead(buffer);
    if (!head || head->lines.empty()) return ParseError::malformed;
    const auto first = words(head->lines.front(), 3);
    // Two words are enough, since the reason phrase may be missing.
    if (first.size() < 2 || first[0].substr(0, 7) != "HTTP/1.") return ParseError::malformed;
    const auto status = parseInteger<std::int64_t>(first[1]);
    if (!status) return ParseError::malformed;
    auto headers = parseHeaders(head->lines);
    if (!headers) return ParseError::malformed;
    Response response;
    response.status = *status;
    const auto te = headers->find("transfer-encoding");
    // Chunked framing takes precedence over a Content-Length. The search also matches a list such
    // as "gzip, chunked"; just the chunks are undone, and the compressed bytes remain in the body.
    if (te != headers->end() && ascii::lowered(te->second).find("chunked") != std::string::npos) {
        auto decoded = dechunk(head->rest);
        if (auto* error = std::get_if<ParseError>(&decoded)) return *error;
        response.body = std::move(std::get<std::string>(decoded));
    } else {
        std::optional<std::int64_t> length;
        if (const auto cl = headers->find("content-length"); cl != headers->end())
            length = parseInteger<std::int64_t>(cl->second);
        if (length) {
            // Fewer bytes than announced means the transfer was cut short, so no partial body is
            // returned. Surplus bytes are left out.
            if (*length < 0 || static_cast<std::uint64_t>(*length) > head->rest.size())
                return ParseError::malformed;
            response.body = std::string(head->rest.substr(0, static_cast<std::size_t>(*length)));
        } else {
            // With no readable length, the end of the received bytes is taken as the end of the
            // body, as when the peer closes the connection to mark it.
            response.body = std::string(head->rest);
        }
    }
    response.headers = std::move(*headers);
    return response;
}

// Joins the chunks up to the one of size 0: "4\r\nabcd\r\n0\r\n" gives "abcd". Reading size 4 puts
// the data at offset 3 and the next size line at 9. Whatever follows the zero chunk, trailers
// included, is not read, and a body that ends without one is malformed.
DechunkResult dechunk(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t crlf = body.find("\r\n", pos);
        if (crlf == std::string_view::npos) return ParseError::malformed;
        const std::string_view line = body.substr(pos, crlf - pos);
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
            return ParseError::malformed;
        // Finds the first non-empty part between semicolons, which is the size; chunk extensions
        // after it are ignored. "1A;name=x" gives "1A", read below as hexadecimal 26.
        std::optional<std::string_view> piece;
        std::size_t start = 0;
        while (start <= line.size()) {
            std::size_t semi = line.find(';', start);
            if (semi == std::string_view::npos) semi = line.size();
            if (semi > start) {
                piece = line.substr(start, semi - start);
                break;
            }
            start = semi + 1;
        }
        if (!piece) return ParseError::malformed;
        const auto size = parseInteger<std::int64_t>(ascii::trimmed(*piece), 16);
        if (!size || *size < 0) return ParseError::malformed;
        if (*size == 0) return out;
        const std::size_t dataStart = crlf + 2;
        const auto want = static_cast<std::uint64_t>(*size);
        // Cannot wrap: the CR LF was found inside `body`, so dataStart is at most its size.
        // Comparing with what is left also avoids adding a huge size to an offset.
        if (want > body.size() - dataStart) return ParseError::malformed;
        // Tested before appending, so `out` stays within maxResponseSize and this subtraction
        // cannot wrap either.
        if (want > maxResponseSize - out.size()) return ParseError::tooLarge;
        out.append(body.substr(dataStart, static_cast<std::size_t>(want)));
        pos = dataStart + static_cast<std::size_t>(want);
        // With fewer than two bytes left `pos` stays put; the next search then finds no line end
        // and the body is reported as malformed.
        if (body.size() - pos >= 2) pos += 2;
    }
}

}  // namespace korvista::MiniHTTP
