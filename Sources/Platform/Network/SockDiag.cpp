#include "Platform/Network/SockDiag.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"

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
        if (!fd_) return;
        // A kernel that never answers must not hold the sampler forever.
        timeval limit{2, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    int fd() const { return fd_.get(); }

private:
    FileDescriptor fd_;
};

// The kernel's TCP states (include/net/tcp_states.h).
enum TcpState : int {
    kEstablished = 1,
    kSynSent,
    kSynReceived,
    kFinWait1,
    kFinWait2,
    kTimeWait,
    kClose,
    kCloseWait,
    kLastAck,
    kListen,
    kClosing,
};

// The states that move data: established, opening and closing while the descriptor is still held. Listening
// sockets carry none and sockets waiting after close have no owner any more; asking for them only makes the
// kernel list them.
constexpr std::uint32_t kTrafficStates = (1u << kEstablished) | (1u << kSynSent) | (1u << kSynReceived) |
                                         (1u << kFinWait1) | (1u << kFinWait2) | (1u << kCloseWait) |
                                         (1u << kLastAck) | (1u << kClosing);

// One socket of a dump as the kernel names it (its family, state and identity, cookie included), so it can
// be asked about alone.
struct DumpedSocket {
    std::uint8_t family = 0;
    std::uint8_t state = 0;
    inet_diag_sockid id{};
};

// The replies of one batch: the sockets with an inode, and (when asked) every socket as the kernel named it.
// `done` becomes true at the end-of-dump message; `failed` at an error message.
std::vector<TcpSocketBytes> parseReplies(std::span<const std::uint8_t> bytes, bool& done, bool& failed,
                                         std::vector<DumpedSocket>* named);

// The socket the kernel's socket diagnostics are asked through, kept open between requests. Used under
// diagnosticsMutex(); a request that fails lets it go, so no late reply can be taken for the next one's.
std::mutex& diagnosticsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unique_ptr<NetlinkSocket>& diagnosticsSocket() {
    static std::unique_ptr<NetlinkSocket> socket;
    if (!socket || socket->fd() < 0) socket = std::make_unique<NetlinkSocket>();
    return socket;
}

// Sends one dump request and gathers its replies into `out` (and `named`); false when the kernel could not
// be asked or refused the request.
template <typename Request>
bool request(const NetlinkSocket& socket, std::uint16_t type, std::uint32_t sequence, const Request& body,
             std::span<const std::uint8_t> filter, std::vector<TcpSocketBytes>& out,
             std::vector<DumpedSocket>* named) {
    struct {
        nlmsghdr header;
        Request request;
    } message{};
    // The filter rides as an attribute after the request.
    std::vector<std::uint8_t> bytes(NLMSG_ALIGN(sizeof message) +
                                    (filter.empty() ? 0 : NLA_HDRLEN + NLA_ALIGN(filter.size())));
    message.header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request = body;
    std::memcpy(bytes.data(), &message, sizeof message);
    if (!filter.empty()) {
        nlattr attribute{};
        attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + filter.size());
        attribute.nla_type = INET_DIAG_REQ_BYTECODE;
        std::memcpy(bytes.data() + NLMSG_ALIGN(sizeof message), &attribute, sizeof attribute);
        std::memcpy(bytes.data() + NLMSG_ALIGN(sizeof message) + NLA_HDRLEN, filter.data(), filter.size());
    }

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return false;

    // Not cleared: the kernel fills what it hands over.
    constexpr std::size_t kBufferSize = 64 * 1024;
    static const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    for (bool first = true;; first = false) {
        const ssize_t n = ::recv(socket.fd(), buffer.get(), kBufferSize, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const auto length = static_cast<std::size_t>(n);
        if (first && length >= NLMSG_HDRLEN + sizeof(nlmsgerr) &&
            load<nlmsghdr>(buffer.get()).nlmsg_type == NLMSG_ERROR &&
            load<nlmsgerr>(buffer.get() + NLMSG_HDRLEN).error != 0)
            return false;
        bool done = false, failed = false;
        auto batch = parseReplies(std::span(buffer.get(), length), done, failed, named);
        out.insert(out.end(), batch.begin(), batch.end());
        if (done) return true;
    }
}

