#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaVersion.hpp"

namespace korvista::korv {

// JSON-RPC 2.0 over lines, as MCP clients speak it on standard input and output. This class holds the
// framing, the method dispatch and the envelopes; the tools and the sampling state are handed in.
class McpProtocol {
public:
    // Lines longer than this, or nested deeper than kMaxDepth, get no reply: they cannot be a real request
    // and parsing them would let a client exhaust memory or the stack.
    static constexpr std::size_t kMaxLineBytes = 4u << 20;
    static constexpr int kMaxDepth = 64;

    // What a tool call gave: the tool's value, or the text of the failure that stopped it; `notes` follow the
    // value as texts of their own, for what the value's fixed shape cannot say.
    struct ToolAnswer {
        nlohmann::json value;
        std::optional<std::string> failure;
        std::vector<std::string> notes;
    };

    struct Hooks {
        // Called before every request that has an id (starts sampling the first time).
        std::function<void()> ensureStarted;
        // The ordered tool definitions for "tools/list".
        std::function<const std::vector<nlohmann::json>&()> definitions;
        // The answer of a tool, or nothing when no tool has that name.
        std::function<std::optional<ToolAnswer>(const std::string& name, const nlohmann::json& args)>
            callTool;
    };

    explicit McpProtocol(Hooks hooks) : hooks_(std::move(hooks)) {}

    // One input line (without its line feed) -> the reply line, or nothing.
    std::optional<std::string> handle(std::string_view line);

    // Serves until `inFd` ends; each reply is written to `outFd` followed by "\n". Returns when input ends.
    void serve(int inFd, int outFd);

    // The envelopes; `id` is the request's id as it was sent, its bytes unchanged ("null" when it had none).
    static std::string result(std::string_view id, const nlohmann::json& value);
    static std::string error(std::string_view id, int code, const std::string& message);
    // The text of a tool result: pretty JSON with sorted keys ("{}" for a value that is neither object nor
    // array), or none when it cannot be written (a number that is not finite).
    static std::optional<std::string> toolText(const nlohmann::json& value);
    // The text of the member `name` of the JSON object `text`, as written (the last one when it repeats, as
    // the parser keeps it); nothing when the object has none or the text is no object.
    static std::optional<std::string_view> memberText(std::string_view text, std::string_view name);

    static constexpr const char* kProtocolVersion = "2025-06-18";
    static constexpr const char* kServerName = "korvista";
    static constexpr std::string_view kServerVersion = buildVersion;

private:
    Hooks hooks_;
};

}  // namespace korvista::korv
