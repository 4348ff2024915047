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
// are left out, as the machine's own traffic is. A socket that a known process holds now but did not hold
// at the last reading adds only what it moved since that reading: one its holder could not be found for
// until now, one handed over by another process, one that stopped being internal all bring bytes of
// earlier intervals.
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
    struct OpenSocket {
        Bytes last;  // its counts at the last reading
        Bytes base;  // what it had moved before this process was counted as holding it
    };
    struct ProcessState {
        Bytes closed;  // sockets closed (or handed over) since the process was seen
        std::map<std::uint64_t, OpenSocket> open;  // by inode
        std::uint64_t reading = 0;                 // the last reading that listed the process
    };
    std::map<std::pair<std::int32_t, std::uint64_t>, ProcessState> processes_;  // (pid, start ticks)
    std::uint64_t readings_ = 0;
    std::map<std::uint64_t, Bytes> sockets_;  // every socket of the last reading, by inode
};

}  // namespace korvista
