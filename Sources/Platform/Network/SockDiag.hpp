#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Per-socket TCP byte counts from the kernel's socket diagnostics, and which process holds which socket.
namespace korvista::platform {

// One TCP socket as the kernel's socket diagnostics report it (IPv4 or IPv6, any state).
struct TcpSocketBytes {
    std::uint64_t inode = 0;     // the socket's inode, as /proc/<pid>/fd shows it ("socket:[inode]")
    std::uint64_t received = 0;  // payload bytes received (tcp_info bytes_received)
    std::uint64_t sent = 0;      // payload bytes sent and acknowledged by the peer (tcp_info bytes_acked)
    friend bool operator==(const TcpSocketBytes&, const TcpSocketBytes&) = default;
};

// The sockets that one process holds open.
struct ProcessSockets {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;  // start in clock ticks after boot: with the pid, the process's identity
    std::vector<std::uint64_t> inodes;  // ascending, each once
    friend bool operator==(const ProcessSockets&, const ProcessSockets&) = default;
};

// Every TCP socket of this network namespace that has an inode (sockets in TIME-WAIT and other orphans
// have none and are left out). Absent when the socket diagnostics cannot be asked.
std::optional<std::vector<TcpSocketBytes>> tcpSocketBytes();

// Every process under `root`'s /proc with the socket inodes among its descriptors (none when it holds no
// socket, or when this user may not list its descriptors).
std::vector<ProcessSockets> processSockets(const FsRoot& root = FsRoot::system());

// The TCP sockets described by one batch of NETLINK_SOCK_DIAG reply messages (inet_diag_msg with an
// INET_DIAG_INFO attribute). Messages of other types, short messages and sockets without an inode are
// skipped. `done` becomes true at the end-of-dump message.
std::vector<TcpSocketBytes> parseInetDiagReplies(std::span<const std::uint8_t> bytes, bool& done);

}  // namespace korvista::platform
