// Processor and memory samplers on scripted counters.
#include <gtest/gtest.h>

#include "KorvistaCore/Sampling/CPUSampler.hpp"
#include "KorvistaCore/Sampling/MemorySampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/Fakes/FakeCpuSource.hpp"
#include "Support/Fakes/FakeMemorySource.hpp"
#include "Support/Fakes/FakeSysctlSource.hpp"

namespace korvista {
namespace {

using platform::CpuTicks;

// The ranges are half-open: {0, 2} holds CPUs 0 and 1 and {2, 4} holds CPUs 2 and 3, so this
// topology fits a reading of exactly four CPUs.
CoreTopology twoClusters() {
    return CoreTopology{{CoreCluster{"Performance", CoreKind::performance, {0, 2}},
                         CoreCluster{"Efficiency", CoreKind::efficiency, {2, 4}}}};
}

// Each percentage is a counter's growth between two samples divided by the growth of all four
// counters. In the first case 100, 50 and 850 ticks out of 1000 give 10, 5 and 85.
TEST(CPUSampler, PercentagesFromTickDeltas) {
    struct Case {
        const char* what;
        CpuTicks before, after;
        double user, system, idle;
    };
    // The fields run user, system, idle, nice. In the wrap case the user counter takes 6 ticks to
    // reach 2^32 and 10 more after it, so 16 of 100 ticks are user time. With no ticks between the
    // samples there is nothing to divide by, and the result is fully idle.
    const Case cases[] = {
        {"plain deltas", {100, 50, 850, 0}, {200, 100, 1700, 0}, 10, 5, 85},
        {"nice counts as user", {0, 0, 0, 0}, {10, 10, 70, 10}, 20, 10, 70},
        {"counter wrapped", {4294967290u, 0, 0, 0}, {10, 0, 84, 0}, 16, 0, 84},
        {"no time passed", {1, 1, 1, 0}, {1, 1, 1, 0}, 0, 0, 100},
    };
    for (const auto& c : cases) {
        platform::FakeCpuSource cpu{c.before, c.after};
        CPUSampler sampler(cpu, CoreTopology{});
        // The first sample has no earlier counters to subtract, so it reports idle and only sets
        // the baseline for the second.
        const auto first = sampler.sample();
        EXPECT_EQ(first.user, 0) << c.what;
        EXPECT_EQ(first.idle, 100) << c.what;
        const auto s = sampler.sample();
        EXPECT_NEAR(s.user, c.user, 1e-9) << c.what;
        EXPECT_NEAR(s.system, c.system, 1e-9) << c.what;
        EXPECT_NEAR(s.idle, c.idle, 1e-9) << c.what;
    }
}

TEST(CPUSampler, PerCoreLoadWithWrapAndCountChanges) {
    platform::FakeCpuSource cpu;
    cpu.totals().push(CpuTicks{});
    cpu.cores().push({{0, 0, 0, 0}, {4294967290u, 0, 100, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    // Against the reading before, CPU 0 gained 50 busy and 50 idle ticks, CPU 2 gained none, and
    // CPU 3 gained four ticks of user, system and nice time with no idle, hence 100.
    cpu.cores().push({{50, 0, 50, 0}, {10, 0, 116, 0}, {0, 0, 0, 0}, {1, 1, 0, 2}});
    // The two CPUs left repeat their counters, so no ticks passed for them and both loads are 0.
    cpu.cores().push({{50, 0, 50, 0}, {10, 0, 116, 0}});  // two CPUs went offline
    cpu.setLoadAverage(std::array<double, 3>{1.5, 1.0, 0.5});
    CPUSampler sampler(cpu, twoClusters());

    const auto first = sampler.sample();
    EXPECT_EQ(first.perCore, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(first.clusters, twoClusters().clusters);
    EXPECT_EQ(first.loadAverage, (std::array<double, 3>{1.5, 1.0, 0.5}));

    const auto second = sampler.sample();
    ASSERT_EQ(second.perCore.size(), 4u);
    EXPECT_DOUBLE_EQ(second.perCore[0], 50);
    EXPECT_DOUBLE_EQ(second.perCore[1], 16.0 / 32.0 * 100);  // 16 busy ticks across the wrap, 16 idle
    EXPECT_DOUBLE_EQ(second.perCore[2], 0);                  // no ticks at all
    EXPECT_DOUBLE_EQ(second.perCore[3], 100);

    const auto third = sampler.sample();
    EXPECT_EQ(third.perCore, (std::vector<double>{0, 0}));
    ASSERT_EQ(third.clusters.size(), 1u);  // the topology no longer fits: one plain cluster
    // The fallback cluster spans the CPUs actually read, not the four the topology was built with.
    EXPECT_EQ(third.clusters[0].cpus, (CpuRange{0, 2}));
}

// A failed read is skipped: the next good reading measures across the gap against the last good counters.
TEST(CPUSampler, FailedReadsKeepTheLastGoodCounters) {
    platform::FakeCpuSource cpu;
    cpu.totals().push(CpuTicks{100, 0, 100, 0});
    cpu.totals().push(std::nullopt);
    cpu.totals().push(CpuTicks{200, 0, 200, 0});
    cpu.cores().push({{100, 0, 100, 0}});
    // An empty core list is how a failed per-core read looks, as std::nullopt is for the totals.
    // Both fail in the same sample here.
    cpu.cores().push({});
    cpu.cores().push({{200, 0, 200, 0}});
    CPUSampler sampler(cpu, CoreTopology{});
    sampler.sample();
    const auto failed = sampler.sample();
    EXPECT_EQ(failed.user, 0);
    EXPECT_EQ(failed.idle, 100);
    EXPECT_TRUE(failed.perCore.empty());
    EXPECT_TRUE(failed.clusters.empty());
    // From 100 to 200, user and idle each gain 100 ticks, which makes 50 percent. Had the failure
    // discarded the baseline, this sample would count as a first one and report user 0.
    const auto after = sampler.sample();
    EXPECT_DOUBLE_EQ(after.user, 50);
    EXPECT_EQ(after.perCore, (std::vector<double>{50}));
}

// The sampler is built from the members above it and members are initialised in declaration order,
// so it has to stay last. It sees later changes to the fakes, which lets a test script them after
// the rig exists. The 4096 is the page size in bytes that turns page counts into sizes.
struct MemoryRig {
    platform::FakeMemorySource memory;
    platform::FakeSysctlSource sysctl;
    ManualClock clock;
    MemorySampler sampler{memory, sysctl, clock, 4096};
};

// The external, wired and compressor counts are fixed and differ from each other, so a figure
// built from the wrong counter shows up in the expected sums.
platform::VmStatistics pages(std::uint64_t internal, std::uint64_t purgeable, std::uint64_t swapouts) {
    platform::VmStatistics vm;
    vm.internal_page_count = internal;
    vm.purgeable_count = purgeable;
    vm.external_page_count = 10;
    vm.wire_count = 3;
    vm.compressor_page_count = 2;
    vm.swapouts = swapouts;
    return vm;
}

// App memory is internal minus purgeable pages, 100 - 4 = 96. Purgeable pages count as cached
// files instead, together with the external ones: 10 + 4 = 14. Used memory is app, wired and
// compressed, 101 pages, and leaves the cache out.
TEST(MemorySampler, FiguresFromPageCounts) {
    MemoryRig rig;
    rig.sysctl.setInteger("hw.memsize", 16ll << 30);
    // The third value, 2 MiB, is the one reported as swap used.
    rig.memory.setSwapUsage(platform::SwapUsage{8 << 20, 6 << 20, 2 << 20});
    rig.sysctl.setInteger("kern.memorystatus_vm_pressure_level", 2);
    rig.memory.statistics().push(pages(100, 4, 0));
    const auto m = rig.sampler.sample();
    EXPECT_EQ(m.total, 16ull << 30);
    EXPECT_EQ(m.app, 96u * 4096);
    EXPECT_EQ(m.wired, 3u * 4096);
    EXPECT_EQ(m.compressed, 2u * 4096);
    EXPECT_EQ(m.cachedFiles, 14u * 4096);
    EXPECT_EQ(m.used(), (96u + 3 + 2) * 4096);
    EXPECT_EQ(m.swapTotal, 8u << 20);
    EXPECT_EQ(m.swapUsed, 2u << 20);
    EXPECT_EQ(m.pressure, MemoryPressure::warning);
    // A rate needs two readings of the swap-out counter, so the first sample reports 0.
    EXPECT_EQ(m.swapOutRate, 0);
}

TEST(MemorySampler, PurgeableAboveInternalGivesNoAppMemory) {
    MemoryRig rig;
    // The counts are unsigned, so a plain 5 - 9 would wrap to a huge size. The figure stops at 0
    // instead.
    rig.memory.statistics().push(pages(5, 9, 0));
    EXPECT_EQ(rig.sampler.sample().app, 0u);
}

TEST(MemorySampler, PressureLevels) {
    // No level (a kernel without pressure stall information) or one the table lacks is unmeasured, not
    // normal.
    const std::pair<std::optional<int>, std::optional<MemoryPressure>> cases[] = {
        {4, MemoryPressure::critical},
        {2, MemoryPressure::warning},
        {1, MemoryPressure::normal},
        {7, std::nullopt},
        {std::nullopt, std::nullopt}};
    for (const auto& [level, pressure] : cases) {
        // A fresh rig for each case keeps the level set by one case from reaching the next; the
        // case without a level leaves the sysctl unset.
        MemoryRig rig;
        if (level) rig.sysctl.setInteger("kern.memorystatus_vm_pressure_level", *level);
        EXPECT_EQ(rig.sampler.sample().pressure, pressure) << level.value_or(-1);
    }
}

// The rate is the growth of the swap-out counter times the page size, divided by the seconds since
// the last good reading. From 100 to 150 pages over 2 s that is 50 * 4096 / 2 = 102400 bytes per
// second.
TEST(MemorySampler, SwapOutRateOverTheBootTimeClock) {
    MemoryRig rig;
    rig.memory.statistics().push(pages(1, 0, 100));
    rig.memory.statistics().push(pages(1, 0, 150));
    rig.memory.statistics().push(std::nullopt);
    rig.memory.statistics().push(pages(1, 0, 170));
    rig.memory.statistics().push(pages(1, 0, 20));
    rig.memory.statistics().push(pages(1, 0, 30));
    EXPECT_EQ(rig.sampler.sample().swapOutRate, 0);
    rig.clock.advance(2);
    rig.clock.setNow(0);  // a date change moves the wall clock only
    EXPECT_DOUBLE_EQ(rig.sampler.sample().swapOutRate, 50.0 * 4096 / 2);
    rig.clock.advance(2);
    // The failed read reports zeros but leaves the stored 150 pages and their time alone, which
    // the next sample relies on.
    const auto failed = rig.sampler.sample();
    EXPECT_EQ(failed.app, 0u);
    EXPECT_EQ(failed.swapOutRate, 0);
    rig.clock.advance(2);
    // Measured across the failed read: 20 pages over 4 s.
    EXPECT_DOUBLE_EQ(rig.sampler.sample().swapOutRate, 20.0 * 4096 / 4);
    rig.clock.advance(2);
    // Falling from 170 to 20 would wrap in unsigned arithmetic, so the rate is 0. The 20 still
    // becomes the new baseline, and the next reading of 30 measures 10 pages from it.
    EXPECT_EQ(rig.sampler.sample().swapOutRate, 0);  // the counter went down
    rig.clock.advance(2);
    EXPECT_DOUBLE_EQ(rig.sampler.sample().swapOutRate, 10.0 * 4096 / 2);  // and counts on from there
}

}  // namespace
}  // namespace korvista
