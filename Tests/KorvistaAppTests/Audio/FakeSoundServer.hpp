#pragma once

#include <map>
#include <utility>
#include <vector>

#include "Platform/Audio/SoundServer.hpp"

namespace korvista::test {

// A sound server of scripted streams: sets change the listed stream and are logged; a list or a set can be
// made to fail with an error number; events are sent by hand.
class FakeSoundServer final : public platform::SoundServer {
public:
    static constexpr int noEntity = 5;

    Listing playbackStreams() override {
        ++lists;
        if (listError != 0) return {{}, listError};
        return {streams, 0};
    }
    int setVolume(std::uint32_t index, const platform::StreamVolume& volume) override {
        if (setError != 0) return setError;
        for (auto& s : streams)
            if (s.index == index) {
                s.volume = volume;
                sets.emplace_back(index, volume);
                return 0;
            }
        return noEntity;
    }
    void setEventHandler(std::function<void(platform::SoundEvent, int)> h) override {
        handler = std::move(h);
    }
    void send(platform::SoundEvent event, int error = 0) {
        if (handler) handler(event, error);
    }

    platform::PlaybackStream* stream(std::uint32_t index) {
        for (auto& s : streams)
            if (s.index == index) return &s;
        return nullptr;
    }

    std::vector<platform::PlaybackStream> streams;
    std::vector<std::pair<std::uint32_t, platform::StreamVolume>> sets;
    int listError = 0;
    int setError = 0;
    int lists = 0;
    std::function<void(platform::SoundEvent, int)> handler;
};

}  // namespace korvista::test
