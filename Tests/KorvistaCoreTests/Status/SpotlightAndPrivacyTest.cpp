/*
 * Checks how the machine's indexing state and its microphone and camera users are read, with
 * made-up text, process samples, file trees and source functions in place of a live system. The
 * indexing tests go from parsed volumes and process load to titles, then from configuration files
 * and a service manager on a private bus to the state of the home's volume. The privacy tests feed
 * one set of sources, and the microphone users found first become an input to the guess at camera
 * users. The last test records from a private sound server and polls until the list of users
 * catches up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KorvistaCore/Status/PrivacyReader.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "Support/FakeSystemd.hpp"
#include "Support/TempTree.hpp"

namespace korvista {
namespace {

using State = SpotlightStatus::Volume::State;

TEST(SpotlightStatus, VolumesUsageAndTitle) {
    // A header starts in the first column and ends in a colon, and the line after it gives the
    // state. Gone has no such line and yields no volume. The indented NotAHeader line starts no
    // volume, and the "turned off" line after it does not change Err, which stays unknown from its
    // own first line.
    const auto volumes = SpotlightStatus::parseMdutil(
        "/:\n\tIndexing enabled. \n/System/Volumes/Data:\n\tIndexing enabled.\n/Volumes/Backup:\n"
        "\tIndexing enabled.\n/Volumes/Off:\n\tIndexing disabled.\n/Volumes/Gone:\n/Volumes/Err:\n"
        "\tError: unknown\n\tstray line\n /Volumes/NotAHeader:\n\tIndexing and searching turned off.\n"
        "/System/Volumes/Preboot:\n\tIndexing enabled.\n/private/var/x:\n\tIndexing enabled.\n");
    std::vector<std::pair<std::string, State>> got;
    for (const auto& v : volumes) got.emplace_back(v.path, v.state);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, State>>{{"/", State::on},
                                                               {"/System/Volumes/Data", State::on},
                                                               {"/Volumes/Backup", State::on},
                                                               {"/Volumes/Off", State::off},
                                                               {"/Volumes/Err", State::unknown},
                                                               {"/System/Volumes/Preboot", State::on},
                                                               {"/private/var/x", State::on}}));
    SpotlightStatus s;
    s.volumes = volumes;
    // Five volumes are on but three count, and the title folds those three into two names, because
    // the system's volumes share the name "the system disk".
    EXPECT_EQ(s.indexedVolumes().size(), 3u);
    EXPECT_EQ(s.indexingTitle(), "The file indexer is indexing the system disk, Backup");
    // The threshold is 25 percent and includes it: 24.9 is idle, 25 is indexing.
    s.cpuPercent = 24.9;
    EXPECT_FALSE(s.isIndexing());
    s.cpuPercent = 25;
    // An unknown state does not rule indexing out, but the title then names no volume.
    s.volumes = {{"/", State::unknown}};
    EXPECT_TRUE(s.isIndexing());
    EXPECT_EQ(s.indexingTitle(), "The file indexer is indexing");
    s.indexer = "Baloo";
    EXPECT_EQ(s.indexingTitle(), "Baloo is indexing");
    EXPECT_EQ(s.idleTitle(), "Baloo is idle.");
    s.cpuPercent = 80;
    // A load of 80 percent is not taken for indexing when the only volume is off.
    s.volumes = {{"/", State::off}};
    EXPECT_FALSE(s.isIndexing());

    std::vector<ProcessSample> processes;
    // The last three names are near misses with 50 percent each, so counting one by a loose prefix
    // or by ignoring case would show at once in the sums.
    for (const auto& [name, cpu] : std::vector<std::pair<std::string, double>>{{"tracker-miner-fs-3", 10},
                                                                               {"tracker-extract-3", 5},
                                                                               {"baloo_file_extr", 2},
                                                                               {"mds_stores", 1},
                                                                               {"mdworker_shared", 1},
                                                                               {"mdnsd", 50},
                                                                               {"Mds", 50},
                                                                               {"tracker-store", 50}}) {
        ProcessSample p;
        p.name = name;
        p.cpuPercent = cpu;
        p.diskReadRate = 100;
        p.diskWriteRate = 1;
        processes.push_back(p);
    }
    const auto usage = SpotlightStatus::usage(processes);
    // The first five count: 10 + 5 + 2 + 1 + 1 = 19 percent, and 5 times 100 read plus 1 written
    // gives 505.
    EXPECT_EQ(usage.count, 5);
    EXPECT_DOUBLE_EQ(usage.cpu, 19);
    EXPECT_DOUBLE_EQ(usage.disk, 505);
    EXPECT_EQ(usage.indexer, "") << "three indexers' processes: none is named";
    // Keeps the two tracker processes, which agree on one name.
    processes.resize(2);
    EXPECT_EQ(SpotlightStatus::usage(processes).indexer, "Tracker");

    // The rebuild's tool names the indexer the question speaks of.
    EXPECT_EQ(SpotlightStatus::indexerOf({"/usr/bin/tracker3", "reset", "--filesystem"}), "Tracker");
    EXPECT_EQ(SpotlightStatus::indexerOf({"/usr/bin/balooctl6", "purge"}), "Baloo");
    EXPECT_EQ(SpotlightStatus::indexerOf({"/usr/bin/mdutil"}), "");
}

TEST(SpotlightStatus, HomeVolumeFollowsTheIndexers) {
    test::TempTree t;
    // The root and /home are separate mounts, so /home/alice belongs to /home, while /srv/home
    // further down falls back to the root.
    t.file("/proc/self/mountinfo",
           "22 1 253:0 / / rw - ext4 /dev/root rw\n30 22 253:1 / /home rw - ext4 /dev/home rw\n");
    // The variable must be set for the test run, since a path cannot be built from the null that
    // getenv gives otherwise.
    const auto config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
    std::filesystem::remove(config / "baloofilerc");
    EXPECT_EQ(SpotlightStatus::readVolumes("/home/alice", nullptr, t.root()),
              (std::vector<SpotlightStatus::Volume>{{"/home", State::off}}));
    std::filesystem::create_directories(config);
    std::ofstream(config / "baloofilerc") << "[Basic Settings]\nIndexing-Enabled=true\n";
    EXPECT_EQ(SpotlightStatus::readVolumes("/home/alice", nullptr, t.root())[0].state, State::on);
    std::ofstream(config / "baloofilerc") << "[Basic Settings]\nIndexing-Enabled=false\n";
    EXPECT_EQ(SpotlightStatus::readVolumes("/home/alice", nullptr, t.root())[0].state, State::off);
    // Removed so that the answer below can come from the enabled Tracker unit alone.
    std::filesystem::remove(config / "baloofilerc");

    // The skip stands here and not at the top, so the configuration half runs without a bus daemon
    // too.
    if (!test::PrivateBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup)";
    test::PrivateBus bus;
    test::FakeSystemd user(bus.address());
    ASSERT_TRUE(user.ready());
    {
        // The hold covers the change to the fake's unit files and ends with the block, before the
        // manager asks for them.
        auto hold = user.hold();
        user.unitFiles = {{"/usr/lib/systemd/user/tracker-miner-fs-3.service", "enabled"}};
    }
    const auto manager = platform::makeSystemdManager(false, bus.address(), 5);
    EXPECT_EQ(SpotlightStatus::readVolumes("/srv/home", manager.get(), t.root()),
              (std::vector<SpotlightStatus::Volume>{{"/", State::on}}));
}

// An indexer is installed when one of its programs, or Tracker's user service, is there.
TEST(SpotlightStatus, IndexerInstalled) {
    // Each path is put alone into a fresh tree, so one match must be enough by itself.
    const char* const installs[] = {
        "/usr/libexec/tracker-miner-fs-3", "/usr/lib/systemd/user/tracker-miner-fs-3.service",
        "/usr/bin/balooctl6", "/usr/lib/x86_64-linux-gnu/libexec/baloo_file", "/usr/libexec/localsearch-3"};
    for (const char* path : installs) {
        test::TempTree t;
        t.file(path, "");
        EXPECT_TRUE(SpotlightStatus::indexerInstalled(t.root())) << path;
    }
    // A shell and another program below a libexec folder do not make an indexer.
    test::TempTree bare;
    bare.file("/usr/bin/bash", "");
    bare.file("/usr/lib/x86_64-linux-gnu/libexec/kf6/kioworker", "");
    EXPECT_FALSE(SpotlightStatus::indexerInstalled(bare.root()));
}

TEST(PrivacyReader, MicrophoneUsersAndCameraCandidates) {
    using platform::AudioCapture;
    using PrivacyReader::Client;
    PrivacyReader::Sources s;
    // The reader's own process: pid 99 appears below among the captures and the camera holders and
    // must be left out of both results.
    s.self = 99;
    std::vector<AudioCapture> captures;
    std::vector<platform::CameraUse> cameras;
    std::vector<Client> running;
    // These functions hold references to the local lists, so assigning a list later changes what
    // the same sources report.
    s.captures = [&] { return std::optional(captures); };
    s.cameras = [&] { return cameras; };
    s.runningApps = [&] { return running; };
    // Pids 11 and 12 resolve to the same client, which lets the two captures merge into one user.
    s.resolve = [](std::int32_t pid, const std::optional<std::string>& fallback) {
        if (pid == 11 || pid == 12)
            return Client{"Zoom", std::string("us.zoom.Zoom"), 10};  // a child of the app
        if (pid == 30) return Client{"Recorder", fallback, 30};
        return Client{"proc" + std::to_string(pid), std::nullopt, pid};
    };
    const auto capture = [](std::int32_t pid, bool monitor = false, bool corked = false) {
        AudioCapture c;
        c.pid = pid;
        c.fromMonitor = monitor;
        c.corked = corked;
        return c;
    };
    // Besides the own pid, 40 drops out because it records a monitor and 41 because its stream is
    // corked.
    captures = {capture(11), capture(12),       capture(30),
                capture(99), capture(40, true), capture(41, false, true),
                capture(50), capture(51)};
    const auto mic = PrivacyReader::microphoneUsers(s);
    std::vector<std::string> ids;
    for (const auto& c : mic) ids.push_back(c.name + "=" + c.id());
    // The order ignores case, as "proc50" comes before "Recorder". A client without an app id is
    // identified by its pid; the Recorder is one, since its capture carried no fallback.
    EXPECT_EQ(ids, (std::vector<std::string>{"proc50=pid:50", "proc51=pid:51", "Recorder=pid:30",
                                             "Zoom=us.zoom.Zoom"}));

    // Holders of the camera name its users.
    cameras = {{"/dev/video0", "Integrated Camera", {50, 99}}, {"/dev/video2", "Camera", {51}}};
    EXPECT_EQ(PrivacyReader::runningCameras(s), (std::vector<std::string>{"Integrated Camera", "Camera"}));
    // Candidates taken from holders carry a pid and no name yet, and the own pid 99 is gone.
    EXPECT_EQ(PrivacyReader::cameraCandidates(mic, s),
              (std::vector<Client>{{"", std::nullopt, 50}, {"", std::nullopt, 51}}));
    // No holder can be read: the microphone users, else the one camera app running.
    cameras = {{"/dev/video0", "Camera", {}}};
    EXPECT_EQ(PrivacyReader::cameraCandidates(mic, s), mic);
    running = {{"Zoom", std::string("us.zoom.Zoom"), 10},
               {"Editor", std::string("org.gnome.TextEditor"), 20}};
    // The editor is not known as a camera app, so Zoom is the single choice left.
    EXPECT_EQ(PrivacyReader::cameraCandidates({}, s), (std::vector<Client>{running[0]}));
    running.push_back({"Firefox", std::string("firefox"), 30});
    EXPECT_TRUE(PrivacyReader::cameraCandidates({}, s).empty()) << "two camera apps: none can be named";

    EXPECT_EQ(PrivacyReader::microphoneUsersIfKnown(s), mic);
    // An empty optional means that nobody could be asked, unlike an empty list, which means that
    // nobody records. The plain call gives an empty list for both; the IfKnown call keeps them
    // apart.
    s.captures = [] { return std::optional<std::vector<AudioCapture>>(); };
    EXPECT_TRUE(PrivacyReader::microphoneUsers(s).empty()) << "no sound server";
    EXPECT_FALSE(PrivacyReader::microphoneUsersIfKnown(s)) << "no sound server: not known";
}

}  // namespace
}  // namespace korvista

#include <cstdlib>

#include "Support/PrivatePulse.hpp"
#include "Support/Waiting.hpp"

namespace korvista {
namespace {

TEST(PrivacyReader, NamesARecordingProgramOfThisMachine) {
    if (!test::PrivatePulse::available()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup)";
    test::PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
    // Made after PULSE_SERVER points at the private server, so the test does not look at the sound
    // server of the user's session.
    auto sources = PrivacyReader::Sources::system();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : PrivacyReader::microphoneUsers(sources)) out.push_back(c.name);
        return out;
    };
    // Returns a fresh reading after the poll, so a timeout shows the names actually found in the
    // failed comparison.
    const auto wait = [&](const std::vector<std::string>& want) {
        test::pollUntil([&] { return names() == want; });
        return names();
    };
    EXPECT_EQ(names(), std::vector<std::string>{});
    const auto parec = pulse.record();
    EXPECT_EQ(wait({"parec"}), std::vector<std::string>{"parec"});
    // The end of the recording must clear the name as well, not just its start add it.
    test::PrivatePulse::stop(parec);
    EXPECT_EQ(wait({}), std::vector<std::string>{});
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace korvista
