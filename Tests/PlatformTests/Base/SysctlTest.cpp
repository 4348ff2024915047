/*
 * Checks that sysctl names in the macOS style are answered from Linux's /proc and /sys. Prepared
 * fixture trees stand for whole machines, small temporary trees feed single cases straight to
 * readPerfLevels, and one test asks the machine it runs on. A value that cannot be told is absent,
 * not zero, which is why so many checks expect false. The last test covers the fake source that is
 * filled by hand.
 */
#include <gtest/gtest.h>

#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Sysctl.hpp"
#include "Platform/Cpu/CpuLevels.hpp"
#include "Support/Fakes/FakeSysctlSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

TEST(SysctlSource, PlainMachine) {
    auto sys = makeLinuxSysctlSource(fixtureRoot("plain"));
    // The fixture's size is in units of 1024 bytes: 24682156 of them make 25274527744 bytes, more
    // than 32 bits hold, hence the ll.
    EXPECT_EQ(sys->integer("hw.memsize"), 24682156ll * 1024);
    EXPECT_EQ(sys->integer("hw.ncpu"), 4);
    EXPECT_EQ(sys->integer("hw.logicalcpu"), 4);
    EXPECT_EQ(sys->integer("hw.physicalcpu"), 2);
    // Equal capacities on every CPU: one kind of core, so no levels at all.
    EXPECT_FALSE(sys->integer("hw.nperflevels"));
    EXPECT_FALSE(sys->integer("hw.perflevel0.logicalcpu"));
    EXPECT_FALSE(sys->text("hw.perflevel0.name"));
    EXPECT_EQ(sys->text("machdep.cpu.brand_string"), "AMD Ryzen 7 5800U with Radeon Graphics");
    EXPECT_EQ(sys->text("kern.osproductversion"), "12");
    EXPECT_EQ(sys->text("kern.osrelease"), "6.1.0-18-amd64");
    EXPECT_EQ(sys->text("kern.ostype"), "Linux");
    EXPECT_EQ(sys->text("hw.model"), "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_FALSE(sys->integer("hw.optional.arm64"));
    EXPECT_EQ(sys->integer("hw.pagesize"), static_cast<std::int64_t>(pageSize()));
    // PSI some avg10 = 12.5: warning.
    EXPECT_EQ(sys->integer("kern.memorystatus_vm_pressure_level"), 2);

    EXPECT_EQ(sys->bootTime(), 1797146345.0);
    // A name of one kind is absent as the other.
    EXPECT_FALSE(sys->text("hw.memsize"));
    EXPECT_FALSE(sys->integer("kern.ostype"));

    // Incomplete names, a level with no number or with a letter in its place, and names the source
    // does not offer are absent through both calls.
    for (const char* unknown :
         {"", "hw", "hw.perflevel", "hw.perflevelx.name", "kern.hostname", "vm.loadavg", "vm.swapusage"}) {
        EXPECT_FALSE(sys->integer(unknown)) << unknown;
        EXPECT_FALSE(sys->text(unknown)) << unknown;
    }
}

TEST(SysctlSource, HybridCoreAndAtomLevels) {
    auto sys = makeLinuxSysctlSource(fixtureRoot("hybrid"));
    // The last level holds CPU 0: the performance cores 0-7 come last, the efficiency cores 8-15 first.
    EXPECT_EQ(sys->integer("hw.nperflevels"), 2);
    EXPECT_EQ(sys->text("hw.perflevel0.name"), "Efficiency");
    // Level counts include CPU 15 although it is offline: 8 + 8 is 16 here, against 15 for
    // hw.logicalcpu below.
    EXPECT_EQ(sys->integer("hw.perflevel0.logicalcpu"), 8);
    EXPECT_EQ(sys->integer("hw.perflevel0.physicalcpu"), 8);
    EXPECT_EQ(sys->text("hw.perflevel1.name"), "Performance");
    EXPECT_EQ(sys->integer("hw.perflevel1.logicalcpu"), 8);
    // Eight logical CPUs on four cores: two threads to each performance core, and one to each
    // efficiency core.
    EXPECT_EQ(sys->integer("hw.perflevel1.physicalcpu"), 4);
    EXPECT_FALSE(sys->integer("hw.perflevel2.logicalcpu"));
    // CPU 15 is offline: 15 logical CPUs online, on 4 + 7 cores.
    EXPECT_EQ(sys->integer("hw.logicalcpu"), 15);
    EXPECT_EQ(sys->integer("hw.physicalcpu"), 11);
    EXPECT_EQ(sys->integer("hw.memsize"), 16318084ll * 1024);
    EXPECT_EQ(sys->text("machdep.cpu.brand_string"), "12th Gen Intel(R) Core(TM) i7-1260P");
}

TEST(SysctlSource, CapacityGroupedLevels) {
    auto sys = makeLinuxSysctlSource(fixtureRoot("capacity"));
    // Capacities 446 (CPUs 0-3), 871 (4-6), 1024 (7): three levels, the highest first.
    EXPECT_EQ(sys->integer("hw.nperflevels"), 3);
    EXPECT_EQ(sys->text("hw.perflevel0.name"), "Performance");
    EXPECT_EQ(sys->integer("hw.perflevel0.logicalcpu"), 1);
    // Only the first and the last level have a name; one in between has counts but no name.
    EXPECT_FALSE(sys->text("hw.perflevel1.name"));
    EXPECT_EQ(sys->integer("hw.perflevel1.logicalcpu"), 3);
    EXPECT_EQ(sys->text("hw.perflevel2.name"), "Efficiency");
    EXPECT_EQ(sys->integer("hw.perflevel2.logicalcpu"), 4);
    EXPECT_EQ(sys->integer("hw.optional.arm64"), 1);
    EXPECT_EQ(sys->text("hw.model"), "Example Phone Board");
    EXPECT_EQ(sys->text("machdep.cpu.brand_string"), "Qualcomm Technologies, Inc SM8250");
    // No PSI here: the pressure level is absent.
    EXPECT_FALSE(sys->integer("kern.memorystatus_vm_pressure_level"));
    EXPECT_FALSE(sys->integer("hw.memsize"));
}

TEST(SysctlSource, LevelsThatDoNotTileTheCpuNumbersAreDropped) {
    struct Case {
        const char* what;
        const char* core;
        const char* atom;
        std::size_t levels;
    };
    // To be kept, the levels must split the CPU numbers from 0 upward into unbroken runs. Then the
    // counts alone tell which CPUs a level holds, counting from the last level. "gap" leaves out 4
    // and 5, "overlap" has 4 twice, and a single kind gives no levels.
    const Case cases[] = {
        {"interleaved", "0,2,4,6", "1,3,5,7", 0}, {"gap", "0-3", "6-7", 0},
        {"not from zero", "2-3", "4-7", 0},       {"overlap", "0-4", "4-7", 0},
        {"atom first", "4-7", "0-3", 2},          {"one kind only", "0-7", "", 0},
    };
    for (const auto& c : cases) {
        TempTree tree;
        tree.file("/sys/devices/cpu_core/cpus", c.core);
        // With no atom list the file is not written at all, so that case tests a missing file and
        // not an empty one.
        if (*c.atom) tree.file("/sys/devices/cpu_atom/cpus", c.atom);
        const auto levels = readPerfLevels(tree.root());
        EXPECT_EQ(levels.size(), c.levels) << c.what;
        // Of these cases only "atom first" gives two levels, so the name can be fixed here. A case
        // with the core CPUs first would end in "Performance", as the hybrid machine does.
        if (levels.size() == 2) {
            EXPECT_EQ(levels.back().cpus.front(), 0) << c.what;
            EXPECT_EQ(levels.back().name, "Efficiency") << c.what;
        }
    }
}

TEST(SysctlSource, CapacityNeedsEveryCpu) {
    TempTree tree;
    tree.file("/sys/devices/system/cpu/cpu0/cpu_capacity", "512\n")
        .file("/sys/devices/system/cpu/cpu1/cpu_capacity", "1024\n")
        .folder("/sys/devices/system/cpu/cpu2")
        .folder("/sys/devices/system/cpu/cpufreq");
    // cpu2 exists but states no capacity, so the CPUs cannot be grouped and there are no levels at
    // all.
    EXPECT_TRUE(readPerfLevels(tree.root()).empty());
    // Now every numbered CPU has a capacity. cpufreq still has none and does not matter: it begins
    // with "cpu" but is no CPU. The two at 1024 come first and CPU 0, at 512, last.
    tree.file("/sys/devices/system/cpu/cpu2/cpu_capacity", "1024\n");
    const auto levels = readPerfLevels(tree.root());
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].cpus, (std::vector<int>{1, 2}));
    EXPECT_EQ(levels[1].cpus, (std::vector<int>{0}));
}

