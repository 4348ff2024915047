// Instructions per cycle: counters on the busiest few processes, and why there are none.
#include <gtest/gtest.h>

#include <algorithm>

#include "KorvistaCore/Sampling/InstructionSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/Fakes/FakePerfCounters.hpp"

namespace korvista {
namespace {

using platform::PerfOpen;
using State = InstructionCounting::State;
constexpr uid_t kOwnUid = 1000;

ProcessSample proc(std::int32_t pid, double cpu, uid_t uid = kOwnUid, std::int32_t ppid = 1) {
    ProcessSample s(pid, ppid, uid, "p" + std::to_string(pid), std::nullopt, 100.0 + pid);
    s.cpuPercent = cpu;
    s.cpuTime = 1;
    return s;
}

const ProcessSample& find(const std::vector<ProcessSample>& samples, std::int32_t pid) {
    return *std::find_if(samples.begin(), samples.end(),
                         [&](const ProcessSample& s) { return s.pid == pid; });
}

// Ten of the user's processes (pid 100 + n at n % CPU), another user's busiest one and a kernel thread.
std::vector<ProcessSample> machine() {
    std::vector<ProcessSample> out;
    for (int n = 1; n <= 10; ++n) out.push_back(proc(100 + n, n));
    out.push_back(proc(50, 300, 0));
    out.push_back(proc(60, 200, 0, 2));
    return out;
}

TEST(InstructionSampler, CountsTheBusiestOwnProcessesAndFollowsTheSet) {
    platform::FakePerfCounters perf;
    ManualClock clock;
    InstructionSampler sampler(perf, clock, kOwnUid);

    auto first = machine();
    EXPECT_EQ(sampler.sample(first).state, State::counting);
    // The eight busiest of the user's own; another user's and the kernel's are not asked for.
    EXPECT_EQ(perf.opened, (std::set<std::int32_t>{103, 104, 105, 106, 107, 108, 109, 110}));
    EXPECT_EQ(find(first, 110).cycleRate, 0) << "no rate before an interval";

    perf.totals[110] = {6'000'000, 4'000'000};
    perf.totals[109] = {500, 1000};
    clock.advance(2);
    auto second = machine();
    // 104 ended and 111 comes in.
    second.erase(std::find_if(second.begin(), second.end(), [](const auto& s) { return s.pid == 104; }));
    second.push_back(proc(111, 50));
    EXPECT_EQ(sampler.sample(second).state, State::counting);
    EXPECT_DOUBLE_EQ(find(second, 110).instructionRate, 3'000'000);
    EXPECT_DOUBLE_EQ(find(second, 110).cycleRate, 2'000'000);
    EXPECT_DOUBLE_EQ(*find(second, 110).ipc(), 1.5);
    EXPECT_FALSE(find(second, 109).ipc()) << "too few cycles to say anything";
    EXPECT_EQ(perf.closeCalls, (std::vector<std::int32_t>{104}));
    EXPECT_TRUE(perf.opened.contains(111));
    EXPECT_TRUE(perf.opened.contains(103)) << "still among the eight busiest";

    // A reused pid is another process: its counters start again.
    auto third = machine();
    third[9].startTime += 1;  // pid 110
    sampler.sample(third);
    EXPECT_EQ(find(third, 110).cycleRate, 0);
    EXPECT_EQ(std::count(perf.openCalls.begin(), perf.openCalls.end(), 110), 2);
}

TEST(InstructionSampler, RootCountsEveryUsersProcessesButNoKernelThreads) {
    platform::FakePerfCounters perf;
    perf.isPrivileged = true;
    perf.paranoidValue = 4;  // binds no privileged user
    ManualClock clock;
    InstructionSampler sampler(perf, clock, 0);
    auto samples = machine();
    const auto counting = sampler.sample(samples);
    EXPECT_EQ(counting.state, State::counting);
    EXPECT_TRUE(counting.privileged);
    EXPECT_TRUE(perf.opened.contains(50));
    EXPECT_FALSE(perf.opened.contains(60));
}

TEST(InstructionSampler, SaysWhyNothingIsCounted) {
    struct Case {
        const char* what;
        std::optional<int> paranoid;
        PerfOpen answer;
        State state;
        bool asked;  // whether the kernel was asked at all
    };
    for (const auto& c : {
             Case{"the setting allows only root", 3, PerfOpen::counting, State::refused, false},
             Case{"the setting allows it, the kernel refuses", 2, PerfOpen::refused, State::refused, true},
             Case{"no counters on this processor", 1, PerfOpen::unsupported, State::unsupported, true},
             Case{"the processes ended", 2, PerfOpen::gone, State::notTried, true},
         }) {
        platform::FakePerfCounters perf;
        perf.paranoidValue = c.paranoid;
        perf.openAnswer = c.answer;
        ManualClock clock;
        InstructionSampler sampler(perf, clock, kOwnUid);
        auto samples = machine();
        const auto counting = sampler.sample(samples);
        EXPECT_EQ(counting.state, c.state) << c.what;
        EXPECT_EQ(counting.paranoid, c.paranoid) << c.what;
        EXPECT_EQ(!perf.openCalls.empty(), c.asked) << c.what;

        // The kernel's answer stands: a refused process is not asked again, nor anything once the processor
        // has no counters.
        const auto asked = perf.openCalls.size();
        auto again = machine();
        EXPECT_EQ(sampler.sample(again).state, c.state) << c.what;
        if (c.answer != PerfOpen::gone) {
            EXPECT_EQ(perf.openCalls.size(), asked) << c.what;
        }
    }
}

}  // namespace
}  // namespace korvista
