#include "Platform/Processes/ProcessTools.hpp"

#include <utility>

#include "Platform/Base/Spawn.hpp"

namespace korvista::platform {

namespace {

std::optional<std::string> run(std::string_view systemPath, const std::vector<std::string>& arguments,
                               std::vector<std::pair<std::string, std::string>> environment = {}) {
    const auto tool = resolveTool(systemPath);
    if (tool.empty()) return std::nullopt;
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnOptions options;
    options.timeoutSeconds = 0;
    options.environment = std::move(environment);
    auto result = spawn(argv, options);
    if (!result.started) return std::nullopt;
    return std::move(result.output);
}

}  // namespace

std::string listOpenFiles(const std::vector<std::string>& arguments) {
    return run("/usr/sbin/lsof", arguments).value_or(std::string{});
}

std::optional<std::string> processStartText(std::int32_t pid) {
    return run("/bin/ps", {"-p", std::to_string(pid), "-o", "lstart="}, {{"LC_ALL", "C"}});
}

}  // namespace korvista::platform
