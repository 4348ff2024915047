#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {

namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

// The answer to a connection that gets no place.
const std::string& busyReply() {
    static const std::string bytes = MiniHTTP::Response::error(503, "server busy").serialized();
    return bytes;
}

std::string peerAddress(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        }
    }
    return text;
}

}  // namespace

class MiniHTTPServer::Loop : public std::enable_shared_from_this<MiniHTTPServer::Loop> {
public:
    Loop(Handler handler, Limits limits, ServiceAdvertiserFactory advertiser)
        : handler_(std::move(handler)), limits_(limits), advertiser_(std::move(advertiser)) {
        wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    }

    void launch() {
        thread_ = std::thread([self = shared_from_this()] { self->run(); });
    }

    // Asks the thread to end and waits for it, unless called on the thread itself.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake();
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            if (quit_) return;
            tasks_.push_back(std::move(task));
        }
        wake();
    }

    // Runs on the thread: the commands of the owner.
    void startListener(std::uint16_t port, bool loopbackOnly, std::optional<Bonjour> bonjour,
                       StateCallback onState);
    void stopListener();

    // Any thread: hands the reply of one connection to the thread (sent at once when given on it).
    void reply(std::uint64_t id, const MiniHTTP::Response& response) {
        if (std::this_thread::get_id() == loopThread_.load()) {
            send(id, response.serialized());
            return;
        }
        post([self = shared_from_this(), id, bytes = response.serialized()]() mutable {
            self->send(id, std::move(bytes));
        });
    }

private:
    // waiting: its whole request has come while its address held all its places; handled once it gets one.
    enum class Phase { waiting, reading, handling, writing, draining };
    struct Connection {
        std::uint64_t id = 0;
        platform::FileDescriptor fd;
        bool holdsPlace = false;  // counted against the limits: from acceptance until the reply is written
        bool inRoom = false;      // in its address's waiting room, read but without a place
        std::string peer;
        std::string in;
        std::optional<MiniHTTP::Request> request;  // while waiting
        std::string out;
        std::size_t written = 0;
        Phase phase = Phase::reading;
        Clock::time_point accepted;
        Clock::time_point deadline;
        Clock::time_point headDeadline;
        Clock::time_point drainUntil;
    };
    struct Listener {
        platform::FileDescriptor fd;
        StateCallback onState;
        std::unique_ptr<ServiceAdvertiser> advertiser;
    };

    void wake() {
        if (!wake_) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
    }

    void run();
    void acceptAll();
    void admit(platform::FileDescriptor fd, std::string peer);
    bool makeRoom();
    void refuse(std::uint64_t id, bool handOn = true);
    void release(Connection& c, bool handOn = true);
    void place(Connection& c);
    bool enterRoom(Connection& c);
    void leaveRoom(Connection& c);
    bool takePlaceOfSlowest(Connection& c);
    void handOnPlace(const std::string& peer);
    void handle(std::uint64_t id, MiniHTTP::Request request);
    void handleWaiting(std::uint64_t id);
    void boundLingering();
    void readFrom(std::uint64_t id);
    void writeTo(std::uint64_t id);
    void drain(std::uint64_t id);
    void send(std::uint64_t id, std::string bytes);
    void respondAndClose(std::uint64_t id, const MiniHTTP::Response& response) {
        send(id, response.serialized());
    }
    void close(std::uint64_t id);
    void closeAll();
    void expire(Clock::time_point now);

    Handler handler_;
    Limits limits_;
    ServiceAdvertiserFactory advertiser_;
    platform::FileDescriptor wake_;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;

    std::atomic<std::thread::id> loopThread_{};

    // Thread-only state.
    std::optional<Listener> listener_;
    std::map<std::uint64_t, Connection> connections_;  // in order of acceptance
    std::size_t placesTaken_ = 0;
    std::map<std::string, std::size_t> placesByPeer_;
    std::map<std::string, std::set<std::uint64_t>> waitingByPeer_;  // by id: in order of acceptance
    std::size_t waiting_ = 0;
    Clock::time_point acceptPausedUntil_{};  // out of descriptors: the backlog waits until then
    std::uint64_t nextID_ = 1;
};

