#include <gtest/gtest.h>

#include <map>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/Fakes/FakeSysctlSource.hpp"

using namespace korvista;

namespace {

// A reader over fixed values: integers by name, texts by name.
SysctlReader readerOf(std::map<std::string, std::int64_t> ints,
                      std::map<std::string, std::string> texts = {}) {
    return SysctlReader{[ints](std::string_view name) -> std::optional<std::int64_t> {
                            const auto it = ints.find(std::string(name));
                            if (it == ints.end()) return std::nullopt;
                            return it->second;
                        },
                        [texts](std::string_view name) -> std::optional<std::string> {
                            const auto it = texts.find(std::string(name));
                            if (it == texts.end()) return std::nullopt;
                            return it->second;
                        }};
}

CoreCluster cluster(std::string name, CoreKind kind, int lower, int upper) {
    return CoreCluster{std::move(name), kind, CpuRange{lower, upper}};
}

}  // namespace

TEST(CoreTopology, ReadHandsOutCpuNumbersFromTheLastLevel) {
    struct Case {
        const char* what;
        SysctlReader reader;
        std::vector<CoreCluster> clusters;
    };
    const Case cases[] = {
        {"named performance and efficiency",
         readerOf({{"hw.nperflevels", 2}, {"hw.perflevel0.logicalcpu", 8}, {"hw.perflevel1.logicalcpu", 4}},
                  {{"hw.perflevel0.name", "Performance"}, {"hw.perflevel1.name", "Efficiency"}}),
         {cluster("Efficiency", CoreKind::efficiency, 0, 4),
          cluster("Performance", CoreKind::performance, 4, 12)}},
        {"two unnamed levels",
         readerOf({{"hw.nperflevels", 2}, {"hw.perflevel0.logicalcpu", 4}, {"hw.perflevel1.logicalcpu", 2}}),
         {cluster("Efficiency", CoreKind::efficiency, 0, 2),
          cluster("Performance", CoreKind::performance, 2, 6)}},
        {"three named levels",
         readerOf({{"hw.nperflevels", 3},
                   {"hw.perflevel0.logicalcpu", 4},
                   {"hw.perflevel1.logicalcpu", 6},
                   {"hw.perflevel2.logicalcpu", 4}},
                  {{"hw.perflevel0.name", "Super"},
                   {"hw.perflevel1.name", "Performance"},
                   {"hw.perflevel2.name", "Efficiency"}}),
         {cluster("Efficiency", CoreKind::efficiency, 0, 4),
          cluster("Performance", CoreKind::performance, 4, 10), cluster("Super", CoreKind::super, 10, 14)}},
        {"third level unnamed",
         readerOf({{"hw.nperflevels", 3},
                   {"hw.perflevel0.logicalcpu", 2},
                   {"hw.perflevel1.logicalcpu", 2},
                   {"hw.perflevel2.logicalcpu", 2}},
                  {{"hw.perflevel0.name", "Performance"}, {"hw.perflevel1.name", "Efficiency"}}),
         {cluster("Level 2", CoreKind::unknown, 0, 2), cluster("Efficiency", CoreKind::efficiency, 2, 4),
          cluster("Performance", CoreKind::performance, 4, 6)}},
        {"no level count, level 0 unnamed",
         readerOf({{"hw.perflevel0.logicalcpu", 8}}),
         {cluster("Performance", CoreKind::performance, 0, 8)}},
        {"a level count of 1 reads level 0 only",
         readerOf({{"hw.nperflevels", 1}, {"hw.perflevel0.logicalcpu", 8}, {"hw.perflevel1.logicalcpu", 4}}),
         {cluster("Performance", CoreKind::performance, 0, 8)}},
        {"empty names count as absent",
         readerOf({{"hw.nperflevels", 2}, {"hw.perflevel0.logicalcpu", 4}, {"hw.perflevel1.logicalcpu", 2}},
                  {{"hw.perflevel0.name", ""}}),
         {cluster("Efficiency", CoreKind::efficiency, 0, 2),
          cluster("Performance", CoreKind::performance, 2, 6)}},
        {"a level without CPUs takes no numbers",
         readerOf({{"hw.nperflevels", 3},
                   {"hw.perflevel0.logicalcpu", 4},
                   {"hw.perflevel1.logicalcpu", 0},
                   {"hw.perflevel2.logicalcpu", 2}}),
         {cluster("Level 2", CoreKind::unknown, 0, 2), cluster("Level 0", CoreKind::unknown, 2, 6)}},
        {"nothing readable", readerOf({}), {}},
        {"no lookups at all", SysctlReader{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreTopology::read(c.reader).clusters, c.clusters) << c.what;
}

TEST(CoreTopology, ClassicLayoutTotalsAndFitting) {
    const auto topology = CoreTopology::read(
        readerOf({{"hw.nperflevels", 2}, {"hw.perflevel0.logicalcpu", 8}, {"hw.perflevel1.logicalcpu", 4}},
                 {{"hw.perflevel0.name", "Performance"}, {"hw.perflevel1.name", "Efficiency"}}));
    EXPECT_EQ(topology.totalCores(), 12);
    EXPECT_EQ(topology.efficiencyCores(), 4);
    EXPECT_TRUE(topology.isClassic());
    EXPECT_EQ(topology.clusters[0].letter(), "E");
    EXPECT_EQ(topology.clusters[1].letter(), "P");
    EXPECT_EQ(topology.fitted(12), topology);
    EXPECT_EQ(topology.fitted(10).clusters, (std::vector{cluster("CPU", CoreKind::unknown, 0, 10)}));
    EXPECT_EQ(topology.cluster(3)->kind, CoreKind::efficiency);
    EXPECT_EQ(topology.cluster(4)->kind, CoreKind::performance);
    EXPECT_FALSE(topology.cluster(12));
    EXPECT_FALSE(topology.cluster(-1));
}

TEST(CoreTopology, EmptyTopologyFitsToOneCpuCluster) {
    const CoreTopology empty;
    EXPECT_EQ(empty.totalCores(), 0);
    EXPECT_FALSE(empty.isClassic());
    const auto fitted = empty.fitted(8);
    ASSERT_EQ(fitted.clusters.size(), 1u);
    EXPECT_EQ(fitted.clusters[0], cluster("CPU", CoreKind::unknown, 0, 8));
    EXPECT_EQ(fitted.clusters[0].label(), "CPU");
    EXPECT_EQ(fitted.clusters[0].letter(), "C");
    EXPECT_TRUE(empty.fitted(0).clusters.empty());
    EXPECT_TRUE(empty.fitted(-3).clusters.empty());
}

TEST(CoreTopology, IsClassic) {
    const auto p = cluster("P", CoreKind::performance, 0, 4);
    const auto e = cluster("E", CoreKind::efficiency, 0, 4);
    const auto s = cluster("S", CoreKind::super, 0, 4);
    const auto u = cluster("U", CoreKind::unknown, 0, 4);
    struct Case {
        const char* what;
        std::vector<CoreCluster> clusters;
        bool classic;
    };
    const Case cases[] = {
        {"performance alone", {p}, true},
        {"performance and efficiency", {p, e}, true},
        {"efficiency first", {e, p}, true},
        {"efficiency alone", {e}, false},
        {"two performance", {p, p}, false},
        {"with super", {s, p}, false},
        {"unknown", {u}, false},
        {"three clusters", {e, p, e}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(CoreTopology{c.clusters}.isClassic(), c.classic) << c.what;
}

TEST(CoreTopology, KindsLabelsAndLetters) {
    EXPECT_EQ(coreKindFromMacOSName("Performance"), CoreKind::performance);
    EXPECT_EQ(coreKindFromMacOSName("EFFICIENCY"), CoreKind::efficiency);
    EXPECT_EQ(coreKindFromMacOSName("SuperPerf"), CoreKind::super);
    EXPECT_EQ(coreKindFromMacOSName("Level 2"), CoreKind::unknown);
    for (const auto& [kind, raw] : kCoreKindNames) {
        EXPECT_EQ(toString(kind), raw);
    }

    EXPECT_EQ(cluster("x", CoreKind::super, 0, 1).label(), "Super");
    EXPECT_EQ(cluster("Level 2", CoreKind::unknown, 0, 1).label(), "Level 2");
    EXPECT_EQ(cluster("Level 2", CoreKind::unknown, 0, 1).letter(), "L");
    EXPECT_EQ(cluster("big", CoreKind::unknown, 0, 1).letter(), "B");
    EXPECT_EQ(cluster("élan", CoreKind::unknown, 0, 1).letter(), "É");
    EXPECT_EQ(cluster("", CoreKind::unknown, 0, 1).letter(), "?");
}

TEST(CoreTopology, EqualityAndHash) {
    const std::hash<CoreCluster> h;
    const auto a = cluster("P", CoreKind::performance, 0, 4);
    EXPECT_EQ(h(a), h(cluster("P", CoreKind::performance, 0, 4)));
    EXPECT_NE(a, cluster("P", CoreKind::performance, 0, 5));
    EXPECT_NE(a, cluster("P", CoreKind::efficiency, 0, 4));
    EXPECT_NE(a, cluster("Q", CoreKind::performance, 0, 4));
    EXPECT_EQ(std::hash<CoreTopology>{}(CoreTopology{{a}}), std::hash<CoreTopology>{}(CoreTopology{{a}}));
}

TEST(CoreTopology, CurrentMachineFitsItsCpuCount) {
    const auto& topology = CoreTopology::current();
    const auto ncpu = Sys::sysctlInt("hw.ncpu");
    ASSERT_TRUE(ncpu);
    const auto fitted = topology.fitted(static_cast<int>(*ncpu));
    EXPECT_EQ(fitted.totalCores(), *ncpu);
}

TEST(Sys, IntegersAndTexts) {
    platform::FakeSysctlSource fake;
    fake.setInteger("narrow", -1)
        .setInteger("wide", 0x123456789ll)
        .setText("brand", "Some CPU")
        .setText("empty", "");
    EXPECT_EQ(Sys::sysctlInt(fake, "narrow"), -1);
    EXPECT_EQ(Sys::sysctlInt(fake, "wide"), 0x123456789ll);
    EXPECT_FALSE(Sys::sysctlInt(fake, "missing"));
    EXPECT_EQ(Sys::sysctlString(fake, "brand"), "Some CPU");
    EXPECT_FALSE(Sys::sysctlString(fake, "empty"));
    EXPECT_FALSE(Sys::sysctlString(fake, "missing"));
}

TEST(Sys, BootTimeFallsBackToNow) {
    platform::FakeSysctlSource fake;
    const ManualClock clock(1'750'000'000.5);
    EXPECT_DOUBLE_EQ(Sys::bootTime(fake, clock), 1'750'000'000.5);
    fake.setBootTime(1'700'000'000.25);
    EXPECT_DOUBLE_EQ(Sys::bootTime(fake, clock), 1'700'000'000.25);
}

TEST(Sys, LiveMachineIsSane) {
    EXPECT_EQ(Sys::nanosPerTick(), 1.0);
    EXPECT_GE(Sys::pageSize(), 4096u);
    const double boot = Sys::bootTime();
    const double now = Clock::system().now();
    EXPECT_LT(boot, now);
    EXPECT_GT(boot, now - 10 * 365 * 86400.0);
    EXPECT_TRUE(Sys::sysctlString("kern.ostype"));
}
