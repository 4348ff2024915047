/*
 * Checks the figures kept for one process and their totals over an app's group of processes. A
 * sample starts with an identity and no measurements, and gives its ratios only when the rates
 * behind them are large enough. A group sums its members on construction and again in
 * recomputeTotals(), which also works out the ratios when given a core topology. Much of the
 * testing is about keeping a measured zero apart from a figure nobody measured.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Model/ProcessRecords.hpp"

using namespace korvista;

namespace {

// The one topology here that yields a performance-core share. The tests expect none for
// kWithSuper, which has a third kind of cluster, nor for kTwoPerformance, which has no efficiency
// cluster.
const CoreTopology kClassic{{CoreCluster{"Efficiency", CoreKind::efficiency, {0, 4}},
                             CoreCluster{"Performance", CoreKind::performance, {4, 12}}}};
const CoreTopology kWithSuper{{CoreCluster{"Efficiency", CoreKind::efficiency, {0, 4}},
                               CoreCluster{"Performance", CoreKind::performance, {4, 10}},
                               CoreCluster{"Super", CoreKind::super, {10, 14}}}};
const CoreTopology kTwoPerformance{
    {CoreCluster{"P0", CoreKind::performance, {0, 4}}, CoreCluster{"P1", CoreKind::performance, {4, 8}}}};

// Samples made here share parent, user, path and start time, and differ in pid, name and
// cpuPercent. The GPU, disk, network, power and neural memory figures are left unset, which group
// totals treat as unmeasured and not as 0.
ProcessSample sample(int32_t pid, double cpuPercent = 0) {
    ProcessSample p(pid, 1, 501, "proc" + std::to_string(pid), "/usr/bin/proc", 1'700'000'000.5);
    p.cpuPercent = cpuPercent;
    return p;
}

}  // namespace

TEST(ProcessSample, NewSampleHasIdentityAndNoFigures) {
    const ProcessSample p(42, 1, 1000, "bash", std::nullopt, 1'700'000'000.25);
    EXPECT_EQ(p.id(), 42);
    EXPECT_EQ(p.ppid, 1);
    EXPECT_EQ(p.uid, 1000u);
    EXPECT_EQ(p.name, "bash");
    EXPECT_FALSE(p.path);
    // Exact comparison is fine because a quarter of a second has an exact binary form at this
    // size.
    EXPECT_EQ(p.startTime, 1'700'000'000.25);
    EXPECT_TRUE(p.hasDetails);
    EXPECT_FALSE(p.isPaused);
    EXPECT_EQ(p.cpuPercent, 0);
    EXPECT_EQ(p.memory, 0u);
    EXPECT_EQ(p.cpuTime, 0);
    // All rates are still zero, so both ratios are absent instead of being 0 divided by 0.
    EXPECT_FALSE(p.pCoreShare(kClassic));
    EXPECT_FALSE(p.ipc());
}

TEST(ProcessSample, RatiosNeedStrictlyMoreThanAMillion) {
    struct Case {
        const char* what;
        const CoreTopology* topology;
        double pCoreNanos, cpuNanos, instructions, cycles;
        std::optional<double> pCoreShare, ipc;
    };
    // The floor applies to the divisor: total CPU time for the share, cycles for ipc. Just above
    // it, 1000001 / 2000002 gives 0.5 and 3000003 / 1000001 gives 3. In the clamped row 5e6 / 2e6
    // would be 2.5, so the share becomes 1. The last row has no performance-core time but enough
    // CPU time, so its share is a real 0 and not absent.
    const Case cases[] = {
        {"exactly the floor", &kClassic, 1e6, 1e6, 3e6, 1e6, std::nullopt, std::nullopt},
        {"just above", &kClassic, 1'000'001, 2'000'002, 3'000'003, 1'000'001, 0.5, 3.0},
        {"p-core time above total clamps to 1", &kClassic, 5e6, 2e6, 0, 0, 1.0, std::nullopt},
        {"super cluster", &kWithSuper, 1e7, 2e7, 0, 0, std::nullopt, std::nullopt},
        {"two performance clusters", &kTwoPerformance, 1e7, 2e7, 0, 0, std::nullopt, std::nullopt},
        {"ipc has no upper bound", &kClassic, 0, 2e7, 8e7, 2e7, 0.0, 4.0},
    };
    for (const auto& c : cases) {
        auto p = sample(1);
        p.pCoreNanosRate = c.pCoreNanos;
        p.cpuNanosRate = c.cpuNanos;
        p.instructionRate = c.instructions;
        p.cycleRate = c.cycles;
        const auto share = p.pCoreShare(*c.topology);
        // Presence has to match before the values are compared, as dereferencing an empty optional
        // is undefined. ASSERT leaves the test at the first mismatch.
        ASSERT_EQ(share.has_value(), c.pCoreShare.has_value()) << c.what;
        if (share) {
            EXPECT_DOUBLE_EQ(*share, *c.pCoreShare) << c.what;
        }
        ASSERT_EQ(p.ipc().has_value(), c.ipc.has_value()) << c.what;
        if (c.ipc) {
            EXPECT_DOUBLE_EQ(*p.ipc(), *c.ipc) << c.what;
        }
    }
}

TEST(ProcessSample, EveryFieldTakesPartInEquality) {
    const auto a = sample(7);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ProcessSample>{}(a), std::hash<ProcessSample>{}(b));
    b.startTime += 1;  // same pid, a different process
    EXPECT_NE(a, b);
    // Starting again from a each time leaves one difference per check, so an earlier change cannot
    // hide a field that is not compared.
    b = a;
    b.path.reset();
    EXPECT_NE(a, b);
    b = a;
    b.cycleRate = 1;
    EXPECT_NE(a, b);
}

TEST(AppGroup, TotalsAreSumsOverMembers) {
    auto a = sample(1, 150);
    a.gpuPercent = 20;
    a.memory = 1000;
    a.neuralMemory = 5;
    a.diskReadRate = 1;
    // The zeros are set on purpose: a member with an unset rate would leave the group's total for
    // that rate absent.
    a.diskWriteRate = 0;
    a.netInRate = 0;
    a.netOutRate = 2;
    a.powerWatts = 1.5;
    auto b = sample(2, 30);
    b.gpuPercent = 30;
    b.memory = 24;
    b.neuralMemory = 6;
    b.diskReadRate = 0;
    b.diskWriteRate = 3;
    b.netInRate = 4;
    b.netOutRate = 0;
    b.powerWatts = 0.25;
    const AppGroup g("/usr/share/applications/firefox.desktop", "Firefox", AppGroup::Kind::app,
                     "/usr/share/applications/firefox.desktop", "firefox", 1, {a, b});
    // 150 + 30 is more than 100, so the CPU total is not capped at one full core.
    EXPECT_DOUBLE_EQ(g.cpuPercent, 180);
    // value_or(0) turns an absent total into an ordinary failed comparison instead of a read from
    // an empty optional.
    EXPECT_DOUBLE_EQ(g.gpuPercent.value_or(0), 50);  // a sum, not a maximum
    EXPECT_EQ(g.memory, 1024u);
    EXPECT_EQ(g.neuralMemory, 11u);
    EXPECT_EQ(g.diskReadRate, 1);
    EXPECT_EQ(g.diskWriteRate, 3);
    EXPECT_EQ(g.netInRate, 4);
    EXPECT_EQ(g.netOutRate, 2);
    EXPECT_DOUBLE_EQ(g.powerWatts.value_or(0), 1.75);

    // A member whose holdings could not be read (another user's process) leaves those sums unmeasured: what
    // was read alone would understate the app.
    auto hidden = sample(3, 1);
    const AppGroup partly("tool:x", "x", AppGroup::Kind::tool, std::nullopt, std::nullopt, 1, {a, b, hidden});
    EXPECT_EQ(partly.netInRate, std::nullopt);
    EXPECT_EQ(partly.netOutRate, std::nullopt);
    EXPECT_EQ(partly.networkRate(), std::nullopt);
    EXPECT_EQ(partly.diskReadRate, std::nullopt);
    EXPECT_EQ(partly.diskWriteRate, std::nullopt);
    EXPECT_EQ(partly.diskRate(), std::nullopt);
    EXPECT_EQ(partly.gpuPercent, std::nullopt);
    EXPECT_EQ(partly.neuralMemory, std::nullopt);
    // Power follows a different rule from the totals above: the hidden member has no figure and is
    // skipped, leaving 1.5 + 0.25.
    EXPECT_EQ(partly.powerWatts, 1.75) << "Linux counts energy for none: what there is, is summed";
}

TEST(AppGroup, EmptyGroupHasZeroTotalsAndNoRatios) {
    AppGroup g("tool:make", "make", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt, {});
    // kClassic can yield a share, so its absence below comes from the summed rates being 0, which
    // is not above the floor.
    g.recomputeTotals(kClassic);
    EXPECT_EQ(g.cpuPercent, 0);
    EXPECT_EQ(g.memory, 0u);
    EXPECT_FALSE(g.gpuPercent || g.powerWatts || g.neuralMemory || g.diskRate()) << "no member measured them";
    EXPECT_FALSE(g.pCoreShare);
    EXPECT_FALSE(g.ipc);
}

TEST(AppGroup, RatiosComeFromSummedRates) {
    auto busy = sample(1);
    busy.cpuNanosRate = 9e8;
    busy.pCoreNanosRate = 9e8;
    busy.cycleRate = 4e9;
    busy.instructionRate = 8e9;
    auto idle = sample(2);
    idle.cpuNanosRate = 1e6;  // alone it would give no ratio at all
    idle.cycleRate = 1e6;
    idle.instructionRate = 1e6;
    AppGroup g("tool:x", "x", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt, {busy, idle});
    g.recomputeTotals(kClassic);
    ASSERT_TRUE(g.pCoreShare && g.ipc);
    // The rates are added first and divided once: 9e8 / 9.01e8 is about 0.999, and ipc is 8.001e9
    // / 4.001e9, about 2. Averaging the members' own ipc of 2 and 1 would give 1.5 and let an idle
    // process distort the group.
    EXPECT_DOUBLE_EQ(*g.pCoreShare, 9e8 / (9e8 + 1e6));
    EXPECT_DOUBLE_EQ(*g.ipc, (8e9 + 1e6) / (4e9 + 1e6));
    // The rates are the same and only the topology changes, so recomputing has to clear the share
    // left by the previous call.
    g.recomputeTotals(kWithSuper);
    EXPECT_FALSE(g.pCoreShare);

    // Exactly the floor in sum gives nothing.
    AppGroup floor("tool:y", "y", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt, {idle});
    floor.recomputeTotals(kClassic);
    EXPECT_FALSE(floor.pCoreShare);
    EXPECT_FALSE(floor.ipc);
}

TEST(AppGroup, TotalsFollowMembersOnlyWhenRecomputed) {
    AppGroup g("tool:a", "a", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
               {sample(1, 10)});
    // Assigning processes updates nothing by itself: the total stays at the old member's 10 until
    // recomputeTotals() makes it 70 + 5. Code that changes the members has to make that call.
    g.processes = {sample(2, 70), sample(3, 5)};
    EXPECT_DOUBLE_EQ(g.cpuPercent, 10);
    g.recomputeTotals();
    EXPECT_DOUBLE_EQ(g.cpuPercent, 75);
}

TEST(AppGroup, EqualityLooksAtMembersNotJustId) {
    const AppGroup a("tool:a", "a", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                     {sample(1, 10)});
    const AppGroup b("tool:a", "a", AppGroup::Kind::tool, std::nullopt, std::nullopt, std::nullopt,
                     {sample(1, 11)});
    // Id, name, kind and pid agree; the member's CPU figure, 10 against 11, is what sets the two
    // groups apart.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, AppGroup(a));
    EXPECT_EQ(std::hash<AppGroup>{}(a), std::hash<AppGroup>{}(AppGroup(a)));
}

TEST(AppGroupKind, RawValuesAreExact) {
    struct Case {
        const char* text;
        std::optional<AppGroup::Kind> kind;
    };
    const Case cases[] = {
        {"app", AppGroup::Kind::app},
        {"tool", AppGroup::Kind::tool},
        {"system", AppGroup::Kind::system},
    };
    for (const auto& c : cases) {
        if (c.kind) {
            EXPECT_EQ(toString(*c.kind), c.text);
            EXPECT_EQ(nlohmann::json(*c.kind).get<AppGroup::Kind>(), *c.kind);
        }
    }
    // Matching is case-sensitive, so a capital letter is enough to make the text unknown.
    EXPECT_THROW(nlohmann::json("Tool").get<AppGroup::Kind>(), nlohmann::json::exception);
}

TEST(AppGroup, SystemGroupIsNamedForThisPlatform) {
    EXPECT_EQ(AppGroup::systemID, "system");
    // The id is a fixed key while the shown name depends on the platform, so this expectation
    // holds for a Linux build.
    EXPECT_EQ(AppGroup::systemName(), "Linux");
}