void MiniHTTPServer::Loop::run() {
    ::prctl(PR_SET_NAME, "korvista-share", 0, 0, 0);
    loopThread_ = std::this_thread::get_id();
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (true) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            if (quit_) break;
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();

        fds.clear();
        ids.clear();
        fds.push_back({wake_.get(), POLLIN, 0});
        auto now = Clock::now();
        auto next = now + std::chrono::hours(1);
        const bool listening = listener_ && listener_->fd && now >= acceptPausedUntil_;
        if (listening) fds.push_back({listener_->fd.get(), POLLIN, 0});
        if (listener_ && listener_->fd && !listening) next = std::min(next, acceptPausedUntil_);
        for (auto& [id, c] : connections_) {
            short events = 0;
            if (c.phase == Phase::reading || c.phase == Phase::draining) events = POLLIN;
            if (c.phase == Phase::writing) events = POLLOUT;
            fds.push_back({c.fd.get(), events, 0});
            ids.push_back(id);
            next = std::min(next, c.deadline);
            if (c.phase == Phase::reading || c.phase == Phase::waiting) next = std::min(next, c.headDeadline);
            if (c.phase == Phase::draining) next = std::min(next, c.drainUntil);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const auto n = ::read(wake_.get(), &value, sizeof value);
            }
            std::size_t first = 1;
            if (listening) {
                if ((fds[1].revents & POLLIN) != 0) acceptAll();
                first = 2;
            }
            for (std::size_t i = first; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const std::uint64_t id = ids[i - first];
                const auto it = connections_.find(id);
                if (it == connections_.end()) continue;
                switch (it->second.phase) {
                    case Phase::waiting:
                        if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) close(id);
                        break;
                    case Phase::reading: readFrom(id); break;
                    case Phase::writing: writeTo(id); break;
                    case Phase::draining: drain(id); break;
                    case Phase::handling:
                        if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0) close(id);
                        break;
                }
            }
        }
        expire(Clock::now());
    }
    closeAll();
    if (listener_) listener_->fd.reset();
    listener_.reset();
}

