#include "korv/Mcp/McpProtocol.hpp"

#include <unistd.h>

#include <cerrno>

#include "KorvistaCore/Util/Json.hpp"

namespace korvista::korv {

namespace {

std::string envelope(const nlohmann::json& value) {
    try {
        return json::write(value, false, json::Text::repaired);
    } catch (const std::exception&) {
        return "{}";
    }
}

nlohmann::json idOrNull(const nlohmann::json* id) {
    return id != nullptr ? *id : nlohmann::json(nullptr);
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string McpProtocol::result(const nlohmann::json* id, const nlohmann::json& value) {
    return envelope({{"jsonrpc", "2.0"}, {"id", idOrNull(id)}, {"result", value}});
}

std::string McpProtocol::error(const nlohmann::json* id, int code, const std::string& message) {
    return envelope(
        {{"jsonrpc", "2.0"}, {"id", idOrNull(id)}, {"error", {{"code", code}, {"message", message}}}});
}

std::string McpProtocol::toolText(const nlohmann::json& value) {
    if (!value.is_object() && !value.is_array()) return "{}";
    try {
        return json::write(value, true, json::Text::repaired);
    } catch (const std::exception&) {
        return "{}";
    }
}

int McpProtocol::nestingDepth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max(deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }
    return deepest;
}

std::optional<std::string> McpProtocol::handle(std::string_view line) {
    if (line.size() > kMaxLineBytes || nestingDepth(line) > kMaxDepth) return std::nullopt;
    const auto message = json::read(line);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;

    const auto idIt = message.find("id");
    const nlohmann::json* id = idIt != message.end() ? &*idIt : nullptr;
    const auto methodIt = message.find("method");
    if (methodIt == message.end() || !methodIt->is_string()) return error(id, -32600, "Invalid Request");
    const auto& method = methodIt->get_ref<const std::string&>();
    if (method == "notifications/initialized") return std::nullopt;
    if (id == nullptr) return std::nullopt;

    if (hooks_.ensureStarted) hooks_.ensureStarted();

    if (method == "initialize") {
        return result(id, {{"protocolVersion", kProtocolVersion},
                           {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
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
        const auto value = hooks_.callTool ? hooks_.callTool(name, args) : std::nullopt;
        if (value) {
            return result(
                id, {{"content", nlohmann::json::array({{{"type", "text"}, {"text", toolText(*value)}}})}});
        }
        return result(
            id, {{"content", nlohmann::json::array({{{"type", "text"}, {"text", "Unknown tool: " + name}}})},
                 {"isError", true}});
    }
    return error(id, -32601, "Method not found");
}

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
                if (pending.size() + part.size() > kMaxLineBytes + 1) {
                    overlong = true;
                    pending.clear();
                } else {
                    pending.append(part);
                }
            }
            if (nl == std::string_view::npos) break;
            if (!overlong) finishLine(pending);
            pending.clear();
            overlong = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!closed && !overlong && !pending.empty()) finishLine(pending);
}

}  // namespace korvista::korv