void byInode(std::vector<TcpSocketBytes>& sockets) {
    // A socket reported twice (none should be) is kept once.
    std::sort(sockets.begin(), sockets.end(), [](const auto& a, const auto& b) { return a.inode < b.inode; });
    sockets.erase(std::unique(sockets.begin(), sockets.end(),
                              [](const auto& a, const auto& b) { return a.inode == b.inode; }),
                  sockets.end());
}

// A filter the kernel runs on each socket of a dump, keeping only those whose other end is not a loopback
// address (127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6). Their traffic never leaves the machine, so
// nothing counts it; left in, thousands of local connections (a database's pool, a development server) cost
// a reply with tcp_info each on every tick. A condition that holds leads to a jump past the end (a drop);
// one that does not leads on. The path through every `yes` must end exactly at the end, as the kernel checks.
const std::vector<std::uint8_t>& remoteNotLoopback() {
    static const std::vector<std::uint8_t> program = [] {
        struct Op {
            std::uint8_t code;
            std::uint8_t yes;
            std::uint16_t no;
        };
        std::vector<std::uint8_t> bytes;
        const auto add = [&](const void* p, std::size_t n) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        const auto condition = [&](std::uint8_t family, std::uint8_t prefix,
                                   std::span<const std::uint8_t> addr, std::uint16_t no) {
            const auto size =
                static_cast<std::uint8_t>(sizeof(Op) + sizeof(inet_diag_hostcond) + addr.size());
            const Op op{INET_DIAG_BC_D_COND, size, no};
            add(&op, sizeof op);
            inet_diag_hostcond host{};
            host.family = family;
            host.prefix_len = prefix;
            host.port = -1;
            add(&host, sizeof host);
            add(addr.data(), addr.size());
        };
        constexpr std::array<std::uint8_t, 4> v4{127, 0, 0, 0};
        constexpr std::array<std::uint8_t, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        constexpr std::size_t v4Size = sizeof(Op) + sizeof(inet_diag_hostcond) + 4;   // 16
        constexpr std::size_t v6Size = sizeof(Op) + sizeof(inet_diag_hostcond) + 16;  // 28
        constexpr std::size_t total = v4Size + sizeof(Op) + v6Size + sizeof(Op);
        // 127/8 holds: on to the drop below it; it does not: over it, to ::1.
        condition(AF_INET, 8, v4, static_cast<std::uint16_t>(v4Size + sizeof(Op)));
        // A jump is never taken on `yes`: its `no` leads past the end, a drop.
        const Op dropAfterV4{INET_DIAG_BC_JMP, sizeof(Op), static_cast<std::uint16_t>(total + 4 - v4Size)};
        add(&dropAfterV4, sizeof(Op));
        // ::1 holds: to the drop; it does not: to the end, kept.
        condition(AF_INET6, 128, v6, static_cast<std::uint16_t>(total - v4Size - sizeof(Op)));
        const Op dropAfterV6{INET_DIAG_BC_JMP, sizeof(Op), static_cast<std::uint16_t>(2 * sizeof(Op))};
        add(&dropAfterV6, sizeof(Op));
        return bytes;
    }();
    return program;
}

