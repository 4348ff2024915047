#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <limits>

#include "App/AppTestSupport.hpp"
#include "Audio/FakeSoundServer.hpp"
#include "Korvista/Audio/AppVolumeController.hpp"
#include "Korvista/Views/Sound/SoundView.hpp"

using namespace korvista;
using namespace korvista::test;
using platform::PlaybackStream;
using platform::SoundEvent;
using platform::StreamVolume;

namespace {

const std::uint32_t kNorm = platform::normalVolume();

PlaybackStream stream(std::uint32_t index, std::int32_t pid, std::string appName, StreamVolume volume = {},
                      std::string applicationId = {}) {
    PlaybackStream s;
    s.index = index;
    s.pid = pid;
    s.appName = std::move(appName);
    s.applicationId = std::move(applicationId);
    s.volume = volume.channels.empty() ? StreamVolume{{kNorm, kNorm}, false} : volume;
    return s;
}

StreamVolume times(const StreamVolume& v, double gain) {
    StreamVolume out{{}, v.muted};
    for (auto level : v.channels)
        out.channels.push_back(platform::volumeFromLinear(platform::volumeToLinear(level) * gain));
    return out;
}

// A controller over the fake server; pid 42 belongs to the desktop entry "org.example.Player".
struct VolumeFixture : ::testing::Test {
    VolumeFixture() { qtApp(); }

    AppVolumeController& controller() {
        if (!object) {
            auto fake = std::make_unique<FakeSoundServer>();
            fake->streams = initial;
            server = fake.get();
            AppVolumeController::Environment env;
            env.server = std::move(fake);
            env.resolve = [](std::int32_t pid) -> std::optional<AppVolumeController::ResolvedApp> {
                if (pid == 42 || pid == 43)
                    return AppVolumeController::ResolvedApp{"org.example.Player", "Player"};
                return std::nullopt;
            };
            object = std::make_unique<AppVolumeController>(std::move(env));
        }
        return *object;
    }

    std::vector<PlaybackStream> initial;
    FakeSoundServer* server = nullptr;
    std::unique_ptr<AppVolumeController> object;
};

const StreamVolume kQuiet{{kNorm / 2, kNorm / 2}, false};

}  // namespace

TEST_F(VolumeFixture, GroupsPlayingStreamsIntoNamedAppsInNameOrder) {
    initial = {stream(1, 43, "player-helper"),
               stream(2, 42, "player"),
               stream(3, 77, "cello", {}, "org.example.Cello"),
               stream(4, 90, ""),
               stream(5, 91, "Beta"),
               stream(6, 92, "paused")};
    initial[5].corked = true;
    initial.push_back(stream(7, 93, "audio"));
    initial.back().flatpakId = "org.example.Audio";
    auto& c = controller();
    const auto& apps = c.apps();
    ASSERT_EQ(apps.size(), 5u);
    // By name without regard to case; a paused stream is no app.
    EXPECT_EQ(apps[0].name, "audio");
    EXPECT_EQ(apps[0].id, "org.example.Audio");
    EXPECT_EQ(apps[1].name, "Beta");
    EXPECT_EQ(apps[1].id, "pid:91");
    EXPECT_EQ(apps[2].name, "cello");
    EXPECT_EQ(apps[2].id, "org.example.Cello");
    EXPECT_EQ(apps[3].name, "Player");  // Name= of the entry, both processes in one app
    EXPECT_EQ(apps[3].id, "org.example.Player");
    EXPECT_EQ(apps[3].pids, (std::vector<std::int32_t>{42, 43}));
    EXPECT_EQ(apps[4].name, "Process 90");
    EXPECT_EQ(apps[4].id, "pid:90");
    EXPECT_FALSE(c.lastError());
}

TEST_F(VolumeFixture, VolumesAreClampedAndReadingCreatesNothing) {
    auto& c = controller();
    EXPECT_EQ(c.volume("x"), 1.0f);
    EXPECT_FALSE(c.isMuted("x"));
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, float>> cases{
        {std::nanf(""), 1}, {inf, 1}, {-inf, 1}, {-0.5f, 0}, {3, 2}, {2, 2}, {0.25f, 0.25f}};
    for (const auto& [given, stored] : cases) {
        c.setVolume(given, "x");
        EXPECT_EQ(c.volume("x"), stored) << given;
    }
    EXPECT_TRUE(server->sets.empty());  // "x" plays nothing
}

