/*
 * Runs one HTTP exchange on the calling thread over a non-blocking socket. The host becomes a list
 * of addresses, the first one that accepts a connection carries the request, and the answer is
 * collected until the peer closes, then parsed. One absolute deadline and one cancel eventfd, both
 * set up before the look-up, are passed to each wait, so slow phases use up the time of later
 * ones. Waits report a small outcome code, which is turned into the caller's result in one place.
 */
#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::MiniHTTPClient {
namespace {

using Clock = std::chrono::steady_clock;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

// Raises the eventfd's counter. Nothing here reads the counter back, so the descriptor stays
// readable and a later wait still sees a signal sent earlier.
void signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

// What one wait for a socket gave.
enum class Wait { ready, timedOut, cancelled, failed };

// Waits until `fd` has any event, errors and hang-ups included; the caller's next call on the
// descriptor tells which. Cancellation wins when both are ready.
Wait waitFor(int fd, short events, int cancelFd, Clock::time_point deadline) {
    while (true) {
        // Counted in whole milliseconds, rounded down: 0.4 ms left gives 0 and counts as timed
        // out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::timedOut;
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // Long waits are cut into slices: with 150 s left, poll runs for 60, 60 and 30 s. A slice
        // that ends without events falls through both checks below and the loop works out the time
        // left anew.
        const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        if ((fds[1].revents & POLLIN) != 0) return Wait::cancelled;
        if (fds[0].revents != 0) return Wait::ready;
    }
}

// Addresses in the order the resolver gave them. As filled by resolveNow(), an error of 0 means at
// least one address.
struct Resolution {
    std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
    int error = 0;  // getaddrinfo's code
};

Resolution resolveNow(const std::string& host, std::uint16_t port, int flags) {
    Resolution out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not listed again for datagram and raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    out.error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (out.error != 0) return out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        sockaddr_storage s{};
        // Copied out because the list is freed before returning.
        std::memcpy(&s, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof s));
        out.addresses.emplace_back(s, a->ai_addrlen);
    }
    ::freeaddrinfo(list);
    if (out.addresses.empty()) out.error = EAI_NONAME;
    return out;
}

// Name look-ups block inside the C library, so they run on the look-up queue, which the call can leave
// behind when it times out or is cancelled; the queue's owner waits for them at quit. Without a queue the
// look-up runs here, bounded by the resolver's own time limits.
std::variant<Resolution, Wait> resolve(const std::string& host, std::uint16_t port, int cancelFd,
                                       Clock::time_point deadline, BackgroundQueue* lookups) {
    // An address literal needs no name service, so it is settled here at once; a real name fails
    // this try and goes on to the queue.
    Resolution numeric = resolveNow(host, port, AI_NUMERICHOST);
    if (numeric.error == 0) return numeric;
    if (lookups == nullptr) return resolveNow(host, port, 0);
    // Owned by both the caller and the queued task: when the caller gives up first, the task can
    // still store its result and signal a descriptor that is open.
    struct Shared {
        platform::FileDescriptor done{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
        std::mutex mutex;
        Resolution result;
    };
    auto shared = std::make_shared<Shared>();
    if (!shared->done) return resolveNow(host, port, 0);
    const bool queued = lookups->async([shared, host, port] {
        Resolution r = resolveNow(host, port, 0);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(r);
        // Signalled after the result is stored. The lock is still held, so a caller woken early
        // waits on the mutex until the task is done with it.
        signal(shared->done.get());
    });
    if (!queued) return resolveNow(host, port, 0);
    const Wait w = waitFor(shared->done.get(), POLLIN, cancelFd, deadline);
    if (w != Wait::ready) return w;
    std::lock_guard lock(shared->mutex);
    return shared->result;
}

}  // namespace

std::string Failure::message() const {
    switch (kind) {
        case Kind::unreachable: return text;
        case Kind::refused: return "Nothing answers on this port";
        case Kind::noRoute: return "Not reachable from this network";
        case Kind::nameNotFound: return "Name not found";
        case Kind::timedOut: return "No answer";
        case Kind::badResponse: return "Unexpected answer";
    }
    return text;
}

