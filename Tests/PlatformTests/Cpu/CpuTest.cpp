/*
 * Checks how processor times and load averages are read from /proc and /sys. A source built by
 * makeLinuxCpuSource reads below the root it is given, so a fixture or a temporary tree stands in
 * for the machine and exact numbers can be expected. Absent or malformed input has to come back as
 * an empty optional or list, not as zeros. One test asks the real machine and so checks only that
 * answers exist, and the last covers the scripted fake.
 */
#include <gtest/gtest.h>

#include "Platform/Cpu/Cpu.hpp"
#include "Support/Fakes/FakeCpuSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

TEST(CpuSource, TicksFoldIrqIntoSystemAndIowaitIntoIdle) {
    auto cpu = makeLinuxCpuSource(fixtureRoot("plain"));
    // cpu  10812 7 9950 285477 324 11 392 50: steal (50) counts nowhere.
    const auto total = cpu->total();
    ASSERT_TRUE(total);
    // CpuTicks is filled as user, system, idle, nice, while the kernel's line has nice second.
    // System is 9950 + 11 + 392 = 10353 and idle is 285477 + 324 = 285801.
    EXPECT_EQ(*total, (CpuTicks{10812, 9950 + 11 + 392, 285477 + 324, 7}));
    const auto cores = cpu->perCpu();
    ASSERT_EQ(cores.size(), 4u);
    EXPECT_EQ(cores[1], (CpuTicks{1144, 1093 + 4 + 80, 36050 + 35, 2}));
    // The tick's single reading gives both.
    const auto both = cpu->ticks();
    EXPECT_EQ(both.total, total);
    EXPECT_EQ(both.perCpu, cores);
}

TEST(CpuSource, CountersAreTruncatedTo32Bits) {
    // Counters wrap modulo 2^32: 4294967306 is 2^32 + 10 and leaves 10, and 2^32 itself leaves 0.
    const auto parsed =
        parseProcStatTicks("cpu  4294967306 0 4294967296 5 0 0 0\ncpu0 4294967297 0 0 0 0 0 0\n");
    ASSERT_TRUE(parsed.total);
    EXPECT_EQ(parsed.total->user, 10u);
    EXPECT_EQ(parsed.total->system, 0u);
    EXPECT_EQ(parsed.total->idle, 5u);
    ASSERT_EQ(parsed.perCpu.size(), 1u);
    EXPECT_EQ(parsed.perCpu[0].user, 1u);
}

TEST(CpuSource, OfflineCpusKeepTheirPlaceWithZeroCounters) {
    // CPU 2 is offline (missing from /proc/stat) and CPU 15 the highest present but offline.
    TempTree tree;
    tree.file("/proc/stat",
              "cpu  9 0 9 9 0 0 0\ncpu0 1 0 1 1 0 0 0\ncpu1 2 0 2 2 0 0 0\ncpu3 4 0 4 4 0 0 0\n")
        .file("/sys/devices/system/cpu/present", "0-5\n");
    // The index is the CPU number: cpu3's 4 must stay at index 3 and not slide into the gap at 2.
    // The present list 0-5 sets the size to six.
    const auto cores = makeLinuxCpuSource(tree.root())->perCpu();
    ASSERT_EQ(cores.size(), 6u);
    EXPECT_EQ(cores[1].user, 2u);
    EXPECT_EQ(cores[2], CpuTicks{});
    EXPECT_EQ(cores[3].user, 4u);
    EXPECT_EQ(cores[5], CpuTicks{});
}

TEST(CpuSource, HybridFixtureListsTheOfflineCpu) {
    const auto cores = makeLinuxCpuSource(fixtureRoot("hybrid"))->perCpu();
    ASSERT_EQ(cores.size(), 16u);
    EXPECT_EQ(cores[14].user, 100u);
    EXPECT_EQ(cores[15], CpuTicks{});
}

TEST(CpuSource, LoadAverage) {
    const auto load = makeLinuxCpuSource(fixtureRoot("plain"))->loadAverage();
    ASSERT_TRUE(load);
    EXPECT_DOUBLE_EQ((*load)[0], 1.36);
    EXPECT_DOUBLE_EQ((*load)[1], 0.81);
    EXPECT_DOUBLE_EQ((*load)[2], 0.36);
}

TEST(CpuSource, MissingOrMalformedFilesGiveNothing) {
    TempTree empty;
    auto cpu = makeLinuxCpuSource(empty.root());
    EXPECT_FALSE(cpu->total());
    EXPECT_TRUE(cpu->perCpu().empty());
    EXPECT_FALSE(cpu->ticks().total);
    EXPECT_FALSE(cpu->loadAverage());

    TempTree bad;
    // Letters in place of counters, a core line with too few fields, and one bad load among good
    // ones: each drops the whole answer.
    bad.file("/proc/stat", "cpu  a b c d\ncpu0 1 2\n").file("/proc/loadavg", "1.0 x 2.0\n");
    auto broken = makeLinuxCpuSource(bad.root());
    EXPECT_FALSE(broken->total());
    EXPECT_TRUE(broken->perCpu().empty());
    EXPECT_FALSE(broken->loadAverage());
}

TEST(CpuSource, LiveMachineIsSane) {
    auto& cpu = CpuSource::system();
    EXPECT_TRUE(cpu.total());
    EXPECT_GE(cpu.perCpu().size(), 1u);
    EXPECT_TRUE(cpu.loadAverage());
}

TEST(FakeCpuSource, AnswersInOrderAndRepeatsTheLast) {
    FakeCpuSource fake{{1, 0, 0, 0}, {2, 0, 0, 0}};
    // The queue is now 1, 2, nothing, so the fourth call repeats the nothing.
    fake.totals().push(std::nullopt);
    EXPECT_EQ(fake.total()->user, 1u);
    EXPECT_EQ(fake.total()->user, 2u);
    EXPECT_FALSE(fake.total());
    EXPECT_FALSE(fake.total());
    EXPECT_TRUE(fake.perCpu().empty());
}
