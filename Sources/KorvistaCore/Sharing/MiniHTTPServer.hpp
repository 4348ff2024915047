#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTP.hpp"
#include "KorvistaCore/Sharing/ServiceAdvertiser.hpp"

namespace korvista {

// The small TCP server through which other machines read this one: one request per connection, handed to
// the handler, whose reply is written before the connection closes. Everything (listener, connections, reads,
// time-outs, state callbacks and the handler) runs on the server's one thread,
// "at.quorvel.korvista.share-server".
class MiniHTTPServer {
public:
    static constexpr std::size_t maxConnections = 1024;
    static constexpr std::chrono::seconds requestTimeout{10};

    struct State {
        enum class Kind { listening, failed, starting, stopped };
        Kind kind = Kind::stopped;
        std::uint16_t port = 0;  // for `listening`
        std::string text;        // for `failed`

        static State listening(std::uint16_t port) { return {Kind::listening, port, {}}; }
        static State failed(std::string text) { return {Kind::failed, 0, std::move(text)}; }
        static State starting() { return {Kind::starting, 0, {}}; }
        static State stopped() { return {Kind::stopped, 0, {}}; }
        friend bool operator==(const State&, const State&) = default;
    };

    struct Bonjour {
        std::optional<std::string> name;
        std::string type;
        std::map<std::string, std::string> txt;
        std::function<void(const std::string& name)> registered;
    };

    // Bounds that keep one client from holding the server. Tests shorten the times.
    //
    // A connection holds its place from acceptance until its reply is written. When every place is taken, a
    // newcomer takes the place of a connection that has not sent its request head yet, from the address
    // that holds the most places; with none such, the newcomer is answered 503 and closed. A newcomer from an
    // address that holds all its places enters the address's waiting room, at most `maxWaitingPerPeer` per
    // address and `maxConnections` in all; the room is read, and a whole request in it takes the place of
    // the address's oldest connection still sending its request (which goes to the room instead) or waits,
    // until its head deadline, for the next place that comes back (answered 503 past it). A member counts
    // against its address's room once it has waited `roomGrace` (a round trip to send its request); a room
    // whose counted members fill it makes way for a newcomer by answering 503 to its oldest counted member
    // without a whole request, so many slow clients behind one address (a NAT), reconnecting as fast as
    // they are turned out, do not shut out a prompt one; with none such, the newcomer is answered 503.
    // Answered and refused connections stay open, outside the count, until the peer has read the answer and
    // closed (or a short while has passed), so closing does not reset it.
    struct Limits {
        std::size_t maxConnections = MiniHTTPServer::maxConnections;
        std::chrono::milliseconds requestTimeout = MiniHTTPServer::requestTimeout;
        // At most this many places for one peer address.
        std::size_t maxConnectionsPerPeer = 4;
        // At most this many connections of one address in its waiting room, beside its places.
        std::size_t maxWaitingPerPeer = 64;
        // A member of the room is neither counted against it nor turned out for a newcomer before this.
        std::chrono::milliseconds roomGrace{500};
        // A client that has not sent its whole request head by then is disconnected.
        std::chrono::milliseconds headTimeout{5000};
        // How long an answered connection waits for its peer to close.
        std::chrono::milliseconds lingerTimeout{2000};
    };

    using Reply = std::function<void(const MiniHTTP::Response&)>;
    using Handler = std::function<void(MiniHTTP::Request, Reply)>;
    using StateCallback = std::function<void(State)>;

    explicit MiniHTTPServer(Handler handler);
    MiniHTTPServer(Handler handler, Limits limits, ServiceAdvertiserFactory advertiser = advertiseWithAvahi);
    // Stops the listener and closes every connection; a reply given later is dropped.
    ~MiniHTTPServer();
    MiniHTTPServer(const MiniHTTPServer&) = delete;
    MiniHTTPServer& operator=(const MiniHTTPServer&) = delete;

    // Returns at once; the server thread stops what runs, then listens on `port` (0: the system chooses) on
    // all interfaces or on 127.0.0.1 only, announces the service when `bonjour` is given and reports every
    // state of this listener through `onState` (on the server thread).
    void start(std::uint16_t port, bool loopbackOnly, std::optional<Bonjour> bonjour, StateCallback onState);
    // Returns at once; the listener is closed (reporting `stopped`) and every connection with it.
    void stop();

    // One member of an address's waiting room, as the room's choice sees it.
    struct RoomMember {
        std::uint64_t id = 0;
        std::chrono::steady_clock::time_point accepted;
        bool wholeRequest = false;  // its request has come: it waits for a place, and is never turned out
    };
    // What a newcomer to an address's room meets: refused, let in, or let in in the place of a member.
    struct RoomChoice {
        bool admitted = false;
        std::optional<std::uint64_t> turnedOut;
        friend bool operator==(const RoomChoice&, const RoomChoice&) = default;
    };
    // The room's choice for a newcomer of an address whose `members` (in order of acceptance) wait, while
    // the whole room, every address's, is `full` or not.
    static RoomChoice roomChoice(const std::vector<RoomMember>& members, bool full,
                                 std::chrono::steady_clock::time_point now, const Limits& limits);

    class Loop;

private:
    std::shared_ptr<Loop> loop_;
};

}  // namespace korvista
