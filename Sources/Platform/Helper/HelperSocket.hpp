#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The privileged helper's transport: a Unix stream socket carrying frames of a 4-byte big-endian length
// followed by that many bytes, with the peer's credentials taken from the kernel (SO_PEERCRED).
namespace korvista::platform {

using Deadline = std::chrono::steady_clock::time_point;

// The peer of a connected Unix socket as the kernel recorded it at connect (for the listening side: the
// process that created the listening socket).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<PeerCredentials> peerCredentials(int fd);

// Connects to the socket at `path` before the deadline, waiting for room while the server's backlog is full;
// -1 when it cannot (errno says why, ETIMEDOUT when the deadline passed). The descriptor is close-on-exec and
// blocking; frames are read and written with their own deadlines.
int connectUnixSocket(const std::string& path, Deadline deadline);

// A listening socket bound at `path` (an old socket file there is replaced) with the given mode and backlog;
// -1 when it cannot be made.
int listenUnixSocket(const std::string& path, mode_t mode, int backlog);

// The listening sockets handed over by the service manager (sd_listen_fds), each checked to be a Unix
// stream socket that listens; empty when started otherwise.
std::vector<int> activatedSockets();

// The 4-byte big-endian length in front of `bytes`.
std::string frame(std::string_view bytes);

enum class FrameRead { ok, closed, timedOut, tooLarge, failed };
// Reads one frame's body into `out`. A length above `limit` is refused before its body is read; below it,
// `out` grows only as the body's bytes arrive. The deadline holds however the peer sends: what has not come
// by then is timedOut, and `out` keeps what came.
FrameRead readFrame(int fd, std::string& out, std::size_t limit, Deadline deadline);
// Writes one frame; false when the deadline passes or the peer has gone.
bool writeFrame(int fd, std::string_view bytes, Deadline deadline);

// Whether the peer of a connected socket has hung up (or sent something unasked), without waiting: a
// connection found so before a request is simply made again.
bool peerHungUp(int fd);

// The answer to one request, worked on over as many turns of its user as it needs.
class FrameWork {
public:
    virtual ~FrameWork() = default;
    // Works on until `until` has passed, one step at least however near it is; true once the reply is ready.
    virtual bool advance(Deadline until) = 0;
    // The reply once ready; none drops the connection without an answer.
    virtual std::optional<std::string> reply() = 0;
};

// A small server of framed requests on listening sockets, answering in one thread. Users take turns, and a
// turn is bounded in time: it works on one request of one user for at most `turnSeconds`, then the next user
// (by id) that has a request waiting or under way has its turn. While several users ask, each gets an equal
// share of the server's time, and a small request is never held for the whole of another user's large one.
// What a turn takes beyond its bound (making the work of a costly frame, a long step) is its user's debt:
// while another user waits, the user lets that many of its turns pass.
// A user's own requests are worked on one at a time, in the order they arrived; a connection's next request
// waits until it took its answer.
struct FrameServerOptions {
    std::size_t maxRequestBytes = 128 * 1024;
    // A connection that sends no request, stalls in the middle of one or does not take its answer this long
    // is dropped; one that has had every answer may wait this long for its next request.
    double silenceSeconds = 2;
    double idleSeconds = 10;
    // Places for connections. When all are taken, the user who holds the most gives one up to a user who
    // holds fewer (its connection silent the longest); a user who holds as many as any other waits.
    std::size_t maxConnections = 16;
    // The longest one turn works on a request; a larger one goes on in its user's next turns.
    double turnSeconds = 0.005;
    // The server returns at this time, whatever it is doing.
    std::optional<Deadline> endAt;
};
struct FrameServerHandlers {
    // Whether this peer may talk to the server; a refused connection is closed at once, nothing it sent read.
    // New connections wait half a millisecond after each refusal (and after each connection dropped for its
    // request), so strangers connecting without end, or a user sending what is no request without end, get a
    // small share of the server's time.
    std::function<bool(const PeerCredentials&)> admit;
    // The reply to one request, made within one turn; none drops the connection without an answer.
    std::function<std::optional<std::string>(std::string_view request)> answer;
    // In place of `answer`: the work of one request, done a turn at a time (the request's bytes last only for
    // the call); null drops the connection without an answer.
    std::function<std::unique_ptr<FrameWork>(std::string_view request)> work;
    // Asked between events; true makes the server return (tests).
    std::function<bool()> stop;
};
// Serves until `endAt` or `stop`; the listening sockets stay open (the caller owns them).
void serveFrames(const std::vector<int>& listeners, const FrameServerOptions& options,
                 const FrameServerHandlers& handlers);

}  // namespace korvista::platform
