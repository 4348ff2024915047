/*
 * Keeps a connection to the sound server on a thread of libpulse, lists and changes playback
 * streams for callers, and reports server changes to a handler. A caller takes the loop's lock,
 * checks readyError(), starts a request and sleeps in finish() until the loop's thread signals a
 * reply, a timeout or a lost connection. On that thread, onState() subscribes to events or
 * schedules a new attempt, while onEvent() and onServerInfo() turn server news into emit(). The
 * free functions at the end need no connection.
 */
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "Platform/Audio/PulseCalls.hpp"
#include "Platform/Audio/SoundServer.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {
namespace {

// Bounds each wait rather than each call: setVolume() makes two requests and can take about two
// seconds.
constexpr double kRoundTripSeconds = 1.0;
constexpr pa_usec_t kReconnectDelay = 2 * PA_USEC_PER_SEC;

// An absent property becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string property(pa_proplist* list, const char* key) {
    const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
    return value != nullptr ? value : "";
}

// Everything runs on the threaded main loop's thread or under its lock; callers wait for one operation at a
// time, bounded by a timer of the loop, so a silent server never holds them longer than the round trip.
class PulseSoundServer final : public SoundServer {
public:
    // A null loop_ afterwards marks an object that can do nothing: its methods answer
    // PA_ERR_INTERNAL or return at once. A server that is merely absent leaves loop_ set, and
    // attempts go on in the background.
    explicit PulseSoundServer(std::string server) : server_(std::move(server)) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_set_name(loop_, "korvista-sound");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return;
        }
        // The loop's thread is already running, so the context may be touched only under the lock
        // from here on.
        pa_threaded_mainloop_lock(loop_);
        connect();
        // The first calls find the connection made, unless the server is slower than a round trip.
        waitForConnection();
        pa_threaded_mainloop_unlock(loop_);
    }

    ~PulseSoundServer() override {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_lock(loop_);
        // Set before anything is torn down, so that no further event is emitted and no new
        // reconnect timer is made.
        stopping_ = true;
        if (reconnect_ != nullptr) api()->time_free(reconnect_);
        reconnect_ = nullptr;
        dropContext();
        // Stopping waits for the loop's thread to end, and that thread needs the lock to get
        // there, so the lock has to be released first.
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

    Listing playbackStreams() override {
        Listing out;
        if (loop_ == nullptr) {
            out.error = PA_ERR_INTERNAL;
            return out;
        }
        pa_threaded_mainloop_lock(loop_);
        struct Collect {
            std::vector<PlaybackStream> streams;
            bool failed = false;
        } collect;
        if (const int error = readyError(); error != 0) {
            out.error = error;
        } else {
            // The callback runs once for each stream and a last time with eol set, negative on an
            // error. It writes to collect on this stack frame, which holds because finish()
            // cancels a request that is still running before it returns.
            pa_operation* op = pa_context_get_sink_input_info_list(
                context_,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                    auto* c = static_cast<Collect*>(data);
                    if (eol != 0) {
                        c->failed = eol < 0;
                        return;
                    }
                    PlaybackStream s;
                    s.index = info->index;
                    s.pid =
                        text::integer<std::int32_t>(property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))
                            .value_or(0);
                    s.appName = property(info->proplist, PA_PROP_APPLICATION_NAME);
                    s.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
                    s.flatpakId = property(info->proplist, "pipewire.access.portal.app_id");
                    s.corked = info->corked != 0;
                    // The values array has a fixed size and only its first `channels` entries
                    // count: a stereo stream yields two levels.
                    s.volume.channels.assign(info->volume.values,
                                             info->volume.values + info->volume.channels);
                    s.volume.muted = info->mute != 0;
                    c->streams.push_back(std::move(s));
                },
                &collect);
            out.error = finish(op);
            // A request the server refuses still counts as done, so finish() gives 0 and only the
            // flag from the callback shows the failure.
            if (out.error == 0 && collect.failed) out.error = errorOrDefault(PA_ERR_UNKNOWN);
            if (out.error == 0) out.streams = std::move(collect.streams);
        }
        pa_threaded_mainloop_unlock(loop_);
        return out;
    }

    int setVolume(std::uint32_t index, const StreamVolume& volume) override {
        // This test comes before pa_cvolume_init(), whose pointer is null when the client library
        // could not be loaded.
        if (loop_ == nullptr) return PA_ERR_INTERNAL;
        pa_cvolume levels;
        pa_cvolume_init(&levels);
        // More channels than PA_CHANNELS_MAX would write past the end of levels.values.
        if (volume.channels.empty() || volume.channels.size() > PA_CHANNELS_MAX) return PA_ERR_INVALID;
        levels.channels = static_cast<std::uint8_t>(volume.channels.size());
        for (std::size_t i = 0; i < volume.channels.size(); ++i)
            levels.values[i] = std::min<std::uint32_t>(volume.channels[i], PA_VOLUME_MAX);
        pa_threaded_mainloop_lock(loop_);
        int error = readyError();
        if (error == 0) {
            // finish() returning 0 means only that an answer came; onSuccess() stores whether the
            // server agreed. For a stream that ended in the meantime the answer comes but the flag
            // stays false, and the context's error number is returned.
            bool volumeSet = false;
            error = finish(pa_context_set_sink_input_volume(context_, index, &levels, onSuccess, &volumeSet));
            if (error == 0 && !volumeSet) error = errorOrDefault(PA_ERR_UNKNOWN);
        }
        // The mute is sent only after the volume was accepted. If the mute then fails, the error
        // is returned while the new volume stays in force.
        if (error == 0) {
            bool muteSet = false;
            error = finish(
                pa_context_set_sink_input_mute(context_, index, volume.muted ? 1 : 0, onSuccess, &muteSet));
            if (error == 0 && !muteSet) error = errorOrDefault(PA_ERR_UNKNOWN);
        }
        pa_threaded_mainloop_unlock(loop_);
        return error;
    }

    // Takes only the handler's own mutex, so it does not wait for a request in progress. A call
    // that emit() has already begun works on a copy, so the former handler can still be running
    // when this returns.
    void setEventHandler(std::function<void(SoundEvent, int)> handler) override {
        std::lock_guard lock(handlerMutex_);
        handler_ = std::move(handler);
    }