// Both families' sockets in `states` that `filter` keeps (none: all), each inode once, and in `named` every
// such socket as the kernel named it; absent when the kernel could not be asked. Call under
// diagnosticsMutex().
std::optional<std::vector<TcpSocketBytes>> dump(std::uint32_t states, bool withInfo,
                                                std::vector<DumpedSocket>* named = nullptr,
                                                std::span<const std::uint8_t> filter = {}) {
    auto& socket = diagnosticsSocket();
    if (socket->fd() < 0) return std::nullopt;
    std::vector<TcpSocketBytes> out;
    const std::uint8_t ext = withInfo ? 1u << (INET_DIAG_INFO - 1) : 0;
    // The older request form leaves the family open, so the kernel walks its socket table once for both;
    // the newer one names a family, and each such dump walks the whole table again.
    inet_diag_req both{};
    both.idiag_ext = ext;
    both.idiag_states = states;
    if (!request(*socket, TCPDIAG_GETSOCK, 1, both, filter, out, named)) {
        socket.reset();
        out.clear();
        if (named) named->clear();
        bool any = false;
        for (const std::uint8_t family : {AF_INET, AF_INET6}) {
            inet_diag_req_v2 one{};
            one.sdiag_family = family;
            one.sdiag_protocol = IPPROTO_TCP;
            one.idiag_ext = ext;
            one.idiag_states = states;
            auto& fresh = diagnosticsSocket();
            if (fresh->fd() >= 0 &&
                request(*fresh, SOCK_DIAG_BY_FAMILY, 2 + family, one, filter, out, named)) {
                any = true;
            } else {
                fresh.reset();
                if (named) named->clear();  // incomplete: not to be relied on
                named = nullptr;
            }
        }
        if (!any) return std::nullopt;
    }
    byInode(out);
    return out;
}

