#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Platform/Network/SockDiag.hpp"

namespace korvista {

// Turns per-socket byte counts into cumulative per-process totals that never fall: when a process closes a
// socket, the bytes it moved stay in the process's total. A process is known by its pid together with its
// start, so a reused pid starts again from zero. Sockets whose two ends are on this machine (`internal`)
// are left out, as the machine's own traffic is.
class ProcessNetworkCounters {
public:
    // Bytes in and bytes out per pid.
    using Counts = std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>>;

    // Folds one reading in and returns every process's totals. Processes no longer listed are forgotten.
    Counts update(const std::vector<platform::TcpSocketBytes>& sockets,
                  const std::vector<platform::ProcessSockets>& processes);

private:
    struct Bytes {
        std::uint64_t in = 0;
        std::uint64_t out = 0;
    };
    struct ProcessState {
        Bytes closed;                         // sockets closed (or handed over) since the process was seen
        std::map<std::uint64_t, Bytes> open;  // inode -> the socket's last counts
    };
    std::map<std::pair<std::int32_t, std::uint64_t>, ProcessState> processes_;  // (pid, start ticks)
};

}  // namespace korvista
