// The process sampler and the app grouper over a captured /proc tree read by the Linux backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {
namespace {

platform::FsRoot treeRoot() {
    return platform::FsRoot(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "proctree");
}

double seconds(std::uint64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(platform::clockTicksPerSecond());
}

TEST(ProcessTree, SamplesAndGroupsACapturedTree) {
    const auto root = treeRoot();
    auto procs = platform::makeLinuxProcessSource(root);
    ManualClock clock;
    ProcessSampler sampler(
        *procs, clock, [] { return std::vector<ProcessSampler::Listed>{}; }, 1000);
    const auto result = sampler.sample();
    ASSERT_EQ(result.samples.size(), 8u);
    // Processor time and memory of every process are readable; storage counters only of this user's own, so
    // the other users' five (1, 2, 300, 1700, 1800) have them from neither the kernel nor a helper.
    EXPECT_EQ(result.restricted, 5);

    std::map<std::int32_t, ProcessSample> byPid;
    for (const auto& s : result.samples) byPid[s.pid] = s;

    const auto& firefox = byPid.at(1500);
    EXPECT_EQ(firefox.name, "firefox-esr");
    EXPECT_EQ(firefox.path, "/usr/lib/firefox-esr/firefox-esr");
    EXPECT_EQ(firefox.ppid, 1400);
    EXPECT_EQ(firefox.uid, 1000u);
    EXPECT_EQ(firefox.memory, (300000u + 1024) * 1024);  // private memory, resident or swapped
    EXPECT_NEAR(firefox.cpuTime, seconds(300), 1e-9);
    EXPECT_NEAR(firefox.startTime, 1'700'000'000 + seconds(5000), 1e-6);

    // Without a readable executable the kernel's name is used, whole: what lies between the first "(" and
    // the last ")".
    EXPECT_EQ(byPid.at(1501).name, "Web Content) (x");
    EXPECT_FALSE(byPid.at(1501).path);
    EXPECT_EQ(byPid.at(300).name, "kworker/0:1-events");
    EXPECT_TRUE(byPid.at(1600).isPaused);
    EXPECT_EQ(byPid.at(2).memory, 0u);

    // Start times read again from the same tree are the same, so the unchanged counters give zero rates; the
    // other users' storage rates are unknown, not 0.
    clock.advance(2);
    const auto second = sampler.sample();
    const std::set<std::int32_t> others{1, 2, 300, 1700, 1800};
    for (const auto& s : second.samples) {
        EXPECT_EQ(s.cpuPercent, 0) << s.pid;
        const auto expected = others.count(s.pid) ? std::nullopt : std::optional(0.0);
        EXPECT_EQ(s.diskWriteRate, expected) << s.pid;
        EXPECT_EQ(s.diskReadRate, expected) << s.pid;
    }

    AppGrouper grouper(*procs,
                       std::make_shared<platform::AppEntries>(root, std::vector<std::string>{"/usr/share"}));
    const auto groups = grouper.group(result.samples);
    std::map<std::string, std::vector<std::int32_t>> members;
    for (const auto& g : groups)
        for (const auto& p : g.processes) members[g.id].push_back(p.pid);
    EXPECT_EQ(members["/usr/share/applications/firefox-esr.desktop"],
              (std::vector<std::int32_t>{1500, 1501}));
    EXPECT_EQ(members["system"], (std::vector<std::int32_t>{1, 2, 300, 1800}));
    EXPECT_EQ(members["tool:bash"], (std::vector<std::int32_t>{1600}));
    EXPECT_EQ(members["tool:other-app"], (std::vector<std::int32_t>{1700}));
    EXPECT_EQ(groups.size(), 4u);
    for (const auto& g : groups) {
        if (g.id != "/usr/share/applications/firefox-esr.desktop") continue;
        EXPECT_EQ(g.name, "Firefox ESR");
        EXPECT_EQ(g.mainPID, 1500);
        EXPECT_EQ(g.memory, byPid.at(1500).memory + byPid.at(1501).memory);
    }
}

// Who counts as the system on captured trees of three kinds of machine: a desktop where systemd's cgroups
// decide, a server without systemd where root works over ssh, and a container with its own namespace.
TEST(ProcessTree, SessionsAreToolsAndAppsWhileDaemonsStayTheSystems) {
    using Members = std::map<std::string, std::vector<std::int32_t>>;
    struct Case {
        const char* tree;
        Members expected;
    };
    const Case cases[] = {
        {"desktop",
         {{"system", {1, 2, 3, 410, 420, 430, 440, 1700, 1701}},
          {"/usr/share/applications/firefox-esr.desktop", {1500, 1501}},
          {"tool:systemd", {1000}},  // the user's own service manager
          {"tool:gnome-shell", {1010}},
          {"tool:pipewire", {1020}},
          {"tool:gnome-terminal-server", {1600}},
          {"tool:bash", {1610}},
          {"tool:sudo", {1620}},  // root, but in the user's terminal
          {"tool:apt", {1630}}}},
        {"server",
         {{"system", {1, 2, 10, 300, 310, 320, 330, 331, 340, 341, 400, 410, 411, 500}},
          {"tool:bash", {510}},  // the login shell
          {"tool:make", {520}},
          {"tool:cc1plus", {521}},
          {"tool:python3.11", {530}}}},  // detached from the terminal, still below the login shell
        {"container",
         {{"system", {1, 7, 8, 9, 20}},
          {"tool:bash", {50, 70}},  // exec'd with and without a terminal
          {"tool:node", {60}},
          {"tool:make", {71}}}},
    };
    for (const auto& c : cases) {
        const platform::FsRoot root(std::filesystem::path(KORVISTA_FIXTURES) / "Sampling" / "sessions" /
                                    c.tree);
        auto procs = platform::makeLinuxProcessSource(root);
        ManualClock clock;
        ProcessSampler sampler(
            *procs, clock, [] { return std::vector<ProcessSampler::Listed>{}; }, 1000);
        AppGrouper grouper(
            *procs, std::make_shared<platform::AppEntries>(root, std::vector<std::string>{"/usr/share"}));
        const auto groups = grouper.group(sampler.sample().samples);
        Members members;
        for (const auto& g : groups) {
            auto& pids = members[g.id];
            for (const auto& p : g.processes) pids.push_back(p.pid);
            std::sort(pids.begin(), pids.end());
            EXPECT_EQ(g.kind == AppGroup::Kind::system, g.id == "system") << c.tree << " " << g.id;
        }
        EXPECT_EQ(members, c.expected) << c.tree;
    }
}

}  // namespace
}  // namespace korvista
