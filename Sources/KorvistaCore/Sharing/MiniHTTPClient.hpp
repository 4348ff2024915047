#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include "KorvistaCore/Sharing/MiniHTTP.hpp"

namespace korvista {

class BackgroundQueue;

// A one-shot latch: of all values offered, only the first is delivered, exactly once, to the handler, which
// never runs under the lock.
template <typename T>
class Once {
public:
    void fire(T value) {
        std::unique_lock lock(mutex_);
        if (fired_) return;
        fired_ = true;
        if (handler_) {
            auto handler = std::move(handler_);
            handler_ = nullptr;
            lock.unlock();
            handler(std::move(value));
            return;
        }
        pending_ = std::move(value);
    }

    void setHandler(std::function<void(T)> handler) {
        std::unique_lock lock(mutex_);
        if (pending_) {
            T value = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            handler(std::move(value));
            return;
        }
        if (!fired_) handler_ = std::move(handler);
    }

private:
    std::mutex mutex_;
    std::function<void(T)> handler_;
    std::optional<T> pending_;
    bool fired_ = false;
};

// Sends one HTTP/1.1 request over a new TCP connection and returns the parsed response.
namespace MiniHTTPClient {

struct Failure {
    enum class Kind { unreachable, refused, noRoute, nameNotFound, timedOut, badResponse };
    Kind kind = Kind::unreachable;
    std::string text;  // for `unreachable`

    static Failure unreachable(std::string text) { return {Kind::unreachable, std::move(text)}; }
    static Failure of(Kind kind) { return {kind, {}}; }
    // The message shown to the user.
    std::string message() const;
    // The failure of a socket error number.
    static Failure fromErrno(int error);
    friend bool operator==(const Failure&, const Failure&) = default;
};

// The calling task was cancelled.
struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
};

using Result = std::variant<MiniHTTP::Response, Failure, MiniHTTP::ParseError, Cancelled>;

struct Endpoint {
    std::string host;  // a name or an IP address (IPv6 without brackets, a zone allowed)
    std::uint16_t port = 0;
};

// Blocks the calling thread for at most `timeout` seconds. Any status is a response; a failure to connect,
// to send or to read a well-formed answer is a Failure; more than 8 MiB is ParseError::tooLarge; a stop
// request ends the call at once with Cancelled. A host name is looked up on `lookups`, so the time limit and
// the stop request hold while the resolver waits; without it (or once it drains) the look-up blocks the
// caller for as long as the resolver takes.
Result send(const MiniHTTP::Request& request, const Endpoint& endpoint, std::string_view host, double timeout,
            std::stop_token stop = {}, BackgroundQueue* lookups = nullptr);

}  // namespace MiniHTTPClient
}  // namespace korvista
