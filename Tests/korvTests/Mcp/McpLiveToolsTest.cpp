/*
 * Checks the JSON answers of the live tools against hand-built snapshots, and the sampling state
 * that supplies such snapshots against scripted samplers. The builders below make processes, app
 * groups and one fixed snapshot; a test takes its own copy, changes what it needs, passes it to a
 * tool and compares names, nulls and texts. The disk test is the exception in its source: it
 * samples the real volume and compares it with df. The sampling tests run in real time, starting
 * the state first and copying it afterwards, and they share atomic counters with the callbacks
 * they hand in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "KorvistaCore/Sampling/DiskSampler.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Support/Waiting.hpp"
#include "korv/Mcp/McpLiveTools.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpSamplingState.hpp"

using namespace korvista;
using korvista::korv::McpSamplingState;
namespace tools = korvista::korv::McpLiveTools;
using nlohmann::json;

namespace {

// The id starts with "tool:" whatever the kind is, so Alpha, which is an app, gets "tool:Alpha".
// The sampling tests below look their series up under ids of this form.
AppGroup liveGroup(std::string name, AppGroup::Kind kind, double cpu, uint64_t memory, double watts = 0,
                   std::vector<ProcessSample> processes = {}) {
    AppGroup g;
    // Built before name is moved from on the next line; in the other order the id would be made
    // from a moved-from string.
    g.id = "tool:" + name;
    g.name = std::move(name);
    g.kind = kind;
    g.cpuPercent = cpu;
    g.memory = memory;
    g.powerWatts = watts;
    g.processes = std::move(processes);
    return g;
}

// CPU and memory are the same for each process made here, so the pid orders expected below come
// from the order of the snapshot and not from a difference in load. A path of std::nullopt is one
// that could not be told, and comes out as null.
ProcessSample process(int32_t pid, std::string name, std::optional<std::string> path) {
    ProcessSample p;
    p.pid = pid;
    p.name = std::move(name);
    p.path = std::move(path);
    p.cpuPercent = 1.5;
    p.memory = 2048;
    return p;
}

// The figures are chosen so that each metric gives another order: CPU is 30 for alphabet and a tie
// of 10 for Alpha and Beta, memory is 900, 500 and 100 for Beta, Alpha and alphabet, power is 3, 2
// and 1 watts for Beta, alphabet and Alpha. The system group has the highest CPU, 90, so it would
// lead the list if it were not left out by default.
SystemSnapshot snapshot() {
    SystemSnapshot s;
    // The fraction is there to be dropped: the overview test expects the date in whole seconds.
    s.date = 1735689600.4;  // 2025-01-01T00:00:00Z
    s.apps = {liveGroup("Alpha", AppGroup::Kind::app, 10, 500, 1.0, {process(10, "alpha", "/usr/bin/alpha")}),
              liveGroup(std::string(AppGroup::systemName()), AppGroup::Kind::system, 90, 100, 0.5,
                        {process(1, "systemd", std::nullopt)}),
              liveGroup("Beta", AppGroup::Kind::tool, 10, 900, 3.0, {process(20, "beta", std::nullopt)}),
              liveGroup("alphabet", AppGroup::Kind::tool, 30, 100, 2.0,
                        {process(30, "ab1", std::nullopt), process(31, "ab2", std::nullopt)})};
    return s;
}

// Keeps the order of the answer, so one comparison checks the ranking, the limit and which groups
// were left out.
std::vector<std::string> names(const json& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a["name"].get<std::string>());
    return out;
}

}  // namespace

TEST(McpLiveTools, TopAppsRanksClampsAndKeepsOrderOfTies) {
    const auto s = snapshot();
    struct Case {
        const char* what;
        json args;
        std::vector<std::string> expected;
    };
    const std::string sys = AppGroup::systemName();
    // A limit that is a whole number is raised to at least 1, while one of another type falls back
    // to the default, which is wide enough for all three apps. With the system group let in and
    // limit 500, the answer is simply the four groups there are.
    const Case cases[] = {
        {"cpu by default, system left out, ties keep snapshot order",
         json::object(),
         {"alphabet", "Alpha", "Beta"}},
        {"memory", {{"metric", "memory"}}, {"Beta", "Alpha", "alphabet"}},
        {"energy", {{"metric", "energy"}}, {"Beta", "alphabet", "Alpha"}},
        {"unknown metric ranks by cpu", {{"metric", "bogus"}}, {"alphabet", "Alpha", "Beta"}},
        {"limit 0 gives one", {{"limit", 0}}, {"alphabet"}},
        {"negative limit gives one", {{"limit", -4}}, {"alphabet"}},
        {"fractional limit takes the default", {{"limit", 2.5}}, {"alphabet", "Alpha", "Beta"}},
        {"text limit takes the default", {{"limit", "2"}}, {"alphabet", "Alpha", "Beta"}},
        {"limit 2", {{"limit", 2}}, {"alphabet", "Alpha"}},
        {"include system", {{"include_system", true}, {"limit", 500}}, {sys, "alphabet", "Alpha", "Beta"}},
        // Only alphabet's network was measured, and it moved nothing: the unmeasured rank after it.
        {"unmeasured network after a measured 0",
         {{"metric", "network"}, {"include_system", true}, {"limit", 2}},
         {"alphabet", "Alpha"}},
        // Only Beta's storage counters were read (the others are another user's, without the helper).
        {"unmeasured disk after a measured 0",
         {{"metric", "disk"}, {"include_system", true}, {"limit", 2}},
         {"Beta", "Alpha"}},
        {"include_system of the wrong type is false",
         {{"include_system", "yes"}},
         {"alphabet", "Alpha", "Beta"}},
    };
    // The two measured groups stand late in the snapshot on purpose. If an unmeasured rate counted
    // as 0, all four groups would tie and keep their order, giving Alpha and then the system
    // group. Since a measured 0 ranks first, the network case gives alphabet (index 3) and the
    // disk case Beta (index 2), each followed by Alpha, the first of the unmeasured.
    auto withNetwork = s;
    withNetwork.apps[3].netInRate = withNetwork.apps[3].netOutRate = 0;
    withNetwork.apps[2].diskReadRate = withNetwork.apps[2].diskWriteRate = 0;
    for (const auto& c : cases) EXPECT_EQ(names(tools::topApps(c.args, withNetwork)), c.expected) << c.what;
}

TEST(McpLiveTools, AppObjectHasItsTwentyTwoMembers) {
    auto app = snapshot().apps[0];
    // A measured 0 must come out as a number and as "0%", unlike a figure that was not measured,
    // which the next test expects as null and a dash.
    app.gpuPercent = 0;
    const auto o = tools::appObject(app);
    // Pins the shape of the object: a member added to or dropped from the answer fails here, even
    // if no other line looks at it.
    EXPECT_EQ(o.size(), 22u);
    EXPECT_EQ(o["kind"], "app");
    EXPECT_EQ(o["process_count"], 1);
    EXPECT_TRUE(o["p_core_share"].is_null());
    EXPECT_TRUE(o["ipc"].is_null());
    EXPECT_TRUE(o["formatted_memory"].is_string());
    EXPECT_EQ(o["energy_watts"], 1.0);
    EXPECT_EQ(o["formatted_energy"], "1.0 W");
    EXPECT_TRUE(o["gpu"].is_number());
    EXPECT_EQ(o["formatted_gpu"], "0%");
}

TEST(McpLiveTools, UnmeasuredAppFiguresAreNullNotZero) {
    auto s = snapshot();
    // The snapshot gives each group a power figure, so it is taken away here; the graphics, neural
    // and disk figures were not set to begin with.
    for (auto& a : s.apps) a.powerWatts.reset();
    const auto apps = tools::topApps(json::object(), s);
    // Without this check an empty answer would pass, as the loop below would have nothing to look
    // at.
    ASSERT_FALSE(apps.empty());
    for (const auto& a : apps) {
        EXPECT_TRUE(a["energy_watts"].is_null()) << a["name"];
        EXPECT_EQ(a["formatted_energy"], "\u2013") << a["name"];
        EXPECT_TRUE(a["gpu"].is_null()) << a["name"];
        EXPECT_EQ(a["formatted_gpu"], "\u2013") << a["name"];
        EXPECT_TRUE(a["neural_engine_memory"].is_null()) << a["name"] << ": no neural processor";
        // Another user's storage counters, hidden without the helper.
        for (const char* key : {"disk_read", "disk_write"}) EXPECT_TRUE(a[key].is_null()) << a["name"];
        for (const char* key : {"formatted_disk_read", "formatted_disk_write"})
            EXPECT_EQ(a[key], "\u2013") << a["name"];
    }
    // With a figure present, even 0, the null must give way to the number: null means no reading,
    // 0 means nothing in use.
    for (auto& a : s.apps) a.neuralMemory = 0;
    EXPECT_EQ(tools::topApps(json::object(), s)[0]["neural_engine_memory"], 0) << "one there, nothing held";
}

// The query is matched as a part of the name, without regard to case: "ALPHA" finds both Alpha
// (pid 10) and alphabet (pids 30 and 31). An app missing from the arguments, or given as a number,
// matches nothing instead of raising an error.
TEST(McpLiveTools, AppProcessesMatchesNamesWithoutCase) {
    const auto s = snapshot();
    const auto pids = [&](const json& args) {
        std::vector<int> out;
        for (const auto& p : tools::appProcesses(args, s)) out.push_back(p["pid"].get<int>());
        return out;
    };
    EXPECT_EQ(pids({{"app", "ALPHA"}}), (std::vector<int>{10, 30, 31}));
    EXPECT_EQ(pids({{"app", ""}}), std::vector<int>{});
    EXPECT_EQ(pids(json::object()), std::vector<int>{});
    EXPECT_EQ(pids({{"app", 5}}), std::vector<int>{});
    // The name alphabet ends in "bet" and so does not contain "beta"; the one process found is
    // Beta's.
    const auto p = tools::appProcesses({{"app", "beta"}}, s);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].size(), 7u);
    EXPECT_TRUE(p[0]["path"].is_null());
}

// Starts from a snapshot with few readings and adds them step by step. The answer is built anew
// after each change, because the JSON made earlier does not follow the snapshot.
TEST(McpLiveTools, OverviewOfAMachineWithoutBatteryOrGraphics) {
    auto s = snapshot();
    s.cpu.user = 12;
    s.cpu.system = 3;
    s.cpu.perCore = {10, 20};
    s.sensors.cpuTemperature = 51.5;
    const auto o = tools::getOverview(s);
    // The members stay in place when their source is absent: battery and graphics are null rather
    // than left out, so the count does not depend on the machine.
    EXPECT_EQ(o.size(), 9u);
    EXPECT_EQ(o["date"], "2025-01-01T00:00:00Z");
    // User and system time added up: 12 + 3 = 15.
    EXPECT_EQ(o["cpu"]["used"], 15.0);
    EXPECT_EQ(o["cpu"]["per_core"], json::array({10.0, 20.0}));
    EXPECT_TRUE(o["battery"].is_null());
    EXPECT_TRUE(o["gpu"].is_null());
    EXPECT_EQ(o["temperatures"]["cpu"], 51.5);
    EXPECT_TRUE(o["temperatures"]["gpu"].is_null());
    EXPECT_TRUE(o["thermal"].is_null()) << "no thermal source: unknown, not Normal";
    EXPECT_TRUE(o["memory"]["pressure"].is_null()) << "no pressure stall information: unknown, not Normal";
    // The blocks kept for root are given apart, so used reads as df's: total - free - reserved.
    s.disk.total = 1000;
    // With these figures a client gets used as 1000 - 400 - 50 = 550. Without the reserved blocks
    // in the answer it would come to 600 and differ from df.
    s.disk.free = 400;
    s.disk.reserved = 50;
    const auto disk = tools::getOverview(s)["disk"];
    EXPECT_EQ(disk["total"], 1000u);
    EXPECT_EQ(disk["free"], 400u);
    EXPECT_EQ(disk["reserved"], 50u);
    s.memory.pressure = MemoryPressure::normal;
    EXPECT_EQ(tools::getOverview(s)["memory"]["pressure"], "Normal");
    s.thermal = ThermalLevel::nominal;
    EXPECT_EQ(tools::getOverview(s)["thermal"], "Normal");
    s.thermal = ThermalLevel::serious;
    EXPECT_EQ(tools::getOverview(s)["thermal"], "Hot");
}

// What a user reads of the startup volume is what df says of "/": its size, what is available to users as
// free, and total - free - reserved as df's used (the blocks that are not free). The disk changes while the
// machine works, so free and used may move a little between the two readings.
TEST(McpLiveTools, OverviewDiskReadsAsDfDoes) {
    const auto dfPath = test::toolPath("df");
    if (dfPath.empty()) GTEST_SKIP() << "df is not installed";
    DiskSampler sampler;
    // Apart from the disk, which is read from the machine, the snapshot stays the fixed one.
    auto s = snapshot();
    s.disk = sampler.sample();
    const auto disk = tools::getOverview(s)["disk"];
    platform::SpawnOptions options;
    options.timeoutSeconds = 60;
    // -B1 asks for bytes, the unit of the overview, and --output sets the columns and their order,
    // which the extraction into size, used and available relies on.
    const auto df = platform::spawn({dfPath, "-B1", "--output=size,used,avail", "/"}, options);
    ASSERT_TRUE(df.exited() && df.exitStatus == 0) << df.errorOutput;
    std::istringstream lines(df.output);
    std::string header;
    // Skips the column headings; the numbers could not be read with that line still in front of
    // them.
    std::getline(lines, header);
    double size = 0, used = 0, available = 0;
    ASSERT_TRUE(lines >> size >> used >> available) << df.output;
    const auto figure = [&](const char* key) { return disk[key].get<double>(); };
    constexpr double kMoved = 256.0 * 1024 * 1024;  // what a busy machine may write between the readings
    // The size does not change when files are written, so it must agree exactly. Free and used are
    // compared with a tolerance, as they come from two readings at different moments.
    EXPECT_EQ(figure("total"), size) << disk << "\n" << df.output;
    EXPECT_NEAR(figure("free"), available, kMoved) << disk << "\n" << df.output;
    EXPECT_NEAR(figure("total") - figure("free") - figure("reserved"), used, kMoved) << disk << "\n"
                                                                                     << df.output;
}

// The battery is set only in this test, and its object then replaces the null. The text rounds the
// percentage (86.6 gives "87%"), and the charge limit of 80 appears inside the sentence for the
// hold.
TEST(McpLiveTools, OverviewCarriesTheBatteryDetails) {
    auto s = snapshot();
    BatteryStats b;
    b.percent = 86.6;
    b.isPluggedIn = true;
    b.adapterWatts = 65;
    b.hold = ChargeHold::chargeLimit(80);
    s.battery = b;
    const auto battery = tools::getOverview(s)["battery"];
    ASSERT_TRUE(battery.is_object());
    EXPECT_EQ(battery.size(), 22u);
    EXPECT_EQ(battery["formatted"], "87%");
    EXPECT_EQ(battery["plugged_in"], true);
    EXPECT_EQ(battery["adapter"]["rated_watts"], 65);
    EXPECT_EQ(battery["hold"], "Holding at the 80 % charge limit");
}

// The sampler writes its own call number into the CPU figure, so each value in a series names the
// reading it came from, and a gap, a repeat or a wrong order shows up in the numbers.
TEST(McpSamplingState, FirstSampleBeforeStartReturnsAndSeriesKeepTheNewestSixtyOfRunningApps) {
    // Atomic, since the callbacks count here while the test thread reads. Declared before the
    // state, so that the state, whose callbacks refer to the counters, is destroyed first.
    std::atomic<int> ticks{0};
    std::atomic<int> observed{0};
    McpSamplingState state(
        [&] {
            const int t = ++ticks;
            SystemSnapshot s;
            // An interval of 0 marks a reading without an earlier one to compare with. It yields
            // no rates and must not enter a series.
            s.interval = t == 1 ? 0 : 0.005;
            s.cpu.user = t;
            s.apps.push_back(liveGroup("every", AppGroup::Kind::tool, t, 0));
            // This app exists in even readings only, so it quits and comes back again and again.
            if (t % 2 == 0) s.apps.push_back(liveGroup("even", AppGroup::Kind::tool, t, 0));
            return s;
        },
        [&](const SystemSnapshot&) { ++observed; }, 0.005);
    state.startSampling();
    auto first = state.copy();
    // Must hold before front() is called, which is undefined on an empty vector.
    ASSERT_GE(first.cpuSeries.size(), 1u);
    EXPECT_EQ(first.cpuSeries.front(), 2) << "the first reading has no rates";
    state.startSampling();  // no second timer: ticks stay one per interval

    // The series begin with reading 2, so sixty values need reading 61. Waiting for 70 leaves room
    // for a copy that is a little behind: the counter rises before the reading it belongs to has
    // been stored.
    korvista::test::pollUntil([&] { return ticks.load() >= 70; });
    const auto copy = state.copy();
    const double latest = copy.latest.cpu.user;
    ASSERT_GE(latest, 61);
    ASSERT_EQ(copy.cpuSeries.size(), 60u);
    // If the latest reading is 70, index 0 must hold 70 - 59 = 11 and index 59 must hold 70: the
    // newest sixty, oldest first.
    for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(copy.cpuSeries[i], latest - 59 + static_cast<double>(i));
    EXPECT_EQ(copy.appSeries.at("tool:every").size(), 60u);
    // An app that quits loses its series, so one that comes back is never read as busy "without a break"
    // across the time it was gone.
    const auto even = copy.appSeries.find("tool:even");
    // Which reading is the latest depends on timing, so both cases are covered. After an even one
    // the series holds just that value, as the app was missing one reading earlier; after an odd
    // one there is no series at all.
    if (static_cast<int>(latest) % 2 == 0) {
        ASSERT_NE(even, copy.appSeries.end());
        EXPECT_EQ(even->second, std::vector<double>{latest});
    } else {
        EXPECT_EQ(even, copy.appSeries.end());
    }
    EXPECT_GE(observed.load(), 60);
}

// Right after the server starts the machine is busy, but the first reading has no interval and so no rates:
// a tool asked then answers from the second reading, not from the first one's zeros.
TEST(McpSamplingState, CopyInTheFirstIntervalWaitsForRates) {
    std::atomic<int> ticks{0};
    std::atomic<int> observed{0};
    McpSamplingState state(
        [&] {
            const int t = ++ticks;
            SystemSnapshot s;
            // The interval is long enough for copy() to be called before the second reading is
            // due, which is the moment this test is about.
            s.interval = t == 1 ? 0 : 0.2;
            s.cpu.user = t == 1 ? 0 : 100;
            s.apps.push_back(liveGroup("yes", AppGroup::Kind::tool, t == 1 ? 0 : 400, 0));
            return s;
        },
        [&](const SystemSnapshot&) { ++observed; }, 0.2);
    state.startSampling();
    // Called right after the start, so it has to wait for reading 2. If it returned reading 1, the
    // CPU figure would be 0 instead of 100 and the app's 0 instead of 400.
    const auto copy = state.copy();
    EXPECT_EQ(copy.latest.cpu.user, 100);
    EXPECT_EQ(copy.cpuSeries.front(), 100);
    EXPECT_EQ(copy.appSeries.at("tool:yes").front(), 400);
    // The same copy goes on to the diagnosis, which must see the load and not a quiet machine.
    EXPECT_NE(korvista::korv::McpOwnTools::diagnose(copy.latest, copy.cpuSeries, copy.appSeries)["severity"],
              "ok");
    EXPECT_GE(observed.load(), 1);
}
