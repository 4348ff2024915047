/*
 * Checks how cumulative energy counters and time-in-state counters turn into watts and average
 * clocks. Several tests script a FakeReport with successive samples, hand it to the sampler and
 * move a ManualClock between calls, so the interval that divides each difference is exact. The
 * first reading only sets the baseline, so figures are expected from the second one on. Helpers
 * for units, tables and averages are called directly, and the last tests run the Linux source over
 * a file tree instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>

#include "KorvistaCore/Sampling/IOReportSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Power/Powercap.hpp"
#include "Support/PowerFixtures.hpp"

using namespace korvista;
using platform::ReportChannel;
using platform::ReportChannels;
using platform::ReportState;

namespace {

// A chip report whose successive samples are scripted as cumulative counters.
struct FakeReport final : platform::ChipReportSource {
    std::map<std::string, ReportChannels> groups;
    // One entry is used up per createSamples call, so a script needs as many as the sampler will
    // take; after the last one the answer is nullopt.
    std::deque<ReportChannels> samples;
    std::map<std::string, std::string> tables;

    std::optional<ReportChannels> copyChannels(std::string_view group) override {
        const auto it = groups.find(std::string(group));
        if (it == groups.end()) return std::nullopt;
        return it->second;
    }
    std::optional<ReportChannels> createSamples(const ReportChannels&) override {
        if (samples.empty()) return std::nullopt;
        auto s = samples.front();
        samples.pop_front();
        return s;
    }
    // Pairs channels and states by position, not by name, so both samples must list them in the
    // same order. The result starts as a copy of the later sample, which keeps its names and
    // units, and a falling energy counter comes out negative: 50 after 100 gives -50.
    std::optional<ReportChannels> createDelta(const ReportChannels& a, const ReportChannels& b) override {
        auto d = b;
        for (std::size_t i = 0; i < d.size() && i < a.size(); ++i) {
            d[i].value = b[i].value - a[i].value;
            for (std::size_t j = 0; j < d[i].states.size() && j < a[i].states.size(); ++j)
                d[i].states[j].residency = b[i].states[j].residency - a[i].states[j].residency;
        }
        return d;
    }
    std::optional<std::string> frequencyTable(std::string_view property) override {
        const auto it = tables.find(std::string(property));
        if (it == tables.end()) return std::nullopt;
        return it->second;
    }
};

ReportChannel energy(const char* name, std::int64_t value, std::optional<std::string> unit = "mJ") {
    ReportChannel c;
    c.group = "Energy Model";
    c.name = name;
    c.unit = std::move(unit);
    c.value = value;
    return c;
}

ReportChannel states(const char* group, const char* subgroup, const char* name, std::vector<ReportState> s) {
    ReportChannel c;
    c.group = group;
    c.subgroup = subgroup;
    c.name = name;
    c.states = std::move(s);
    return c;
}

// Raw table data: the frequencies in kHz, 8 bytes each.
std::string table(std::initializer_list<std::uint32_t> khz) {
    std::string out;
    for (const auto v : khz) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        out.append(4, '\0');
    }
    return out;
}

CoreTopology classic() {
    return CoreTopology{
        {{"Performance", CoreKind::performance, {0, 2}}, {"Efficiency", CoreKind::efficiency, {2, 4}}}};
}

// The first sample also serves as the group's channel list, copied before the loop moves the
// samples away. The vector must not be empty, as front() needs an element.
std::unique_ptr<FakeReport> withEnergy(std::vector<ReportChannels> samples) {
    auto fake = std::make_unique<FakeReport>();
    fake->groups["Energy Model"] = samples.front();
    for (auto& s : samples) fake->samples.push_back(std::move(s));
    return fake;
}

}  // namespace

TEST(IOReportSampler, FirstCallSetsTheBaselineThenPowerOverTheInterval) {
    ManualClock clock;
    auto fake = withEnergy({{energy("CPU Energy", 1000), energy("GPU Energy", 0)},
                            {energy("CPU Energy", 3000), energy("GPU Energy", 0)},
                            {energy("CPU Energy", 3500), energy("GPU Energy", 100)}});
    IOReportSampler sampler(std::move(fake), classic(), clock);
    EXPECT_EQ(sampler.sample(), ChipPower{});
    clock.advance(2);
    const auto p = sampler.sample();
    EXPECT_DOUBLE_EQ(*p.cpuWatts, 1.0);  // 2 J over 2 s
    EXPECT_FALSE(p.gpuWatts);            // a component whose channels read 0 has no value
    clock.advance(0.01);
    EXPECT_EQ(sampler.sample(), ChipPower{});  // too soon: the sample becomes the baseline
}

TEST(IOReportSampler, TooSoonReplacesTheBaseline) {
    ManualClock clock;
    auto fake =
        withEnergy({{energy("CPU Energy", 0)}, {energy("CPU Energy", 1000)}, {energy("CPU Energy", 1500)}});
    IOReportSampler sampler(std::move(fake), classic(), clock);
    sampler.sample();
    clock.advance(0.01);
    EXPECT_EQ(sampler.sample(), ChipPower{});
    // The 500 mJ gained since the second call over 1 s is 0.5 W; against the first call's baseline
    // it would be 1.5 J over 1.01 s, about 1.49 W.
    clock.advance(1);
    EXPECT_DOUBLE_EQ(*sampler.sample().cpuWatts, 0.5);  // measured from the second call
}

TEST(IOReportSampler, EnergyUnitsAndComponents) {
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1'000'000'000, "nJ"), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1'000'000, "uJ"), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1'000'000, "\u00b5J"), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1'000'000, "UJ"), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1000, "mJ"), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1000, std::nullopt), 1);
    EXPECT_DOUBLE_EQ(IOReportSampler::joules(1000, "Wh"), 1);

    ManualClock clock;
    auto fake =
        withEnergy({{energy("ANE0", 0), energy("ANE1", 0), energy("DRAM0", 0), energy("GPU Energy", 0, "nJ"),
                     energy("CPU Energy Other", 0), energy("CPU Energy", 100)},
                    {energy("ANE0", 1000), energy("ANE1", 3000), energy("DRAM0", 500),
                     energy("GPU Energy", 2'000'000'000, "nJ"), energy("CPU Energy Other", 9000),
                     energy("CPU Energy", 50)}});
    IOReportSampler sampler(std::move(fake), classic(), clock);
    sampler.sample();
    clock.advance(1);
    const auto p = sampler.sample();
    EXPECT_DOUBLE_EQ(*p.aneWatts, 4);
    EXPECT_DOUBLE_EQ(*p.dramWatts, 0.5);
    EXPECT_DOUBLE_EQ(*p.gpuWatts, 2);
    // CPU Energy Other gained 9 J in the same second; the empty result also shows that its name
    // does not count as the CPU's.
    EXPECT_FALSE(p.cpuWatts);  // a counter that went down contributes nothing
}

TEST(IOReportSampler, ClusterClocksOnAClassicTopologyOnly) {
    // Scale 0 gives the baseline and scale 1 the later sample, so the differences are the numbers
    // written here. DOWN stays at 7 in both and therefore adds no time.
    const auto channels = [](std::uint64_t scale) {
        return ReportChannels{
            states("CPU Stats", "CPU Complex Performance States", "ECPU",
                   {{"IDLE", 0}, {"V0P1", 10 * scale}, {"V0P2", 30 * scale}}),
            states("CPU Stats", "CPU Complex Performance States", "ECPU0", {{"V0P1", 5 * scale}}),
            states("CPU Stats", "CPU Complex Performance States", "PCPU", {{"OFF", 0}, {"V1", 100 * scale}}),
            states("CPU Stats", "CPU Complex Performance States", "PCPU3",
                   {{"DOWN", 7}, {"V1", 0}, {"V2", 300 * scale}}),
            states("GPU Stats", "GPU Performance States", "GPUPH",
                   {{"OFF", 99 * scale}, {"P1", 1 * scale}, {"P2", 1 * scale}}),
        };
    };
    const auto run = [&](CoreTopology topology) {
        ManualClock clock;
        auto fake = std::make_unique<FakeReport>();
        fake->groups["CPU Stats"] = channels(0);
        fake->samples = {channels(0), channels(1)};
        fake->tables["voltage-states1-sram"] = table({600'000, 1'200'000});
        // Two performance clusters: 3000 MHz for 100 units in one, 1000 MHz for 300 in the other.
        fake->tables["voltage-states5-sram"] = table({3'000'000, 0, 1'000'000});
        fake->tables["voltage-states9"] = table({400'000, 800'000});
        IOReportSampler sampler(std::move(fake), std::move(topology), clock);
        sampler.sample();
        clock.advance(1);
        return sampler.sample();
    };
    auto c = classic();
    auto p = run(c);
    // Idle states take no clock from the table, so V0P1 gets 600 MHz and V0P2 1200, which averages
    // to 1050. Counting the 5 units of ECPU0 at 600 MHz as well would give 1000.
    EXPECT_DOUBLE_EQ(*p.efficiencyMHz, (600.0 * 10 + 1200 * 30) / 40);  // ECPU0 is not the efficiency cluster
    // The zero entry in the table is dropped, so V2 of PCPU3 pairs with 1000 MHz: (3000 * 100 +
    // 1000 * 300) / 400 = 1500, weighted by time across both channels.
    EXPECT_DOUBLE_EQ(*p.performanceMHz, 1500);
    // The 99 units in OFF are left out, so equal times at 400 and 800 MHz give 600.
    EXPECT_DOUBLE_EQ(*p.gpuMHz, 600);
    EXPECT_DOUBLE_EQ(*p.gpuMaxMHz, 800);

    // Two performance clusters and no efficiency cluster: the same channels no longer give cluster
    // clocks, while the GPU clock is still reported.
    CoreTopology three{{{"A", CoreKind::performance, {0, 2}}, {"B", CoreKind::performance, {2, 4}}}};
    p = run(three);
    EXPECT_FALSE(p.efficiencyMHz);
    EXPECT_FALSE(p.performanceMHz);
    EXPECT_DOUBLE_EQ(*p.gpuMHz, 600);
}

TEST(IOReportSampler, AverageClockOfAChannel) {
    const std::vector<double> tableMHz{3000, 1000};
    const auto avg = [&](std::vector<ReportState> s, const std::vector<double>& t) {
        return IOReportSampler::averageFrequency(states("CPU Stats", "x", "PCPU", std::move(s)), t);
    };
    // IDLE is skipped without using up a clock: A runs at 3000 and B at 1000, so (100 * 3000 + 300
    // * 1000) / 400 = 1500. The weight is the 400 active units, without the 50 idle ones.
    auto a = avg({{"IDLE", 50}, {"A", 100}, {"B", 300}}, tableMHz);
    EXPECT_DOUBLE_EQ(a->mhz, 1500);
    EXPECT_DOUBLE_EQ(a->weight, 400);
    EXPECT_FALSE(avg({{"IDLE", 50}, {"OFFLINE", 7}, {"DOWN2", 3}}, tableMHz));  // idle all the time
    // C has no clock to pair with, so its 1000 units are ignored and A and B alone give (3000 +
    // 1000) / 2.
    a = avg({{"A", 100}, {"B", 100}, {"C", 1000}}, tableMHz);                   // more states than clocks
    EXPECT_DOUBLE_EQ(a->mhz, 2000);
    EXPECT_FALSE(avg({{"A", 100}}, {}));
    EXPECT_FALSE(avg({}, tableMHz));
}

TEST(IOReportSampler, FrequencyTablesAndDumpWait) {
    // 10,000,000 is still read as kHz and becomes 10,000 MHz, but 10,000,001 is read as Hz and
    // becomes 10.000001. Zero entries are skipped, and so are trailing bytes that do not fill an
    // entry.
    EXPECT_EQ(IOReportSampler::decodeFrequencyTable(table({10'000'000, 0, 10'000'001, 2'400'000}) + "abc"),
              (std::vector<double>{10000, 10.000001, 2400}));
    EXPECT_TRUE(IOReportSampler::decodeFrequencyTable("1234567").empty());
    // The whole text must be a number; otherwise, as with a trailing blank, half a second is used.
    EXPECT_EQ(IOReportSampler::dumpSeconds("2"), 2);
    EXPECT_EQ(IOReportSampler::dumpSeconds("abc"), 0.5);
    EXPECT_EQ(IOReportSampler::dumpSeconds("1 "), 0.5);
    EXPECT_EQ(IOReportSampler::dumpSeconds(std::nullopt), 0.5);
}

TEST(IOReportSampler, ChannelDumpLines) {
    ManualClock clock;
    auto fake = std::make_unique<FakeReport>();
    ReportChannel noGroup;
    noGroup.name = "Mystery";
    const auto sample = [&](std::int64_t e, std::uint64_t r) {
        auto cpu = energy("CPU Energy", e);
        cpu.subgroup = "intel-rapl:0:0";
        return ReportChannels{
            cpu, states("CPU Stats", "CPU Complex Performance States", "PCPU", {{"IDLE", r}, {"", r * 2}}),
            noGroup};
    };
    fake->groups["Energy Model"] = sample(0, 0);
    // The dump prints the differences between two samples: 350 - 100 = 250 for the energy, 4 - 1 =
    // 3 for IDLE and 8 - 2 = 6 for the unnamed state.
    fake->samples = {sample(100, 1), sample(350, 4)};
    IOReportSampler sampler(std::move(fake), classic(), clock);
    ::setenv("IOREPORT_SECONDS", "0.01", 1);
    const auto lines = sampler.channelDump();
    ::unsetenv("IOREPORT_SECONDS");
    // A missing group or state name prints as a question mark, while a missing subgroup or unit
    // leaves its column empty.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Energy Model | intel-rapl:0:0 | CPU Energy | mJ | 250",
                                        "CPU Stats | CPU Complex Performance States | PCPU |  | IDLE=3 ?=6",
                                        "? |  | Mystery | "}));
}

TEST(IOReportSampler, RaplCountersAndClockStatisticsOfThisKindOfMachine) {
    ManualClock clock;
    test::TempTree tree;
    test::copyPowerFixture(tree, "rapl");
    IOReportSampler sampler(platform::makeLinuxChipReportSource(tree.root()), classic(), clock);
    EXPECT_EQ(sampler.sample(), ChipPower{});
    tree.file("/sys/class/powercap/intel-rapl:0:0/energy_uj", "52000000\n");
    tree.file("/sys/class/powercap/intel-rapl:0:1/energy_uj", "150\n");  // the counter wrapped
    tree.file("/sys/class/powercap/intel-rapl:0/energy_uj", "90000000\n");
    const std::string cpufreq = "/sys/devices/system/cpu/cpufreq/";
    tree.file(cpufreq + "policy0/stats/time_in_state", "4700000 1100\n3400000 3000\n800000 6000\n");
    tree.file(cpufreq + "policy1/stats/time_in_state", "4700000 0\n3400000 1300\n800000 9000\n");
    tree.file(cpufreq + "policy2/stats/time_in_state", "3400000 500\n2000000 2600\n800000 7100\n");
    clock.advance(2);
    const auto p = sampler.sample();
    EXPECT_DOUBLE_EQ(*p.cpuWatts, 1.0);     // 2 J of the cores over 2 s; the package is not counted twice
    EXPECT_DOUBLE_EQ(*p.gpuWatts, 0.1645);  // 0.329 J across the wrap
    EXPECT_FALSE(p.dramWatts);              // no change
    // The clocks of policy0 and policy1 are pooled, weighted by the time gained at each:
    // (1,020,000 + 470,000) / 400 = 3725 MHz.
    EXPECT_DOUBLE_EQ(*p.performanceMHz, (3400.0 * 300 + 4700 * 100) / 400);
    EXPECT_DOUBLE_EQ(*p.efficiencyMHz, 1400);  // 800 and 2000 MHz for equal times
    EXPECT_FALSE(p.gpuMHz);
}

TEST(IOReportSampler, MachineWithoutCountersReadsNothing) {
    ManualClock clock;
    IOReportSampler sampler(platform::makeLinuxChipReportSource(test::powerRoot("empty")), classic(), clock);
    EXPECT_EQ(sampler.sample(), ChipPower{});
    clock.advance(1);
    EXPECT_EQ(sampler.sample(), ChipPower{});
    EXPECT_TRUE(sampler.channelDump().empty());
    // A sampler without a source is allowed and reads as empty.
    EXPECT_EQ(IOReportSampler(nullptr, classic(), clock).sample(), ChipPower{});
}
