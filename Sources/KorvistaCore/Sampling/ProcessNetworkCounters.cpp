#include "KorvistaCore/Sampling/ProcessNetworkCounters.hpp"

#include <unordered_map>

namespace korvista {

ProcessNetworkCounters::Counts ProcessNetworkCounters::update(
    const std::vector<platform::TcpSocketBytes>& sockets,
    const std::vector<platform::ProcessSockets>& processes) {
    std::unordered_map<std::uint64_t, const platform::TcpSocketBytes*> byInode;
    byInode.reserve(sockets.size());
    for (const auto& socket : sockets) byInode.emplace(socket.inode, &socket);

    const auto moved = [](const OpenSocket& s) {
        return Bytes{s.last.in - s.base.in, s.last.out - s.base.out};
    };
    // Updated in place, rather than rebuilt, as nearly every process is the same from one reading to the
    // next; those not met in this reading are dropped at its end.
    const std::uint64_t reading = ++readings_;
    Counts out;
    for (const auto& process : processes) {
        const auto [found, added] = processes_.try_emplace(std::pair{process.pid, process.startTicks});
        // A process met for the first time starts from all its sockets' bytes: its first total is where its
        // counting begins.
        const bool known = !added;
        ProcessState& state = found->second;
        state.reading = reading;

        std::map<std::uint64_t, OpenSocket> open;
        for (const auto inode : process.inodes) {
            const auto socket = byInode.find(inode);
            if (socket == byInode.end()) continue;  // not TCP, or closed meanwhile
            // Both ends on this machine: the machine's totals leave such traffic out, so the apps do too.
            if (socket->second->internal) continue;
            const Bytes now{socket->second->received, socket->second->sent};
            Bytes base;
            if (auto last = state.open.find(inode); last != state.open.end()) {
                // Lower counts under a known inode mean a new socket reusing the number: the old one's
                // bytes are kept.
                if (now.in < last->second.last.in || now.out < last->second.last.out) {
                    const auto old = moved(last->second);
                    state.closed.in += old.in;
                    state.closed.out += old.out;
                } else {
                    base = last->second.base;
                }
                state.open.erase(last);
            } else if (known) {
                if (const auto seen = sockets_.find(inode);
                    seen != sockets_.end() && now.in >= seen->second.in && now.out >= seen->second.out)
                    base = seen->second;
            }
            open[inode] = OpenSocket{now, base};
        }
        // Whatever was open before and is gone now was closed: its last counts stay with the process.
        for (const auto& [inode, last] : state.open) {
            const auto old = moved(last);
            state.closed.in += old.in;
            state.closed.out += old.out;
        }
        state.open = std::move(open);

        Bytes total = state.closed;
        for (const auto& [inode, socket] : state.open) {
            const auto bytes = moved(socket);
            total.in += bytes.in;
            total.out += bytes.out;
        }
        // Two processes with one pid cannot be listed at once; should it happen, the later one wins.
        out[process.pid] = {total.in, total.out};
    }
    std::erase_if(processes_, [&](const auto& entry) { return entry.second.reading != reading; });
    sockets_.clear();
    for (const auto& socket : sockets) sockets_[socket.inode] = Bytes{socket.received, socket.sent};
    return out;
}

}  // namespace korvista
