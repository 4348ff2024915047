#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Desktop/DesktopBus.hpp"

namespace korvista::platform {

// One argument of a signal: its basic value, or nothing for an array, a structure or a dictionary.
using BusValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

// A signal as it arrived: who sent it (the sender's unique name), from which object, and its arguments.
struct BusSignal {
    std::string sender;
    std::string member;
    std::string path;
    std::vector<BusValue> args;

    // The argument at `index` as a boolean, an unsigned or signed number or a text (strings and object
    // paths); false, 0 or empty when it is missing or of another kind.
    bool flag(std::size_t index) const;
    std::uint64_t number(std::size_t index) const;
    std::string text(std::size_t index) const;
};

// Which signals to listen to; an empty field matches any. A `sender` is the bus itself
// (org.freedesktop.DBus), a unique name (":1.42") or a well-known name, which stands for its owner at the
// time of the signal.
struct BusSignalMatch {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
};

// Listens on a connection of its own for the signals of `matches` and hands each to `handler` on a thread
// of its own. Connecting and asking the bus for the signals happen on that thread too, so making one never
// waits; a signal sent before the bus took the match is not seen. Without a bus it hears nothing; a lost
// connection is made again (after 1 s, doubling up to 30 s while none answers). The destructor stops the
// thread and waits for a handler in progress.
//
// Any program on the bus may send a signal to this connection alone, naming whatever interface and member it
// likes; only the sender, which the bus writes, cannot be made up. So a match's sender is checked here on
// every signal: the bus's own name takes only what the bus sent, a unique name what that connection sent,
// and a well-known name what its owner sent, asked of the bus when the watch connects and followed through
// the bus's NameOwnerChanged from then on (none while the name has no owner).
class BusSignalWatch {
public:
    using Handler = std::function<void(const BusSignal&)>;
    using NotifyAnswered = std::function<void(const NotifyAnswer&)>;

    BusSignalWatch(DesktopBus bus, std::vector<BusSignalMatch> matches, Handler handler);
    ~BusSignalWatch();
    BusSignalWatch(const BusSignalWatch&) = delete;
    BusSignalWatch& operator=(const BusSignalWatch&) = delete;

    // Whether the bus took every match, so the signals sent from now on are heard.
    bool listening() const;

    // Posts `notification` to the desktop's notification service (org.freedesktop.Notifications.Notify)
    // from this watch's connection: the service sends the notification's clicks and closing to its poster
    // alone, so a watch matching them hears them. Returns at once; `answered` gets the service's answer on
    // the watch's thread, or an error at once without a bus. Unanswered posts are dropped when the watch
    // ends. Any thread.
    void post(const DesktopNotification& notification, NotifyAnswered answered);
    // Asks the notification service to take down its notification `id` (CloseNotification), from this
    // watch's connection, after the posts made before. Returns at once; dropped without a bus. Any thread.
    void withdraw(std::uint32_t id);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace korvista::platform
