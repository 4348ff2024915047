// The summary's three forms, from crafted snapshots.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "KorvistaCore/Util/Json.hpp"
#include "korv/SummaryReport.hpp"

namespace korvista::korv {
namespace {

// A line feed at the very end adds no entry, while an empty line in the middle is kept as "". The
// tests index the result directly, so each expected position counts the blank line too.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Without details, the process list shows the bare name and does not use the command line
// callback's text.
ProcessSample process(std::int32_t pid, std::string name, double cpu, std::uint64_t memory,
                      bool details = true) {
    ProcessSample p(pid, 1, 1000, std::move(name), std::nullopt, 0);
    p.cpuPercent = cpu;
    p.memory = memory;
    p.hasDetails = details;
    return p;
}

// The name serves twice, for the id and for the shown name, so it is copied while the processes
// are moved. Processor use and memory are not set here; the rows expected below show them as the
// sums over the processes.
AppGroup app(std::string name, std::vector<ProcessSample> procs, AppGroup::Kind kind = AppGroup::Kind::app) {
    return AppGroup("id:" + name, name, kind, std::nullopt, std::nullopt, std::nullopt, std::move(procs));
}

// Has no graphics card, battery or apps, so the text summary leaves out the lines for the first
// two until a test adds them. Each test gets its own copy to change.
SystemSnapshot snapshot() {
    SystemSnapshot s;
    s.cpu.user = 15;
    s.cpu.system = 8;
    s.cpu.perCore = {10.5, 90};
    s.cpu.loadAverage = {2.314, 1, 0.5};
    // Memory is printed in binary units and disk space in decimal ones: 16 × 2^30 bytes read as
    // "16.0 GB", and 73,100,000,000 bytes as "73.1 GB". Used memory is app plus wired plus
    // compressed, here 1.5 + 0.5 + 0 = 2 GiB.
    s.memory.total = 16ull << 30;
    s.memory.app = 3ull << 29;  // 1.5 GiB
    s.memory.wired = 1ull << 29;
    s.memory.compressed = 0;
    s.memory.swapUsed = 512;
    s.memory.pressure = MemoryPressure::warning;
    s.disk.free = 73'100'000'000;
    s.disk.readRate = 458'000;
    s.disk.writeRate = 0;
    s.network.inRate = 1500;
    s.network.outRate = 20;
    // Printed as it stands, not counted from the apps: a test whose apps hold four processes still
    // expects "7 processes".
    s.processCount = 7;
    s.restrictedProcessCount = 1;
    return s;
}

TEST(SummaryReport, TextSummaryLinesAndTable) {
    auto s = snapshot();
    // The row shows sums over the three processes: 12.34 + 0 + 0 gives 12.3 %, and 1 GiB + 512 MiB
    // + 0 gives 1.50 GB.
    auto firefox = app("Firefox ESR", {process(1, "firefox", 12.34, 1ull << 30),
                                       process(2, "web", 0, 1ull << 29), process(3, "web", 0, 0)});
    firefox.gpuPercent = 7.6;
    firefox.powerWatts = 3.3;
    firefox.netInRate = 1500;
    // Copies the group, so the Firefox figures have to be set before this line.
    s.apps = {app("A name that is far longer than twenty-eight characters", {process(4, "x", 50, 1)}),
              firefox};
    // Measured zeros, printed as "0%", "0.0 W" and "0 B/s". Further down the same fields are
    // emptied and must turn into dashes.
    s.apps[0].gpuPercent = 0;
    s.apps[0].powerWatts = 0;
    s.apps[0].netInRate = 0;

    const auto out = lines(textSummary(s, false, true, {}));
    // Stops the test on a wrong count, since the lines below are read by index: four of system
    // figures, the process count, a blank, the header, two apps and the note.
    ASSERT_EQ(out.size(), 10u) << textSummary(s, false, true, {});
    EXPECT_EQ(out[0], "CPU 23% (user 15%, system 8%)  \u00b7  load 2.31");
    EXPECT_EQ(out[1],
              "Memory 2.00 GB of 16.0 GB  \u00b7  app 1.50 GB kernel 512 MB  \u00b7  swap 512 B"
              "  \u00b7  pressure Elevated");
    EXPECT_EQ(out[2], "Disk 73.1 GB free  \u00b7  read 458 kB/s write 0 B/s");
    EXPECT_EQ(out[3], "Network \u2193 1.50 kB/s \u2191 20 B/s");
    EXPECT_EQ(out[4], "7 processes \u2192 2 apps  (1 without details)  \u00b7  grouping API ok");
    EXPECT_EQ(out[5], "");
    EXPECT_EQ(out[6], "APP                          PROCS     CPU     MEMORY    GPU   POWER      NET \u2193");
    // The name column holds 28 characters, so the long name is cut after "th". This app comes
    // first because 50 % is more than 12.3 %.
    EXPECT_EQ(out[7], "A name that is far longer th     1   50.0%        1 B     0%   0.0 W      0 B/s");
    EXPECT_EQ(out[8], "Firefox ESR                      3   12.3%    1.50 GB     8%   3.3 W  1.50 kB/s");
    // The apps' network column leaves UDP out, and says so.
    EXPECT_EQ(out[9],
              "NET \u2193: An app's rate counts its TCP traffic only: Linux keeps no byte counts for UDP "
              "sockets.");

    // Only the second flag changes, and with it the end of the process count line.
    EXPECT_TRUE(lines(textSummary(s, false, false, {}))[4].ends_with("grouping API missing"));
    // Per-app network off (or an app out of sight): a dash, not 0 B/s.
    s.apps[0].netInRate.reset();
    EXPECT_EQ(lines(textSummary(s, false, true, {}))[7],
              "A name that is far longer th     1   50.0%        1 B     0%   0.0 W          \u2013");
    // Puts the measured zero back, so the rows checked next differ by the emptied fields alone.
    s.apps[0].netInRate = 0;
    // Linux counts no energy per process: unmeasured, not 0.0 W.
    for (auto& a : s.apps) a.powerWatts.reset();
    EXPECT_EQ(lines(textSummary(s, false, true, {}))[8],
              "Firefox ESR                      3   12.3%    1.50 GB     8%       \u2013  1.50 kB/s");
    // No card reports engine time per client: the share is unknown, not 0 %.
    for (auto& a : s.apps) a.gpuPercent.reset();
    EXPECT_EQ(lines(textSummary(s, false, true, {}))[7],
              "A name that is far longer th     1   50.0%        1 B      \u2013       \u2013      0 B/s");
    // "--memory" orders by memory.
    EXPECT_EQ(lines(textSummary(s, true, true, {}))[7].substr(0, 11), "Firefox ESR");
    // Ended processes' time that no app could take is told under the table, not spread over the apps.
    s.unattributedCpuPercent = 12.5;
    // The note on ended processes comes after the network note, which makes eleven lines instead
    // of ten.
    const auto told = lines(textSummary(s, false, true, {}));
    ASSERT_EQ(told.size(), 11u);
    EXPECT_EQ(
        told[10],
        "CPU: processes that ended used 12.5% of one core that could not be given to an app (no reading "
        "placed them in one); no app's figure includes it.");
}

TEST(SummaryReport, GraphicsAndBatteryLines) {
    auto s = snapshot();
    // The graphics line goes in after the network line, at index 4, and moves the battery to index
    // 5. The share is rounded, 41.6 to 42 %.
    s.gpu = GPUStats{"card0", 41.6, 1ull << 30};
    BatteryStats b;
    b.percent = 80.4;
    b.isPluggedIn = true;
    b.isCharging = true;
    b.cycleCount = 112;
    b.batteryPower = 12;
    // Together with the capacity on the next line this gives the charging speed: 1500 / 5000 is
    // 0.3, printed as "+30 %/h". The time to full of 3900 seconds becomes 1 h 5 min.
    b.amperage = 1500;
    b.fullChargeCapacity = 5000;
    b.timeToFull = 3900;
    b.adapterInputPower = 30;
    b.adapterWatts = 65;
    s.battery = b;
    auto out = lines(textSummary(s, false, true, {}));
    EXPECT_EQ(out[4], "GPU card0 42%  \u00b7  1.00 GB");
    // Health and system power have not been set yet, so both show a dash, and without a design
    // count the cycles stand alone.
    EXPECT_EQ(out[5],
              "Battery 80% plugged in  \u00b7  health \u2013  \u00b7  cycles 112  \u00b7  system \u2013");
    EXPECT_EQ(out[6], "Charging 12 W  \u00b7  +30 %/h  \u00b7  full in 1h 5m  \u00b7  adapter 30 W of 65 W");

    // With both flags off, "plugged in" and the charging line go away, and the text for the charge
    // hold takes the line under the battery.
    b.isCharging = false;
    b.isPluggedIn = false;
    b.health = 91.2;
    b.designCycleCount = 1000;
    b.systemPower = 4.5;
    b.hold = ChargeHold::chargeLimit(80);
    // The snapshot holds a copy of the battery, so the changes above count only after it is
    // assigned again.
    s.battery = b;
    BatteryTexts texts;
    // The report takes the wording of a hold from this callback. Without it, the process count
    // line, which starts with "7", moves up to index 6.
    texts.holdSummary = [](const ChargeHold& h) { return "held at " + std::to_string(h.value); };
    out = lines(textSummary(s, false, true, texts));
    EXPECT_EQ(out[5], "Battery 80%  \u00b7  health 91%  \u00b7  cycles 112/1000  \u00b7  system 4.5 W");
    EXPECT_EQ(out[6], "held at 80");
    // Without the hold's text form the line is left out.
    EXPECT_EQ(lines(textSummary(s, false, true, {}))[6].substr(0, 1), "7");
}

TEST(SummaryReport, ProcessListOfTheBusiestProcesses) {
    auto s = snapshot();
    std::vector<ProcessSample> many;
    // The remainder gives uses of 0, 1 and 2 % in turn, ten workers each. Those at 2 % have the
    // pids 102, 105 and so on up to 129.
    for (int i = 0; i < 30; ++i) many.push_back(process(100 + i, "w" + std::to_string(i), i % 3, 0));
    s.apps = {app("Busy App With A Long Name", {process(7, "first", 1.5, 3'000'000'000)}),
              app("Workers", many), app("Restricted", {process(9999999, "hidden", 2, 0, false)})};
    const auto out = lines(processList(s, [](std::int32_t pid, std::string_view name) {
        return std::string(name) + " --pid " + std::to_string(pid);
    }));
    // Of the 32 processes only the first 25 by rank are listed.
    ASSERT_EQ(out.size(), 25u);
    // 1.5 % plus 3 GB counts as 4.5: ahead of every 2 % process.
    EXPECT_EQ(out[0], "Busy App With A Lo    1.5% 7       first --pid 7");
    EXPECT_EQ(out[1], "Workers               2.0% 102     w2 --pid 102");  // equal keys keep their order
    // Ranks equal with the ten workers at 2 % but stands after them in the snapshot, so it follows
    // the first row and those ten, at index 11.
    EXPECT_EQ(out[11], "Restricted            2.0% 9999999 hidden");       // no details: the bare name
    // With no processes the text is empty, without even a header, and the empty callback is not
    // needed.
    EXPECT_TRUE(processList(SystemSnapshot{}, {}).empty());

    // Arguments may hold line feeds and tabs: each process still gives one row.
    SystemSnapshot script;
    script.apps = {app("sh", {process(5, "sh", 1, 0)})};
    // Compared as raw text, since splitting into lines would hide a stray line feed. The line
    // feed, tab and carriage return each become one space, which leaves a space before the row's
    // own line feed.
    const auto row =
        processList(script, [](std::int32_t, std::string_view) { return std::string("sh -c a\nb\tc\r"); });
    EXPECT_EQ(row, "sh                    1.0% 5       sh -c a b c \n");
}

TEST(SummaryReport, JsonDocument) {
    auto s = snapshot();
    auto a = app("Small", {process(1, "a", 10.06, 100)}, AppGroup::Kind::tool);
    a.diskReadRate = 99.9;
    a.netOutRate = 5.5;
    a.powerWatts = 1.005;
    a.pCoreShare = 0.12345;
    a.ipc = 1.255;
    a.gpuPercent = 3.04;
    auto b = app("Big", {process(2, "b", 1, 900)}, AppGroup::Kind::system);
    auto c = app("AlsoBig", {process(3, "c", 1, 900)});
    // Small is first in the snapshot but last by memory, 100 bytes against 900. So the changes
    // below go to s.apps[0], and their effect is read at ["apps"][2].
    s.apps = {a, b, c};
    const auto doc = summaryDocument(s, true, {});
    // Null because the snapshot has no battery.
    EXPECT_TRUE(doc["battery"].is_null());
    EXPECT_EQ(doc["cpu"]["cores"], (nlohmann::json{10.5, 90}));
    EXPECT_EQ(doc["cpu"]["user"], 15);
    EXPECT_EQ(doc["memory"]["used"], (3ull << 29) + (1ull << 29));
    EXPECT_EQ(doc["memory"]["pressure"], "Elevated");
    EXPECT_EQ(doc["memory"].size(), 7u);
    EXPECT_EQ(doc["processes"], 7);
    EXPECT_EQ(doc["restricted"], 1);
    ASSERT_EQ(doc["apps"].size(), 3u);
    EXPECT_EQ(doc["apps"][0]["name"], "Big");  // by memory, equal memory in snapshot order
    EXPECT_EQ(doc["apps"][1]["name"], "AlsoBig");
    const auto& small = doc["apps"][2];
    EXPECT_EQ(small.size(), 14u);
    // Shares are rounded, 10.06 to 10.1, while byte rates lose their fraction, 99.9 to 99.
    EXPECT_EQ(small["cpu"], 10.1);
    EXPECT_EQ(small["diskRead"], 99);
    // The comparison above would also accept 99.0, so the type is checked on its own.
    EXPECT_TRUE(small["diskRead"].is_number_integer());
    EXPECT_EQ(small["netOut"], 5);
    EXPECT_EQ(small["power"], 1.0);  // 1.005 is a hair below in binary
    EXPECT_EQ(small["gpu"], 3.0);
    EXPECT_EQ(small["pCoreShare"], 0.123);
    EXPECT_EQ(small["ipc"], 1.25);  // 1.255 likewise
    EXPECT_EQ(small["kind"], "tool");
    EXPECT_EQ(small["processes"], 1);
    // This app's value was never set, and an unset field is written as null instead of being left
    // out.
    EXPECT_TRUE(doc["apps"][0]["ipc"].is_null());
    EXPECT_EQ(doc["apps"][0]["kind"], "system");
    // Changes the snapshot only. The document built earlier, and the reference into it, keep their
    // old values, so each check from here on builds a new one.
    s.apps[0].powerWatts.reset();
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["power"].is_null()) << "unmeasured is not 0";
    s.apps[0].gpuPercent.reset();
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["gpu"].is_null()) << "unmeasured is not 0";
    // Still read from the first document, built before the field was given a value.
    EXPECT_TRUE(small["neuralMemory"].is_null()) << "no neural processor is not 0";
    s.apps[0].neuralMemory = 0;
    EXPECT_EQ(summaryDocument(s, true, {})["apps"][2]["neuralMemory"], 0);
    s.apps[0].netInRate.reset();
    s.apps[0].netOutRate.reset();
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["netIn"].is_null()) << "not measured is not 0";
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["netOut"].is_null());
    s.apps[0].diskReadRate.reset();
    s.apps[0].diskWriteRate.reset();
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["diskRead"].is_null()) << "another user's: not 0";
    EXPECT_TRUE(summaryDocument(s, true, {})["apps"][2]["diskWrite"].is_null());
    // No pressure stall information: null, not "Normal".
    s.memory.pressure.reset();
    EXPECT_TRUE(summaryDocument(s, true, {})["memory"]["pressure"].is_null());
    EXPECT_TRUE(lines(textSummary(s, false, true, {}))[1].ends_with("pressure \u2013"));