// The sockets of `named` asked about one by one (each a lookup in the kernel's tables rather than a walk of
// them), in batches whose replies fit the socket's buffer. Absent when one of them is gone, has been
// replaced (another cookie) or no longer carries traffic, or when the kernel could not be asked.
std::optional<std::vector<TcpSocketBytes>> askEach(const std::vector<DumpedSocket>& named,
                                                   std::uint32_t states) {
    auto& socket = diagnosticsSocket();
    if (socket->fd() < 0) return std::nullopt;
    struct Message {
        nlmsghdr header;
        inet_diag_req_v2 request;
    };
    constexpr std::size_t kBatch = 64;
    constexpr std::size_t kReplySize = 2048;
    static const auto replies = std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kReplySize);
    std::vector<TcpSocketBytes> out;
    out.reserve(named.size());
    const auto fail = [&] {
        socket.reset();
        return std::nullopt;
    };
    for (std::size_t from = 0; from < named.size(); from += kBatch) {
        const std::size_t count = std::min(kBatch, named.size() - from);
        std::vector<Message> messages(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto& m = messages[i];
            m.header.nlmsg_len = sizeof(Message);
            m.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
            m.header.nlmsg_flags = NLM_F_REQUEST;
            m.header.nlmsg_seq = static_cast<std::uint32_t>(from + i + 1);
            m.request.sdiag_family = named[from + i].family;
            m.request.sdiag_protocol = IPPROTO_TCP;
            m.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
            m.request.idiag_states = states;
            m.request.id = named[from + i].id;
        }
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // The kernel answers every request of the batch before the call returns.
        if (::sendto(socket->fd(), messages.data(), count * sizeof(Message), 0,
                     reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return fail();
        std::array<mmsghdr, kBatch> headers{};
        std::array<iovec, kBatch> vectors{};
        for (std::size_t got = 0; got < count;) {
            const std::size_t want = count - got;
            for (std::size_t i = 0; i < want; ++i) {
                vectors[i] = iovec{replies.get() + i * kReplySize, kReplySize};
                headers[i] = mmsghdr{};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int n =
                ::recvmmsg(socket->fd(), headers.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail();
            for (int i = 0; i < n; ++i) {
                if (headers[static_cast<std::size_t>(i)].msg_hdr.msg_flags & MSG_TRUNC) return fail();
                bool done = false, failed = false;
                std::vector<DumpedSocket> answered;
                auto one = parseReplies(std::span(replies.get() + static_cast<std::size_t>(i) * kReplySize,
                                                  headers[static_cast<std::size_t>(i)].msg_len),
                                        done, failed, &answered);
                if (failed || answered.size() != 1 || !(states & (1u << answered[0].state))) return fail();
                out.insert(out.end(), one.begin(), one.end());
            }
            got += static_cast<std::size_t>(n);
        }
    }
    byInode(out);
    return out;
}

// The TCP sockets, listening or connected, in this network namespace's tables: the "inuse" counts of
// /proc/net/sockstat and sockstat6 (absent without IPv6). Absent when the first cannot be read.
std::optional<std::uint64_t> tcpSocketsInUse() {
    // Absent with errno set when the file cannot be read.
    static const KeptFile v4File(FsRoot::system(), "/proc/net/sockstat");
    static const KeptFile v6File(FsRoot::system(), "/proc/net/sockstat6");
    const auto count = [](const KeptFile& file, std::string_view key) -> std::optional<std::uint64_t> {
        const auto text = file.read(4096);
        if (!text) return std::nullopt;
        errno = 0;
        const auto line = text::keyed(*text, key);
        if (!line) return std::nullopt;
        const auto f = text::fields(*line);
        if (f.size() < 2 || f[0] != "inuse") return std::nullopt;
        return text::integer<std::uint64_t>(f[1]);
    };
    const auto v4 = count(v4File, "TCP");
    if (!v4) return std::nullopt;
    const auto v6 = count(v6File, "TCP6");
    if (!v6) return errno == ENOENT ? v4 : std::nullopt;
    return *v4 + *v6;
}

// The TCP connections opened in this network namespace so far, by /proc/net/snmp (tcpOpensIn). Absent when
// the file cannot be read.
std::optional<std::uint64_t> tcpOpens() {
    static const KeptFile file(FsRoot::system(), "/proc/net/snmp");
    const auto text = file.read(16384);
    if (!text) return std::nullopt;
    return tcpOpensIn(*text);
}

using Address = std::array<std::uint8_t, 16>;

// An address in one form for both families: IPv4 as IPv4 mapped into IPv6.
Address canonical(const Address& address, bool ipv6) {
    if (ipv6) return address;
    Address mapped{};
    mapped[10] = mapped[11] = 0xff;
    std::copy_n(address.begin(), 4, mapped.begin() + 12);
    return mapped;
}

bool isLoopback(const Address& canonicalAddress) {
    static constexpr Address v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool mapped = std::all_of(canonicalAddress.begin(), canonicalAddress.begin() + 10,
                                    [](std::uint8_t b) { return b == 0; }) &&
                        canonicalAddress[10] == 0xff && canonicalAddress[11] == 0xff;
    return canonicalAddress == v6Loopback || (mapped && canonicalAddress[12] == 127);
}

// One end pair as a key: (from address, from port, to address, to port).
std::string endsKey(const Address& from, std::uint16_t fromPort, const Address& to, std::uint16_t toPort) {
    std::string key(36, '\0');
    std::copy(from.begin(), from.end(), key.begin());
    key[16] = static_cast<char>(fromPort >> 8);
    key[17] = static_cast<char>(fromPort & 0xff);
    std::copy(to.begin(), to.end(), key.begin() + 18);
    key[34] = static_cast<char>(toPort >> 8);
    key[35] = static_cast<char>(toPort & 0xff);
    return key;
}

}  // namespace

namespace {

std::vector<TcpSocketBytes> parseReplies(std::span<const std::uint8_t> bytes, bool& done, bool& failed,
                                         std::vector<DumpedSocket>* named) {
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
            failed = header.nlmsg_type == NLMSG_ERROR &&
                     (payloadLength < sizeof(nlmsgerr) || load<nlmsgerr>(payload).error != 0);
            break;
        }
        if ((header.nlmsg_type != SOCK_DIAG_BY_FAMILY && header.nlmsg_type != TCPDIAG_GETSOCK) ||
            payloadLength < sizeof(inet_diag_msg))
            continue;
        const auto diag = load<inet_diag_msg>(payload);
        TcpSocketBytes socket;
        socket.inode = diag.idiag_inode;
        socket.uid = diag.idiag_uid;
        socket.state = diag.idiag_state;
        socket.ipv6 = diag.idiag_family == AF_INET6;
        std::memcpy(socket.localAddress.data(), diag.id.idiag_src, socket.ipv6 ? 16 : 4);
        std::memcpy(socket.remoteAddress.data(), diag.id.idiag_dst, socket.ipv6 ? 16 : 4);
        socket.localPort = ntohs(diag.id.idiag_sport);
        socket.remotePort = ntohs(diag.id.idiag_dport);
        // Attributes follow the fixed part; tcp_info may be shorter than this program's view of it on an
        // older kernel, so each field is taken only when the kernel sent it.
        std::size_t at = NLMSG_ALIGN(sizeof(inet_diag_msg));
        bool full =
            false;  // only a whole socket has tcp_info: not a connection request, nor one waiting after close
        while (at + sizeof(nlattr) <= payloadLength) {
            const auto attr = load<nlattr>(payload + at);
            if (attr.nla_len < sizeof(nlattr) || at + attr.nla_len > payloadLength) break;
            if ((attr.nla_type & NLA_TYPE_MASK) == INET_DIAG_INFO) {
                full = true;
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
        if (named && full) named->push_back(DumpedSocket{diag.idiag_family, diag.idiag_state, diag.id});
        if (diag.idiag_inode != 0) out.push_back(socket);
    }
    return out;
}

}  // namespace

std::optional<std::vector<TcpSocketBytes>> tcpSocketBytes(Loopback loopback) {
    // The kernel finds connected sockets by walking every bucket of its connection table, however few
    // they are (over a millisecond for the 262,144 buckets of a machine with 24 GB), and every socket in it,
    // the loopback connections its filter drops included. The count of TCP sockets in this namespace's
    // tables (listening and connection tables, sockets waiting after close left out) and the listening
    // table, which is walked in a few microseconds, tell when nothing but listeners is there, and when the
    // tables hold as many sockets as at the last walk: then, if each socket that walk named is still there
    // (the same socket, by its cookie), each is asked about alone. Those it did not name (the loopback
    // connections it left out) are taken to be the same ones while their number stands and no connection
    // has opened since the walk; when one has, for at most `kTrustSeconds`: a loopback connection that
    // closes while another connection opens in its place is found by the next walk. A socket that connects
    // meanwhile is found on the next call.
    static const std::uint32_t kLimit = 256;  // past this many, one walk costs less than the lookups
    static constexpr double kTrustSeconds = 10;
    struct LastWalk {
        bool accounted = false;  // the count accounted for every socket it named and left out
        Loopback with = Loopback::leftOut;
        std::vector<DumpedSocket> named;     // the connection table's sockets it named
        std::uint64_t unnamed = 0;           // and the ones its filter left out
        double at = 0;                       // monotonic seconds
        std::optional<std::uint64_t> opens;  // tcpOpens() before it
    };
    static LastWalk last;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(diagnosticsMutex());
    // The count cannot be read together with the listeners: the listeners are read before and after it,
    // and only those in both readings are known to be in it. A listener that opened in between must not
    // stand in for a connection that is there.
    const auto listenersBefore = dump(1u << kListen, false);
    const auto inUse = tcpSocketsInUse();
    const auto opens = tcpOpens();
    std::optional<std::uint64_t> listeners;
    if (inUse) {
        if (*inUse == 0) return std::vector<TcpSocketBytes>{};
        const auto listenersAfter = dump(1u << kListen, false);
        if (listenersBefore && listenersAfter) {
            // Both are ordered by inode.
            std::uint64_t both = 0;
            auto a = listenersBefore->begin();
            auto b = listenersAfter->begin();
            while (a != listenersBefore->end() && b != listenersAfter->end()) {
                if (a->inode < b->inode) {
                    ++a;
                } else if (b->inode < a->inode) {
                    ++b;
                } else {
                    ++both, ++a, ++b;
                }
            }
            listeners = both;
        }
        if (listeners && *listeners == *inUse) return std::vector<TcpSocketBytes>{};
        if (listeners && last.accounted && last.with == loopback && last.named.size() <= kLimit &&
            last.named.size() + last.unnamed + *listeners == *inUse &&
            (last.unnamed == 0 || now - last.at < kTrustSeconds || (opens && last.opens == opens))) {
            if (last.named.empty()) return std::vector<TcpSocketBytes>{};
            if (auto sockets = askEach(last.named, kTrafficStates)) {
                markInternal(*sockets);
                return sockets;
            }
        }
    }
    std::vector<DumpedSocket> named;
    auto sockets = dump(
        kTrafficStates, true, &named,
        loopback == Loopback::leftOut ? std::span(remoteNotLoopback()) : std::span<const std::uint8_t>());
    // Kept only when the walk accounts for the count: exactly, or, with loopback connections left out, with
    // the rest standing for them (a socket made during the walk can make the named ones too many: the next
    // call walks again). Connection requests and sockets waiting after close are not counted, and not named.
    last = LastWalk{};
    if (sockets && inUse && listeners && named.size() + *listeners <= *inUse) {
        last.unnamed = *inUse - named.size() - *listeners;
        last.accounted = last.unnamed == 0 || loopback == Loopback::leftOut;
        last.named = std::move(named);
        last.with = loopback;
        last.at = now;
        last.opens = opens;
    }
    if (sockets) markInternal(*sockets);
    return sockets;
}

void markInternal(std::vector<TcpSocketBytes>& sockets) {
    std::unordered_set<std::string> ends;
    ends.reserve(sockets.size());
    for (const auto& s : sockets)
        ends.insert(endsKey(canonical(s.localAddress, s.ipv6), s.localPort,
                            canonical(s.remoteAddress, s.ipv6), s.remotePort));
    for (auto& s : sockets) {
        const auto remote = canonical(s.remoteAddress, s.ipv6);
        s.internal =
            isLoopback(remote) ||
            ends.contains(endsKey(remote, s.remotePort, canonical(s.localAddress, s.ipv6), s.localPort));
    }
}

std::string listeningAddressText(const TcpSocketBytes& socket) {
    const auto& a = socket.localAddress;
    if (std::all_of(a.begin(), a.begin() + (socket.ipv6 ? 16 : 4), [](std::uint8_t b) { return b == 0; }))
        return "*";
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(socket.ipv6 ? AF_INET6 : AF_INET, a.data(), text, sizeof text) == nullptr) return "*";
    return socket.ipv6 ? "[" + std::string(text) + "]" : std::string(text);
}

namespace {

// Whether `held` (ascending) and `sought` (ascending) share an inode. A server holding thousands of sockets
// is compared in one pass, without a lookup per socket it holds.
bool sharesAny(const std::vector<std::uint64_t>& held, const std::vector<std::uint64_t>& sought) {
    auto a = held.begin();
    auto b = sought.begin();
    while (a != held.end() && b != sought.end()) {
        if (*a < *b)
            ++a;
        else if (*b < *a)
            ++b;
        else
            return true;
    }
    return false;
}

}  // namespace

std::vector<ProcessSockets> SocketOwners::owners(const std::vector<TcpSocketBytes>& sockets) {
    using Scope = SocketRead::Scope;
    std::vector<std::uint64_t> sought;
    sought.reserve(sockets.size());
    for (const auto& s : sockets) sought.push_back(s.inode);
    std::sort(sought.begin(), sought.end());
    sought.erase(std::unique(sought.begin(), sought.end()), sought.end());
    const auto present = [&](std::uint64_t inode) {
        return std::binary_search(sought.begin(), sought.end(), inode);
    };
    // Sockets that have closed are no longer looked for.
    std::erase_if(unheld_, [&](std::uint64_t inode) { return !present(inode); });
    std::erase_if(awaitingWalk_, [&](const auto& waiting) { return !present(waiting.first); });
    ++calls_;

    // The sought sockets that some process in `held` is known to hold: the holders' other sockets (thousands
    // for a server) are not gathered.
    const auto knownOf = [&](const std::vector<ProcessSockets>& held) {
        std::unordered_set<std::uint64_t> known;
        for (const auto& p : held) {
            if (p.inodes.empty()) continue;
            std::vector<std::uint64_t> both;
            std::set_intersection(p.inodes.begin(), p.inodes.end(), sought.begin(), sought.end(),
                                  std::back_inserter(both));
            known.insert(both.begin(), both.end());
        }
        return known;
    };
    // The users of the sockets that no process is known to hold and that no search has looked for yet; none
    // when every socket is accounted for.
    const auto unknownUsers = [&](const std::vector<ProcessSockets>& held) {
        const auto known = knownOf(held);
        std::set<std::uint32_t> users;
        for (const auto& s : sockets)
            if (!known.contains(s.inode) && !unheld_.contains(s.inode) && !awaitingWalk_.contains(s.inode))
                users.insert(s.uid);
        return users;
    };

    // While every socket has a known holder, what the last reads found stands, without a call per process.
    // A socket that is unaccounted for has the descriptor counts checked, which tell the processes that
    // changed since the last check, and wider reads follow: the processes of its user whose descriptors
    // changed, then every changed process (a socket made before its process changed user). A socket these
    // do not find waits for the walk of every process of its user, which comes at most once an interval and
    // only for a socket still there at the next search.
    auto held = processes_.processSockets({Scope::known});
    // A holder whose descriptor count moved may have let a socket go to another process (handed over, or
    // left to a child after a fork) while no socket turned up: its descriptors are read again, and a socket
    // it no longer holds is looked for below like a new one. Only the holders are counted: a handful.
    std::set<std::int32_t> holders;
    for (const auto& p : held)
        if (sharesAny(p.inodes, sought)) holders.insert(p.pid);
    if (!holders.empty()) {
        processes_.processSockets({Scope::counts, nullptr, &holders});
        held = processes_.processSockets({Scope::changed, nullptr, &holders});
    }
    bool counted = false;
    if (auto users = unknownUsers(held); !users.empty()) {
        const auto listed = processes_.processSockets({Scope::counts});
        counted = true;
        std::set<std::int32_t> few;
        for (const auto& p : listed) {
            const auto count = processes_.countedDescriptors(p.pid);
            if (!count || *count <= fewDescriptors) few.insert(p.pid);
        }
        held = processes_.processSockets({Scope::changed, &users, &few});
        if (!unknownUsers(held).empty()) held = processes_.processSockets({Scope::changed, &users});
        if (!unknownUsers(held).empty()) {
            held = processes_.processSockets({Scope::changed, nullptr});
            const auto known = knownOf(held);
            for (const auto& s : sockets)
                if (!known.contains(s.inode) && !unheld_.contains(s.inode) &&
                    awaitingWalk_.try_emplace(s.inode, calls_).second)
                    walkReadSince_ = processes_.countChecks();
        }
    }
    // Found meanwhile, with a holder whose count moved: no longer waiting.
    std::erase_if(awaitingWalk_,
                  [known = knownOf(held)](const auto& waiting) { return known.contains(waiting.first); });
    // Only a socket that outlived the search that began waiting for it calls for the walk: most that no
    // search finds are short connections, gone by the next reading, whose holders the walk would not find
    // either.
    if (std::none_of(awaitingWalk_.begin(), awaitingWalk_.end(),
                     [&](const auto& waiting) { return waiting.second < calls_; }))
        return held;
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (lastFullWalk_ && now - *lastFullWalk_ < fullWalkSeconds_) return held;
    lastFullWalk_ = now;
    std::set<std::uint32_t> users;
    for (const auto& s : sockets)
        if (awaitingWalk_.contains(s.inode)) users.insert(s.uid);
    if (!counted) processes_.processSockets({Scope::counts});
    held = processes_.processSockets({Scope::every, &users, nullptr, walkReadSince_});
    const auto known = knownOf(held);
    for (const auto& [inode, since] : awaitingWalk_)
        if (!known.contains(inode)) unheld_.insert(inode);
    awaitingWalk_.clear();
    return held;
}

namespace {

// The holders of `sockets` by `search`, over the sampler's table: its kept folders are counted without being
// opened again, and what either learnt about the processes' descriptors serves the other. Each kind of search
// keeps its own searcher, which forgets the sockets it was not given: the listening sockets would otherwise
// make the connections' searcher forget which sockets no process in sight holds, and search for them again.
enum class HolderSearch { listening, connections };
std::vector<ProcessSockets> holdersBy(HolderSearch search, const std::vector<TcpSocketBytes>& sockets) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& table = sharedProcessTable();
    static SocketOwners listening(table);
    static SocketOwners connections(table);
    table.allPids();
    return (search == HolderSearch::listening ? listening : connections).owners(sockets);
}

}  // namespace

