/*
 * Fixes the value semantics of the system model: what a freshly built snapshot reports, which
 * fields equality and hashing take in, and how the pressure and thermal enumerations map to
 * numbers, text and JSON. The tests share no state and build their values in memory. Where several
 * inputs follow one rule, a local table of cases is walked in a loop.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

using namespace korvista;

namespace {

// Goes through std::hash, so it compiles just for types with a specialization. The tests pair it
// with equality, because values that compare equal must also hash equal.
template <class T>
std::size_t hashOf(const T& v) {
    return std::hash<T>{}(v);
}

// Turns "does a < b compile for T" into a boolean, so a test can assert that an ordering is
// absent. Writing the comparison directly would break the build instead.
template <class T>
concept LessComparable = requires(T a, T b) {
    a < b;
};

}  // namespace

TEST(SystemSnapshot, DefaultsAreAnEmptyReading) {
    // Clock readings taken before and after construction bracket the snapshot's own date, so it
    // can be checked without knowing the exact time.
    const double before = currentDate();
    const SystemSnapshot s;
    const double after = currentDate();
    EXPECT_GE(s.date, before);
    EXPECT_LE(s.date, after);
    EXPECT_EQ(s.interval, 0);
    // Idle starts at 100 while the total is 0, so a CPU reading that was not filled in looks like
    // a resting machine, not a busy one.
    EXPECT_EQ(s.cpu.idle, 100);
    EXPECT_EQ(s.cpu.total(), 0);
    EXPECT_EQ(s.cpu.loadAverage, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(s.disk.volumeName, "Macintosh HD");
    // What no reader filled in is unmeasured, not "Normal".
    EXPECT_EQ(s.memory.pressure, std::nullopt);
    EXPECT_EQ(s.memory.used(), 0u);
    EXPECT_EQ(s.thermal, std::nullopt);
    EXPECT_EQ(s.sensorList, std::nullopt);
    EXPECT_FALSE(s.gpu || s.battery || s.wifi || s.gateway);
    EXPECT_EQ(s.chip, ChipPower{});
    EXPECT_EQ(s.sensors, SensorStats{});
    EXPECT_TRUE(s.drives.empty() && s.interfaces.empty() && s.apps.empty());
    EXPECT_TRUE(s.cpu.perCore.empty() && s.cpu.clusters.empty());
    EXPECT_EQ(s.processCount, 0);
    EXPECT_EQ(s.restrictedProcessCount, 0);
    EXPECT_EQ(s.uptime, 0);
    EXPECT_EQ(GPUStats{}.name, "GPU");
    EXPECT_EQ(s.network, NetworkStats{});
}

TEST(CPUStats, EqualityLooksAtLoadFiguresOnly) {
    CPUStats a;
    a.user = 10;
    a.system = 5;
    a.perCore = {20, 10};
    auto b = a;
    // From here b differs from a in idle, load average and clusters, yet must stay equal and share
    // the hash. Hashing one of these fields would break lookups in unordered containers.
    b.idle = 1;
    b.loadAverage = {1, 2, 3};
    b.clusters.push_back(CoreCluster{"Efficiency", CoreKind::efficiency, {0, 2}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashOf(a), hashOf(b));
    auto shorter = a;
    shorter.perCore.pop_back();
    EXPECT_NE(a, shorter);
    auto busier = a;
    busier.system = 6;
    EXPECT_NE(a, busier);
    EXPECT_DOUBLE_EQ(a.total(), 15);
}

// A cluster's core range excludes its end, so its count is end minus start. In the last case {0,
// 2} and {2, 6} give 2 + 4 = 6, and the performance cores 6 to 10 are left out.
TEST(CPUStats, EfficiencyCoresSumsEveryEfficiencyCluster) {
    struct Case {
        const char* what;
        std::vector<CoreCluster> clusters;
        int64_t expected;
    };
    const Case cases[] = {
        {"no clusters", {}, 0},
        {"performance only", {{"Performance", CoreKind::performance, {0, 8}}}, 0},
        {"classic",
         {{"Efficiency", CoreKind::efficiency, {0, 4}}, {"Performance", CoreKind::performance, {4, 12}}},
         4},
        {"two efficiency clusters",
         {{"E0", CoreKind::efficiency, {0, 2}},
          {"E1", CoreKind::efficiency, {2, 6}},
          {"Performance", CoreKind::performance, {6, 10}}},
         6},
    };
    for (const auto& c : cases) {
        CPUStats cpu;
        cpu.clusters = c.clusters;
        EXPECT_EQ(cpu.efficiencyCores(), c.expected) << c.what;
    }
}

TEST(MemoryStats, UsedLeavesCacheAndSwapOut) {
    MemoryStats m;
    m.app = 100;
    m.wired = 20;
    m.compressed = 3;
    m.cachedFiles = 1000;
    m.swapUsed = 5000;
    m.swapTotal = 9000;
    // 100 + 20 + 3 = 123: app, wired and compressed memory count, while the much larger cache and
    // swap figures would show up at once if they were added.
    EXPECT_EQ(m.used(), 123u);
    auto other = m;
    other.pressure = MemoryPressure::warning;
    EXPECT_NE(m, other);
    EXPECT_NE(hashOf(m), hashOf(other));
}

TEST(MemoryPressure, RawValuesLabelsAndOrder) {
    struct Case {
        int64_t raw;
        std::optional<MemoryPressure> pressure;
        const char* label;
    };
    // The valid raw values are 1, 2 and 4, so 3 is a gap inside the range and a plain bounds check
    // would wrongly accept it.
    const Case cases[] = {
        {1, MemoryPressure::normal, "Normal"},
        {2, MemoryPressure::warning, "Elevated"},
        {4, MemoryPressure::critical, "Critical"},
        {0, std::nullopt, ""},
        {3, std::nullopt, ""},
        {-1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memoryPressureFromRawValue(c.raw), c.pressure) << c.raw;
        // Rows without a pressure stop here, so their empty label is not compared.
        if (!c.pressure) continue;
        EXPECT_EQ(rawValue(*c.pressure), c.raw);
        EXPECT_EQ(label(*c.pressure), c.label);
        EXPECT_EQ(label(c.pressure), c.label);
        EXPECT_EQ(nlohmann::json(*c.pressure).dump(), std::to_string(c.raw));
        EXPECT_EQ(nlohmann::json(*c.pressure).get<MemoryPressure>(), *c.pressure);
    }
    EXPECT_LT(MemoryPressure::normal, MemoryPressure::warning);
    EXPECT_LT(MemoryPressure::warning, MemoryPressure::critical);
    // JSON input must be a whole number with a known value. 18446744073709551617 is 2^64 + 1,
    // which would wrap to 1 and pass as normal; 18446744073709551615 would turn into -1 in a
    // signed 64-bit integer.
    for (const char* bad :
         {"3", "0", "-4", "2.0", R"("2")", "true", "18446744073709551617", "18446744073709551615"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<MemoryPressure>(), nlohmann::json::exception) << bad;
    EXPECT_EQ(label(std::optional<MemoryPressure>()), "\u2013") << "not measured is a dash, not Normal";
}

TEST(ThermalLevel, TextValuesAndLevels) {
    struct Case {
        const char* text;
        ThermalLevel thermal;
        int64_t level;
    };
    const Case cases[] = {
        {"Normal", ThermalLevel::nominal, 0},
        {"Warm", ThermalLevel::fair, 1},
        {"Hot", ThermalLevel::serious, 2},
        {"Critical", ThermalLevel::critical, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toString(c.thermal), c.text);
        EXPECT_EQ(level(c.thermal), c.level);
        EXPECT_EQ(thermalLevelFromLevel(c.level), c.thermal);
        EXPECT_EQ(label(c.thermal), c.text);
    }
    EXPECT_EQ(label(std::optional<ThermalLevel>()), "\u2013") << "not measured is a dash, not Normal";
    for (const int64_t bad : {-1, 4}) EXPECT_FALSE(thermalLevelFromLevel(bad)) << bad;
    // Parsing needs the exact displayed text, case included. Enumerator names such as "nominal"
    // are refused as well.
    for (const char* bad : {"nominal", "fair", "serious", "normal", "warm", "hot", "critical", "HOT", ""})
        EXPECT_FALSE(thermalLevelFromString(bad)) << bad;
    // Checked while compiling: a plain enumeration supports < by itself, which would satisfy the
    // concept and stop the build here.
    static_assert(!LessComparable<ThermalLevel>, "levels are compared by level(), not by the enumeration");
    static_assert(LessComparable<MemoryPressure>);
}

TEST(ResourceRecords, AllFieldsTakePartInEquality) {
    DiskStats disk;
    auto renamed = disk;
    renamed.volumeName = "root";
    EXPECT_NE(disk, renamed);
    NetworkStats net;
    auto sent = net;
    sent.sentSinceLaunch = 1;
    EXPECT_NE(net, sent);
    GPUStats gpu;
    auto busy = gpu;
    // Negative zero equals zero but has a different bit pattern, so a hash over the raw bytes
    // would break the rule that equal values hash equal.
    busy.utilization = -0.0;
    EXPECT_EQ(gpu, busy);
    EXPECT_EQ(hashOf(gpu), hashOf(busy));
    busy.memoryInUse = 1;
    EXPECT_NE(gpu, busy);
}
