/*
 * Checks the readings behind memory figures: page counts, compressed memory, swap, total memory
 * and stall pressure. Most tests build a Linux memory source over a recorded fixture or a
 * temporary tree of /proc and /sys files, then compare its answers with numbers worked out by hand
 * from those files. A file that is absent must show up as an empty result, not as zeros. The live
 * test reads the real machine and can only check relations between figures, and the last test
 * covers the scripted fake.
 */
#include <gtest/gtest.h>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Memory/Memory.hpp"
#include "Support/Fakes/FakeMemorySource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

TEST(MemorySource, MapsMeminfoAndVmstatToPageCounts) {
    auto memory = makeLinuxMemorySource(fixtureRoot("plain"));
    const auto s = memory->vmStatistics();
    ASSERT_TRUE(s);
    const std::uint64_t page = pageSize();
    // Figures in KiB become whole pages, multiplied before dividing so that nothing is lost early:
    // with 4 KiB pages, 22712364 gives 22712364 * 1024 / 4096 = 5678091.
    const auto pages = [&](std::uint64_t kib) { return kib * 1024 / page; };
    EXPECT_EQ(s->free_count, pages(22712364));
    EXPECT_EQ(s->active_count, pages(412040));
    EXPECT_EQ(s->inactive_count, pages(1153552));
    // The parts are added as KiB and converted once. With 64 KiB pages 619520 KiB is 9680 pages,
    // while converting 160 and 619360 apart would round both down and give 2 + 9677 = 9679.
    EXPECT_EQ(s->internal_page_count, pages(160 + 619360));
    EXPECT_EQ(s->external_page_count, pages(411880 + 534192));
    // Unevictable + KernelStack + PageTables + SecPageTables + SUnreclaim + Percpu
    EXPECT_EQ(s->wire_count, pages(22316 + 3344 + 4600 + 0 + 34492 + 2880));
    EXPECT_EQ(s->compressor_page_count, pages(40960));
    EXPECT_EQ(s->total_uncompressed_pages_in_compressor, pages(163840));
    EXPECT_EQ(s->purgeable_count, 0u);
    EXPECT_EQ(s->speculative_count, 0u);
    // These two counters are expected in KiB and converted to pages, unlike the swap, fault and
    // compression counters below, which are taken over as they stand.
    EXPECT_EQ(s->pageins, pages(1894976));
    EXPECT_EQ(s->pageouts, pages(760308));
    EXPECT_EQ(s->swapins, 12u);
    EXPECT_EQ(s->swapouts, 345u);
    EXPECT_EQ(s->faults, 5135158u);
    EXPECT_EQ(s->compressions, 99u);
    EXPECT_EQ(s->decompressions, 7u);
}

TEST(MemorySource, ZramCountsAsCompressedMemory) {
    TempTree tree;
    tree.file("/proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nZswap: 0 kB\n")
        .file("/sys/block/zram0/mm_stat", "8192000 2048000 4096000 0 4096000 0 0 0 0\n")
        .file("/sys/block/sda/stat", "0\n");
    const auto s = makeLinuxMemorySource(tree.root())->vmStatistics();
    ASSERT_TRUE(s);
    // The mm_stat figures are bytes, so no factor of 1024 applies. With 4 KiB pages, 4096000 gives
    // 1000 pages in use for 2000 pages of original data (8192000, the first figure). The second
    // figure, 2048000, would give 500 and is not the one counted.
    EXPECT_EQ(s->compressor_page_count, 4096000 / pageSize());
    EXPECT_EQ(s->total_uncompressed_pages_in_compressor, 8192000 / pageSize());
    EXPECT_EQ(s->swapouts, 0u);  // no vmstat: counters stay 0, the read still succeeds
}

// Compressed memory is a figure of the machine only with a zram device or an enabled zswap; the kernel
// lists "Zswap: 0 kB" whether or not zswap is on.
TEST(MemorySource, ACompressorIsThereWithZramOrAnEnabledZswap) {
    struct Case {
        const char* name;
        const char* zswapEnabled;  // null: no zswap module
        bool zram;
        bool present;
    };
    for (const auto& c : {Case{"neither", nullptr, false, false}, Case{"zswap off", "N\n", false, false},
                          Case{"zswap on", "Y\n", false, true}, Case{"zram", "N\n", true, true}}) {
        TempTree tree;
        tree.file("/proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nZswap: 0 kB\nZswapped: 0 kB\n")
            .file("/sys/block/sda/stat", "0\n");
        // A null value leaves the file out altogether, which is a different case from a file that
        // says "N".
        if (c.zswapEnabled) tree.file("/sys/module/zswap/parameters/enabled", c.zswapEnabled);
        // A zram device that holds nothing yet still counts as a compressor: its presence decides,
        // not the amount stored, so the page count below stays 0 in every case.
        if (c.zram) tree.file("/sys/block/zram0/mm_stat", "0 0 0 0 0 0 0 0 0\n");
        const auto s = makeLinuxMemorySource(tree.root())->vmStatistics();
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(s->hasCompressor, c.present) << c.name;
        EXPECT_EQ(s->compressor_page_count, 0u) << c.name;
    }
}

