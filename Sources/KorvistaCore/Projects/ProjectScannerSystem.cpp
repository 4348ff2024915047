// The scanner's two reaches into the running system: the socket listing tool, and signalling servers.
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Process/Spawn.hpp"

namespace korvista {
namespace {
// A listing stuck on an unresponsive file system must not hold the scanner's queue for long.
constexpr double kListingTimeLimit = 10;
}  // namespace

ProjectScanner::SocketMap ProjectScanner::listeningSockets() {
    const std::string lsof = platform::resolveTool("/usr/sbin/lsof");
    if (lsof.empty()) return {};
    platform::SpawnOptions options;
    options.timeoutSeconds = kListingTimeLimit;
    const auto run = platform::spawn({lsof, "-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pn"}, options);
    // A run cut short may end mid-line, and a half-read port is a wrong port: no listing at all instead.
    if (!run.started || run.timedOut) return {};
    return parseLsof(commandtext::validUtf8(run.output));
}

bool ProjectScanner::stop(const DevServer&) { return false; }

}  // namespace korvista