TEST_F(VolumeFixture, GainScalesEachStreamFromItsOwnVolumeAndUnityGivesItBack) {
    initial = {stream(1, 42, "player"), stream(2, 43, "player", kQuiet)};
    auto& c = controller();
    const std::string id = "org.example.Player";
    c.setVolume(0.5f, id);
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 0.5));
    EXPECT_EQ(server->stream(2)->volume, times(kQuiet, 0.5));
    // Muted keeps the level; unmuted returns to the half.
    c.setMuted(true, id);
    EXPECT_EQ(server->stream(2)->volume, (StreamVolume{kQuiet.channels, true}));
    c.setMuted(false, id);
    EXPECT_EQ(server->stream(2)->volume, times(kQuiet, 0.5));
    EXPECT_EQ(c.volume(id), 0.5f);
    c.setVolume(1.5f, id);
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 1.5));
    c.setVolume(1.0f, id);
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{{kNorm, kNorm}, false}));
    EXPECT_EQ(server->stream(2)->volume, kQuiet);
    // Muted at unity volume, then unmuted: the stream's own mute and level, exactly.
    c.setMuted(true, id);
    EXPECT_TRUE(server->stream(2)->volume.muted);
    c.setMuted(false, id);
    EXPECT_EQ(server->stream(2)->volume, kQuiet);
    const auto setsAtUnity = server->sets.size();
    c.refresh();
    EXPECT_EQ(server->sets.size(), setsAtUnity);  // nothing taken over at unity
}

TEST_F(VolumeFixture, StreamsJoinAndLeaveAtRefresh) {
    auto& c = controller();
    const std::string id = "org.example.Player";
    c.setVolume(0.5f, id);  // not playing yet: kept for later
    EXPECT_TRUE(server->sets.empty());
    server->streams = {stream(1, 42, "player")};
    c.refresh();
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 0.5));
    // A second stream joins at its own volume times the gain; the first is not scaled twice.
    server->streams.push_back(stream(2, 43, "player", kQuiet));
    c.refresh();
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 0.5));
    EXPECT_EQ(server->stream(2)->volume, times(kQuiet, 0.5));
    // Paused, the app leaves the list and its streams get their own volume back.
    for (auto& s : server->streams) s.corked = true;
    c.refresh();
    EXPECT_TRUE(c.apps().empty());
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{{kNorm, kNorm}, false}));
    EXPECT_EQ(server->stream(2)->volume, kQuiet);
    EXPECT_EQ(c.volume(id), 0.5f);  // the control stays for when it plays again
}

TEST_F(VolumeFixture, ANewStreamAtTheRememberedVolumeKeepsTheAppsOwn) {
    initial = {stream(1, 42, "player")};
    auto& c = controller();
    const std::string id = "org.example.Player";
    c.setVolume(0.5f, id);
    const auto half = server->stream(1)->volume;
    // The stream ends while turned down; the server starts the next one at the level it remembers.
    server->streams = {stream(2, 42, "player", half)};
    c.refresh();
    EXPECT_EQ(server->stream(2)->volume, half);
    c.setVolume(1.0f, id);
    EXPECT_EQ(server->stream(2)->volume, (StreamVolume{{kNorm, kNorm}, false}));
}

// PipeWire can list a new stream, playing, before it has given it a level: every channel at nothing. Taking
// that as the stream's own would turn it to nothing at the first change and leave it silent after unity.
TEST_F(VolumeFixture, AStreamListedBeforeItHasALevelIsTakenOverOnceItHasOne) {
    initial = {stream(1, 42, "player", {{0, 0}, false}), stream(2, 43, "player", kQuiet)};
    auto& c = controller();
    const std::string id = "org.example.Player";
    c.setVolume(0.5f, id);
    EXPECT_EQ(server->stream(2)->volume, times(kQuiet, 0.5));  // the other stream is not held back
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{{0, 0}, false}));
    // The level comes with no event of its own: the controller looks again.
    server->stream(1)->volume = {{kNorm, kNorm}, false};
    ASSERT_TRUE(waitUntil([&] { return server->stream(1)->volume == times({{kNorm, kNorm}, false}, 0.5); }));
    c.setMuted(true, id);
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{{kNorm, kNorm}, true}));
    c.setMuted(false, id);
    c.setVolume(1.0f, id);
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{{kNorm, kNorm}, false}));
    EXPECT_EQ(server->stream(2)->volume, kQuiet);
}

TEST_F(VolumeFixture, FailuresAreReportedAndRetried) {
    initial = {stream(1, 42, "player")};
    auto& c = controller();
    const auto apps = c.apps();
    server->listError = 6;
    c.refresh();
    EXPECT_EQ(c.lastError(), "Unable to read the sound server's stream list: no sound server answers.");
    EXPECT_EQ(c.apps(), apps);
    server->listError = 0;
    c.refresh();
    EXPECT_FALSE(c.lastError());

    server->setError = 3;
    c.setVolume(0.5f, "org.example.Player");
    const std::string tapError =
        "Unable to change the volume of org.example.Player: the sound server refused the request.";
    EXPECT_EQ(c.lastError(), tapError);
    c.refresh();  // cleared by the list, set again by the retried takeover
    EXPECT_EQ(c.lastError(), tapError);
    server->setError = 0;
    c.refresh();
    EXPECT_FALSE(c.lastError());
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 0.5));

    server->send(SoundEvent::subscriptionFailed, 7);
    drainEvents();
    EXPECT_EQ(
        c.lastError(),
        "Unable to observe default output changes: the sound server speaks a protocol this program does "
        "not understand.");
}