private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }

    // Under the lock: a new context that connects in the background.
    void connect() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Korvista");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "at.quorvel.korvista");
        context_ = pa_context_new_with_proplist(api(), "Korvista", props);
        pa_proplist_free(props);
        if (context_ == nullptr) return scheduleReconnect();
        // Both callbacks are set before connecting, so no change of state is missed.
        pa_context_set_state_callback(context_, onState, this);
        pa_context_set_subscribe_callback(context_, onEvent, this);
        if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            // The failed context stays in context_ until the timer drops it; until then
            // readyError() reports this number.
            lastError_ = pa_context_errno(context_);
            scheduleReconnect();
        }
    }

    void dropContext() {
        if (context_ == nullptr) return;
        // The callbacks are removed first because disconnecting changes the state, and onState()
        // would otherwise take the wanted end for a lost connection and schedule another attempt.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // A failure can be reported both by connect() and by onState(); the test on reconnect_ keeps
    // it to one timer. Each failed attempt leads back here, so attempts go on about every two
    // seconds until one succeeds or the object is destroyed.
    void scheduleReconnect() {
        if (stopping_ || reconnect_ != nullptr) return;
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, kReconnectDelay);
        reconnect_ = api()->time_new(
            api(), &when,
            [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
                auto* self = static_cast<PulseSoundServer*>(data);
                a->time_free(e);
                // Cleared before connect(), which could not schedule the next attempt if it still
                // saw a timer pending.
                self->reconnect_ = nullptr;
                self->dropContext();
                self->connect();
            },
            this);
    }

    static void onState(pa_context* c, void* data) {
        auto* self = static_cast<PulseSoundServer*>(data);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
                self->lastError_ = 0;
                // A refused subscription is only reported: the connection stays up and requests
                // still work, but stream and server events do not arrive.
                pa_operation_unref(pa_context_subscribe(
                    c,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                        PA_SUBSCRIPTION_MASK_SERVER),
                    [](pa_context* context, int success, void* d) {
                        if (!success)
                            static_cast<PulseSoundServer*>(d)->emit(SoundEvent::subscriptionFailed,
                                                                    pa_context_errno(context));
                    },
                    self));
                // Forgetting the sink makes the first answer on this connection a starting value
                // rather than a change.
                self->defaultSink_.reset();
                pa_operation_unref(pa_context_get_server_info(c, onServerInfo, self));
                // Sent after every connection, reconnections included, and before the replies to
                // the two requests above have come.
                self->emit(SoundEvent::connected, 0);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->lastError_ = pa_context_errno(c);
                // The context may not be freed from its own callback; the timer makes a new one.
                self->scheduleReconnect();
                break;
            default: break;
        }
        // Wakes waitForConnection() and finish() on every change of state; both check their
        // conditions again, so a wake for an intermediate state does no harm.
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void onEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t, void* data) {
        auto* self = static_cast<PulseSoundServer*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // Only streams that appear or go are reported. Changes are passed over, so a volume or
        // mute set through setVolume() raises no streamsChanged.
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
            self->emit(SoundEvent::streamsChanged, 0);
        else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
            pa_operation_unref(pa_context_get_server_info(c, onServerInfo, self));
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<PulseSoundServer*>(data);
        if (info == nullptr) return;
        std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        // With no sink known, an answer "a" is stored silently; a second "a" is silent too, and a
        // later "b" raises defaultSinkChanged. Server events can come for other reasons, hence the
        // comparison.
        const bool changed = self->defaultSink_ && *self->defaultSink_ != sink;
        self->defaultSink_ = std::move(sink);
        if (changed) self->emit(SoundEvent::defaultSinkChanged, 0);
    }

    static void onSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

    // Runs on the loop's thread with the loop's lock held, so a handler must not call
    // playbackStreams() or setVolume() itself, as they take that lock and wait for this thread.
    // The handler is copied out so that handlerMutex_ is free during the call and the handler may
    // replace itself.
    void emit(SoundEvent event, int error) {
        if (stopping_) return;
        std::function<void(SoundEvent, int)> handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = handler_;
        }
        if (handler) handler(event, error);
    }

    int errorOrDefault(int fallback) const {
        const int error = context_ != nullptr ? pa_context_errno(context_) : 0;
        return error != 0 ? error : fallback;
    }

    // Under the lock: 0 when the connection is ready, else why not.
    int readyError() const {
        if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return 0;
        // While a first attempt is still under way no error is known, and the connection counts as
        // refused.
        return lastError_ != 0 ? lastError_ : PA_ERR_CONNECTIONREFUSED;
    }

    // Under the lock: a timer of the loop that wakes the waiting caller after one round trip.
    struct Wake {
        pa_threaded_mainloop* loop;
        bool timedOut = false;
    };
    // The caller must free the timer before its Wake goes out of scope, because the callback
    // writes to it.
    pa_time_event* wakeAfterRoundTrip(Wake& wake) {
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(kRoundTripSeconds * PA_USEC_PER_SEC));
        return api()->time_new(
            api(), &when,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
                auto* w = static_cast<Wake*>(data);
                w->timedOut = true;
                pa_threaded_mainloop_signal(w->loop, 0);
            },
            &wake);
    }

    void waitForConnection() {
        Wake wake{loop_};
        pa_time_event* timer = wakeAfterRoundTrip(wake);
        while (!wake.timedOut && context_ != nullptr) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
            // Waiting releases the lock, which lets the loop's thread go on with the connection,
            // and takes it again before returning.
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer != nullptr) api()->time_free(timer);
    }

    // Under the lock: waits for `op` at most one round trip; 0, or the error number.
    int finish(pa_operation* op) {
        if (op == nullptr) return errorOrDefault(PA_ERR_UNKNOWN);
        Wake wake{loop_};
        pa_time_event* timer = wakeAfterRoundTrip(wake);
        pa_operation_set_state_callback(
            op,
            [](pa_operation*, void* data) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0);
            },
            loop_);
        // The lock is held from the check to the wait, so a reply cannot slip in between and leave
        // the caller asleep. A lost connection ends the wait early.
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !wake.timedOut && readyError() == 0)
            pa_threaded_mainloop_wait(loop_);
        if (timer != nullptr) api()->time_free(timer);
        // Read before cancelling, which would change it. A reply that arrives just as the timer
        // fires still counts as done, as the state is tested before timedOut.
        const auto state = pa_operation_get_state(op);
        // After this the request's callback is not called any more, so the caller's local
        // variables it points to may go.
        if (state == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_set_state_callback(op, nullptr, nullptr);
        pa_operation_unref(op);
        if (state == PA_OPERATION_DONE) return 0;
        if (wake.timedOut) return PA_ERR_TIMEOUT;
        return readyError() != 0 ? readyError() : errorOrDefault(PA_ERR_UNKNOWN);
    }

    std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    // The cause of the last failure, kept through new attempts and cleared once a connection is
    // ready.
    int lastError_ = 0;
    std::optional<std::string> defaultSink_;  // known once read after each connection
    bool stopping_ = false;
    std::mutex handlerMutex_;
    std::function<void(SoundEvent, int)> handler_;
};

}  // namespace

