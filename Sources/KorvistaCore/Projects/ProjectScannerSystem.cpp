// The scanner's two reaches into the running system: the listening sockets, and signalling servers.
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Network/SockDiag.hpp"
#include "Platform/Processes/ProcessControl.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

ProjectScanner::SocketMap ProjectScanner::listeningSockets() {
    return socketMap(platform::listeningTcpSockets());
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
        const auto owner = platform::processRealUser(pid);
        if (!owner || *owner != user) continue;
        if (platform::signalProcess(pid, start->second, SIGTERM) == platform::SignalResult::sent)
            signalled = true;
    }
    return signalled;
}

}  // namespace korvista