// Groups the error numbers that have a fixed message; the others keep the system's own text.
Failure Failure::fromErrno(int error) {
    switch (error) {
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH: return of(Kind::noRoute);
        case ETIMEDOUT: return of(Kind::timedOut);
        case ECONNREFUSED: return of(Kind::refused);
        default: return unreachable(errorText(error));
    }
}

Result send(const MiniHTTP::Request& request, const Endpoint& endpoint, std::string_view host, double timeout,
            std::stop_token stop, BackgroundQueue* lookups) {
    // A negative timeout counts as 0, which makes the first wait report a time-out.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(timeout, 0.0)));
    platform::FileDescriptor cancel(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!cancel) return Failure::unreachable(errorText(errno));
    const int cancelFd = cancel.get();
    // Declared after `cancel`, hence destroyed before it: the destructor waits for a callback
    // running on another thread, so the descriptor is not closed while being written.
    std::stop_callback onStop(stop, [cancelFd] { signal(cancelFd); });
    // Covers a stop requested before the call, before any look-up starts.
    if (stop.stop_requested()) return Cancelled{};

    // For waits that did not end in `ready`.
    const auto waitResult = [](Wait w) -> Result {
        if (w == Wait::cancelled) return Cancelled{};
        if (w == Wait::timedOut) return Failure::of(Failure::Kind::timedOut);
        return Failure::unreachable(errorText(errno));
    };

    auto resolved = resolve(endpoint.host, endpoint.port, cancelFd, deadline, lookups);
    if (auto* w = std::get_if<Wait>(&resolved)) return waitResult(*w);
    const Resolution& names = std::get<Resolution>(resolved);
    if (names.error != 0) return Failure::of(Failure::Kind::nameNotFound);

    platform::FileDescriptor socketFd;
    int lastError = ECONNREFUSED;
    // Tries the addresses in turn. A failed one leaves its error in `lastError`, so the last
    // failure is the one reported: unreachable, then refused, gives `refused`. A time-out or a
    // stop ends the whole call instead.
    for (const auto& [addr, length] : names.addresses) {
        platform::FileDescriptor s(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s) {
            lastError = errno;
            continue;
        }
        if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            if (errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            const Wait w = waitFor(s.get(), POLLOUT, cancelFd, deadline);
            if (w != Wait::ready) return waitResult(w);
            // Writable means the connection attempt has ended, not that it succeeded; SO_ERROR
            // holds the outcome.
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                lastError = soError;
                continue;
            }
        }
        socketFd = std::move(s);
        break;
    }
    if (!socketFd) return Failure::fromErrno(lastError);

    const std::string bytes = request.serialized(host);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take part of the bytes: if 6000 of 10000 go, the next turn sends the 4000
        // from offset 6000. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE
        // that could end the process.
        const ssize_t n = ::send(socketFd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait w = waitFor(socketFd.get(), POLLOUT, cancelFd, deadline);
            if (w != Wait::ready) return waitResult(w);
            continue;
        }
        return Failure::unreachable(errorText(errno));
    }

    std::string buffer;
    std::vector<char> chunk(65536);
    int readError = 0;
    while (true) {
        const Wait w = waitFor(socketFd.get(), POLLIN, cancelFd, deadline);
        if (w != Wait::ready) return waitResult(w);
        const ssize_t n = ::recv(socketFd.get(), chunk.data(), chunk.size(), 0);
        if (n > 0) {
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
            // Exactly the maximum is still accepted; one byte more ends the call without waiting
            // for the peer to close.
            if (buffer.size() > MiniHTTP::maxResponseSize) return MiniHTTP::ParseError::tooLarge;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A read error ends the loop like a close does, and what has arrived is still parsed: a
        // reset after a complete response does not lose it.
        if (n < 0) readError = errno;
        break;
    }
    auto parsed = MiniHTTP::parseResponse(buffer);
    if (auto* response = std::get_if<MiniHTTP::Response>(&parsed)) return std::move(*response);
    if (std::get<MiniHTTP::ParseError>(parsed) == MiniHTTP::ParseError::tooLarge)
        return MiniHTTP::ParseError::tooLarge;
    // The bytes did not parse; a read error explains that better than a bad answer, so it is
    // reported first.
    if (readError != 0) return Failure::unreachable(errorText(readError));
    return Failure::of(Failure::Kind::badResponse);
}

}  // namespace korvista::MiniHTTPClient
