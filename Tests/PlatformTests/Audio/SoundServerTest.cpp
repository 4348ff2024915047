/*
 * Runs a sound server connection against a private PulseAudio server: listing playback streams,
 * setting their volume, and finding the server again after a restart. Results arrive
 * asynchronously, so the tests poll until a list or an event count reaches the expected state.
 * Events is filled by the handler and read by the test under one mutex. The last test checks the
 * volume conversions and needs no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Platform/Audio/SoundServer.hpp"
#include "Support/PrivatePulse.hpp"
#include "Support/Waiting.hpp"

namespace korvista::platform {
namespace {

// What the connection reported, from its own thread.
struct Events {
    std::mutex mutex;
    std::vector<SoundEvent> seen;
    int count(SoundEvent e) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(seen.begin(), seen.end(), e));
    }
};

bool waitFor(const std::function<bool()>& done) {
    return test::pollUntil(done);
}

TEST(SoundServer, ListsAndSetsStreamsAndConnectsAgainAfterARestart) {
    if (!test::PrivatePulse::available() || test::toolPath("paplay").empty())
        GTEST_SKIP() << "pulseaudio and pulseaudio-utils are not installed (scripts/setup)";
    EXPECT_NE(connectSoundServer("unix:/nonexistent/native")->playbackStreams().error, 0) << "no server";

    const auto folder = std::filesystem::path(test::homeDir()) / "pulse-restart";
    auto pulse = std::make_unique<test::PrivatePulse>(folder);
    ASSERT_TRUE(pulse->ready());
    auto server = connectSoundServer(pulse->server());
    Events events;
    server->setEventHandler([&](SoundEvent e, int) {
        std::lock_guard lock(events.mutex);
        events.seen.push_back(e);
    });
    // Calls may still fail right after connecting, so the test polls until the first one succeeds.
    ASSERT_TRUE(waitFor([&] { return server->playbackStreams().error == 0; }));
    EXPECT_TRUE(server->playbackStreams().streams.empty());

    const pid_t player = pulse->play();
    ASSERT_TRUE(waitFor([&] { return events.count(SoundEvent::streamsChanged) > 0; }));
    // The event alone does not say what changed, so the list is read until it holds the one
    // player.
    ASSERT_TRUE(waitFor([&] { return server->playbackStreams().streams.size() == 1; }));
    const auto stream = server->playbackStreams().streams.front();
    EXPECT_EQ(stream.pid, player);
    EXPECT_EQ(stream.appName, "paplay");
    EXPECT_EQ(stream.volume, (StreamVolume{{normalVolume(), normalVolume()}, false}));

    const StreamVolume half{{volumeFromLinear(0.5), volumeFromLinear(0.5)}, true};
    EXPECT_EQ(server->setVolume(stream.index, half), 0);
    EXPECT_EQ(server->playbackStreams().streams.front().volume, half);
    EXPECT_NE(server->setVolume(stream.index + 1000, half), 0) << "no such stream";
    test::PrivatePulse::stop(player);

    // The server goes: calls fail at once. A new one on the same socket is found again.
    pulse.reset();
    EXPECT_TRUE(waitFor([&] { return server->playbackStreams().error != 0; }));
    // Counted only after the loss was seen, so an earlier connected event cannot pass for the new
    // connection.
    const int connections = events.count(SoundEvent::connected);
    pulse = std::make_unique<test::PrivatePulse>(folder);
    ASSERT_TRUE(pulse->ready());
    EXPECT_TRUE(waitFor([&] { return events.count(SoundEvent::connected) > connections; }));
    EXPECT_EQ(server->playbackStreams().error, 0);
}

TEST(SoundServer, LevelsAreLinearOnTheServersCubicScale) {
    EXPECT_EQ(volumeFromLinear(1.0), normalVolume());
    // The cube root of 0.5 puts the level at about 0.794 of normal, and cubing brings 0.5 back;
    // whole volume steps cost a little precision, hence the tolerance.
    EXPECT_NEAR(volumeToLinear(volumeFromLinear(0.5)), 0.5, 1e-4);
    EXPECT_EQ(volumeFromLinear(0.0), 0u);
    EXPECT_EQ(volumeFromLinear(-1.0), 0u);
    EXPECT_GT(volumeFromLinear(2.0), normalVolume());
}

}  // namespace
}  // namespace korvista::platform
