// The scanner's two reaches into the running system: the listening sockets, and signalling servers.
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Network/SockDiag.hpp"
#include "Platform/Processes/ProcessControl.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

ProjectScanner::SocketMap ProjectScanner::listeningSockets() {
    return socketMap(platform::listeningTcpSockets());
}

bool ProjectScanner::stop(const DevServer& server) {
    std::vector<int32_t> pids = server.pids;
    std::sort(pids.begin(), pids.end(), std::greater<>());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    const int32_t self = platform::ownProcessId();
    const uid_t user = platform::ownUserId();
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
