// The scanner's two reaches into the running system: the socket listing tool, and signalling servers.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Processes/ProcessControl.hpp"

namespace korvista {
namespace {
// A listing stuck on an unresponsive file system must not hold the scanner's queue for long.
constexpr double kListingTimeLimit = 10;

// The real user id of a process ("Uid:" of its status), or nothing when it cannot be read.
std::optional<uid_t> ownerOf(int32_t pid) {
    const auto status = platform::FsRoot::system().read("/proc/" + std::to_string(pid) + "/status", 65536);
    if (!status) return std::nullopt;
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    std::size_t p = at + 5;
    while (p < status->size() && ((*status)[p] == '\t' || (*status)[p] == ' ')) ++p;
    uid_t uid = 0;
    const char* begin = status->data() + p;
    const char* end = status->data() + status->size();
    const auto [next, ec] = std::from_chars(begin, end, uid);
    if (ec != std::errc{} || next == begin) return std::nullopt;
    return uid;
}

}  // namespace

ProjectScanner::SocketMap ProjectScanner::listeningSockets() {
    const std::string lsof = platform::resolveTool("/usr/sbin/lsof");
    if (lsof.empty()) return {};
    return listeningSockets(lsof, kListingTimeLimit);
}

ProjectScanner::SocketMap ProjectScanner::listeningSockets(const std::string& tool, double timeLimit) {
    platform::SpawnOptions options;
    options.timeoutSeconds = timeLimit;
    const auto run = platform::spawn({tool, "-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pn"}, options);
    // A run cut short may end mid-line, and a half-read port is a wrong port: no listing at all instead.
    // The exit status says nothing useful (lsof fails when one of many files is unreadable).
    if (!run.started || run.timedOut) return {};
    return parseLsof(commandtext::validUtf8(run.output));
}

bool ProjectScanner::stop(const DevServer& server) {
    std::vector<int32_t> pids = server.pids;
    std::sort(pids.begin(), pids.end(), std::greater<>());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    const int32_t self = ::getpid();
    const uid_t user = ::getuid();
    bool signalled = false;
    for (const int32_t pid : pids) {
        if (pid < 2 || pid == self) continue;
        // Only a process whose identity was recorded, that still has it, and that is the user's own: a pid
        // handed out again, or someone else's process the user happens to be allowed to signal, is left
        // alone.
        const auto start = server.startTimes.find(pid);
        if (start == server.startTimes.end()) continue;
        const auto owner = ownerOf(pid);
        if (!owner || *owner != user) continue;
        if (platform::signalProcess(pid, start->second, SIGTERM) == platform::SignalResult::sent)
            signalled = true;
    }
    return signalled;
}

}  // namespace korvista
