#include "Korvista/Audio/AppVolumeController.hpp"

#include <QCollator>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Status/PrivacyReader.hpp"

namespace korvista {

namespace {

std::string listError(int status) {
    return "Unable to read the sound server's stream list: " + platform::soundServerErrorText(status) + ".";
}

std::string listenerError(int status) {
    return "Unable to observe default output changes: " + platform::soundServerErrorText(status) + ".";
}

std::string takeoverError(const std::string& id, int status) {
    return "Unable to change the volume of " + id + ": " + platform::soundServerErrorText(status) + ".";
}

double average(const platform::StreamVolume& v) {
    if (v.channels.empty()) return 0;
    return std::accumulate(v.channels.begin(), v.channels.end(), 0.0) /
           static_cast<double>(v.channels.size());
}

// Levels within half a percent, as the server's own rounding and channel remapping leave them.
bool sameLevel(const platform::StreamVolume& a, const platform::StreamVolume& b) {
    return a.muted == b.muted && std::abs(average(a) - average(b)) <= platform::normalVolume() / 200.0;
}

// `v` spread over `channels` channels: the same when the count matches, else its average on each.
platform::StreamVolume withChannels(const platform::StreamVolume& v, std::size_t channels) {
    if (v.channels.size() == channels) return v;
    platform::StreamVolume out;
    out.muted = v.muted;
    out.channels.assign(channels, static_cast<std::uint32_t>(std::lround(average(v))));
    return out;
}

// Every channel at nothing and not muted: how PipeWire lists a new stream before it has given it a level.
bool withoutLevel(const platform::StreamVolume& v) {
    return !v.muted &&
           std::all_of(v.channels.begin(), v.channels.end(), [](std::uint32_t c) { return c == 0; });
}

}  // namespace

AppVolumeController::Environment AppVolumeController::Environment::system() {
    Environment env;
    env.server = platform::connectSoundServer();
    env.resolve =
        [resolve = PrivacyReader::Sources::system().resolve](std::int32_t pid) -> std::optional<ResolvedApp> {
        const auto client = resolve(pid, std::nullopt);
        if (!client.bundleID) return std::nullopt;
        return ResolvedApp{*client.bundleID, client.name};
    };
    return env;
}

AppVolumeController::AppVolumeController(Environment environment) : env_(std::move(environment)) {
    // Events come on the server's thread and are handled on this one.
    env_.server->setEventHandler([this](platform::SoundEvent event, int error) {
        QMetaObject::invokeMethod(
            this, [this, event, error] { onEvent(event, error); }, Qt::QueuedConnection);
    });
    refresh();
}

AppVolumeController::~AppVolumeController() {
    stopAll();
    // The server's thread ends before this object does, so no event is left to arrive.
    env_.server->setEventHandler({});
    env_.server.reset();
}

void AppVolumeController::onEvent(platform::SoundEvent event, int error) {
    if (stopped_) return;
    switch (event) {
        case platform::SoundEvent::connected:
            // A restarted server numbers its streams anew: the old takeovers name streams that are gone (or
            // someone else's now), so they are dropped unwritten and made again on the streams as they are.
            takeovers_.clear();
            refresh();
            break;
        case platform::SoundEvent::defaultSinkChanged:
            // Every takeover is made again on the streams as they are on the new output.
            rebuild();
            break;
        case platform::SoundEvent::streamsChanged:
            // A new stream of a turned-down app joins at once rather than playing at full volume until the
            // page's next refresh; a burst of events is one refresh.
            if (refreshQueued_) return;
            refreshQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    refreshQueued_ = false;
                    refresh();
                },
                Qt::QueuedConnection);
            break;
        case platform::SoundEvent::subscriptionFailed: setError(listenerError(error)); break;
    }
}

void AppVolumeController::rebuild() {
    std::vector<std::string> ids;
    for (const auto& [id, takeover] : takeovers_) ids.push_back(id);
    for (const auto& id : ids) release(id);
    refresh();
}