TEST(MemorySource, SwapPressureAndTotal) {
    auto memory = makeLinuxMemorySource(fixtureRoot("plain"));
    const auto swap = memory->swapUsage();
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->total, 2097148ull * 1024);
    EXPECT_EQ(swap->available, 1572860ull * 1024);
    // Used swap is total less free: 2097148 - 1572860 = 524288 KiB, or 512 MiB.
    EXPECT_EQ(swap->used, (2097148ull - 1572860) * 1024);
    EXPECT_EQ(memory->physicalMemory(), std::optional<std::uint64_t>(24682156ull * 1024));
    // The tick's single reading gives the same three.
    const auto reading = memory->reading();
    // Whole results are compared, so a field filled in by only one of the two paths would show
    // here.
    EXPECT_EQ(reading.vm, memory->vmStatistics());
    EXPECT_EQ(reading.swap, swap);
    EXPECT_EQ(reading.physical, memory->physicalMemory());
    // With no files, the combined reading still returns, with each of its three parts empty.
    TempTree empty;
    const auto none = makeLinuxMemorySource(empty.root())->reading();
    EXPECT_FALSE(none.vm || none.swap || none.physical);

    const auto psi = memory->pressure();
    ASSERT_TRUE(psi);
    EXPECT_DOUBLE_EQ(psi->some.avg10, 12.5);
    EXPECT_DOUBLE_EQ(psi->some.avg300, 0.75);
    EXPECT_EQ(psi->some.total, 123456u);
    EXPECT_DOUBLE_EQ(psi->full.avg10, 2.0);
    // The 10-second average of 12.5 is past the 10 at which partial stalls become a warning,
    // though full stalls, at 2.0, are below their own mark of 5.
    EXPECT_EQ(pressureLevel(*psi), kPressureWarning);
}

TEST(MemorySource, PressureLevels) {
    struct Case {
        const char* what;
        double someAvg10, fullAvg10;
        int level;
    };
    // The limits themselves belong to the higher level: 9.99 and 4.99 are normal, 10 or 5 is a
    // warning. Either figure is enough, as "full stalls" shows with a partial figure of only 6.
    const Case cases[] = {
        {"idle", 0, 0, kPressureNormal},          {"some just below", 9.99, 4.99, kPressureNormal},
        {"some stalls", 10, 0, kPressureWarning}, {"full stalls", 6, 5, kPressureWarning},
        {"thrashing", 50, 20, kPressureCritical},
    };
    for (const auto& c : cases) {
        PressureStall p;
        p.some.avg10 = c.someAvg10;
        p.full.avg10 = c.fullAvg10;
        EXPECT_EQ(pressureLevel(p), c.level) << c.what;
    }
    // Old kernels give only the "some" line.
    const auto someOnly = parsePressure("some avg10=1.00 avg60=0.00 avg300=0.00 total=5\n");
    ASSERT_TRUE(someOnly);
    // The absent line keeps its default values, so it adds nothing to the pressure level.
    EXPECT_EQ(someOnly->full, PressureStall::Line{});
    EXPECT_FALSE(parsePressure("garbage\n"));
}

TEST(MemorySource, MissingFilesGiveNothing) {
    TempTree empty;
    auto memory = makeLinuxMemorySource(empty.root());
    EXPECT_FALSE(memory->vmStatistics());
    EXPECT_FALSE(memory->swapUsage());
    EXPECT_FALSE(memory->pressure());
    EXPECT_FALSE(memory->physicalMemory());
}

TEST(MemorySource, LiveMachineIsSane) {
    auto& memory = MemorySource::system();
    const auto total = memory.physicalMemory();
    ASSERT_TRUE(total);
    const auto meminfo = FsRoot::system().read("/proc/meminfo");
    ASSERT_TRUE(meminfo);
    EXPECT_EQ(*total, *text::keyedNumber(*meminfo, "MemTotal") * 1024);
    const auto s = memory.vmStatistics();
    ASSERT_TRUE(s);
    EXPECT_GT(s->free_count, 0u);
    // Free memory is counted in pages and the total in bytes, so it is scaled before comparing.
    EXPECT_LE(s->free_count * pageSize(), *total);
    EXPECT_TRUE(memory.swapUsage());
}

TEST(FakeMemorySource, ScriptsSuccessiveReadings) {
    FakeMemorySource fake;
    VmStatistics a, b;
    a.swapouts = 10;
    b.swapouts = 30;
    // Each call takes the next scripted entry, and an empty one plays a failed reading. Once the
    // script runs out the last entry repeats, hence 30 twice at the end.
    fake.statistics().push(a);
    fake.statistics().push(std::nullopt);
    fake.statistics().push(b);
    EXPECT_EQ(fake.vmStatistics()->swapouts, 10u);
    EXPECT_FALSE(fake.vmStatistics());
    EXPECT_EQ(fake.vmStatistics()->swapouts, 30u);
    EXPECT_EQ(fake.vmStatistics()->swapouts, 30u);
}
