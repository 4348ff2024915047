#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "App/AppTestSupport.hpp"
#include "Korvista/Audio/AppVolumeController.hpp"
#include "Support/PrivatePulse.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using namespace korvista::test;
namespace fs = std::filesystem;

namespace {

// The server's own account of one process's stream, from pactl: its "Volume:" and "Mute:" lines.
struct Shown {
    std::string volume;
    std::string mute;
};

std::optional<Shown> shownFor(const PrivatePulse& pulse, pid_t pid) {
    const std::string command =
        test::toolPath("pactl") + " --server=" + pulse.server() + " list sink-inputs 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    Shown block;
    std::optional<Shown> found;
    while (std::getline(lines, line)) {
        const auto at = line.find_first_not_of(" \t");
        if (at == std::string::npos) continue;
        const std::string trimmed = line.substr(at);
        if (trimmed.rfind("Sink Input #", 0) == 0) block = {};
        if (trimmed.rfind("Volume:", 0) == 0) block.volume = trimmed;
        if (trimmed.rfind("Mute:", 0) == 0) block.mute = trimmed;
        if (trimmed == "application.process.id = \"" + std::to_string(pid) + "\"") found = block;
    }
    return found;
}

bool contains(const std::optional<Shown>& shown, const std::string& volume, const std::string& mute) {
    return shown && shown->volume.find(volume) != std::string::npos && shown->mute == "Mute: " + mute;
}

}  // namespace

// A private sound server with players: the controller's changes show in the server's own listing, and
// unity, stopAll and ended players leave nothing changed. PipeWire's session manager remembers each app's
// last volume for its next stream, as PulseAudio's stream-restore does on a desktop.
class AppVolumeServer : public ::testing::TestWithParam<PrivatePulse::Kind> {};

TEST_P(AppVolumeServer, TurnsARealStreamDownAndGivesItBack) {
    const auto kind = GetParam();
    if (!PrivatePulse::available(kind) || test::toolPath("paplay").empty() || test::toolPath("pactl").empty())
        GTEST_SKIP() << (kind == PrivatePulse::Kind::pipewire
                             ? "pipewire, pipewire-pulse, wireplumber and pulseaudio-utils are not installed"
                             : "pulseaudio and pulseaudio-utils are not installed");
    qtApp();
    PrivatePulse pulse(kind);
    ASSERT_TRUE(pulse.ready());
    const pid_t first = pulse.play();
    ASSERT_GT(first, 0);

    AppVolumeController::Environment env;
    env.server = platform::connectSoundServer(pulse.server());
    // Both players count as one app, as two windows of one program would.
    env.resolve = [](std::int32_t) {
        return std::optional(AppVolumeController::ResolvedApp{"org.example.Tone", "Tone"});
    };
    AppVolumeController c(std::move(env));
    const std::string id = "org.example.Tone";
    const auto listedWith = [&](std::size_t pids) {
        return waitUntil([&] {
            c.refresh();
            return c.apps().size() == (pids > 0 ? 1u : 0u) && (pids == 0 || c.apps()[0].pids.size() == pids);
        });
    };
    // The server applies a change on its own thread and a loaded machine can be slow to list it.
    std::string seen;  // what the server last showed, for a failure's message
    const auto shows = [&](pid_t pid, const char* volume, const char* mute) {
        return waitUntil([&] {
            const auto shown = shownFor(pulse, pid);
            seen = shown ? shown->volume + " / " + shown->mute : "no stream of pid " + std::to_string(pid);
            return contains(shown, volume, mute);
        });
    };
    ASSERT_TRUE(listedWith(1)) << c.lastError().value_or("");
    EXPECT_EQ(c.apps()[0].name, "Tone");
    EXPECT_EQ(c.apps()[0].pids, std::vector<std::int32_t>{first});

    // Half the level is -6.02 dB on the server's cubic scale.
    c.setVolume(0.5f, id);
    EXPECT_FALSE(c.lastError());
    EXPECT_TRUE(shows(first, "-6.02 dB", "no")) << seen;
    // Muted, the stream keeps its own level, so nothing but the mute is left to undo.
    c.setMuted(true, id);
    EXPECT_TRUE(shows(first, "100%", "yes")) << seen;
    c.setMuted(false, id);
    EXPECT_TRUE(shows(first, "-6.02 dB", "no")) << seen;
    c.setMuted(false, id);
    c.setVolume(1.0f, id);
    EXPECT_TRUE(shows(first, "100%", "no")) << seen;

    // A second player joins the turned-down app at the next refresh, at half its own level (not half of the
    // level the server remembered for the app).
    c.setVolume(0.5f, id);
    const pid_t second = pulse.play();
    ASSERT_TRUE(listedWith(2));
    EXPECT_TRUE(shows(second, "-6.02 dB", "no")) << seen;
    EXPECT_TRUE(shows(first, "-6.02 dB", "no")) << seen;

    // A killed player leaves; the other keeps its level until the quit gives it back.
    PrivatePulse::stop(first);
    ASSERT_TRUE(listedWith(1));
    EXPECT_EQ(c.apps()[0].pids, std::vector<std::int32_t>{second});
    c.stopAll();
    EXPECT_TRUE(shows(second, "100%", "no")) << seen;
    PrivatePulse::stop(second);
    // Nothing outlives the controller: the app's next stream starts at its own level.
    const pid_t third = pulse.play();
    ASSERT_TRUE(waitUntil([&] { return shownFor(pulse, third).has_value(); }));
    EXPECT_TRUE(shows(third, "100%", "no")) << seen;
    PrivatePulse::stop(third);
}

INSTANTIATE_TEST_SUITE_P(Servers, AppVolumeServer,
                         ::testing::Values(PrivatePulse::Kind::pulseaudio, PrivatePulse::Kind::pipewire),
                         [](const auto& info) {
                             return info.param == PrivatePulse::Kind::pipewire ? "PipeWire" : "PulseAudio";
                         });