std::vector<ProcessSockets> socketHolders(const std::vector<TcpSocketBytes>& sockets) {
    return holdersBy(HolderSearch::connections, sockets);
}

std::optional<std::vector<InetSocket>> inetSockets(std::uint32_t tcpStates, bool withUdp, Loopback loopback) {
    const auto filter =
        loopback == Loopback::leftOut ? std::span(remoteNotLoopback()) : std::span<const std::uint8_t>();
    std::lock_guard lock(diagnosticsMutex());
    auto tcp = dump(tcpStates, false, nullptr, filter);
    if (!tcp) return std::nullopt;
    std::vector<InetSocket> out;
    out.reserve(tcp->size());
    for (auto& s : *tcp) out.push_back(InetSocket{std::move(s), false});
    if (!withUdp) return out;
    std::vector<TcpSocketBytes> udp;
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 one{};
        one.sdiag_family = family;
        one.sdiag_protocol = IPPROTO_UDP;
        one.idiag_states = kAllTcpStates;
        auto& socket = diagnosticsSocket();
        // A kernel without IPv6 refuses that family's dump; the other still counts.
        if (socket->fd() < 0 ||
            !request(*socket, SOCK_DIAG_BY_FAMILY, 10 + family, one, filter, udp, nullptr))
            socket.reset();
    }
    byInode(udp);
    for (auto& s : udp) out.push_back(InetSocket{std::move(s), true});
    return out;
}