    BatteryTexts texts;
    // The battery object comes from this callback, here with the percentage alone.
    texts.details = [](const BatteryStats& battery) { return nlohmann::json{{"percent", battery.percent}}; };
    s.battery = BatteryStats{};
    s.battery->percent = 55;
    // With the memory flag off the order is by processor use, and Small leads with 10.06 % against
    // 1 %.
    EXPECT_EQ(summaryDocument(s, false, texts)["battery"]["percent"], 55);
    EXPECT_EQ(summaryDocument(s, false, texts)["apps"][0]["name"], "Small");  // by processor use

    // The spaced form puts a space on both sides of the colon. The document is the first one, from
    // before the changes.
    const auto text = json::writeSpaced(doc);
    EXPECT_NE(text.find("\"restricted\" : 1"), std::string::npos);
}

// An app's rates are whole bytes per second, exact however large (no integer holds a rate past 2^63), and
// null for a rate that is no number.
TEST(SummaryReport, JsonRatesAreWholeAndExact) {
    // Gives a rate and the exact text expected for it in the document.
    struct Case {
        const char* what;
        double rate;
        const char* written;  // null: the field is null
    };
    // The values lie around the limits of 64-bit integers. 9223372036854774784 is the last double
    // below 2^63, 2^63 itself no longer fits a signed integer, and 1.5 × 2^64 fits no unsigned one
    // either, yet its digits must come out in full. Not-a-number and infinity have no form in JSON
    // and become null.
    const Case cases[] = {
        {"a fraction dropped", 99.9, "99"},
        {"just below 2^63", 9'223'372'036'854'774'784.0, "9223372036854774784"},
        {"2^63", 9'223'372'036'854'775'808.0, "9223372036854775808"},
        {"2^64 and a half", 18'446'744'073'709'551'616.0 * 1.5, "27670116110564327424"},
        {"far past every integer", 1e300, "1e+300"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), nullptr},
        {"infinite", std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const auto& c : cases) {
        auto s = snapshot();
        s.apps = {app("A", {process(1, "a", 1, 1)})};
        // The four rates get the same value, so one expected text serves all four fields.
        s.apps[0].diskReadRate = s.apps[0].diskWriteRate = s.apps[0].netInRate = s.apps[0].netOutRate =
            c.rate;
        const auto doc = summaryDocument(s, false, {});
        for (const char* field : {"diskRead", "diskWrite", "netIn", "netOut"}) {
            const auto& value = doc["apps"][0][field];
            // For the null cases there is no text to compare, and the comparison below must not be
            // reached with a null pointer.
            if (!c.written) {
                EXPECT_TRUE(value.is_null()) << c.what << ": " << field << " " << value;
                continue;
            }
            // Compares the written text, as comparing numbers could miss lost digits or a
            // different notation.
            EXPECT_EQ(json::write(value), c.written) << c.what << ": " << field;
        }
        // Writing the whole document has to work for the null cases too, not just for the fields
        // checked above.
        EXPECT_NO_THROW(json::writeSpaced(doc)) << c.what;
    }
}

// Widths count characters, not bytes: "été" takes five bytes in UTF-8 but three places, so a width
// of 4 adds one space.
TEST(SummaryReport, FittingCountsCharacters) {
    EXPECT_EQ(fitted("abc", 5), "abc  ");
    EXPECT_EQ(fitted("abcdef", 3), "abc");
    EXPECT_EQ(fitted("\u00e9t\u00e9", 4), "\u00e9t\u00e9 ");
    // The arrow counts as one place, so the five characters get six spaces to fill 11.
    EXPECT_EQ(rightAligned("NET \u2193", 11), "      NET \u2193");
    // Right alignment only pads; a text that is too long stays whole, where the fitted form above
    // is cut.
    EXPECT_EQ(rightAligned("too long", 3), "too long");
}

}  // namespace
}  // namespace korvista::korv
