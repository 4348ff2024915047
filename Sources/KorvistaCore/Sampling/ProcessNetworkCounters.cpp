#include "KorvistaCore/Sampling/ProcessNetworkCounters.hpp"

#include <unordered_map>

namespace korvista {

ProcessNetworkCounters::Counts ProcessNetworkCounters::update(
    const std::vector<platform::TcpSocketBytes>& sockets,
    const std::vector<platform::ProcessSockets>& processes) {
    std::unordered_map<std::uint64_t, const platform::TcpSocketBytes*> byInode;
    byInode.reserve(sockets.size());
    for (const auto& socket : sockets) byInode.emplace(socket.inode, &socket);

    std::map<std::pair<std::int32_t, std::uint64_t>, ProcessState> next;
    Counts out;
    for (const auto& process : processes) {
        const auto key = std::pair{process.pid, process.startTicks};
        ProcessState state;
        if (auto found = processes_.find(key); found != processes_.end()) state = std::move(found->second);

        std::map<std::uint64_t, Bytes> open;
        for (const auto inode : process.inodes) {
            const auto socket = byInode.find(inode);
            if (socket == byInode.end()) continue;  // not TCP, or closed meanwhile
            // Both ends on this machine: the machine's totals leave such traffic out, so the apps do too.
            if (socket->second->internal) continue;
            Bytes now{socket->second->received, socket->second->sent};
            if (auto last = state.open.find(inode); last != state.open.end()) {
                // Lower counts under a known inode mean a new socket reusing the number: the old one's
                // bytes are kept.
                if (now.in < last->second.in || now.out < last->second.out) {
                    state.closed.in += last->second.in;
                    state.closed.out += last->second.out;
                }
                state.open.erase(last);
            }
            open[inode] = now;
        }
        // Whatever was open before and is gone now was closed: its last counts stay with the process.
        for (const auto& [inode, last] : state.open) {
            state.closed.in += last.in;
            state.closed.out += last.out;
        }
        state.open = std::move(open);

        Bytes total = state.closed;
        for (const auto& [inode, bytes] : state.open) {
            total.in += bytes.in;
            total.out += bytes.out;
        }
        // Two processes with one pid cannot be listed at once; should it happen, the later one wins.
        out[process.pid] = {total.in, total.out};
        next[key] = std::move(state);
    }
    processes_ = std::move(next);
    return out;
}

}  // namespace korvista
