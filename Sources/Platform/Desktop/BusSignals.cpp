/*
 * Runs one thread that keeps a D-Bus connection open, hands matching signals to a handler and
 * sends desktop notifications with their withdrawals. Callers only add to two queues under a mutex
 * and write to an eventfd; the thread wakes, empties the queues and does the bus work itself.
 * Handlers and reply callbacks therefore run on that thread while it is connected. When a
 * connection fails or is lost, calls still in flight and waiting posts are answered with an error,
 * and the thread tries again after a growing pause. A signal from a sender given by a well-known
 * name is checked against the owner of that name, which is tracked for each connection.
 */
#include "Platform/Desktop/BusSignals.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Base/Bus.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista::platform {

// An index past the end and an argument of another type both give false, so a caller cannot tell
// them from a real false.
bool BusSignal::flag(std::size_t index) const {
    if (index >= args.size()) return false;
    const auto* value = std::get_if<bool>(&args[index]);
    return value != nullptr && *value;
}

// Takes both integer kinds that readValue stores: unsigned as it is, signed with negatives raised
// to 0, so an int32 of -5 gives 0 and 7 gives 7. A double, text, missing or skipped argument gives
// 0.
std::uint64_t BusSignal::number(std::size_t index) const {
    if (index >= args.size()) return 0;
    if (const auto* value = std::get_if<std::uint64_t>(&args[index])) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&args[index]))
        return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
    return 0;
}

// Returns a copy; a missing argument and one that is not text both come back as an empty string.
std::string BusSignal::text(std::size_t index) const {
    if (index >= args.size()) return {};
    const auto* value = std::get_if<std::string>(&args[index]);
    return value != nullptr ? *value : std::string();
}