void MiniHTTPServer::Loop::startListener(std::uint16_t port, bool loopbackOnly,
                                         std::optional<Bonjour> bonjour, StateCallback onState) {
    std::optional<Listener> old = std::move(listener_);
    listener_.reset();
    if (old) {
        old->fd.reset();
        old->advertiser.reset();
    }
    closeAll();
    const auto reportOldStopped = [&] {
        if (old && old->onState) old->onState(State::stopped());
        old.reset();
    };

    int family = loopbackOnly ? AF_INET : AF_INET6;
    platform::FileDescriptor fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd && !loopbackOnly) {
        family = AF_INET;  // no IPv6 on this machine: all IPv4 interfaces
        fd.reset(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!fd) {
        const int error = errno;
        if (onState) onState(State::failed(errorText(error)));
        reportOldStopped();
        return;
    }
    if (onState) onState(State::starting());
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc = 0;
    if (family == AF_INET6) {
        const int no = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_any;
        addr.sin6_port = htons(port);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        addr.sin_port = htons(port);
        rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc == 0) rc = ::listen(fd.get(), SOMAXCONN);
    const int error = rc == 0 ? 0 : errno;
    reportOldStopped();
    if (rc != 0) {
        fd.reset();
        // A failed listener stays in place until the next start or stop, which reports its end.
        listener_ = Listener{platform::FileDescriptor{}, onState, nullptr};
        if (onState) onState(State::failed(errorText(error)));
        return;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    std::uint16_t actual = port;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        if (bound.ss_family == AF_INET) actual = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        if (bound.ss_family == AF_INET6) actual = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    listener_ = Listener{std::move(fd), onState, nullptr};
    if (onState) onState(State::listening(actual));
    if (bonjour && advertiser_ && listener_) {
        listener_->advertiser = advertiser_(
            ServiceAdvertisement{bonjour->name, bonjour->type, bonjour->txt, actual, bonjour->registered});
    }
}

void MiniHTTPServer::Loop::stopListener() {
    std::optional<Listener> old = std::move(listener_);
    listener_.reset();
    closeAll();
    if (!old) return;
    old->fd.reset();
    old->advertiser.reset();
    if (old->onState) old->onState(State::stopped());
}

void MiniHTTPServer::Loop::acceptAll() {
    while (listener_ && listener_->fd) {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        platform::FileDescriptor fd(::accept4(listener_->fd.get(), reinterpret_cast<sockaddr*>(&addr),
                                              &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
            return;  // EAGAIN, or out of descriptors: the backlog waits
        }
        admit(std::move(fd), peerAddress(addr));
    }
}

void MiniHTTPServer::Loop::admit(platform::FileDescriptor fd, std::string peer) {
    const auto now = Clock::now();
    const auto held = placesByPeer_.find(peer);
    const bool peerFull = held != placesByPeer_.end() && held->second >= limits_.maxConnectionsPerPeer;
    const bool placed = !peerFull && (placesTaken_ < limits_.maxConnections || makeRoom());
    const std::uint64_t id = nextID_++;
    Connection c;
    c.id = id;
    c.fd = std::move(fd);
    c.peer = std::move(peer);
    c.accepted = now;
    c.deadline = now + limits_.requestTimeout;
    c.headDeadline = now + limits_.headTimeout;
    auto& entry = connections_.emplace(id, std::move(c)).first->second;
    if (placed) {
        place(entry);
        readFrom(id);  // the request is often there already: no extra turn of the loop for it
        return;
    }
    // A client that opens several connections at once (a browser, a load test), or that shares its address
    // with others (one NAT), waits in the address's room rather than being refused, within bounds. The room
    // is read: whoever sends a whole request first gets the next place.
    if (peerFull && enterRoom(entry)) {
        readFrom(id);
        return;
    }
    refuse(id);
}

MiniHTTPServer::RoomChoice MiniHTTPServer::roomChoice(const std::vector<RoomMember>& members, bool full,
                                                      std::chrono::steady_clock::time_point now,
                                                      const Limits& limits) {
    if (limits.maxWaitingPerPeer == 0) return {};
    // Members still within their grace are not counted: a crowd that reconnects as soon as it is turned out
    // would otherwise turn the room over faster than a client can send its request.
    const auto settled = [&](const RoomMember& m) { return now - m.accepted >= limits.roomGrace; };
    const auto counted = static_cast<std::size_t>(std::count_if(members.begin(), members.end(), settled));
    if (counted < limits.maxWaitingPerPeer && !full) return {true, std::nullopt};
    const auto oldest = std::find_if(members.begin(), members.end(),
                                     [&](const auto& m) { return !m.wholeRequest && settled(m); });
    if (oldest == members.end()) return {};
    return {true, oldest->id};
}

// Takes a connection into its address's waiting room, as roomChoice() tells. A full room that has no member
// of this address to turn out turns out one of the address that holds the most members beyond its room.
bool MiniHTTPServer::Loop::enterRoom(Connection& c) {
    if (limits_.maxWaitingPerPeer == 0) return false;
    const auto slow = [&](std::uint64_t id) {
        const auto member = connections_.find(id);
        return member != connections_.end() && member->second.inRoom &&
               member->second.phase == Phase::reading;
    };
    const auto roomOf = [&](const std::string& peer) {
        std::vector<RoomMember> out;
        if (const auto found = waitingByPeer_.find(peer); found != waitingByPeer_.end())
            for (const auto id : found->second)
                if (const auto m = connections_.find(id); m != connections_.end())
                    out.push_back({id, m->second.accepted, m->second.phase != Phase::reading});
        return out;
    };
    const auto now = Clock::now();
    auto choice = roomChoice(roomOf(c.peer), waiting_ >= limits_.maxConnections, now, limits_);
    if (choice.admitted && choice.turnedOut) {
        // What the members have sent meanwhile counts first: one whose request has come is not slow. One
        // look at all of them tells which have anything to read.
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        for (const auto& member : roomOf(c.peer))
            if (slow(member.id)) {
                fds.push_back({connections_.find(member.id)->second.fd.get(), POLLIN, 0});
                ids.push_back(member.id);
            }
        if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0 && slow(ids[i])) readFrom(ids[i]);
        choice = roomChoice(roomOf(c.peer), waiting_ >= limits_.maxConnections, now, limits_);
    }
    if (!choice.admitted && waiting_ >= limits_.maxConnections) {
        const auto largest =
            std::max_element(waitingByPeer_.begin(), waitingByPeer_.end(),
                             [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        if (largest != waitingByPeer_.end() && largest->first != c.peer &&
            largest->second.size() > limits_.maxWaitingPerPeer)
            choice = roomChoice(roomOf(largest->first), true, now, limits_);
    }
    if (!choice.admitted) return false;
    if (choice.turnedOut) refuse(*choice.turnedOut, false);
    c.inRoom = true;
    c.phase = Phase::reading;
    waitingByPeer_[c.peer].insert(c.id);
    ++waiting_;
    return true;
}

void MiniHTTPServer::Loop::leaveRoom(Connection& c) {
    if (!c.inRoom) return;
    c.inRoom = false;
    --waiting_;
    const auto queue = waitingByPeer_.find(c.peer);
    if (queue == waitingByPeer_.end()) return;
    queue->second.erase(c.id);
    if (queue->second.empty()) waitingByPeer_.erase(queue);
}

// A whole request in the room takes the place of its address's oldest connection still sending its request,
// which goes to the room in its stead (keeping its deadlines). False when every place of the address holds a
// whole request.
bool MiniHTTPServer::Loop::takePlaceOfSlowest(Connection& c) {
    for (auto& [id, other] : connections_) {
        if (!other.holdsPlace || other.phase != Phase::reading || other.peer != c.peer) continue;
        other.holdsPlace = false;
        other.inRoom = true;
        waitingByPeer_[other.peer].insert(other.id);
        c.inRoom = false;
        waitingByPeer_[c.peer].erase(c.id);  // the same address: its set is not empty
        c.holdsPlace = true;
        return true;
    }
    return false;
}

// A place of `peer` is free: it goes to the room's oldest whole request, else to its oldest member.
void MiniHTTPServer::Loop::handOnPlace(const std::string& peer) {
    const auto queue = waitingByPeer_.find(peer);
    if (queue == waitingByPeer_.end()) return;
    std::optional<std::uint64_t> next;
    for (const auto id : queue->second) {
        const auto member = connections_.find(id);
        if (member == connections_.end()) continue;
        if (member->second.phase == Phase::waiting) {
            next = id;
            break;
        }
        if (!next && member->second.phase == Phase::reading) next = id;
    }
    if (!next) return;
    auto& c = connections_.find(*next)->second;
    leaveRoom(c);
    const bool whole = c.phase == Phase::waiting;
    place(c);
    if (!whole) return;
    c.phase = Phase::waiting;
    // Handled on the next turn of the loop, not inside the release that freed the place.
    post([self = shared_from_this(), id = *next] { self->handleWaiting(id); });
}

void MiniHTTPServer::Loop::handleWaiting(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second.phase != Phase::waiting || !it->second.request) return;
    auto request = std::move(*it->second.request);
    it->second.request.reset();
    handle(id, std::move(request));
}

void MiniHTTPServer::Loop::handle(std::uint64_t id, MiniHTTP::Request request) {
    auto& c = connections_.find(id)->second;
    c.phase = Phase::handling;
    if (!handler_) return;
    // The reply keeps the loop alive until it has run; a closed connection drops it.
    Reply reply = [self = shared_from_this(), id](const MiniHTTP::Response& response) {
        self->reply(id, response);
    };
    handler_(std::move(request), std::move(reply));
}

void MiniHTTPServer::Loop::place(Connection& c) {
    c.holdsPlace = true;
    c.phase = Phase::reading;
    ++placesTaken_;
    ++placesByPeer_[c.peer];
}

// Every place is taken: frees the place of a connection still sending its request head, from the address
// that holds the most places. False when every place holds a whole request.
bool MiniHTTPServer::Loop::makeRoom() {
    struct Holder {
        std::size_t places = 0;
        std::optional<std::uint64_t> slowest;  // its oldest connection without a whole head
    };
    std::map<std::string_view, Holder> holders;
    for (const auto& [id, c] : connections_) {
        if (!c.holdsPlace) continue;
        auto& h = holders[c.peer];
        ++h.places;
        if (!h.slowest && c.phase == Phase::reading && c.in.find(MiniHTTP::headerEnd) == std::string::npos)
            h.slowest = id;
    }
    const Holder* chosen = nullptr;
    for (const auto& [peer, h] : holders)
        if (h.slowest && (chosen == nullptr || h.places > chosen->places)) chosen = &h;
    if (chosen == nullptr) return false;
    refuse(*chosen->slowest, false);  // its place goes to the newcomer
    return true;
}

// Answers 503 and lets the connection go once the peer has read it; its place, if any, is freed now.
void MiniHTTPServer::Loop::refuse(std::uint64_t id, bool handOn) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    release(it->second, handOn);
    it->second.in.clear();
    send(id, busyReply());
}

// Gives back the place of a connection, or takes it out of its address's queue; the place goes to the
// first connection waiting at the same address unless `handOn` is false.
void MiniHTTPServer::Loop::release(Connection& c, bool handOn) {
    if (c.inRoom) {
        leaveRoom(c);
        return;
    }
    if (!c.holdsPlace) return;
    c.holdsPlace = false;
    --placesTaken_;
    const auto held = placesByPeer_.find(c.peer);
    if (held != placesByPeer_.end() && --held->second == 0) placesByPeer_.erase(held);
    if (handOn) handOnPlace(c.peer);
}

// Connections without a place (answered, refused) are at most as many as the places: beyond that the
// oldest go first.
void MiniHTTPServer::Loop::boundLingering() {
    std::size_t lingering = connections_.size() - placesTaken_ - waiting_;
    if (lingering <= limits_.maxConnections) return;
    std::vector<std::uint64_t> oldest;
    for (const auto& [id, c] : connections_) {
        if (lingering <= limits_.maxConnections) break;
        if (c.phase != Phase::draining) continue;
        oldest.push_back(id);
        --lingering;
    }
    for (const auto id : oldest) close(id);
}

void MiniHTTPServer::Loop::readFrom(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    char chunk[8192];
    const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
    bool ended = false;
    if (n > 0) {
        c.in.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
        ended = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return;
    } else {
        ended = true;
    }
    auto parsed = MiniHTTP::parseRequest(c.in);
    if (auto* error = std::get_if<MiniHTTP::ParseError>(&parsed)) {
        if (*error == MiniHTTP::ParseError::tooLarge)
            respondAndClose(id, MiniHTTP::Response::error(413, "too large"));
        else
            respondAndClose(id, MiniHTTP::Response::error(400, "bad request"));
        return;
    }
    if (auto* request = std::get_if<MiniHTTP::Request>(&parsed)) {
        c.in.clear();
        c.in.shrink_to_fit();
        if (c.inRoom && !takePlaceOfSlowest(c)) {
            c.phase = Phase::waiting;  // until a place of its address is free
            c.request = std::move(*request);
            return;
        }
        handle(id, std::move(*request));
        return;
    }
    if (ended) close(id);
}

void MiniHTTPServer::Loop::send(std::uint64_t id, std::string bytes) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (c.phase == Phase::writing || c.phase == Phase::draining) return;  // one reply per connection
    c.phase = Phase::writing;
    c.out = std::move(bytes);
    c.written = 0;
    writeTo(id);
}

