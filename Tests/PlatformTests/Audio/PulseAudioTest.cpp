#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Audio/PulseAudio.hpp"
#include "Support/PrivatePulse.hpp"

namespace korvista::platform {
namespace {

// The recording streams of the server, waiting up to two seconds for `want` of them from `pid`.
std::vector<AudioCapture> capturesOf(const std::string& server, pid_t pid, std::size_t want) {
    std::vector<AudioCapture> found;
    for (int i = 0; i < 40; ++i) {
        found.clear();
        for (const auto& c : audioCaptures(server, 2).value_or(std::vector<AudioCapture>{}))
            if (c.pid == pid) found.push_back(c);
        if (found.size() == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

}  // namespace
}  // namespace korvista::platform
