#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The sound server's playback streams and their volumes (PulseAudio, or PipeWire's PulseAudio service,
// through libpulse).
namespace korvista::platform {

// A stream's volume as the server keeps it: one level per channel on the server's own scale (normalVolume()
// is 100 %) and the mute flag.
struct StreamVolume {
    std::vector<std::uint32_t> channels;
    bool muted = false;
    friend bool operator==(const StreamVolume&, const StreamVolume&) = default;
};

// One stream that plays to an output (a sink input).
struct PlaybackStream {
    std::uint32_t index = 0;
    std::int32_t pid = 0;       // application.process.id; 0 when the client gave none
    std::string appName;        // application.name
    std::string applicationId;  // application.id
    std::string flatpakId;      // the sandboxed app's id, as the portal names it
    bool corked = false;        // paused
    StreamVolume volume;
    friend bool operator==(const PlaybackStream&, const PlaybackStream&) = default;
};

// What the server reports, on its own thread.
enum class SoundEvent {
    connected,           // the connection is made, first or again after the server went away
    streamsChanged,      // a playback stream came or went
    defaultSinkChanged,  // the default output changed
    subscriptionFailed,  // the server refused to report its events; the error number comes along
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    struct Listing {
        std::vector<PlaybackStream> streams;
        int error = 0;  // libpulse's error number; 0 when the list was read
    };
    // The playback streams in the server's order. Waits at most one short round trip.
    virtual Listing playbackStreams() = 0;
    // Sets a stream's levels and mute; 0, or libpulse's error number. Waits at most one short round trip.
    virtual int setVolume(std::uint32_t index, const StreamVolume& volume) = 0;
    // Where events go; called on the server's thread, so it must only hand them on. Set it before anything
    // else happens: the first event may come at once.
    virtual void setEventHandler(std::function<void(SoundEvent event, int error)> handler) = 0;
};

// One connection to the server at `server` (empty: the user's default), kept on a thread of its own and made
// again when the server restarts. Never starts a server; calls fail while none answers.
std::unique_ptr<SoundServer> connectSoundServer(const std::string& server = {});

// What a libpulse error number means, in words ("no sound server answers"); a number it does not know is
// given as it stands.
std::string soundServerErrorText(int error);

// The server's level scale: 100 %, and levels as linear factors (the scale is cubic).
std::uint32_t normalVolume();
double volumeToLinear(std::uint32_t level);
std::uint32_t volumeFromLinear(double factor);

}  // namespace korvista::platform
