/*
 * Checks the metrics text parser from single lines up to whole pages: parseLine and parse first,
 * then how NodeExporterReading folds samples into totals, then how NodeExporterRates turns two
 * readings into percentages and bytes per second. The last test runs the same folding over a
 * captured page. Many checks separate an absent value, an empty optional, from a measured zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "KorvistaCore/Sharing/PrometheusText.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista;
using PrometheusText::Sample;

namespace {
using Labels = std::map<std::string, std::string>;

std::optional<Sample> line(const std::string& text) {
    return PrometheusText::parseLine(text);
}

std::string fixture(const char* name) {
    std::ifstream in(std::string(KORVISTA_FIXTURES) + "/Sharing/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(PrometheusText, Lines) {
    const Labels cpuIdle{{"cpu", "0"}, {"mode", "idle"}};
    struct Case {
        const char* text;
        std::optional<Sample> sample;
    };
    // The rows pin what is tolerated: commas between labels may be missing or trail, a timestamp
    // after the value is dropped, and a repeated label keeps its last value. They also pin what
    // drops the line: a space before the brace or the equals sign, an unquoted or unclosed label
    // value, no value at all, or a number with something left over, as in 12abc.
    const Case cases[] = {
        {"# HELP node_load1 1m load average.", std::nullopt},
        {"   # TYPE node_load1 gauge", std::nullopt},
        {"", std::nullopt},
        {"node_load1 0.52", Sample{"node_load1", {}, 0.52}},
        {"  node_load1\t0.52 1700000000000", Sample{"node_load1", {}, 0.52}},
        {R"(node_cpu_seconds_total{cpu="0",mode="idle"} 1)", Sample{"node_cpu_seconds_total", cpuIdle, 1}},
        {R"(node_cpu_seconds_total{cpu="0" mode="idle"} 1)", Sample{"node_cpu_seconds_total", cpuIdle, 1}},
        {R"(node_cpu_seconds_total{cpu="0",mode="idle",} 1)", Sample{"node_cpu_seconds_total", cpuIdle, 1}},
        {R"(x{a = "1"} 1)", std::nullopt},
        {R"(x{a ="1"} 1)", std::nullopt},
        {R"(x{a=1} 1)", std::nullopt},
        {R"(x{a="1)", std::nullopt},
        {R"(x{a="1")", std::nullopt},
        {R"(x {a="1"} 1)", std::nullopt},
        {R"(x{a="1"}2)", Sample{"x", {{"a", "1"}}, 2}},
        {"x", std::nullopt},
        {"x{}", std::nullopt},
        {"x{} 3", Sample{"x", {}, 3}},
        {R"(x{a="1",a="2"} 3)", Sample{"x", {{"a", "2"}}, 3}},
        {"9lives 1", Sample{"9lives", {}, 1}},
        {"{a=\"1\"} 1", std::nullopt},
        {"x 1e3", Sample{"x", {}, 1000}},
        {"x +1.5", Sample{"x", {}, 1.5}},
        {"x 12abc", std::nullopt},
        {"x +-1", std::nullopt},
        {"x -Inf", Sample{"x", {}, -std::numeric_limits<double>::infinity()}},
        {"x Inf", Sample{"x", {}, std::numeric_limits<double>::infinity()}},
        {"x +Inf", Sample{"x", {}, std::numeric_limits<double>::infinity()}},
        {"x NaN", Sample{"x", {}, std::numeric_limits<double>::quiet_NaN()}},
    };
    // The NaN row passes only if Sample's own comparison takes two NaN as equal; a plain
    // comparison of doubles would fail it.
    for (const auto& c : cases) EXPECT_EQ(line(c.text), c.sample) << c.text;
}

TEST(PrometheusText, LabelEscapes) {
    const auto s = line(R"(x{v="a\"b\\c\nd\te"} 1)");
    ASSERT_TRUE(s);
    // The escapes for quote, backslash and newline are decoded. An unknown one, \t here, keeps its
    // backslash.
    EXPECT_EQ(s->labels.at("v"), "a\"b\\c\nd\\te");
    EXPECT_FALSE(line(R"(x{v="abc\)"));
}

TEST(PrometheusText, LineBreaks) {
    // LF, CRLF, CR, U+0085, U+2028 and U+2029 divide the seven samples. The literal is split
    // before e and f because both are hex digits and would join the \x escape in front.
    const auto samples = PrometheusText::parse(
        "a 1\nb 2\r\nc 3\rd 4\xc2\x85"
        "e 5\xe2\x80\xa8"
        "f 6\xe2\x80\xa9g 7");
    ASSERT_EQ(samples.size(), 7u);
    EXPECT_EQ(samples[6].name, "g");
    EXPECT_EQ(samples[6].value, 7);
}

TEST(NodeExporterReading, CPUAndMemoryFolds) {
    const auto cpu = NodeExporterReading(std::string_view(R"(node_cpu_seconds_total{cpu="0",mode="idle"} 100
node_cpu_seconds_total{cpu="0",mode="user"} 20
node_cpu_seconds_total{cpu="1",mode="idle"} 90
node_cpu_seconds_total{cpu="1",mode="iowait"} 5
node_cpu_seconds_total{cpu="1",mode="user"} NaN
)"));
    // Busy leaves out idle and iowait, so only the 20 of cpu 0 counts. The total is 100 + 20 + 90
    // + 5 = 215: the NaN sample is dropped and does not spoil the sum.
    EXPECT_EQ(cpu.cpuBusySeconds, 20);
    EXPECT_EQ(cpu.cpuTotalSeconds, 215);
    EXPECT_EQ(cpu.cpuCount, 2);

    std::string page =
        "node_memory_total_bytes 17179869184\nnode_memory_free_bytes 1e9\nnode_memory_inactive_bytes 2e9\n";
    auto mem = NodeExporterReading(std::string_view(page));
    EXPECT_EQ(mem.memoryTotal, 17179869184u);
    // Without the MemAvailable line, available is built from parts: 1e9 free plus 2e9 inactive.
    // Once the MemTotal and MemAvailable lines are appended below, they win over the others.
    EXPECT_EQ(mem.memoryAvailable, 3000000000u);
    page += "node_memory_MemTotal_bytes 8e9\nnode_memory_MemAvailable_bytes 4e9\n";
    mem = NodeExporterReading(std::string_view(page));
    EXPECT_EQ(mem.memoryTotal, 8000000000u);
    EXPECT_EQ(mem.memoryAvailable, 4000000000u);

    const auto empty = NodeExporterReading(std::string_view("<html>not metrics</html>"));
    EXPECT_EQ(empty, NodeExporterReading());
    EXPECT_FALSE(empty.cpuTotalSeconds);
    EXPECT_EQ(empty.cpuCount, 0);

    // Absurd free counts saturate instead of wrapping.
    const auto huge = NodeExporterReading(std::string_view(
        "node_memory_size_bytes 100\nnode_memory_free_bytes 1e30\nnode_memory_purgeable_bytes 1e30\n"));
    EXPECT_EQ(huge.memoryAvailable, 100u);
}

TEST(NodeExporterReading, ByteCounts) {
    EXPECT_EQ(NodeExporterReading::byteCount(-5), 0u);
    EXPECT_EQ(NodeExporterReading::byteCount(std::nan("")), 0u);
    EXPECT_EQ(NodeExporterReading::byteCount(std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(NodeExporterReading::byteCount(1.9), 1u);
    EXPECT_EQ(NodeExporterReading::byteCount(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(
        NodeExporterReading(std::string_view("node_filesystem_size_bytes{mountpoint=\"/\"} 0\n")).diskSize,
        0u);
}

TEST(NodeExporterReading, FileSystemsInterfacesTemperatures) {
    const auto r =
        NodeExporterReading(std::string_view(R"(node_filesystem_size_bytes{fstype="rootfs",mountpoint="/"} 1
node_filesystem_size_bytes{fstype="ext4",mountpoint="/"} 500
node_filesystem_size_bytes{fstype="ext4",mountpoint="/boot"} 7
node_filesystem_avail_bytes{fstype="ext4",mountpoint="/"} 200
node_network_receive_bytes_total{device="lo"} 1000
node_network_receive_bytes_total{device="docker0"} 1000
node_network_receive_bytes_total{device="br-1a2b"} 1000
node_network_receive_bytes_total{device="tailscale0"} 1000
node_network_receive_bytes_total{device="eth0"} 1
node_network_receive_bytes_total{device="enp3s0"} 2
node_network_receive_bytes_total{device="wlan0"} 4
node_network_receive_bytes_total 8
node_hwmon_temp_celsius{chip="a"} 45
node_hwmon_temp_celsius{chip="b"} 61
node_thermal_zone_temp{zone="0"} 70
)"));
    EXPECT_EQ(r.diskSize, 500u);
    EXPECT_EQ(r.diskAvailable, 200u);
    // 1 + 2 + 4 + 8 = 15, the unlabelled counter included. Powers of two make a wrongly dropped
    // interface show in the sum; lo, docker0, br-1a2b and tailscale0 would add 1000 each.
    EXPECT_EQ(r.networkReceived, 15);
    EXPECT_EQ(r.networkTransmitted, 0);  // present once either direction was seen
    // The hottest hwmon sensor wins, and the thermal zone at 70 is ignored beside it. Zone
    // readings serve when there is no hwmon value, and 0 and 150 are refused as temperatures.
    EXPECT_EQ(r.temperature, 61);
    EXPECT_FALSE(
        NodeExporterReading(std::string_view("node_thermal_zone_temp 0\nnode_thermal_zone_temp 150\n"))
            .temperature);
    EXPECT_EQ(NodeExporterReading(std::string_view("node_thermal_zone_temp 70\n")).temperature, 70);
}

TEST(NodeExporterReading, NamesAndUptime) {
    auto r = NodeExporterReading(std::string_view(R"(node_uname_info{nodename="",sysname="Linux"} 1)"));
    EXPECT_FALSE(r.hostName);
    EXPECT_EQ(r.osName, "Linux");
    r =
        NodeExporterReading(std::string_view("node_os_info{pretty_name=\"Debian 12\"} "
                                             "1\nnode_uname_info{nodename=\"box\",sysname=\"Linux\"} 1\n"));
    EXPECT_EQ(r.osName, "Debian 12");
    EXPECT_EQ(r.hostName, "box");

    NodeExporterReading u;
    u.bootTime = 1000;
    u.serverTime = 4600;
    // 4600 - 1000 = 3600 shows that the server's clock is used and not the local time passed in, 0
    // here. A clock before the boot time gives 0, and a boot time of 0 gives no uptime.
    EXPECT_EQ(u.uptime(0), 3600);
    u.serverTime = 900;
    EXPECT_EQ(u.uptime(0), 0);
    u.bootTime = 0;
    EXPECT_FALSE(u.uptime(0));
}

TEST(NodeExporterRates, Table) {
    const auto reading = [](std::optional<double> busy, std::optional<double> total,
                            std::optional<double> rx) {
        NodeExporterReading r;
        r.cpuBusySeconds = busy;
        r.cpuTotalSeconds = total;
        r.networkReceived = rx;
        r.networkTransmitted = rx;
        return r;
    };
    // CPU is 5 busy of 10 total seconds, so 50; traffic is 2000 bytes over 2 s, so 1000. The
    // helper feeds rx to both directions.
    EXPECT_EQ(NodeExporterRates(reading(10, 100, 1000), reading(15, 110, 3000), 2),
              NodeExporterRates(50.0, 1000.0, 1000.0));
    // No CPU time passed, so there is nothing to divide by. In the next two rows a counter falls,
    // as after a restart, and no value is expected instead of a negative one.
    EXPECT_FALSE(NodeExporterRates(reading(10, 100, 0), reading(15, 100, 0), 2).cpuPercent);
    EXPECT_FALSE(NodeExporterRates(reading(15, 100, 0), reading(10, 110, 0), 2).cpuPercent);
    EXPECT_FALSE(NodeExporterRates(reading(10, 100, 3000), reading(15, 110, 1000), 2).receiveRate);
    // With no time elapsed the traffic rates have no divisor, but the CPU share needs only the
    // differences of the two counters.
    const NodeExporterRates still(reading(10, 100, 1000), reading(15, 110, 3000), 0);
    EXPECT_EQ(still.cpuPercent, 50);
    EXPECT_FALSE(still.receiveRate || still.transmitRate);
    // 20 busy seconds of 10 would be 200 percent; the result is capped.
    EXPECT_EQ(NodeExporterRates(reading(0, 100, 0), reading(20, 110, 0), 1).cpuPercent, 100);
}

TEST(NodeExporterReading, CapturedPage) {
    const std::string text = fixture("node_exporter_metrics.txt");
    // A fixture that cannot be opened reads as an empty string. Stopping here keeps the
    // dereferences below from reaching empty optionals.
    ASSERT_FALSE(text.empty());
    const NodeExporterReading r{std::string_view(text)};
    EXPECT_EQ(r.cpuCount, 8);
    EXPECT_NEAR(*r.cpuBusySeconds, 2458.23, 1e-6);
    EXPECT_NEAR(*r.cpuTotalSeconds, 7848.71, 1e-6);
    EXPECT_EQ(r.memoryTotal, 25274527744u);
    EXPECT_EQ(r.memoryAvailable, 23400767488u);
    EXPECT_EQ(r.diskSize, 270553174016u);
    EXPECT_EQ(r.diskAvailable, 84354224128u);
    EXPECT_EQ(r.networkReceived, 77164320);
    EXPECT_EQ(r.networkTransmitted, 370089);
    EXPECT_EQ(r.load1, 7.5);
    EXPECT_EQ(r.bootTime, 1797146345);
    EXPECT_NEAR(*r.uptime(0), 984.6134226, 1e-6);
    EXPECT_EQ(r.hostName, "fixture-host");
    EXPECT_EQ(r.osName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_FALSE(r.temperature);
}
