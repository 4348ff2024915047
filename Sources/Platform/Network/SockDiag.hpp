#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Processes/Processes.hpp"

// TCP sockets from the kernel's socket diagnostics, and which process holds which socket.
namespace korvista::platform {

// One TCP socket as the kernel's socket diagnostics report it (IPv4 or IPv6).
struct TcpSocketBytes {
    std::uint64_t inode = 0;     // the socket's inode, as /proc/<pid>/fd shows it ("socket:[inode]")
    std::uint64_t received = 0;  // payload bytes received (tcp_info bytes_received)
    std::uint64_t sent = 0;      // payload bytes sent and acknowledged by the peer (tcp_info bytes_acked)
    std::uint32_t uid = 0;       // the user that made it
    int state = 0;               // the kernel's TCP state (1 established … 10 listen)
    bool ipv6 = false;
    // Addresses in network order, IPv4 in the first four bytes; an IPv4 address mapped into IPv6
    // (::ffff:a.b.c.d) is kept as IPv6.
    std::array<std::uint8_t, 16> localAddress{};
    std::array<std::uint8_t, 16> remoteAddress{};
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    // Both ends are on this machine: the other end is a loopback address, or is itself a socket of this
    // network namespace, so the traffic never leaves over an interface.
    bool internal = false;
    friend bool operator==(const TcpSocketBytes&, const TcpSocketBytes&) = default;
};

// Every TCP socket of this network namespace in a state that moves data (established, opening and
// closing; not listening, not waiting after close) that has an inode, with `internal` set. Unless asked
// for, sockets whose other end is a loopback address are left out (the kernel drops them from its reply):
// all of them would be `internal`. Absent when the socket diagnostics cannot be asked.
enum class Loopback { leftOut, included };
std::optional<std::vector<TcpSocketBytes>> tcpSocketBytes(Loopback loopback = Loopback::leftOut);

// Sets `internal` on every socket whose other end is a loopback address or is one of `sockets` itself.
void markInternal(std::vector<TcpSocketBytes>& sockets);

// One listening TCP socket and a process that holds it, in the words of the open-file lister's field
// output: the address "*" for the wildcard of either family, "127.0.0.1", "[::1]".
struct ListeningSocket {
    std::int32_t pid = 0;
    std::string address;
    int port = 0;
    friend bool operator==(const ListeningSocket&, const ListeningSocket&) = default;
};

// Every listening TCP socket of this network namespace, once for every process that holds it, for the
// processes whose descriptors this user may list (the sockets of others' processes are left out, as the
// lister leaves them out). Kept between calls is which process holds which socket, so a call reads
// descriptors only when a socket turns up that no process is known to hold, and then only those of new
// processes and of processes whose descriptor count changed (SocketOwners). Any thread.
std::vector<ListeningSocket> listeningTcpSockets();

// The text of a socket's local address as listeningTcpSockets() gives it.
std::string listeningAddressText(const TcpSocketBytes& socket);

// One TCP or UDP socket of this network namespace, loopback ones included, as a list of connections shows
// it. `ends` holds its inode, user, state and both ends (no byte counts); a UDP socket's state is the
// kernel's (established when connected, closed when not).
struct InetSocket {
    TcpSocketBytes ends;
    bool udp = false;
    friend bool operator==(const InetSocket&, const InetSocket&) = default;
};

// The TCP sockets in `tcpStates` (a mask of 1 << state; all: every state) and, when asked, every UDP
// socket; with `loopback` left out, the kernel drops those whose other end is a loopback address from its
// reply. Absent when the socket diagnostics cannot be asked.
inline constexpr std::uint32_t kAllTcpStates = 0xfff;
std::optional<std::vector<InetSocket>> inetSockets(std::uint32_t tcpStates, bool withUdp,
                                                   Loopback loopback = Loopback::included);

// The name of a TCP state as connection lists print it ("ESTABLISHED", "LISTEN", "SYN_SENT" …); empty for
// a value the kernel does not use.
std::string tcpStateName(int state);

// One end of a socket as "address:port": "*" for the wildcard address of either family, "[::1]" for IPv6.
std::string endText(const std::array<std::uint8_t, 16>& address, bool ipv6, std::uint16_t port);

// Which of this user's processes hold `sockets` (by inode), over the program's shared process table, whose
// knowledge of descriptors the listening-socket lookup shares. Any thread.
std::vector<ProcessSockets> socketHolders(const std::vector<TcpSocketBytes>& sockets);

// Which processes hold which sockets, over a process table whose listing its owner keeps current
// (allPids()). The holders' descriptor counts are checked on every call, and a holder whose count moved is
// read again (a socket it handed over or left to a child after a fork is then one without a known holder).
// Other descriptors are looked at only when a socket turns up that no process is known to hold: then
// the processes whose descriptor count changed are read, and if need be every process of its user, once: a
// socket still unheld then belongs to a process this user may not read and is not looked for again while
// it lives. That last walk reads every process's descriptors, so it runs at most once in `fullWalkSeconds`
// (on the monotonic clock): with thousands of processes and short connections whose holders are gone or out
// of sight, one walk per call would take longer than the sampler's interval. It comes only for a socket still
// there at the call after the one that did not find it: a short connection gone by then calls for none. A
// socket only it would find waits for it, and is not looked for in between.
//
// A process's descriptor count, as the table's count check found it, orders a search: the processes with
// few descriptors are read first, and one with thousands (a server holding its connections) only when a
// socket is still not found. A socket is then found without a call per descriptor of such a process.
class SocketOwners {
public:
    static constexpr double defaultFullWalkSeconds = 30;
    static constexpr std::size_t fewDescriptors = 256;

    explicit SocketOwners(ProcessSource& processes, double fullWalkSeconds = defaultFullWalkSeconds)
        : processes_(processes), fullWalkSeconds_(fullWalkSeconds) {}

    std::vector<ProcessSockets> owners(const std::vector<TcpSocketBytes>& sockets);

private:
    ProcessSource& processes_;
    double fullWalkSeconds_;
    std::unordered_set<std::uint64_t> unheld_;
    // Not found by the reads of changed processes, with the search that began waiting for each.
    std::unordered_map<std::uint64_t, std::uint64_t> awaitingWalk_;
    // The count check of the search that last began waiting: a process read since, whose count has not
    // moved, already answered for every waiting socket, and the walk does not read it again.
    std::uint64_t walkReadSince_ = 0;
    std::uint64_t calls_ = 0;
    std::optional<double> lastFullWalk_;  // monotonic seconds
};

// The TCP connections opened so far, either way (ActiveOpens + PassiveOpens), in the text of /proc/net/snmp,
// whose counts cover IPv6 too: a connected socket comes into the kernel's tables only with one. Absent when
// the text lacks either.
std::optional<std::uint64_t> tcpOpensIn(std::string_view snmp);

}  // namespace korvista::platform
