#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "Platform/Audio/PulseAudio.hpp"
#include "Support/PrivatePulse.hpp"
#include "Support/Waiting.hpp"

namespace korvista::platform {
namespace {

// The recording streams of the server from `pid`, once there are `want` of them (or the wait gave up).
std::vector<AudioCapture> capturesOf(const std::string& server, pid_t pid, std::size_t want) {
    std::vector<AudioCapture> found;
    test::pollUntil([&] {
        found.clear();
        for (const auto& c : audioCaptures(server, 2).value_or(std::vector<AudioCapture>{}))
            if (c.pid == pid) found.push_back(c);
        return found.size() == want;
    });
    return found;
}

TEST(PulseAudio, RecordingStreamsOfAPrivateServer) {
    if (!test::PrivatePulse::available()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup)";
    EXPECT_EQ(audioCaptures("unix:/nonexistent/native", 1), std::nullopt) << "no server";
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    EXPECT_EQ(audioCaptures(pulse.server(), 2), std::vector<AudioCapture>{}) << "nothing records";
    const auto parec = pulse.record();
    const auto streams = capturesOf(pulse.server(), parec, 1);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_FALSE(streams[0].fromMonitor);
    EXPECT_FALSE(streams[0].corked);
    EXPECT_FALSE(streams[0].binary.empty());
    test::PrivatePulse::stop(parec);
    EXPECT_TRUE(capturesOf(pulse.server(), parec, 0).empty());
}

// The connection is kept between readings: a server that stops and starts again on the same socket meanwhile
// is still read by the next reading, one that has gone gives nothing, and one that comes back is read again.
TEST(PulseAudio, AReadingAfterTheServerStartedAgainStillAnswers) {
    if (!test::PrivatePulse::available()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup)";
    const auto dir = std::filesystem::path(test::homeDir()) / "pulse-again";
    auto pulse = std::make_unique<test::PrivatePulse>(dir);
    ASSERT_TRUE(pulse->ready());
    const std::string server = pulse->server();
    ASSERT_EQ(audioCaptures(server, 2), std::vector<AudioCapture>{});

    pulse.reset();
    pulse = std::make_unique<test::PrivatePulse>(dir);
    ASSERT_TRUE(pulse->ready());
    EXPECT_EQ(audioCaptures(server, 2), std::vector<AudioCapture>{}) << "started again";
    const auto parec = pulse->record();
    EXPECT_EQ(capturesOf(server, parec, 1).size(), 1u);
    test::PrivatePulse::stop(parec);

    pulse.reset();
    EXPECT_EQ(audioCaptures(server, 1), std::nullopt) << "gone";
    EXPECT_EQ(audioCaptures(server, 1), std::nullopt) << "still gone";

    // A server that went away is not asked again every reading, but one that starts on its socket is read at
    // once.
    pulse = std::make_unique<test::PrivatePulse>(dir);
    ASSERT_TRUE(pulse->ready());
    EXPECT_EQ(audioCaptures(server, 2), std::vector<AudioCapture>{}) << "back";
}

}  // namespace
}  // namespace korvista::platform
