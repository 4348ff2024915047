#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sound server (PulseAudio, or PipeWire's PulseAudio service) through libpulse.
namespace korvista::platform {

// One stream that records from a source.
struct AudioCapture {
    std::uint32_t index = 0;
    std::int32_t pid = 0;       // application.process.id; 0 when the client gave none
    std::string binary;         // application.process.binary
    std::string appName;        // application.name
    std::string applicationId;  // application.id (a desktop id, where the client sets one)
    bool corked = false;        // paused
    bool fromMonitor = false;   // recording a sink's monitor (what is played), not a microphone
    friend bool operator==(const AudioCapture&, const AudioCapture&) = default;
};

// Every recording stream of the server at `server` (empty: the user's default); absent when no server
// answers within `timeoutSeconds`. Never starts a server.
std::optional<std::vector<AudioCapture>> audioCaptures(const std::string& server = {},
                                                       double timeoutSeconds = 2);

}  // namespace korvista::platform
