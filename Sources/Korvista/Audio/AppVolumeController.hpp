#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Audio/SoundServer.hpp"

namespace korvista {

// Per-app volume: the apps that play sound now, and a volume from 0 to 2 and a mute switch for each, applied
// through the sound server's per-stream volume. An app whose gain is not exactly 1 has its streams taken
// over: each stream's own volume and mute are kept, and the stream is set to its own volume times the gain
// (muted at gain 0). At gain 1, when the app stops playing, at a change of the default output and at
// stopAll() every stream gets its own volume back, so no change outlives the controller unless the program is
// killed. Volumes and mutes live in memory only. Main thread only.
class AppVolumeController final : public QObject {
    Q_OBJECT
public:
    struct AudioApp {
        std::string id;                  // the sandbox or application id, the desktop id, or "pid:{pid}"
        std::string name;                // Name=, else the stream's application name, else "Process {pid}"
        std::vector<std::int32_t> pids;  // ascending, once each
        bool isPlaying = true;
        friend bool operator==(const AudioApp&, const AudioApp&) = default;
    };

    // The app a process belongs to: its desktop id and Name=; none when it belongs to no desktop entry.
    struct ResolvedApp {
        std::string desktopID;
        std::string name;
    };

    struct Environment {
        std::unique_ptr<platform::SoundServer> server;
        std::function<std::optional<ResolvedApp>(std::int32_t pid)> resolve;
        // This machine: the user's sound server, the app grouping's resolver.
        static Environment system();
    };

    // Connects to the server's events, then refreshes.
    explicit AppVolumeController(Environment environment);
    // Gives every taken-over stream its own volume back.
    ~AppVolumeController() override;

    const std::vector<AudioApp>& apps() const { return apps_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // Whether the last refresh could read the stream list; without it an empty list says nothing.
    bool listed() const { return listed_; }

    // Reads the playing streams, rebuilds the list and brings the takeovers in line; nothing after stopAll().
    void refresh();
    // The app's volume, 1 without a control; creates nothing.
    float volume(const std::string& appID) const;
    // Stores the volume (not a number and infinities as 1, clamped to 0…2) and applies it.
    void setVolume(float volume, const std::string& appID);
    bool isMuted(const std::string& appID) const;
    void setMuted(bool muted, const std::string& appID);
    // At quit: every stream gets its own volume back, and nothing is refreshed any more.
    void stopAll();

signals:
    void appsChanged();
    void lastErrorChanged();

private:
    struct Control {
        float volume = 1;
        bool muted = false;
    };
    struct StreamState {
        platform::StreamVolume original;  // the stream's own
        platform::StreamVolume applied;   // what was set
    };
    struct Takeover {
        std::map<std::uint32_t, StreamState> streams;  // by stream index
    };
    // What a stream of an app was last set to and what it had been; the server remembers the volume set per
    // app, so a new stream that starts at it gets the original instead.
    struct Remembered {
        platform::StreamVolume applied;
        platform::StreamVolume original;
    };

    void onEvent(platform::SoundEvent event, int error);
    void rebuild();
    void applyControl(const std::string& appID);
    float effectiveGain(const std::string& appID) const;
    // Takes over `streams` of the app at its gain; `known` holds the originals of streams already taken over.
    void take(const std::string& appID, const std::vector<platform::PlaybackStream>& streams,
              const std::map<std::uint32_t, StreamState>& known);
    // Writes the originals back and forgets the takeover; streams that are gone are skipped.
    void release(const std::string& appID);
    platform::StreamVolume scaled(const platform::StreamVolume& original, float gain) const;
    // A refresh soon, and later each time while a listed stream has no level yet.
    void awaitLevels();
    void setApps(std::vector<AudioApp> apps);
    void setError(std::optional<std::string> error);

    Environment env_;
    std::vector<AudioApp> apps_;
    std::optional<std::string> lastError_;
    std::map<std::string, Control> controls_;
    std::map<std::string, Takeover> takeovers_;
    std::map<std::string, std::vector<platform::PlaybackStream>> streams_;  // each listed app's, last refresh
    std::map<std::string, Remembered> remembered_;
    bool stopped_ = false;
    bool listed_ = false;
    bool refreshQueued_ = false;
    bool levelWaitQueued_ = false;
    int levelWaits_ = 0;  // refreshes in a row that found a stream without a level
};

}  // namespace korvista
