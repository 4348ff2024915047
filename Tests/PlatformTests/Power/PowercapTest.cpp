/*
 * These tests check how energy counters and processor clocks from sysfs become report channels. A
 * channel list from copyChannels is passed to createSamples twice, and createDelta subtracts the
 * first sample from the second, so the files must change between the two samples for anything to
 * show. Energy counters wrap at a range given by their zone, and clock channels use either the
 * kernel's time statistics or, without them, the clock seen at each sample. Tests that change
 * files work on a temporary tree and leave the fixtures alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Power/Powercap.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista::platform;
using korvista::test::copyPowerFixture;
using korvista::test::powerRoot;
using korvista::test::TempTree;

namespace {

// Returns the first channel of that name, or null. The pointer refers into the given list, so the
// list must outlive it; a channel without a name matches nothing.
const ReportChannel* find(const ReportChannels& channels, std::string_view name) {
    for (const auto& c : channels)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace

TEST(Powercap, ZonesWithTheirCountersParentsFirst) {
    const auto zones = readPowercapZones(powerRoot("rapl"));
    std::vector<std::string> ids;
    for (const auto& z : zones) ids.push_back(z.id);
    // The MMIO interface repeats the package counter and is left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"intel-rapl:0", "intel-rapl:0:0", "intel-rapl:0:1",
                                             "intel-rapl:0:2", "intel-rapl:1"}));
    EXPECT_FALSE(zones[0].isSubzone);
    EXPECT_TRUE(zones[1].isSubzone);
    EXPECT_EQ(zones[1].name, "core");
    // The counter stands just 328,850 µJ below its range, so a small addition wraps it.
    // EnergyDeltaCountsAcrossTheWrap makes use of that.
    EXPECT_EQ(zones[2].energyUj, 262143000000u);
    EXPECT_EQ(zones[2].maxEnergyRangeUj, 262143328850u);
}

TEST(Powercap, CounterDeltaAcrossAWrap) {
    struct Case {
        std::int64_t earlier, later;
        std::uint64_t wrapsAt;
        std::int64_t delta;
    };
    // A wrap counts what was left before the range plus what came after it: from 900 to 100 with a
    // range of 1000 is (1000 - 900) + 100 = 200. A range of 0 stands for unknown, and an earlier
    // value above the range cannot belong to this counter; both give 0 instead of an invented
    // amount.
    const Case cases[] = {
        {100, 350, 1000, 250}, {900, 100, 1000, 200},  // wrapped once
        {900, 100, 0, 0},                              // went down without a known range: nothing is counted
        {2000, 100, 1000, 0},                          // past the range: not a wrap of this counter
        {5, 5, 1000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(counterDelta(c.earlier, c.later, c.wrapsAt), c.delta) << c.earlier;
}

TEST(Powercap, EnergyChannelsNamedForTheChipsParts) {
    auto source = makeLinuxChipReportSource(powerRoot("rapl"));
    const auto channels = source->copyChannels("Energy Model");
    ASSERT_TRUE(channels);
    std::vector<std::string> names;
    // An unnamed channel becomes "?", so it shows up as a mismatch in the list below instead of
    // being passed over.
    for (const auto& c : *channels) names.push_back(c.name.value_or("?"));
    // The package has a core zone, so the cores stand for the processor and the package keeps its name.
    EXPECT_EQ(names, (std::vector<std::string>{"package-0", "CPU Energy", "GPU Energy", "DRAM", "psys"}));
    // The subgroup carries the zone's id, which still tells where a channel comes from after its
    // name has been replaced.
    EXPECT_EQ((*channels)[1].subgroup, "intel-rapl:0:0");
    EXPECT_EQ((*channels)[1].unit, "uJ");
    EXPECT_FALSE(source->copyChannels("GPU Stats"));
}

TEST(Powercap, EnergyDeltaCountsAcrossTheWrap) {
    TempTree tree;
    copyPowerFixture(tree, "rapl");
    auto source = makeLinuxChipReportSource(tree.root());
    const auto channels = source->copyChannels("Energy Model");
    ASSERT_TRUE(channels);
    const auto before = source->createSamples(*channels);
    ASSERT_TRUE(before);
    tree.file("/sys/class/powercap/intel-rapl:0:0/energy_uj", "52000000\n");
    tree.file("/sys/class/powercap/intel-rapl:0:1/energy_uj", "150\n");  // wrapped past 262143328850
    const auto after = source->createSamples(*channels);
    ASSERT_TRUE(after);
    const auto delta = source->createDelta(*before, *after);
    ASSERT_TRUE(delta);
    EXPECT_EQ(find(*delta, "CPU Energy")->value, 2000000);
    // 262143328850 - 262143000000 = 328850 µJ up to the wrap, plus the 150 after it, is 329000.
    EXPECT_EQ(find(*delta, "GPU Energy")->value, 329000);
    // A counter that did not move keeps its channel with a delta of 0; it is not dropped.
    EXPECT_EQ(find(*delta, "DRAM")->value, 0);
}

TEST(Powercap, UnreadableCountersAreNotOffered) {
    TempTree tree;
    tree.file("/sys/class/powercap/intel-rapl:0/name", "package-0\n");
    // A folder in the file's place makes reading fail even for root, which removing read
    // permission would not.
    tree.folder("/sys/class/powercap/intel-rapl:0/energy_uj");  // exists but cannot be read as a file
    auto source = makeLinuxChipReportSource(tree.root());
    EXPECT_FALSE(source->copyChannels("Energy Model"));
}

TEST(Powercap, ClusterChannelsFromClockStatistics) {
    TempTree tree;
    copyPowerFixture(tree, "rapl");
    auto source = makeLinuxChipReportSource(tree.root());
    const auto channels = source->copyChannels("CPU Stats");
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 2u);
    EXPECT_EQ((*channels)[0].name, "ECPU");  // the efficiency cores are level 0 here
    EXPECT_EQ((*channels)[1].name, "PCPU");
    EXPECT_EQ((*channels)[0].subgroup, "CPU Complex Performance States");
    // The table lists each cluster's clocks ascending, as 8-byte strides of kHz.
    const auto table = source->frequencyTable("voltage-states5-sram");
    ASSERT_TRUE(table);
    // Three clocks of 8 bytes each.
    ASSERT_EQ(table->size(), 24u);
    // The value is put together from its low bytes first: 800000 is 0x0C3500, stored as 00 35 0C.
    // Three bytes are enough for it, and the casts keep a byte of 0x80 or more from being extended
    // as a negative number.
    EXPECT_EQ(static_cast<unsigned char>((*table)[0]) | static_cast<unsigned char>((*table)[1]) << 8 |
                  static_cast<unsigned char>((*table)[2]) << 16,
              800000);
    EXPECT_FALSE(source->frequencyTable("voltage-states9"));

    const auto before = source->createSamples(*channels);
    // The rows are written fastest clock first, while the states below are expected slowest first,
    // so rows must be matched by clock and not by position.
    tree.file("/sys/devices/system/cpu/cpufreq/policy0/stats/time_in_state",
              "4700000 1100\n3400000 3000\n800000 6000\n");
    tree.file("/sys/devices/system/cpu/cpufreq/policy1/stats/time_in_state",
              "4700000 0\n3400000 1300\n800000 9000\n");
    const auto after = source->createSamples(*channels);
    ASSERT_TRUE(before && after);
    const auto delta = source->createDelta(*before, *after);
    ASSERT_TRUE(delta);
    const auto* p = find(*delta, "PCPU");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->states.size(), 3u);
    // A clock that gained no time remains as a state with 0, so the states keep matching the
    // positions in the frequency table.
    EXPECT_EQ(p->states[0], (ReportState{"800MHz", 0}));
    EXPECT_EQ(p->states[1], (ReportState{"3400MHz", 300}));
    EXPECT_EQ(p->states[2], (ReportState{"4700MHz", 100}));
}

// No stats folder is made here, so residency can only come from counting: a sample adds one for
// each policy at the step nearest its current clock.
TEST(Powercap, WithoutStatisticsEachSampleCountsTheCurrentClocks) {
    TempTree tree;
    tree.file("/sys/devices/system/cpu/online", "0-1\n");
    for (const auto* policy : {"policy0", "policy1"}) {
        const std::string base = std::string("/sys/devices/system/cpu/cpufreq/") + policy;
        // Index 6 is the digit right after "policy", so each policy covers the processor of its
        // own number.
        tree.file(base + "/affected_cpus", policy[6] == '0' ? "0\n" : "1\n");
        tree.file(base + "/cpuinfo_min_freq", "400000\n");
        tree.file(base + "/cpuinfo_max_freq", "1000000\n");
        tree.file(base + "/scaling_cur_freq", "420000\n");
    }
    auto source = makeLinuxChipReportSource(tree.root());
    const auto channels = source->copyChannels("CPU Stats");
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), 1u);
    EXPECT_EQ((*channels)[0].name, "PCPU");       // one kind of core
    ASSERT_EQ((*channels)[0].states.size(), 7u);  // 400 to 1000 MHz in steps of 100 MHz
    const auto before = source->createSamples(*channels);
    // One policy moves and the other stays at 420 MHz. The first sample's counts cancel in the
    // delta, which leaves one count at each end of the range.
    tree.file("/sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "970000\n");
    const auto after = source->createSamples(*channels);
    const auto delta = source->createDelta(*before, *after);
    ASSERT_TRUE(delta);
    const auto& states = (*delta)[0].states;
    EXPECT_EQ(states[0].residency, 1u);  // 420 MHz counts at 400 MHz
    EXPECT_EQ(states[6].residency, 1u);  // 970 MHz counts at 1000 MHz
    EXPECT_EQ(states[3].residency, 0u);
}

TEST(Powercap, MachineWithoutCountersOffersNothing) {
    auto source = makeLinuxChipReportSource(powerRoot("empty"));
    EXPECT_FALSE(source->copyChannels("Energy Model"));
    EXPECT_FALSE(source->copyChannels("CPU Stats"));
    EXPECT_FALSE(source->frequencyTable("voltage-states5-sram"));
}