TEST_F(VolumeFixture, ADefaultOutputChangeRebuildsAndStopAllRestoresEverything) {
    initial = {stream(1, 42, "player"), stream(2, 90, "other", kQuiet)};
    auto& c = controller();
    c.setVolume(0.5f, "org.example.Player");
    c.setMuted(true, "pid:90");
    server->sets.clear();
    server->send(SoundEvent::defaultSinkChanged);
    drainEvents();
    // Each stream got its own volume back, then was taken over again.
    ASSERT_EQ(server->sets.size(), 4u);
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, 0.5));
    EXPECT_EQ(server->stream(2)->volume, (StreamVolume{kQuiet.channels, true}));

    // A restarted server numbers its streams anew: nothing is written to the old numbers, and the app's
    // streams as they are now are taken over.
    server->streams = {stream(1, 90, "other", kQuiet), stream(2, 42, "player")};
    server->sets.clear();
    server->send(SoundEvent::connected);
    drainEvents();
    EXPECT_EQ(server->stream(1)->volume, (StreamVolume{kQuiet.channels, true}));
    EXPECT_EQ(server->stream(2)->volume, times({{kNorm, kNorm}, false}, 0.5));
    EXPECT_EQ(server->sets.size(), 2u);

    c.stopAll();
    EXPECT_EQ(server->stream(2)->volume, (StreamVolume{{kNorm, kNorm}, false}));
    EXPECT_EQ(server->stream(1)->volume, kQuiet);
    const int lists = server->lists;
    server->streams.push_back(stream(3, 95, "late"));
    c.refresh();
    server->send(SoundEvent::streamsChanged);
    drainEvents();
    EXPECT_EQ(server->lists, lists);
    EXPECT_EQ(c.apps().size(), 2u);
}

TEST_F(VolumeFixture, TheRowSnapsNearUnityAndMutingKeepsTheSlider) {
    initial = {stream(1, 42, "player")};
    auto& c = controller();
    VolumeRow row(c.apps().at(0), c);
    EXPECT_EQ(row.percentText(), "100%");
    EXPECT_EQ(row.muteSymbol(), "speaker.wave.2.fill");
    const auto drag = [&](int to) {
        // As a drag does: pressed, moved, released.
        row.sliderForTests()->setSliderDown(true);
        row.sliderForTests()->setValue(to);
        row.sliderForTests()->setSliderDown(false);
    };
    drag(103);
    EXPECT_EQ(row.percentText(), "100%");
    EXPECT_EQ(c.volume("org.example.Player"), 1.0f);
    drag(104);
    EXPECT_EQ(row.percentText(), "104%");
    // Silent is not muted.
    drag(0);
    EXPECT_EQ(row.muteSymbol(), "speaker.wave.2.fill");
    EXPECT_FALSE(c.isMuted("org.example.Player"));
    // The slider reads as the desktop's mixer: 79 % there is a gain of 0.79³ here.
    drag(79);
    EXPECT_NEAR(c.volume("org.example.Player"), 0.79 * 0.79 * 0.79, 1e-6);
    row.muteButtonForTests()->click();
    EXPECT_EQ(row.muteSymbol(), "speaker.slash.fill");
    EXPECT_TRUE(server->stream(1)->volume.muted);
    row.muteButtonForTests()->click();
    EXPECT_EQ(row.percentText(), "79%");
    EXPECT_EQ(server->stream(1)->volume, times({{kNorm, kNorm}, false}, c.volume("org.example.Player")));
}

TEST_F(VolumeFixture, ThePageSaysNothingIsPlayingOnlyWhenTheListWasRead) {
    const auto saysNothingPlays = [](const SoundView& view) {
        for (auto* label : view.findChildren<QLabel*>())
            if (label->text() == "Nothing is playing" && label->isVisibleTo(&view)) return true;
        return false;
    };
    auto& c = controller();
    server->listError = 6;
    c.refresh();
    SoundView view(c);
    EXPECT_FALSE(saysNothingPlays(view));
    server->listError = 0;
    c.refresh();
    EXPECT_TRUE(saysNothingPlays(view));
    server->listError = 6;
    c.refresh();
    EXPECT_FALSE(saysNothingPlays(view));
}