namespace {

// An empty value adds no term, which leaves that field of the rule open to anything. The leading
// comma means the result can only follow an earlier term.
std::string quotedRule(const char* key, const std::string& value) {
    return value.empty() ? std::string() : "," + std::string(key) + "='" + value + "'";
}

// With only interface "a.b" and member "C" set, the rule is
// type='signal',interface='a.b',member='C'.
std::string matchRule(const BusSignalMatch& match) {
    return "type='signal'" + quotedRule("sender", match.sender) + quotedRule("path", match.path) +
           quotedRule("interface", match.interface) + quotedRule("member", match.member);
}

constexpr const char* kDaemonName = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";

// A sender named by a well-known name, whose owner is followed.
bool isWellKnown(const std::string& sender) {
    // Unique names start with ':' and belong to one connection for its whole life, and the daemon
    // signs its signals with its own name. Both can be compared directly, so neither needs its
    // owner followed.
    return !sender.empty() && sender.front() != ':' && sender != kDaemonName;
}

// The bus's word that the owner of `name` changed.
std::string ownerChangeRule(const std::string& name) {
    // The arg0 term narrows the rule to this one name; without it the bus would report every name
    // that comes or goes.
    return matchRule({kDaemonName, kDaemonPath, kDaemonName, "NameOwnerChanged"}) + quotedRule("arg0", name);
}

// The unique name that owns `name` now; empty when none does or the bus does not say.
std::string currentOwner(sd_bus* bus, const std::string& name) {
    // This call blocks until the reply or an error. Signals that arrive meanwhile are queued by
    // sd-bus and dispatched later, so an owner change seen during the call is applied after this
    // answer is stored.
    BusError error;
    BusMessage reply;
    const char* owner = nullptr;
    if (lib::sd_bus_call_method(bus, kDaemonName, kDaemonPath, kDaemonName, "GetNameOwner", &error.e,
                                &reply.m, "s", name.c_str()) < 0 ||
        lib::sd_bus_message_read(reply.m, "s", &owner) < 0 || owner == nullptr)
        return {};
    // The pointer refers to memory of the reply, so the text is copied into the returned string
    // before the reply is released.
    return owner;
}

// The next argument's value; false when there is none left or it cannot be read.
bool readValue(sd_bus_message* m, BusValue& out) {
    char type = 0;
    const char* contents = nullptr;
    if (lib::sd_bus_message_peek_type(m, &type, &contents) <= 0) return false;
    // The type letter as a one-letter signature, for the reads below. Each case reads into a
    // variable of exactly the width sd-bus writes for that letter; a wrong width would corrupt the
    // stack.
    const char code[2] = {type, '\0'};
    switch (type) {
        case 'b': {
            // sd-bus writes a boolean as an int, not as a C++ bool.
            int v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v != 0;
            return true;
        }
        case 'y': {
            std::uint8_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            // Unsigned types are widened to uint64 and signed ones to int64, so users of BusValue
            // meet only two integer kinds.
            out = std::uint64_t{v};
            return true;
        }
        case 'q': {
            std::uint16_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::uint64_t{v};
            return true;
        }
        case 'u': {
            std::uint32_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::uint64_t{v};
            return true;
        }
        case 't': {
            std::uint64_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        case 'n': {
            std::int16_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::int64_t{v};
            return true;
        }
        case 'i': {
            std::int32_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::int64_t{v};
            return true;
        }
        case 'x': {
            std::int64_t v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        case 'd': {
            double v = 0;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = v;
            return true;
        }
        // Strings, object paths and signatures all become std::string. The pointer refers to the
        // message, so the text is copied.
        case 's':
        case 'o':
        case 'g': {
            const char* v = nullptr;
            if (lib::sd_bus_message_read(m, code, &v) < 0) return false;
            out = std::string(v != nullptr ? v : "");
            return true;
        }
        default: {
            // A container: skipped whole, its place kept.
            std::string signature;
            // The skip needs the full signature, while the peek gives only the inner part: 'a'
            // with contents "{sv}" becomes "a{sv}", and 'r' with "si" becomes "(si)". A variant is
            // skipped by its letter alone.
            if (type == 'a')
                signature = std::string("a") + (contents != nullptr ? contents : "");
            else if (type == 'r')
                signature = "(" + std::string(contents != nullptr ? contents : "") + ")";
            else
                signature = code;
            if (lib::sd_bus_message_skip(m, signature.c_str()) < 0) return false;
            // The empty value keeps later arguments at their own index: for (s, as, u) the number
            // is still found at index 2.
            out = std::monostate{};
            return true;
        }
    }
}

// The same clock that sd_bus_get_timeout uses for its deadlines, so the two can be compared;
// changes to the wall clock do not affect it.
std::uint64_t monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Milliseconds until `until` on the monotonic clock (microseconds), 0 when it has passed.
int millisecondsUntil(std::uint64_t until) {
    const std::uint64_t nowUsec = monotonicMicroseconds();
    if (until <= nowUsec) return 0;
    // Rounded up: 1500 microseconds left gives 2 ms. Rounding down would turn the last fraction
    // into 0 and make the poll loop spin until the deadline.
    const std::uint64_t ms = (until - nowUsec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// sd-bus gives an absolute time, and UINT64_MAX when it has no deadline. That case, like a failed
// query, becomes -1, which makes poll wait without limit.
int pollTimeout(sd_bus* bus) {
    std::uint64_t until = 0;
    if (lib::sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    return millisecondsUntil(until);
}

// A notification service the bus starts first may take a while to answer.
constexpr std::uint64_t kNotifyTimeoutUsec = 25'000'000;
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30'000;

// The Notify call for `n`; null when it cannot be written.
sd_bus_message* newNotifyCall(sd_bus* bus, const DesktopNotification& n) {
    BusMessage call;
    // The pointer array ends in null as append_strv expects. It borrows the strings of `n`, which
    // are copied into the message while it is being built.
    std::vector<char*> actions;
    for (const auto& a : n.actions) actions.push_back(const_cast<char*>(a.c_str()));
    actions.push_back(nullptr);
    int r = lib::sd_bus_message_new_method_call(bus, &call.m, "org.freedesktop.Notifications",
                                                "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "Notify");
    // Every step runs only if the ones before it succeeded, so one check at the end covers them
    // all. The order is fixed by the Notify signature susssasa{sv}i.
    if (r >= 0)
        r = lib::sd_bus_message_append(call.m, "susss", n.appName.c_str(), n.replaces, "", n.summary.c_str(),
                                       n.body.c_str());
    if (r >= 0) r = lib::sd_bus_message_append_strv(call.m, actions.data());
    if (r >= 0) r = lib::sd_bus_message_open_container(call.m, 'a', "{sv}");
    // Each hint is a dictionary entry whose value is a variant holding a string. With no hints the
    // array is still opened and closed, because the argument itself is required.
    for (const auto& hint : n.hints) {
        if (r >= 0) r = lib::sd_bus_message_open_container(call.m, 'e', "sv");
        if (r >= 0)
            r = lib::sd_bus_message_append(call.m, "sv", hint.first.c_str(), "s", hint.second.c_str());
        if (r >= 0) r = lib::sd_bus_message_close_container(call.m);
    }
    if (r >= 0) r = lib::sd_bus_message_close_container(call.m);
    if (r >= 0) r = lib::sd_bus_message_append(call.m, "i", n.expireMilliseconds);
    if (r < 0) return nullptr;
    // Ownership passes to the caller; the local holder is left null so that it does not release
    // the message.
    return std::exchange(call.m, nullptr);
}

}  // namespace

// Shared by the callers and the thread. Callers touch `posts` and `withdrawals` under `mutex`, the
// two atomics, and the eventfd; once the thread runs, the other working state is used by it alone.
struct BusSignalWatch::State {
    // A notification waiting for the thread. `answered` may be empty, so it is tested before each
    // call.
    struct Post {
        DesktopNotification notification;
        NotifyAnswered answered;
    };
    // A Notify call sent and not answered yet; its address is the reply callback's data.
    struct InFlight {
        State* state = nullptr;
        NotifyAnswered answered;
        std::list<InFlight>::iterator self;
    };

    // A match with its state, the data of its callback.
    struct Listener {
        State* state = nullptr;
        BusSignalMatch match;
    };

    DesktopBus where;
    std::vector<Listener> listeners;  // made once, before the thread starts
    Handler handler;
    // The owner of each well-known sender of the matches, by name; empty while none. The thread's own.
    std::map<std::string, std::string> owners;
    FileDescriptor wakeFd;  // written to stop, or to send the posts waiting
    std::atomic<bool> stopping{false};
    std::atomic<bool> listening{false};
    // Stays true once set, so repeated attempts to connect do not fill the log with the same
    // notice.
    bool loggedMatchFailure = false;
    std::mutex mutex;
    std::vector<Post> posts;  // under `mutex`
    // Notifications to take down, after the posts; under `mutex`.
    std::vector<std::uint32_t> withdrawals;
    // A list, because sd-bus holds the address of each element until its reply; adding or erasing
    // others must not move it.
    std::list<InFlight> inFlight;
    // Whether it is joinable tells the public methods if there is anyone to serve the queues.
    std::thread thread;

    // Whether `sender` is the one `expected` names now.
    bool sentBy(const std::string& expected, const char* sender) const {
        // An empty expected sender accepts anyone. Otherwise the message carries the sender's
        // unique name, such as ":1.42", so a well-known name is first turned into its present
        // owner. While the name has no owner, nothing matches.
        if (expected.empty()) return true;
        if (sender == nullptr) return false;
        if (!isWellKnown(expected)) return expected == sender;
        const auto owner = owners.find(expected);
        return owner != owners.end() && !owner->second.empty() && owner->second == sender;
    }

    static int onOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& state = *static_cast<State*>(data);
        const char* sender = lib::sd_bus_message_get_sender(m);
        if (sender == nullptr || std::string_view(sender) != kDaemonName) return 0;
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (lib::sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr) return 0;
        const auto it = state.owners.find(name);
        // Only names already followed are updated. A name given up arrives with an empty new
        // owner, which makes sentBy refuse its signals until another owner appears.
        if (it != state.owners.end()) it->second = newOwner != nullptr ? newOwner : "";
        return 0;
    }

    static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
        const auto& listener = *static_cast<const Listener*>(data);
        auto& state = *listener.state;
        const char* sender = lib::sd_bus_message_get_sender(m);
        if (!state.sentBy(listener.match.sender, sender)) return 0;
        BusSignal signal;
        signal.sender = sender != nullptr ? sender : "";
        if (const char* member = lib::sd_bus_message_get_member(m)) signal.member = member;
        if (const char* path = lib::sd_bus_message_get_path(m)) signal.path = path;
        BusValue value;
        while (readValue(m, value)) signal.args.push_back(std::move(value));
        if (state.handler) state.handler(signal);
        return 0;
    }

    static int onNotifyReply(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* call = static_cast<InFlight*>(data);
        NotifyAnswer answer;
        // Error replies and timeouts both arrive here. The readable message is preferred, then the
        // error name, then a fixed text.
        if (const sd_bus_error* error = lib::sd_bus_message_get_error(m)) {
            answer.error = error->message != nullptr && *error->message != '\0' ? error->message
                           : error->name != nullptr                             ? error->name
                                                                                : "no answer";
        } else {
            std::uint32_t id = 0;
            if (lib::sd_bus_message_read(m, "u", &id) >= 0)
                answer.id = id;
            else
                answer.error = "an answer without an id";
        }
        // The callback is moved out first, since erasing the element destroys it and leaves `call`
        // dangling.
        NotifyAnswered answered = std::move(call->answered);
        call->state->inFlight.erase(call->self);
        if (answered) answered(answer);
        return 0;
    }

    // Empties the queue under the lock and returns the contents, so callbacks run with the mutex
    // free and may themselves call post without a deadlock.
    std::vector<Post> takePosts() {
        const std::lock_guard lock(mutex);
        return std::exchange(posts, {});
    }
    std::vector<std::uint32_t> takeWithdrawals() {
        const std::lock_guard lock(mutex);
        return std::exchange(withdrawals, {});
    }

    // One read sets the eventfd counter back to 0 however many writes it gathered. The descriptor
    // is non-blocking, so a counter already at 0 does not hold the thread.
    void drainWake() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd.get(), &count, sizeof count);
    }

    // Without a connection every post waiting is answered at once, and what was to be withdrawn is dropped.
    void refusePosts(const std::string& why) {
        for (auto& post : takePosts())
            if (post.answered) post.answered({std::nullopt, why});
        takeWithdrawals();
    }

    // No answer is awaited: a notification already gone is no error worth hearing of.
    static void sendWithdrawals(sd_bus* bus, const std::vector<std::uint32_t>& ids) {
        for (const auto id : ids) {
            BusMessage call;
            // An id whose call cannot be built is passed over, and the rest are still sent.
            if (lib::sd_bus_message_new_method_call(
                    bus, &call.m, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "CloseNotification") < 0 ||
                lib::sd_bus_message_append(call.m, "u", id) < 0)
                continue;
            lib::sd_bus_call_async(bus, nullptr, call.m, nullptr, nullptr, kNotifyTimeoutUsec);
        }
    }

    void sendPosts(sd_bus* bus) {
        // Taken together, so a withdrawal never overtakes the post it follows.
        std::vector<Post> taken;
        std::vector<std::uint32_t> withdrawn;
        {
            const std::lock_guard lock(mutex);
            taken = std::exchange(posts, {});
            withdrawn = std::exchange(withdrawals, {});
        }
        for (auto& post : taken) {
            BusMessage call;
            call.m = newNotifyCall(bus, post.notification);
            if (call.m == nullptr) {
                if (post.answered) post.answered({std::nullopt, "the notification could not be written"});
                continue;
            }
            // The element is made before the call because its address is the callback's data.
            auto& sent = inFlight.emplace_back();
            sent.state = this;
            sent.answered = std::move(post.answered);
            sent.self = std::prev(inFlight.end());
            // A floating slot, ended with its answer or with the connection.
            if (lib::sd_bus_call_async(bus, nullptr, call.m, &State::onNotifyReply, &sent,
                                       kNotifyTimeoutUsec) < 0) {
                // A call that was not sent gets no reply callback, so the element is removed and
                // the poster answered here.
                NotifyAnswered answered = std::move(sent.answered);
                inFlight.erase(sent.self);
                if (answered) answered({std::nullopt, "the notification could not be sent"});
            }
        }
        sendWithdrawals(bus, withdrawn);
    }

    // Serves one connection until it is lost or the watch stops; true when it connected.
    bool serve() {
        BusConnection bus(connectBus(where.address, where.system, 2));
        if (bus.bus == nullptr) return false;
        // Owners from an earlier connection may be out of date. Left in place, they would also
        // make the contains test below skip the owner match that this connection needs.
        owners.clear();
        for (auto& listener : listeners) {
            const auto& match = listener.match;
            // Floating matches, ended with the connection. An owner is asked for once its changes are heard,
            // so none is missed in between.
            bool added = lib::sd_bus_add_match(bus.bus, nullptr, matchRule(match).c_str(), &State::onSignal,
                                               &listener) >= 0;
            // Matches that share a well-known sender share one owner match: three matches for the
            // same name add it once.
            if (added && isWellKnown(match.sender) && !owners.contains(match.sender)) {
                added = lib::sd_bus_add_match(bus.bus, nullptr, ownerChangeRule(match.sender).c_str(),
                                              &State::onOwnerChanged, this) >= 0;
                if (added) owners[match.sender] = currentOwner(bus.bus, match.sender);
            }
            if (!added) {
                if (!std::exchange(loggedMatchFailure, true))
                    log::notice("D-Bus: cannot listen for " + match.interface + "." + match.member);
                // One failed match gives up the whole connection, so the watch never listens with
                // only part of its matches.
                return false;
            }
        }
        listening = true;
        for (;;) {
            sendPosts(bus.bus);
            const int r = lib::sd_bus_process(bus.bus, nullptr);
            if (r < 0) break;  // the bus went away, after the calls in flight got their errors
            // Each call handles a limited piece of work, and a positive result means more may be
            // ready. Polling is right only after 0, since messages already read into sd-bus's
            // queue would not wake poll.
            if (r > 0) continue;
            // Asked anew each round, because the events sd-bus wants change, for instance while
            // output is waiting to be written.
            pollfd fds[2] = {
                {lib::sd_bus_get_fd(bus.bus), static_cast<short>(lib::sd_bus_get_events(bus.bus)), 0},
                {wakeFd.get(), POLLIN, 0}};
            if (fds[0].fd < 0) break;
            if (::poll(fds, 2, pollTimeout(bus.bus)) < 0 && errno != EINTR) break;
            // Callers queue first and write afterwards, so draining here loses nothing: whatever
            // caused the wake is already queued for the next sendPosts, and a later write wakes
            // poll again.
            if ((fds[1].revents & POLLIN) != 0) drainWake();
            if (stopping) break;
        }
        listening = false;
        return true;
    }

    // The thread's body: serve a connection, clear up after it, pause, and repeat until told to
    // stop.
    void run() {
        int retryMs = kFirstRetryMs;
        while (!stopping) {
            // Only a connection that reached its serving loop resets the pause; failed connects
            // and failed matches let it keep growing.
            if (serve()) retryMs = kFirstRetryMs;
            if (stopping) return;
            // The connection's calls that got no answer before it ended: their posters learn it.
            for (auto& call : std::exchange(inFlight, {}))
                if (call.answered) call.answered({std::nullopt, "the bus went away"});
            refusePosts("no bus");
            // Waits before connecting again; posts made meanwhile are refused at once.
            const std::uint64_t until = monotonicMicroseconds() + static_cast<std::uint64_t>(retryMs) * 1000;
            // The deadline is fixed before the loop, so posts that wake the thread shorten the
            // next poll and do not put off the reconnect.
            for (;;) {
                pollfd wake{wakeFd.get(), POLLIN, 0};
                const int waited = ::poll(&wake, 1, millisecondsUntil(until));
                if (waited < 0 && errno != EINTR) return;
                if (stopping) return;
                if (waited == 0) break;
                if ((wake.revents & POLLIN) != 0) drainWake();
                refusePosts("no bus");
            }
            // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds, where doubling to 32 is
            // cut to the limit.
            retryMs = std::min(retryMs * 2, kLastRetryMs);
        }
    }
};

// Returns without waiting for a connection. Everything the thread reads is set before it starts,
// so those fields need no lock.
BusSignalWatch::BusSignalWatch(DesktopBus bus, std::vector<BusSignalMatch> matches, Handler handler)
    : state_(std::make_unique<State>()) {
    state_->where = std::move(bus);
    // Growing the vector may move the listeners, which is harmless here because their addresses
    // are handed to sd-bus only by the thread.
    for (auto& match : matches) state_->listeners.push_back({state_.get(), std::move(match)});
    state_->handler = std::move(handler);
    state_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Without the eventfd the thread could not be woken or stopped, so none is started and posts
    // are refused.
    if (!state_->wakeFd) return;
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

// A snapshot that may be outdated as soon as it is returned; it is true only while a connection
// with all its matches is being served.
bool BusSignalWatch::listening() const {
    return state_->listening;
}

// Queues a copy and returns. The answer normally comes later on the watch's thread; with no thread
// it is given before this returns, on the caller's own.
void BusSignalWatch::post(const DesktopNotification& notification, NotifyAnswered answered) {
    if (!state_->thread.joinable()) {
        if (answered) answered({std::nullopt, "no bus"});
        return;
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->posts.push_back({notification, std::move(answered)});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wakeFd.get(), &one, sizeof one);
}

// Gets no answer in any case: without a thread, or while there is no bus, the request is simply
// dropped.
void BusSignalWatch::withdraw(std::uint32_t id) {
    if (!state_->thread.joinable()) return;
    {
        const std::lock_guard lock(state_->mutex);
        state_->withdrawals.push_back(id);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wakeFd.get(), &one, sizeof one);
}

BusSignalWatch::~BusSignalWatch() {
    if (state_->thread.joinable()) {
        // Set before the write, so the thread finds it true when it wakes. The join must finish
        // before the state is freed, since the thread and its callbacks use it throughout.
        state_->stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->wakeFd.get(), &one, sizeof one);
        state_->thread.join();
    }
}

}  // namespace korvista::platform
