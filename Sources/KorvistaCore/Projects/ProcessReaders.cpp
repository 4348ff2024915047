// The readers that describe a running process from the outside, by pid: its arguments, its working folder
// and a short command made from the arguments, as texts. They keep no state and never fail: an unreadable
// process gives an empty list, an absent folder or the fallback.
#include <array>
#include <string>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {
namespace {

constexpr std::size_t kShortParts = 6;
constexpr std::size_t kShortLimit = 60;
constexpr std::size_t kShortKeep = 57;

constexpr std::array<std::string_view, 7> kInterpreterNames{"node", "python", "python3", "ruby",
                                                            "bun",  "deno",   "php"};

bool isInterpreter(std::string_view part) {
    const std::string lower = commandtext::lowercased(part);
    if (lower.starts_with("python")) return true;
    for (const auto name : kInterpreterNames)
        if (lower == name) return true;
    return false;
}

}  // namespace

std::vector<std::string> ProjectScanner::arguments(int32_t pid, const platform::FsRoot& root) {
    auto out = platform::processArguments(pid, root);
    for (auto& argument : out) argument = commandtext::validUtf8(argument);
    return out;
}

std::optional<std::string> ProjectScanner::workingDirectory(int32_t pid, const platform::FsRoot& root) {
    const auto path = platform::processWorkingDirectory(pid, root);
    if (!path || path->empty() || *path == "/") return std::nullopt;
    return commandtext::validUtf8(*path);
}

std::string ProjectScanner::shortCommand(const std::vector<std::string>& arguments,
                                         std::string_view fallback) {
    if (arguments.empty()) return std::string(fallback);
    std::vector<std::string> parts;
    parts.reserve(arguments.size());
    for (const auto& a : arguments) parts.push_back(platform::baseName(a));
    // The script, not the interpreter running it, names the command: node vite, not node.
    std::size_t first = 0;
    if (parts.size() >= 2 && isInterpreter(parts[0]) && !parts[1].starts_with("-")) first = 1;
    std::string line;
    for (std::size_t i = first; i < parts.size() && i < first + kShortParts; ++i) {
        if (i > first) line += ' ';
        line += parts[i];
    }
    return commandtext::cutToCharacters(line, kShortLimit, kShortKeep);
}

std::string ProjectScanner::shortCommand(int32_t pid, std::string_view fallback,
                                         const platform::FsRoot& root) {
    return shortCommand(arguments(pid, root), fallback);
}

}  // namespace korvista