void MiniHTTPServer::Loop::writeTo(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    while (c.written < c.out.size()) {
        const ssize_t n =
            ::send(c.fd.get(), c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n > 0) {
            c.written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        close(id);
        return;
    }
    // All sent: close our side, then read away what the peer still sends so that closing does not reset the
    // connection before the peer has read the answer.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.out.clear();
    c.out.shrink_to_fit();
    c.phase = Phase::draining;
    const auto now = Clock::now();
    c.drainUntil = std::min(c.deadline, now + limits_.lingerTimeout);
    release(c);
    boundLingering();
}

void MiniHTTPServer::Loop::drain(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    char chunk[8192];
    const ssize_t n = ::recv(it->second.fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    close(id);
}

void MiniHTTPServer::Loop::close(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    release(it->second);
    connections_.erase(it);
}

void MiniHTTPServer::Loop::closeAll() {
    connections_.clear();
    placesTaken_ = 0;
    placesByPeer_.clear();
    waitingByPeer_.clear();
    waiting_ = 0;
}

void MiniHTTPServer::Loop::expire(Clock::time_point now) {
    std::vector<std::uint64_t> ended;
    std::vector<std::uint64_t> busy;  // waited too long for a place
    for (const auto& [id, c] : connections_) {
        if (c.phase == Phase::waiting && now >= c.headDeadline)
            busy.push_back(id);
        else if (now >= c.deadline)
            ended.push_back(id);
        else if (c.phase == Phase::reading && now >= c.headDeadline &&
                 c.in.find(MiniHTTP::headerEnd) == std::string::npos)
            ended.push_back(id);
        else if (c.phase == Phase::draining && now >= c.drainUntil)
            ended.push_back(id);
    }
    for (const auto id : ended) close(id);
    for (const auto id : busy) refuse(id);
}

MiniHTTPServer::MiniHTTPServer(Handler handler, Limits limits, ServiceAdvertiserFactory advertiser)
    : loop_(std::make_shared<Loop>(std::move(handler), limits, std::move(advertiser))) {
    // A descriptor per place, per waiting and per lingering connection, beside what the rest of the process
    // holds.
    platform::raiseOpenFileLimit(3 * limits.maxConnections + 256);
    loop_->launch();
}

MiniHTTPServer::MiniHTTPServer(Handler handler) : MiniHTTPServer(std::move(handler), Limits{}) {}

MiniHTTPServer::~MiniHTTPServer() {
    loop_->shutdown();
}

void MiniHTTPServer::start(std::uint16_t port, bool loopbackOnly, std::optional<Bonjour> bonjour,
                           StateCallback onState) {
    loop_->post([loop = loop_.get(), port, loopbackOnly, bonjour = std::move(bonjour),
                 onState = std::move(onState)]() mutable {
        loop->startListener(port, loopbackOnly, std::move(bonjour), std::move(onState));
    });
}

void MiniHTTPServer::stop() {
    loop_->post([loop = loop_.get()] { loop->stopListener(); });
}

}  // namespace korvista
