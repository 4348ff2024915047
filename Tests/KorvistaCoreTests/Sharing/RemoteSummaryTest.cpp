/*
 * Checks how a machine snapshot is condensed into a RemoteSummary and how that summary travels as
 * JSON. The tests start from one hand-filled snapshot, adjust a copy of it, build a summary, and
 * then inspect the fields, the encoded text or the result of decoding it. The decoding tests go a
 * step further and edit the parsed document before handing it back, to fix which deviations are
 * tolerated and which are refused. Expected numbers are tied to the fixture, so a change to its
 * values has to be carried through the assertions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sharing/RemoteSummary.hpp"

using namespace korvista;

namespace {

// The id gets a prefix and so differs from the name; the expectations below match on the plain
// name.
AppGroup app(const std::string& name, double cpu, std::uint64_t memory) {
    AppGroup g;
    g.id = "tool:" + name;
    g.name = name;
    g.cpuPercent = cpu;
    g.memory = memory;
    return g;
}

// The fractions here are exact in binary, so the tests can compare with EXPECT_EQ and literal
// JSON. Cached files and swap are far larger than the other memory figures, so counting either by
// mistake would show at once. Apps, GPU and battery stay unset for the tests to fill in.
SystemSnapshot snapshot() {
    SystemSnapshot s;
    s.date = 1700000000.5;
    s.uptime = 3600.25;
    s.cpu.user = 12.125;
    s.cpu.system = 3.5;
    s.cpu.perCore = {10, 20, 30, 40};
    s.cpu.loadAverage = {1.5, 1, 0.5};
    s.memory.total = 16;
    s.memory.app = 4;
    s.memory.wired = 2;
    s.memory.compressed = 1;
    s.memory.cachedFiles = 100;
    s.memory.swapUsed = 100;
    s.memory.pressure = MemoryPressure::warning;
    s.disk.total = 1000;
    s.disk.free = 400;
    s.disk.readRate = 1.5;
    s.disk.writeRate = 2;
    s.network.inRate = 3;
    s.network.outRate = 4.5;
    s.thermal = ThermalLevel::fair;
    return s;
}

}  // namespace

// A peer requires both fields, each a word of the format, which has none for "not measured": an unmeasured
// machine sends the calm words, and its summary still reads on the other side.
TEST(RemoteSummary, UnmeasuredHeatAndPressureKeepTheFormatsWords) {
    // The fixture sets both values, so they have to be cleared here to reach the unmeasured case.
    auto s = snapshot();
    s.memory.pressure.reset();
    s.thermal.reset();
    const auto read = RemoteSummary::decode(RemoteSummary(s, "Studio", "Mac mini", "1.2").encoded());
    EXPECT_EQ(read.memory.pressure, "normal");
    EXPECT_EQ(read.thermal, "nominal");
}

TEST(RemoteSummary, BuiltFromASnapshot) {
    auto s = snapshot();
    // Seven apps against a limit of five, with the CPU and memory orders deliberately different.
    // By CPU the order is d, a, e, b, g, which drops f and c; by memory it is e, c, b, g, f, which
    // drops a and d.
    s.apps = {app("a", 7.25, 5),    app("b", 7.24, 50), app("c", 0.04, 500), app("d", 140, 1),
              app("e", 7.25, 5000), app("f", 1, 6),     app("g", 2, 7)};
    const RemoteSummary r(s, "Studio", "Mac mini", "1.2");
    EXPECT_EQ(r.schema, 1);
    // User plus system, 12.125 + 3.5. The total keeps its full precision, while the per-app
    // figures below are rounded to one decimal.
    EXPECT_EQ(r.cpu, 15.625);
    EXPECT_EQ(r.cores, 4);
    EXPECT_EQ(r.load1, 1.5);
    EXPECT_EQ(r.memory.used, 7u);  // app + wired + compressed, never cache or swap
    EXPECT_EQ(r.memory.pressure, "warning");
    EXPECT_EQ(r.thermal, "fair");
    EXPECT_FALSE(r.gpu);
    EXPECT_FALSE(r.battery);
    ASSERT_EQ(r.topCPU.size(), 5u);
    EXPECT_EQ(r.topCPU[0], (RemoteSummary::App{"d", 140, 1}));
    // 7.25 becomes 7.3, so halves round up here, while 7.24 becomes 7.2.
    EXPECT_EQ(r.topCPU[1], (RemoteSummary::App{"a", 7.3, 5}));  // equal values keep the snapshot's order
    EXPECT_EQ(r.topCPU[2], (RemoteSummary::App{"e", 7.3, 5000}));
    EXPECT_EQ(r.topCPU[3], (RemoteSummary::App{"b", 7.2, 50}));
    EXPECT_EQ(r.topMemory[0].name, "e");
    // 0.04 rounds down to 0, yet the app keeps its place because this list is ranked by memory.
    EXPECT_EQ(r.topMemory[1], (RemoteSummary::App{"c", 0, 500}));
    EXPECT_EQ(r.topMemory.size(), 5u);

    const RemoteSummary none(snapshot(), "n", "m", "v");
    EXPECT_TRUE(none.topCPU.empty());
    EXPECT_TRUE(none.topMemory.empty());
    auto noCores = snapshot();
    noCores.cpu.perCore.clear();
    EXPECT_EQ(RemoteSummary(noCores, "n", "m", "v").cores, 0);
}

TEST(RemoteSummary, EncodedDocument) {
    auto s = snapshot();
    s.apps = {app("Safari", 7.25, 1024)};
    const RemoteSummary bare(s, "Studio", "Mac mini", "1.2");
    // Pins the exact text: keys in alphabetical order, no spaces, and whole values such as a write
    // rate of 2 without a trailing ".0". A missing GPU or battery leaves its key out, but
    // temperatures remain as an empty object.
    EXPECT_EQ(
        bare.encoded(),
        R"({"appVersion":"1.2","cores":4,"cpu":15.625,"date":1700000000.5,)"
        R"("disk":{"free":400,"readRate":1.5,"total":1000,"writeRate":2},"load1":1.5,)"
        R"("memory":{"pressure":"warning","total":16,"used":7},"model":"Mac mini","name":"Studio",)"
        R"("network":{"inRate":3,"outRate":4.5},"schema":1,"temperatures":{},"thermal":"fair",)"
        R"("topCPU":[{"cpu":7.3,"memory":1024,"name":"Safari"}],"topMemory":[{"cpu":7.3,"memory":1024,"name":"Safari"}],)"
        R"("uptime":3600.25})");

    s.gpu = GPUStats{};
    s.gpu->utilization = 33;
    s.battery = BatteryStats{};
    s.battery->percent = 80;
    s.battery->isPluggedIn = true;
    s.sensors.cpuTemperature = 45.5;
    const RemoteSummary full(s, "Studio", "Mac mini", "1.2");
    const auto j = nlohmann::json::parse(full.encoded());
    EXPECT_EQ(j["gpu"], 33);
    EXPECT_EQ(j["battery"], (nlohmann::json{{"charging", false}, {"percent", 80}, {"pluggedIn", true}}));
    EXPECT_EQ(j["temperatures"], (nlohmann::json{{"cpu", 45.5}}));
    // Equality survives the trip because app CPU was already rounded when the summary was built,
    // so encoding loses nothing more.
    EXPECT_EQ(RemoteSummary::decode(full.encoded()), full);

    // JSON has no way to write infinity, so encoding must throw instead of sending a document with
    // a hole in it.
    RemoteSummary broken = full;
    broken.cpu = std::numeric_limits<double>::infinity();
    EXPECT_THROW(broken.encoded(), std::domain_error);

    // Names from outside that are not UTF-8 are repaired, not a reason to send nothing.
    s.apps = {app("odd\xFF\xFEname", 1, 1)};
    // A lone lead byte at the end turns into one replacement character, and the two invalid bytes
    // in the app name turn into one each.
    const RemoteSummary odd(s, "host\xC3", "Mac mini", "1.2");
    const auto decoded = RemoteSummary::decode(odd.encoded());
    EXPECT_EQ(decoded.name, "host\uFFFD");
    EXPECT_EQ(decoded.topCPU.at(0).name, "odd\uFFFD\uFFFDname");
}

TEST(RemoteSummary, Decoding) {
    const RemoteSummary r(snapshot(), "Studio", "Mac mini", "1.2");
    auto j = nlohmann::json::parse(r.encoded());

    // A null GPU counts as absent, unknown keys are ignored, and an unfamiliar thermal word is
    // passed through unchanged.
    auto withNullGPU = j;
    withNullGPU["gpu"] = nullptr;
    withNullGPU["extra"] = 1;
    withNullGPU["thermal"] = "toasty";
    const auto read = RemoteSummary::decode(withNullGPU.dump());
    EXPECT_FALSE(read.gpu);
    EXPECT_EQ(read.thermal, "toasty");

    // Only schemas above the current 1 are refused; a lower number still reads and is kept as
    // sent.
    auto zero = j;
    zero["schema"] = 0;
    EXPECT_EQ(RemoteSummary::decode(zero.dump()).schema, 0);

    auto newer = j;
    newer["schema"] = 2;
    try {
        RemoteSummary::decode(newer.dump());
        ADD_FAILURE() << "a newer schema was read";
    } catch (const RemoteSummary::NewerFormat& e) {
        EXPECT_STREQ(e.what(), "Newer summary format 2");
    }
    // A newer document that also lacks a key fails on the key: the schema is compared last.
    newer.erase("name");
    // Handlers are tried in order, so the specific one stands ahead of the general one to tell the
    // two failures apart.
    try {
        RemoteSummary::decode(newer.dump());
        ADD_FAILURE() << "read without a name";
    } catch (const RemoteSummary::NewerFormat&) {
        ADD_FAILURE() << "failed on the schema first";
    } catch (const std::exception&) {
    }

    // Each case makes one change to a valid document, so a refusal can only come from that change;
    // the text names the case when it fails.
    struct Bad {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    };
    const Bad bads[] = {
        {"no schema", [](auto& d) { d.erase("schema"); }},
        {"null name", [](auto& d) { d["name"] = nullptr; }},
        {"negative bytes", [](auto& d) { d["memory"]["used"] = -1; }},
        {"fractional bytes", [](auto& d) { d["disk"]["free"] = 1.5; }},
        {"text for a number", [](auto& d) { d["cpu"] = "1"; }},
        {"fractional cores", [](auto& d) { d["cores"] = 2.5; }},
        {"object for a list", [](auto& d) { d["topCPU"] = nlohmann::json::object(); }},
        {"app without name",
         [](auto& d) {
             // The outer braces make a list with one element, and the inner pairs become that
             // element's object.
             d["topMemory"] = nlohmann::json::array({{{"cpu", 1}, {"memory", 1}}});
         }},
        {"battery without percent",
         [](auto& d) {
             d["battery"] = {{"charging", true}, {"pluggedIn", true}};
         }},
    };
    for (const auto& b : bads) {
        auto d = j;
        b.change(d);
        EXPECT_ANY_THROW(RemoteSummary::decode(d.dump())) << b.what;
    }
    EXPECT_ANY_THROW(RemoteSummary::decode("not json"));
    // 400.0 is written with its decimal point yet accepted as a byte count because it is whole,
    // unlike the 1.5 refused above.
    auto whole = j;
    whole["disk"]["free"] = 400.0;
    EXPECT_EQ(RemoteSummary::decode(whole.dump()).disk.free, 400u);
}
