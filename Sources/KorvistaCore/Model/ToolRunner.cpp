#include "KorvistaCore/Model/ToolRunner.hpp"

#include <cmath>

#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista::ToolRunner {

Result run(const std::string& path, const std::vector<std::string>& arguments, double timeout) {
    // A path this machine does not have is run as given, so the start error is the system's own.
    std::string program = platform::resolveTool(path);
    if (program.empty()) program = path;
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    platform::SpawnOptions options;
    options.mergeStderr = true;
    options.outputLimit = kOutputLimit;
    options.killGraceSeconds = kKillGraceSeconds;
    // A limit of 0 (or less) means "terminate at once", not "no limit"; the spawn helper reads 0 as no limit.
    options.timeoutSeconds = (std::isnan(timeout) || timeout <= 0) ? 1e-9 : timeout;

    const auto spawned = platform::spawn(argv, options);
    Result result;
    if (!spawned.started) {
        result.output = path + ": " + spawned.startError;
        return result;
    }
    if (spawned.termSignal != 0)
        result.status = spawned.termSignal;
    else
        result.status = spawned.exitStatus;
    result.output = utf8::repair(spawned.output);
    result.truncated = spawned.truncated;
    return result;
}

}  // namespace korvista::ToolRunner
