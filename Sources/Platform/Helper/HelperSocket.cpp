#include "Platform/Helper/HelperSocket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/SystemdLibrary.hpp"

namespace korvista::platform {

namespace {

using Clock = std::chrono::steady_clock;

int millisUntil(Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 60'000));
}

// The processor time this thread has used: what a turn costs, whatever else the machine runs meanwhile.
Clock::duration threadTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                       std::chrono::nanoseconds(t.tv_nsec));
}

bool setNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool socketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, millisUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        return true;
    }
}

std::uint32_t lengthOf(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

int connectUnixSocket(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    if (!socketAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    const auto fail = [&fd](int error) {
        fd.reset();
        errno = error;
        return -1;
    };
    // While the server's backlog is full a blocking connect waits in the kernel for room, up to the send
    // time-out; a non-blocking one would fail at once, as a Unix socket has no connection in progress to
    // wait for.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail(ETIMEDOUT);
        const timeval limit{static_cast<time_t>(left / 1'000'000),
                            static_cast<suseconds_t>(left % 1'000'000)};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return fail(errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        return fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
    const timeval none{0, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return fd.release();
}

int listenUnixSocket(const std::string& path, mode_t mode, int backlog) {
    sockaddr_un address{};
    if (!socketAddress(path, address)) return -1;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), mode) != 0 || ::listen(fd.get(), backlog) != 0)
        return -1;
    return fd.release();
}

std::vector<int> activatedSockets() {
    std::vector<int> fds;
    const int n = lib::sd_listen_fds(1);
    for (int i = 0; i < n; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        if (lib::sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) fds.push_back(fd);
    }
    return fds;
}

std::string frame(std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size() + 4);
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    out.append(bytes);
    return out;
}

namespace {

// Reads `size` more bytes onto the end of `out`. The buffer grows by what has arrived, never by what the
// peer announced, so a large length followed by a trickle or by nothing costs only the bytes that came.
// Past the deadline only what had already come is taken: a peer that keeps sending never holds the reader
// beyond it, while a reader that was itself kept off the processor still finds an answer that came in time.
FrameRead readOnto(int fd, std::string& out, std::size_t size, Deadline deadline) {
    const std::size_t end = out.size() + size;
    while (out.size() < end) {
        const bool late = Clock::now() >= deadline;
        if (!waitFor(fd, POLLIN, deadline)) return FrameRead::timedOut;
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) queued = 4096;
        const std::size_t at = out.size();
        out.resize(at + std::min(end - at, static_cast<std::size_t>(queued)));
        const ssize_t n = ::recv(fd, out.data() + at, out.size() - at, MSG_DONTWAIT);
        const int error = errno;
        out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && (error == EINTR || error == EAGAIN)) continue;
        if (n < 0) return FrameRead::failed;
        if (n == 0) return FrameRead::closed;
        if (late && out.size() < end) return FrameRead::timedOut;
    }
    return FrameRead::ok;
}

}  // namespace

FrameRead readFrame(int fd, std::string& out, std::size_t limit, Deadline deadline) {
    out.clear();
    std::string head;
    if (const auto r = readOnto(fd, head, 4, deadline); r != FrameRead::ok) return r;
    const std::uint32_t length = lengthOf(head.data());
    if (length > limit) return FrameRead::tooLarge;
    return readOnto(fd, out, length, deadline);
}

