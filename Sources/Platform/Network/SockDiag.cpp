#include "Platform/Network/SockDiag.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "Platform/Base/ProcText.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista::platform {

namespace {

template <typename T>
T load(const std::uint8_t* p) {
    T value{};
    std::memcpy(&value, p, sizeof value);
    return value;
}

class NetlinkSocket {
public:
    NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        if (fd_ < 0) return;
        // A kernel that never answers must not hold the sampler forever.
        timeval limit{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Dumps the TCP sockets of one address family into `out`; false when the kernel could not be asked.
bool dumpFamily(const NetlinkSocket& socket, std::uint8_t family, std::uint32_t sequence,
                std::vector<TcpSocketBytes>& out) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    message.request.idiag_states = ~0u;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;

    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bool done = false;
        auto batch = parseInetDiagReplies(std::span(buffer.data(), static_cast<std::size_t>(n)), done);
        out.insert(out.end(), batch.begin(), batch.end());
        if (done) return true;
    }
}

}  // namespace

std::vector<TcpSocketBytes> parseInetDiagReplies(std::span<const std::uint8_t> bytes, bool& done) {
    std::vector<TcpSocketBytes> out;
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= bytes.size()) {
        const auto header = load<nlmsghdr>(bytes.data() + offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > bytes.size()) break;
        const std::uint8_t* payload = bytes.data() + offset + NLMSG_HDRLEN;
        const std::size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        offset += NLMSG_ALIGN(header.nlmsg_len);

        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            done = true;
            break;
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payloadLength < sizeof(inet_diag_msg)) continue;
        const auto diag = load<inet_diag_msg>(payload);
        if (diag.idiag_inode == 0) continue;

        TcpSocketBytes socket;
        socket.inode = diag.idiag_inode;
        // Attributes follow the fixed part; tcp_info may be shorter than this program's view of it on an
        // older kernel, so each field is taken only when the kernel sent it.
        std::size_t at = NLMSG_ALIGN(sizeof(inet_diag_msg));
        while (at + sizeof(nlattr) <= payloadLength) {
            const auto attr = load<nlattr>(payload + at);
            if (attr.nla_len < sizeof(nlattr) || at + attr.nla_len > payloadLength) break;
            if ((attr.nla_type & NLA_TYPE_MASK) == INET_DIAG_INFO) {
                const std::uint8_t* info = payload + at + NLA_HDRLEN;
                const std::size_t length = attr.nla_len - NLA_HDRLEN;
                constexpr auto ackedAt = offsetof(tcp_info, tcpi_bytes_acked);
                constexpr auto receivedAt = offsetof(tcp_info, tcpi_bytes_received);
                if (length >= ackedAt + sizeof(std::uint64_t))
                    socket.sent = load<std::uint64_t>(info + ackedAt);
                if (length >= receivedAt + sizeof(std::uint64_t))
                    socket.received = load<std::uint64_t>(info + receivedAt);
            }
            at += NLA_ALIGN(attr.nla_len);
        }
        out.push_back(socket);
    }
    return out;
}

std::optional<std::vector<TcpSocketBytes>> tcpSocketBytes() {
    NetlinkSocket socket;
    if (socket.fd() < 0) return std::nullopt;
    std::vector<TcpSocketBytes> out;
    const bool v4 = dumpFamily(socket, AF_INET, 1, out);
    const bool v6 = dumpFamily(socket, AF_INET6, 2, out);
    if (!v4 && !v6) return std::nullopt;
    // A socket reported by both dumps (none should be) is kept once.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
    out.erase(
        std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.inode == b.inode; }),
        out.end());
    return out;
}

std::vector<ProcessSockets> processSockets(const FsRoot& root) {
    // Runs every few seconds over every descriptor of every process, so it walks the folders with plain
    // descriptor-relative calls instead of building paths.
    std::vector<ProcessSockets> out;
    const int procFd = ::open(root.path("/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return out;
    DIR* proc = ::fdopendir(procFd);
    if (proc == nullptr) {
        ::close(procFd);
        return out;
    }
    char target[64];
    char stat[4096];
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = text::integer<std::int32_t>(entry->d_name);
        if (!pid || *pid <= 0) continue;
        ProcessSockets process;
        process.pid = *pid;
        const std::string folder(entry->d_name);
        if (const int fdFolder =
                ::openat(procFd, (folder + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fdFolder >= 0) {
            if (DIR* fds = ::fdopendir(fdFolder)) {
                while (const dirent* fd = ::readdir(fds)) {
                    if (fd->d_name[0] == '.') continue;
                    const ssize_t n = ::readlinkat(fdFolder, fd->d_name, target, sizeof target);
                    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
                    const std::string_view link(target, static_cast<std::size_t>(n));
                    if (!link.starts_with("socket:[") || !link.ends_with("]")) continue;
                    if (const auto inode = text::integer<std::uint64_t>(link.substr(8, link.size() - 9)))
                        process.inodes.push_back(*inode);
                }
                ::closedir(fds);
            } else {
                ::close(fdFolder);
            }
        }
        // Processes without sockets are listed too: one that closed its last socket keeps its totals.
        const int statFd = ::openat(procFd, (folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (statFd < 0) continue;  // gone meanwhile
        const ssize_t length = ::read(statFd, stat, sizeof stat);
        ::close(statFd);
        ProcessInfo info;
        if (length <= 0 ||
            !parseProcessStat(std::string_view(stat, static_cast<std::size_t>(length)), 0, info))
            continue;
        process.startTicks = info.startTicks;
        std::sort(process.inodes.begin(), process.inodes.end());
        process.inodes.erase(std::unique(process.inodes.begin(), process.inodes.end()), process.inodes.end());
        out.push_back(std::move(process));
    }
    ::closedir(proc);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace korvista::platform