TEST(SysctlSource, LiveMachineIsSane) {
    auto& sys = SysctlSource::system();
    const auto memsize = sys.integer("hw.memsize");
    const auto meminfo = FsRoot::system().read("/proc/meminfo");
    ASSERT_TRUE(memsize && meminfo);
    // Nothing is known of this machine beforehand, so the test compares two ways of reading the
    // same value and otherwise checks only bounds, such as no more cores than logical CPUs.
    EXPECT_EQ(static_cast<std::uint64_t>(*memsize), *text::keyedNumber(*meminfo, "MemTotal") * 1024);
    const auto ncpu = sys.integer("hw.ncpu");
    ASSERT_TRUE(ncpu);
    EXPECT_GE(*ncpu, 1);
    const auto physical = sys.integer("hw.physicalcpu");
    ASSERT_TRUE(physical);
    EXPECT_GE(*physical, 1);
    EXPECT_LE(*physical, *ncpu);
    EXPECT_TRUE(sys.bootTime());
}

TEST(FakeSysctlSource, AnswersWhatWasSet) {
    FakeSysctlSource fake;
    fake.setInteger("a", -1).setText("c", "x").setBootTime(5);
    EXPECT_EQ(fake.integer("a"), -1);
    EXPECT_EQ(fake.text("c"), "x");
    // Integers and texts are kept apart, as in the real source: a name set as one kind is absent
    // as the other.
    EXPECT_FALSE(fake.text("a"));
    EXPECT_EQ(fake.bootTime(), 5);
    fake.remove("a");
    EXPECT_FALSE(fake.integer("a"));
}
