/*
 * Speaks JSON-RPC 2.0 over two file descriptors, one message to a line. The read loop gathers
 * bytes into lines, the handler parses each line and picks the method, and the tools themselves
 * are reached through hooks that may be unset. Replies carry the request's id as the client
 * spelled it, which is why a small scanner looks up raw member text beside the real parser.
 * Messages are handled one after another, and a reply is written before the next line is taken up.
 */
#include "korv/Mcp/McpProtocol.hpp"

#include <unistd.h>

#include <cerrno>

#include "KorvistaCore/Util/Json.hpp"

namespace korvista::korv {

namespace {

// An envelope's members in key order ("error", "id", "jsonrpc", "result"), with the id spliced in as it was
// sent: a client matches replies by their id byte for byte, and a parsed id written anew can differ (digits
// past a double's precision, -0, escapes, a lone surrogate).
std::string envelope(std::string_view id, std::string_view member, const nlohmann::json& value) {
    std::string body;
    try {
        // The value is written on its own first, so that a failure leaves no half-built envelope
        // behind.
        body = json::write(value, false, json::Text::repaired);
    } catch (const std::exception&) {
        return "{}";
    }
    std::string out;
    // The fixed text around id and body is 32 or 33 bytes long, so 40 spares the string from
    // growing.
    out.reserve(body.size() + id.size() + 40);
    if (member == "error") {
        out.append(R"({"error":)").append(body).append(R"(,"id":)").append(id).append(R"(,"jsonrpc":"2.0"})");
    } else {
        out.append(R"({"id":)").append(id).append(R"(,"jsonrpc":"2.0","result":)").append(body).append("}");
    }
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// Where the JSON value that starts at `at` ends; npos when it does not end. The text is known to parse, so
// this only needs to find the value's extent.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    // Strings end at their closing quote, objects and arrays at the bracket that brings the depth
    // back to 0, and other values at a blank, comma or closing bracket. In [1,{"a":"]"}] the depth
    // is 1 at index 0 and 2 at index 3; the bracket at index 9 lies in a string and is skipped;
    // index 11 brings 1, index 12 brings 0, and the result is 13.
    if (at >= text.size()) return std::string_view::npos;
    const char first = text[at];
    if (first == '"') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string.
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return std::string_view::npos;
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (std::size_t i = at; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = valueEnd(text, i);
                if (i == std::string_view::npos) return i;
                // The string's end is one past its quote; stepping back makes the loop's own step
                // land on the character after the string.
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    std::size_t i = at;
    while (i < text.size() && !isBlank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the text, as pipes do; the rest goes out in the next
        // round.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string McpProtocol::result(std::string_view id, const nlohmann::json& value) {
    return envelope(id, "result", value);
}

std::string McpProtocol::error(std::string_view id, int code, const std::string& message) {
    return envelope(id, "error", {{"code", code}, {"message", message}});
}

// Nothing means that the value could not be written, which the handler turns into a tool failure.
// A value that is neither object nor array becomes an empty object.
std::optional<std::string> McpProtocol::toolText(const nlohmann::json& value) {
    if (!value.is_object() && !value.is_array()) return "{}";
    try {
        return json::write(value, true, json::Text::repaired);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Looks at the outermost object's members only, as nested values are stepped over whole. The
// result points into the text passed in and must not outlive it.
std::optional<std::string_view> McpProtocol::memberText(std::string_view text, std::string_view name) {
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark, which the parser skips
    at = skipBlanks(text, at);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    std::optional<std::string_view> found;
    at = skipBlanks(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const std::size_t keyEnd = valueEnd(text, at);
        if (keyEnd == std::string_view::npos) return std::nullopt;
        const std::string_view key = text.substr(at, keyEnd - at);
        at = skipBlanks(text, keyEnd);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        at = skipBlanks(text, at + 1);
        const std::size_t end = valueEnd(text, at);
        // An end equal to the start means no value at all, as in {"id":,.
        if (end == std::string_view::npos || end == at) return std::nullopt;
        // A key may spell its letters as escapes; the parser reads it as the same name.
        const bool named = key.find('\\') == std::string_view::npos
                               ? key.substr(1, key.size() - 2) == name
                               : json::read(key) == nlohmann::json(std::string(name));
        // The search goes on after a match, so the last of several equal names counts:
        // {"id":1,"id":2} gives 2.
        if (named) found = text.substr(at, end - at);
        at = skipBlanks(text, end);
        if (at >= text.size() || text[at] != ',') break;
        at = skipBlanks(text, at + 1);
    }
    return found;
}

// No result means that nothing is sent, which covers lines that do not parse to an object as well
// as notifications.
std::optional<std::string> McpProtocol::handle(std::string_view line) {
    // Both limits are checked before the parser runs, so that it never works on a line past them.
    if (line.size() > kMaxLineBytes || json::nestingDepth(line) > kMaxDepth) return std::nullopt;
    const auto message = json::read(line);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;

    const auto idIt = message.find("id");
    std::string id = "null";
    if (idIt != message.end()) {
        // The raw text is preferred; the parsed id is written anew only when the scanner finds
        // none.
        if (const auto sent = memberText(line, "id")) {
            id = *sent;
        } else {
            try {
                id = json::write(*idIt, false, json::Text::repaired);
            } catch (const std::exception&) {
                id = "null";
            }
        }
    }
    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) return error(id, -32600, "Invalid Request");
    const auto& method = methodIt->get_ref<const std::string&>();
    if (method == "notifications/initialized") return std::nullopt;
    // A message without an id is a notification, which JSON-RPC leaves unanswered. An id that is
    // present but null passes this test and gets a reply.
    if (idIt == message.end()) return std::nullopt;

    // Placed after the checks above, so that notifications and invalid requests do not start
    // anything.
    if (hooks_.ensureStarted) hooks_.ensureStarted();

    if (method == "initialize") {
        return result(id, {{"protocolVersion", kProtocolVersion},
                           {"serverInfo", {{"name", kServerName}, {"version", std::string(kServerVersion)}}},
                           {"capabilities", {{"tools", nlohmann::json::object()}}}});
    }
    if (method == "ping") return result(id, nlohmann::json::object());
    if (method == "tools/list") {
        nlohmann::json tools = nlohmann::json::array();
        if (hooks_.definitions)
            for (const auto& d : hooks_.definitions()) tools.push_back(d);
        return result(id, {{"tools", tools}});
    }
    if (method == "tools/call") {
        const auto paramsIt = message.find("params");
        const nlohmann::json params =
            paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : nlohmann::json::object();
        const auto nameIt = params.find("name");
        const std::string name =
            nameIt != params.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
        const auto argsIt = params.find("arguments");
        const nlohmann::json args =
            argsIt != params.end() && argsIt->is_object() ? *argsIt : nlohmann::json::object();
        // Three outcomes: no answer means an unknown tool, an answer with a failure carries its
        // text, and any other holds a value. Tool failures go out as results with isError, not as
        // protocol errors.
        const auto answer = hooks_.callTool ? hooks_.callTool(name, args) : std::nullopt;
        const auto text = [](const std::string& t) {
            return nlohmann::json::array({{{"type", "text"}, {"text", t}}});
        };
        if (answer && !answer->failure) {
            // A figure that is not a finite number has no JSON form: the answer is a failure, not an empty
            // one.
            if (const auto written = toolText(answer->value)) {
                auto content = text(*written);
                for (const auto& note : answer->notes) content.push_back({{"type", "text"}, {"text", note}});
                return result(id, {{"content", std::move(content)}});
            }
            return result(id, {{"content", text("The answer holds a figure that is not a finite number.")},
                               {"isError", true}});
        }
        return result(
            id, {{"content", text(answer ? *answer->failure : "Unknown tool: " + name)}, {"isError", true}});
    }
    return error(id, -32601, "Method not found");
}

// Runs until the input ends, a read fails or a reply cannot be written. One read may bring part of
// a line or several lines, so unfinished text waits in pending between reads.
void McpProtocol::serve(int inFd, int outFd) {
    std::string pending;
    bool overlong = false;  // the current line passed the limit: drop it up to its line feed
    bool closed = false;    // the client closed our output: nobody is listening any more
    char buf[65536];
    const auto finishLine = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto reply = handle(line))
            if (!writeAll(outFd, *reply + "\n")) closed = true;
    };
    while (!closed) {
        const ssize_t n = ::read(inFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty() && !closed) {
            const auto nl = chunk.find('\n');
            const auto part = chunk.substr(0, nl);
            if (!overlong) {
                // The extra byte leaves room for a carriage return, which finishLine removes
                // before handle applies the exact limit. Clearing pending keeps an endless line
                // from filling memory.
                if (pending.size() + part.size() > kMaxLineBytes + 1) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(part);
                }
            }
            // Without a line feed the rest of the chunk is already in pending, or dropped, and the
            // next read continues the line.
            if (nl == std::string_view::npos) break;
            if (!overlong) finishLine(pending);
            pending.clear();
            overlong = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    // A last line may end with the input instead of a line feed, and is still answered.
    if (!closed && !overlong && !pending.empty()) finishLine(pending);
}

}  // namespace korvista::korv
