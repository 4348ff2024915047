// The readers that describe a running process from the outside, by pid: its arguments, its working folder
// and a short command made from the arguments. They keep no state and never fail: an unreadable process
// gives an empty list, an absent folder or the fallback.
#include <array>
#include <string>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"

namespace korvista {
namespace {

constexpr std::size_t kShortParts = 6;
constexpr std::size_t kShortLimit = 60;
constexpr std::size_t kShortKeep = 57;
// The kernel keeps the whole argument area; one page-sized bound more than any sane command line.
constexpr std::size_t kArgumentAreaLimit = 1 << 20;

constexpr std::array<std::string_view, 7> kInterpreterNames{"node", "python", "python3", "ruby",
                                                            "bun",  "deno",   "php"};

std::string procPath(int32_t pid, std::string_view file) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

bool isInterpreter(std::string_view part) {
    const std::string lower = commandtext::lowercased(part);
    if (lower.starts_with("python")) return true;
    for (const auto name : kInterpreterNames)
        if (lower == name) return true;
    return false;
}

}  // namespace

std::vector<std::string> ProjectScanner::arguments(int32_t pid, const platform::FsRoot& root) {
    std::vector<std::string> out;
    if (pid < 1) return out;
    // Zero bytes end the arguments; trailing bytes without one are not an argument the process was given.
    const auto area = root.read(procPath(pid, "cmdline"), kArgumentAreaLimit);
    if (!area) return out;
    const std::string_view bytes = *area;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0', start)) {
        out.push_back(commandtext::validUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> ProjectScanner::workingDirectory(int32_t pid, const platform::FsRoot& root) {
    if (pid < 1) return std::nullopt;
    auto path = root.readLink(procPath(pid, "cwd"));
    if (!path) return std::nullopt;
    // A folder removed while the process works in it is reported with this mark; it is not part of the path.
    constexpr std::string_view deleted = " (deleted)";
    if (path->ends_with(deleted)) path->resize(path->size() - deleted.size());
    if (path->empty() || *path == "/") return std::nullopt;
    return commandtext::validUtf8(*path);
}

std::string ProjectScanner::shortCommand(const std::vector<std::string>& arguments,
                                         std::string_view fallback) {
    if (arguments.empty()) return std::string(fallback);
    std::vector<std::string> parts;
    parts.reserve(arguments.size());
    for (const auto& a : arguments) parts.push_back(commandtext::lastPathComponent(a));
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