void AppVolumeController::refresh() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (stopped_) return;
    const auto listing = env_.server->playbackStreams();
    if (listing.error != 0) {
        listed_ = false;
        return setError(listError(listing.error));
    }
    listed_ = true;

    struct Entry {
        AudioApp app;
        std::vector<platform::PlaybackStream> streams;
    };
    std::map<std::string, Entry> entries;
    std::map<std::int32_t, std::optional<ResolvedApp>> resolved;
    for (const auto& stream : listing.streams) {
        if (stream.corked) continue;
        auto found = resolved.find(stream.pid);
        if (found == resolved.end())
            found = resolved
                        .emplace(stream.pid, stream.pid > 0 && env_.resolve ? env_.resolve(stream.pid)
                                                                            : std::optional<ResolvedApp>{})
                        .first;
        const auto& app = found->second;
        const std::string pidText = std::to_string(stream.pid);
        const std::string key = !stream.flatpakId.empty()       ? stream.flatpakId
                                : !stream.applicationId.empty() ? stream.applicationId
                                : app                           ? app->desktopID
                                                                : "pid:" + pidText;
        auto [it, added] = entries.try_emplace(key);
        auto& entry = it->second;
        if (added) {
            entry.app.id = key;
            entry.app.name = app && !app->name.empty() ? app->name
                             : !stream.appName.empty() ? stream.appName
                                                       : "Process " + pidText;
        }
        if (stream.pid > 0) entry.app.pids.push_back(stream.pid);
        entry.streams.push_back(stream);
    }

    std::vector<AudioApp> apps;
    for (auto& [key, entry] : entries) {
        auto& pids = entry.app.pids;
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
        apps.push_back(entry.app);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const AudioApp& a, const AudioApp& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    setApps(std::move(apps));
    setError(std::nullopt);

    std::vector<std::string> gone;
    for (const auto& [id, takeover] : takeovers_)
        if (entries.count(id) == 0) gone.push_back(id);
    for (const auto& id : gone) release(id);

    streams_.clear();
    for (const auto& [id, entry] : entries) {
        streams_[id] = entry.streams;
        if (effectiveGain(id) == 1.0f) continue;
        std::map<std::uint32_t, StreamState> known;
        if (auto it = takeovers_.find(id); it != takeovers_.end()) {
            std::set<std::uint32_t> now;
            for (const auto& s : entry.streams) now.insert(s.index);
            std::set<std::uint32_t> before;
            for (const auto& [index, state] : it->second.streams) before.insert(index);
            if (now == before) {
                // A set that failed is tried again, and reported again while it fails.
                applyControl(id);
                continue;
            }
            known = it->second.streams;
            // A stream that left the app (paused) gets its own volume back.
            for (const auto& [index, state] : known)
                if (now.count(index) == 0 && state.applied != state.original)
                    env_.server->setVolume(index, state.original);
            takeovers_.erase(it);
        }
        take(id, entry.streams, known);
    }
}

float AppVolumeController::volume(const std::string& appID) const {
    const auto it = controls_.find(appID);
    return it == controls_.end() ? 1.0f : it->second.volume;
}

void AppVolumeController::setVolume(float volume, const std::string& appID) {
    KORVISTA_ASSERT_MAIN_THREAD();
    auto& control = controls_[appID];
    control.volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f;
    applyControl(appID);
}

bool AppVolumeController::isMuted(const std::string& appID) const {
    const auto it = controls_.find(appID);
    return it != controls_.end() && it->second.muted;
}

void AppVolumeController::setMuted(bool muted, const std::string& appID) {
    KORVISTA_ASSERT_MAIN_THREAD();
    controls_[appID].muted = muted;
    applyControl(appID);
}

void AppVolumeController::stopAll() {
    KORVISTA_ASSERT_MAIN_THREAD();
    stopped_ = true;
    std::vector<std::string> ids;
    for (const auto& [id, takeover] : takeovers_) ids.push_back(id);
    for (const auto& id : ids) release(id);
}

float AppVolumeController::effectiveGain(const std::string& appID) const {
    const auto it = controls_.find(appID);
    if (it == controls_.end()) return 1.0f;
    return it->second.muted ? 0.0f : it->second.volume;
}