// Gives an object even when no server answers, and may block for about one round trip while the
// first connection is made.
std::unique_ptr<SoundServer> connectSoundServer(const std::string& server) {
    return std::make_unique<PulseSoundServer>(server);
}

std::uint32_t normalVolume() {
    return PA_VOLUME_NORM;
}

double volumeToLinear(std::uint32_t level) {
    return pa_sw_volume_to_linear(level);
}

// NaN, zero and negative factors give muted, and large results are held to PA_VOLUME_MAX, the same
// limit setVolume() applies.
std::uint32_t volumeFromLinear(double factor) {
    if (!(factor > 0)) return PA_VOLUME_MUTED;
    return std::min<std::uint32_t>(pa_sw_volume_from_linear(factor), PA_VOLUME_MAX);
}

// Takes the numbers that playbackStreams(), setVolume() and the events give. PA_ERR_INTERNAL is
// also what this class returns when it has no loop, which the wording reflects.
std::string soundServerErrorText(int error) {
    switch (error) {
        case PA_ERR_CONNECTIONREFUSED: return "no sound server answers";
        case PA_ERR_ACCESS: return "the sound server refused access";
        case PA_ERR_TIMEOUT: return "the sound server did not answer in time";
        case PA_ERR_CONNECTIONTERMINATED: return "the connection to the sound server was lost";
        case PA_ERR_KILLED: return "the sound server was stopped";
        case PA_ERR_INVALIDSERVER: return "the sound server's address is not valid";
        case PA_ERR_NOENTITY: return "the stream is gone";
        case PA_ERR_INVALID: return "the sound server refused the request";
        case PA_ERR_PROTOCOL:
        case PA_ERR_VERSION: return "the sound server speaks a protocol this program does not understand";
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_NOTIMPLEMENTED: return "the sound server does not support this";
        case PA_ERR_INTERNAL: return "the sound server's client library could not start";
        default: return "the sound server reported error " + std::to_string(error);
    }
}

}  // namespace korvista::platform