bool writeFrame(int fd, std::string_view bytes, Deadline deadline) {
    if (bytes.size() > 0xffffffffu) return false;
    const std::string whole = frame(bytes);
    std::size_t sent = 0;
    while (sent < whole.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool peerHungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

namespace {

struct Connection {
    FileDescriptor fd;
    uid_t uid = 0;
    std::string in;
    std::string out;
    std::size_t outAt = 0;
    std::size_t answered = 0;
    Clock::time_point since;  // the last byte in or out, or the last answer
    // When the first whole request in `in` arrived, in arrival order across connections (0: none yet).
    std::uint64_t queuedAt = 0;
    // The request under way, taken out of `in`: its user's next turns go on with it.
    std::unique_ptr<FrameWork> work;

    // The length of the first request when all of it has arrived.
    std::optional<std::uint32_t> wholeRequest() const {
        if (in.size() < 4) return std::nullopt;
        const std::uint32_t length = lengthOf(in.data());
        if (in.size() < 4 + std::size_t{length}) return std::nullopt;
        return length;
    }
    // Has a whole request and has taken every answer: its turn may come.
    bool ready() const { return queuedAt != 0 && !work && outAt >= out.size(); }
    // Has something for its user's next turn.
    bool hasTurn() const { return work || ready(); }
    // Has not finished a request, or not taken its answer.
    bool waiting() const { return !in.empty() || answered == 0 || outAt < out.size(); }
};

// New connections taken from one listener between two turns, so a crowd that connects without end cannot
// keep the server from answering.
constexpr int kAcceptsPerRound = 32;
// After each peer refused, and each connection dropped for a request it may not make, no new connection is
// taken for this long: strangers who connect without end, and users who send what is no request again and
// again, wait in the backlog, and cost the server a small share of its time (a refusal takes some tens of
// microseconds) instead of all it can give them.
constexpr auto kRefusalPause = std::chrono::microseconds(500);

// The reply of a request answered within one turn.
class ReadyReply final : public FrameWork {
public:
    explicit ReadyReply(std::optional<std::string> reply) : reply_(std::move(reply)) {}
    bool advance(Deadline) override { return true; }
    std::optional<std::string> reply() override { return std::move(reply_); }

private:
    std::optional<std::string> reply_;
};

}  // namespace

void serveFrames(const std::vector<int>& listeners, const FrameServerOptions& options,
                 const FrameServerHandlers& handlers) {
    for (const int fd : listeners) setNonBlocking(fd, true);
    std::list<Connection> connections;
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto silence = seconds(options.silenceSeconds);
    const auto idle = seconds(options.idleSeconds);
    const auto turn = seconds(options.turnSeconds);
    const auto drop = [&](std::list<Connection>::iterator it) { return connections.erase(it); };
    std::uint64_t arrivals = 0;
    // Peers refused and requests refused in this round.
    int refusals = 0;
    // Marks the connection's first request as queued once it is whole; false when it may not be answered.
    const auto queue = [&](Connection& c) {
        if (c.queuedAt != 0 || c.in.size() < 4) return true;
        if (lengthOf(c.in.data()) > options.maxRequestBytes) {
            ++refusals;
            return false;
        }
        if (c.wholeRequest()) c.queuedAt = ++arrivals;
        return true;
    };
    // Reads what has come; false when the peer has gone or asks too much.
    const auto takeIn = [&](Connection& c) {
        char buffer[16384];
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n < 0) return true;
        c.in.append(buffer, static_cast<std::size_t>(n));
        c.since = Clock::now();
        return queue(c);
    };
    // Users have their turns in the order of their ids after the user who had the last one: while one user's
    // requests are worked on, another's waits for at most one turn of each other user.
    std::optional<uid_t> lastUser;

    // A place for a new connection of `uid`: free, or given up by the user who holds the most when that user
    // would still hold more than `uid` then (its connection silent the longest goes).
    const auto makeRoom = [&](uid_t uid) {
        if (connections.size() < options.maxConnections) return true;
        std::map<uid_t, std::size_t> held;
        for (const auto& c : connections) ++held[c.uid];
        const auto most = std::max_element(held.begin(), held.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most == held.end() || most->second <= held[uid] + 1) return false;
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it->uid == most->first && (oldest == connections.end() || it->since < oldest->since))
                oldest = it;
        drop(oldest);
        return true;
    };

    // The processor time users' turns took beyond their bound (a frame's parse, a step that ran long; not the
    // time the machine gave to others meanwhile), owed while another user waits: a user who owes a whole turn
    // or more lets its next turns pass, each paying back one, so a frame that costs many turns costs its
    // sender those turns and never the other users.
    std::map<uid_t, Clock::duration> owed;

    // Gives the next user in turn one turn: on its request under way, else on the queued request of its
    // connection that has waited the longest. False when no user has anything to do.
    const auto takeTurn = [&] {
        // The first connection of each user with something to do, in turn order: users after the last one
        // first, by id, then the rest from the lowest id; within a user, the request under way, then arrival
        // order.
        const auto rank = [&](const Connection& c) {
            return std::tuple(lastUser && c.uid <= *lastUser, c.uid, !c.work, c.queuedAt);
        };
        std::map<std::tuple<bool, uid_t>, std::list<Connection>::iterator> firsts;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (!it->hasTurn()) continue;
            const auto key = std::tuple(lastUser && it->uid <= *lastUser, it->uid);
            const auto [at, added] = firsts.try_emplace(key, it);
            if (!added && rank(*it) < rank(*at->second)) at->second = it;
        }
        // A debt is forgiven once no other user waits: it was owed to them.
        std::erase_if(owed, [&](const auto& debt) {
            return firsts.size() < 2 || std::none_of(firsts.begin(), firsts.end(), [&](const auto& f) {
                       return f.second->uid == debt.first;
                   });
        });
        if (firsts.empty()) return false;
        auto chosen = firsts.begin()->second;
        for (const auto& [key, it] : firsts) {
            const auto debt = owed.find(it->uid);
            if (turn <= Clock::duration::zero() || debt == owed.end() || debt->second < turn) {
                chosen = it;
                break;
            }
            debt->second -= turn;  // this turn passes
        }
        Connection& c = *chosen;
        lastUser = c.uid;
        const auto until = Clock::now() + turn;
        const auto began = threadTime();
        // Counts what the turn took beyond its bound against its user.
        const auto account = [&] {
            const auto over = threadTime() - began - turn;
            if (over > Clock::duration::zero()) owed[c.uid] += over;
        };
        if (!c.work) {
            const std::uint32_t length = *c.wholeRequest();
            const auto request = std::string_view(c.in).substr(4, length);
            c.work = handlers.work     ? handlers.work(request)
                     : handlers.answer ? std::make_unique<ReadyReply>(handlers.answer(request))
                                       : nullptr;
            c.in.erase(0, 4 + std::size_t{length});
            c.queuedAt = 0;
            if (!c.work || !queue(c)) {
                refusals += !c.work;
                account();
                drop(chosen);
                return true;
            }
        }
        const bool done = c.work->advance(until);
        account();
        if (!done) return true;  // the rest in the user's next turns
        const auto reply = c.work->reply();
        c.work.reset();
        if (!reply || reply->size() > 0xffffffffu) {
            ++refusals;
            drop(chosen);
            return true;
        }
        c.out += frame(*reply);
        ++c.answered;
        c.since = Clock::now();
        return true;
    };

    bool answering = false;
    Clock::time_point doorOpensAt{};  // new connections are taken from then on
    while (!(handlers.stop && handlers.stop())) {
        const auto now = Clock::now();
        if (options.endAt && now >= *options.endAt) break;

        // Silent connections go: soon when they have not finished a request or do not take their answer,
        // after a while when they have had every answer and ask nothing more. One whose request waits for
        // its turn waits for the server, not the other way round.
        for (auto it = connections.begin(); it != connections.end();) {
            const bool ours = it->hasTurn();
            it = !ours && now - it->since >= (it->waiting() ? silence : idle) ? drop(it) : std::next(it);
        }

        std::vector<pollfd> fds;
        const bool doorOpen = now >= doorOpensAt;
        for (const int fd : listeners) fds.push_back({doorOpen ? fd : -1, POLLIN, 0});
        // A connection whose request waits for its turn or is under way is not read further until it is
        // answered; its hang-up is still seen.
        for (const auto& c : connections)
            fds.push_back({c.fd.get(),
                           static_cast<short>(c.outAt < c.out.size()      ? POLLOUT
                                              : c.queuedAt != 0 || c.work ? 0
                                                                          : POLLIN),
                           0});
        // Wake for the next silence limit, the end and the stop question; at once while requests wait.
        auto wake = answering ? now : now + std::chrono::milliseconds(200);
        if (!doorOpen) wake = std::min(wake, doorOpensAt);
        if (options.endAt) wake = std::min(wake, *options.endAt);
        const int r = ::poll(fds.data(), fds.size(), millisUntil(wake));
        if (r < 0 && errno != EINTR) break;

        if (r > 0) {
            // The open connections first, in the order polled.
            auto it = connections.begin();
            for (std::size_t i = listeners.size(); i < fds.size() && it != connections.end(); ++i) {
                Connection& c = *it;
                bool keep = true;
                if (fds[i].revents & POLLOUT) {
                    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.outAt, c.out.size() - c.outAt,
                                             MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0) {
                        c.outAt += static_cast<std::size_t>(n);
                        c.since = Clock::now();
                        if (c.outAt == c.out.size()) {
                            c.out.clear();
                            c.outAt = 0;
                        }
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                        keep = false;
                    }
                } else if ((c.queuedAt != 0 || c.work) && (fds[i].revents & (POLLHUP | POLLERR))) {
                    keep = false;  // gone before its answer
                } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    keep = takeIn(c);
                }
                it = keep ? std::next(it) : drop(it);
            }

            // Then new connections, a bounded number per listener.
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
                    FileDescriptor fd(
                        ::accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                    if (!fd) break;
                    // A peer that may not ask is closed at once: nothing it sent is read, and it never has a
                    // turn.
                    const auto peer = peerCredentials(fd.get());
                    if (!peer || (handlers.admit && !handlers.admit(*peer))) {
                        ++refusals;
                        continue;
                    }
                    if (!makeRoom(peer->uid)) continue;
                    connections.push_back(
                        Connection{std::move(fd), peer->uid, {}, {}, 0, 0, Clock::now(), 0, nullptr});
                    // A request sent with the connection takes its turn in this round already.
                    if (!takeIn(connections.back())) drop(std::prev(connections.end()));
                }
            }
        }

        // One turn per round: what arrived meanwhile takes its place in the turns before the next.
        answering = takeTurn();
        if (refusals > 0) doorOpensAt = std::max(doorOpensAt, Clock::now() + refusals * kRefusalPause);
        refusals = 0;
    }
}

}  // namespace korvista::platform