std::string tcpStateName(int state) {
    static constexpr std::array<const char*, 12> kNames{"",           "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                                        "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                                        "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
    return state > 0 && static_cast<std::size_t>(state) < kNames.size()
               ? kNames[static_cast<std::size_t>(state)]
               : std::string();
}

std::string endText(const std::array<std::uint8_t, 16>& address, bool ipv6, std::uint16_t port) {
    TcpSocketBytes end;
    end.localAddress = address;
    end.ipv6 = ipv6;
    return listeningAddressText(end) + ":" + std::to_string(port);
}

std::vector<ListeningSocket> listeningTcpSockets() {
    const auto sockets = [] {
        std::lock_guard lock(diagnosticsMutex());
        return dump(1u << kListen, false);
    }();
    if (!sockets || sockets->empty()) return {};
    std::unordered_map<std::uint64_t, const TcpSocketBytes*> byInode;
    for (const auto& s : *sockets) byInode.emplace(s.inode, &s);
    std::vector<ListeningSocket> out;
    for (const auto& process : holdersBy(HolderSearch::listening, *sockets)) {
        for (const auto inode : process.inodes) {
            const auto it = byInode.find(inode);
            if (it == byInode.end()) continue;
            out.push_back(
                ListeningSocket{process.pid, listeningAddressText(*it->second), it->second->localPort});
        }
    }
    return out;
}

std::optional<std::uint64_t> tcpOpensIn(std::string_view snmp) {
    // Two lines keyed "Tcp:": the names, then the figures.
    const auto names = text::keyed(snmp, "Tcp");
    if (!names) return std::nullopt;
    const auto figures = text::keyed(
        snmp.substr(static_cast<std::size_t>(names->data() + names->size() - snmp.data())), "Tcp");
    if (!figures) return std::nullopt;
    const auto n = text::fields(*names);
    const auto f = text::fields(*figures);
    std::optional<std::uint64_t> active, passive;
    for (std::size_t i = 0; i < n.size() && i < f.size(); ++i) {
        if (n[i] == "ActiveOpens") active = text::integer<std::uint64_t>(f[i]);
        if (n[i] == "PassiveOpens") passive = text::integer<std::uint64_t>(f[i]);
    }
    if (!active || !passive) return std::nullopt;
    return *active + *passive;
}

}  // namespace korvista::platform