void AppVolumeController::applyControl(const std::string& appID) {
    const float gain = effectiveGain(appID);
    if (gain == 1.0f) return release(appID);
    if (auto it = takeovers_.find(appID); it != takeovers_.end()) {
        for (auto& [index, state] : it->second.streams) {
            auto applied = scaled(state.original, gain);
            if (applied == state.applied) continue;
            if (const int error = env_.server->setVolume(index, applied); error != 0) {
                setError(takeoverError(appID, error));
                continue;
            }
            state.applied = std::move(applied);
            remembered_[appID] = {state.applied, state.original};
        }
        return;
    }
    const auto listed = streams_.find(appID);
    if (listed == streams_.end()) return;  // not playing: the refresh that lists it takes it over
    // The streams' volumes as they are now, not as the last refresh saw them.
    const auto listing = env_.server->playbackStreams();
    if (listing.error != 0) return setError(listError(listing.error));
    std::vector<platform::PlaybackStream> current;
    for (const auto& stream : listing.streams)
        for (const auto& mine : listed->second)
            if (stream.index == mine.index) current.push_back(stream);
    take(appID, current, {});
}

platform::StreamVolume AppVolumeController::scaled(const platform::StreamVolume& original, float gain) const {
    // Silence mutes and keeps the level, so the stream's own comes back unchanged.
    if (gain == 0.0f) return {original.channels, true};
    platform::StreamVolume out{{}, original.muted};
    for (const auto level : original.channels)
        out.channels.push_back(platform::volumeFromLinear(platform::volumeToLinear(level) * gain));
    return out;
}

void AppVolumeController::take(const std::string& appID, const std::vector<platform::PlaybackStream>& streams,
                               const std::map<std::uint32_t, StreamState>& known) {
    if (streams.empty()) return;
    const float gain = effectiveGain(appID);
    const auto remembered = remembered_.find(appID);
    Takeover takeover;
    bool waiting = false;
    for (const auto& stream : streams) {
        // A stream listed before the server gave it a level would take nothing as its own level, and keep
        // it after the app lets go. Any gain on a silent stream is silent too, so it waits for its level.
        if (known.count(stream.index) == 0 && withoutLevel(stream.volume)) {
            waiting = true;
            continue;
        }
        StreamState state;
        if (const auto it = known.find(stream.index); it != known.end())
            state.original = it->second.original;
        else if (remembered != remembered_.end() && sameLevel(stream.volume, remembered->second.applied))
            // The server gave the new stream the volume last set for the app: its own is the one before.
            state.original = withChannels(remembered->second.original, stream.volume.channels.size());
        else
            state.original = stream.volume;
        state.applied = scaled(state.original, gain);
        if (state.applied != stream.volume) {
            if (const int error = env_.server->setVolume(stream.index, state.applied); error != 0) {
                for (const auto& [index, done] : takeover.streams)
                    env_.server->setVolume(index, done.original);
                return setError(takeoverError(appID, error));
            }
        }
        takeover.streams[stream.index] = state;
    }
    if (waiting) awaitLevels();
    if (takeover.streams.empty()) return;
    const auto& last = takeover.streams.rbegin()->second;
    remembered_[appID] = {last.applied, last.original};
    takeovers_[appID] = std::move(takeover);
    setError(std::nullopt);
}

void AppVolumeController::awaitLevels() {
    if (levelWaitQueued_) return;
    levelWaitQueued_ = true;
    // At once at first, as the level comes within moments; slower for a stream that stays silent.
    const int delay = std::min(50 << std::min(levelWaits_++, 6), 2'000);
    QTimer::singleShot(delay, this, [this] {
        levelWaitQueued_ = false;
        const int before = levelWaits_;
        refresh();
        if (levelWaits_ == before) levelWaits_ = 0;  // nothing waits any more
    });
}

void AppVolumeController::release(const std::string& appID) {
    const auto it = takeovers_.find(appID);
    if (it == takeovers_.end()) return;
    // A stream that has ended fails here; there is nothing left to put back.
    for (const auto& [index, state] : it->second.streams)
        if (state.applied != state.original) env_.server->setVolume(index, state.original);
    takeovers_.erase(it);
}

void AppVolumeController::setApps(std::vector<AudioApp> apps) {
    if (apps == apps_) return;
    apps_ = std::move(apps);
    emit appsChanged();
}

void AppVolumeController::setError(std::optional<std::string> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    emit lastErrorChanged();
}

}  // namespace korvista
