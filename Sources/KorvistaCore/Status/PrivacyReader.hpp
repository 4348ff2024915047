#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Audio/PulseAudio.hpp"
#include "Platform/Devices/Cameras.hpp"

// Which apps record from a microphone or hold a camera now.
namespace korvista::PrivacyReader {

struct Client {
    std::string name;
    std::optional<std::string> bundleID;  // the desktop id
    std::int32_t pid = 0;
    // The desktop id, or "pid:" and the pid without one; equality goes by it alone.
    std::string id() const { return bundleID ? *bundleID : "pid:" + std::to_string(pid); }
    friend bool operator==(const Client& a, const Client& b) { return a.id() == b.id(); }
};

// What the reader asks; tests hand in their own.
struct Sources {
    // The sound server's recording streams; absent when none answers.
    std::function<std::optional<std::vector<platform::AudioCapture>>()> captures;
    std::function<std::vector<platform::CameraUse>()> cameras;
    // The app a process belongs to, found on it or up to seven of its parents.
    std::function<Client(std::int32_t pid, const std::optional<std::string>& fallbackID)> resolve;
    // The desktop ids of the running apps, in the system's order (for the guess when no holder is known).
    std::function<std::vector<Client>()> runningApps;
    std::int32_t self = 0;

    // This machine: libpulse, /proc and /sys, the app grouping's resolver.
    static Sources system();
};

// The call, video and browser apps that may use a camera, by desktop id.
const std::set<std::string>& cameraApps();

// Streams recording from a microphone (not a monitor, not paused), one client per id, by name.
std::vector<Client> microphoneUsers(const Sources& sources);
// The same, or none when no sound server answers: then who records is not known.
std::optional<std::vector<Client>> microphoneUsersIfKnown(const Sources& sources);
// The names of the cameras held open, in device order.
std::vector<std::string> runningCameras(const Sources& sources);
// The apps of the processes holding a camera; when no holder can be read, the microphone users, or the one
// running camera app.
std::vector<Client> cameraCandidates(const std::vector<Client>& microphoneUsers, const Sources& sources);
// The one client whose desktop id is a camera app; empty for none or several.
std::vector<Client> pickCameraCandidate(const std::vector<Client>& clients);

}  // namespace korvista::PrivacyReader
