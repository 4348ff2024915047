// "korv --hardware" and "korv --bench": the report's lines from given readings, and the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "korv/BenchReport.hpp"
#include "korv/HardwareReport.hpp"

namespace korvista {
namespace {

// Checks the text of two korv reports in two ways. The report functions are first called directly,
// with readings supplied as callbacks and the printed lines collected, so whole lines can be
// compared exactly. The built program is then run as a child process, where the figures depend on
// the machine, so its output is matched by pattern, order and line count. The tests on given
// readings share one fake machine, whose callbacks a test replaces before asking for the lines.
const std::string kKorv = KORVISTA_BINARY_DIR "/Sources/korv";

// CPU ranges are half-open: {0, 4} is printed as "CPUs 0-3" and {4, 10} as "CPUs 4-9".
CoreTopology classic() {
    return CoreTopology{
        {CoreCluster{"E", CoreKind::efficiency, {0, 4}}, CoreCluster{"P", CoreKind::performance, {4, 10}}}};
}

// Readings of a machine with everything present; each test takes away what it needs gone.
struct FakeMachine {
    // The chip and sleep callbacks capture this object's address, so a copied FakeMachine would go
    // on counting into the one it was copied from. Use each instance where it was made.
    korv::HardwareReadings readings;
    // The waits asked for, in order. Like chipCalls it is not reset between runs, so exact counts
    // hold only after a single run.
    std::vector<double> sleeps;
    int chipCalls = 0;
    FakeMachine() {
        readings.topology = [] { return classic(); };
        readings.channelDump = [] { return std::vector<std::string>{"Energy Model | CPU Energy | mJ | 12"}; };
        // Answers differently by call number: the first result is empty, so a report that printed
        // it would show a line of dashes. Later results are rounded in print, 1.234 to "1.23 W"
        // and 3204.6 to "3205 MHz". The ANE power and GPU clock stay unset, to show that a missing
        // figure prints as a dash.
        readings.chip = [this] {
            ++chipCalls;
            ChipPower p;
            if (chipCalls == 1) return p;  // the priming call
            p.cpuWatts = 1.234;
            p.gpuWatts = 0.5;
            p.efficiencyMHz = 1020.4;
            p.performanceMHz = 3204.6;
            return p;
        };
        // Four cases for the "net:" lines. eth0 prints its IPv4 addresses joined by a comma,
        // without its IPv6 one. wg0 has only an IPv6 address, so its line ends in a space after
        // the note on totals. br0, of kind other with no address, and eth1, whose last flag is
        // false, get no line.
        readings.interfaces = [] {
            return std::vector<NetworkInterfaceInfo>{
                {"eth0",
                 "Ethernet",
                 NetworkInterfaceInfo::Kind::ethernet,
                 true,
                 {"10.0.0.2", "192.168.1.20"},
                 {"2001:db8::2"},
                 "aa:bb:cc:dd:ee:ff",
                 true,
                 true},
                {"wg0", "VPN", NetworkInterfaceInfo::Kind::vpn, false, {}, {"fd00::3"}, std::nullopt, true},
                {"br0", "Bridge", NetworkInterfaceInfo::Kind::other, false, {}, {}, std::nullopt, true},
                {"eth1",
                 "Ethernet",
                 NetworkInterfaceInfo::Kind::ethernet,
                 false,
                 {"10.1.0.2"},
                 {},
                 std::nullopt,
                 false},
            };
        };
        // The network name carries an escape byte, which begins a terminal control sequence. The
        // report must print it as "?", or a network's name could clear the user's screen. The rate
        // 866.7 rounds to 867.
        readings.wifi = [] {
            return std::optional<WiFiInfo>(WiFiInfo{"Cafe\x1b[2J", -61, -90, 36, "5 GHz", 866.7});
        };
        // Two drives, so that the joining comma is covered. The link in use is printed before the
        // standard the drive supports, the reverse of the order here.
        readings.slowUSB = [] {
            return std::vector<USBLinkCheck::SlowLink>{{"Portable SSD", "USB 3.2", "USB 2 · 480 Mbit/s"},
                                                       {"USB drive", "USB 3.0", "USB 1 · 12 Mbit/s"}};
        };
        // Only the package reading gets a "power:" line, 12.345 rounded to 12.35 W. The 0.05 W
        // DRAM reading and the temperature are expected to be left out.
        readings.sensors = [] {
            using K = SensorReading::Kind;
            return std::vector<SensorReading>{{"rapl:package-0", "Package", "CPU", K::power, 12.345},
                                              {"rapl:dram", "DRAM", "Memory", K::power, 0.05},
                                              {"hwmon:k10temp", "Tctl", "CPU", K::temperature, 55}};
        };
        readings.gateway = [] { return std::optional<std::string>("192.168.1.1"); };
        readings.dns = [] { return std::vector<std::string>{"192.168.1.1", "fd00::1"}; };
        // Records the wait instead of making it, so the test takes no real seconds.
        readings.sleep = [this](double s) { sleeps.push_back(s); };
    }
    std::vector<std::string> run(bool verbose = false) {
        std::vector<std::string> lines;
        korv::hardwareReport(readings, verbose, [&](const std::string& l) { lines.push_back(l); });
        return lines;
    }
};

TEST(HardwareReport, EverySectionInOrder) {
    FakeMachine machine;
    const auto lines = machine.run();
    const std::vector<std::string> expected{
        "cores: E (efficiency) CPUs 0-3, P (performance) CPUs 4-9",
        "chip: cpu 1.23 W  gpu 0.50 W  ane –  E 1020 MHz  P 3205 MHz  GPU –",
        "chip: cpu 1.23 W  gpu 0.50 W  ane –  E 1020 MHz  P 3205 MHz  GPU –",
        "chip: cpu 1.23 W  gpu 0.50 W  ane –  E 1020 MHz  P 3205 MHz  GPU –",
        "net: eth0 Ethernet ethernet primary 10.0.0.2,192.168.1.20",
        "net: wg0 VPN vpn virtual (not in the traffic totals) ",
        "wifi: ssid Cafe?[2J rssi -61 channel 36 rate 867 Mbps",
        "usb drives below their speed: Portable SSD (USB 2 · 480 Mbit/s, supports USB 3.2), "
        "USB drive (USB 1 · 12 Mbit/s, supports USB 3.0)",
        "power: CPU · Package [rapl:package-0] 12.35 W",
        "gateway: 192.168.1.1  dns: 192.168.1.1, fd00::1",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(machine.sleeps, (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(machine.chipCalls, 4) << "one priming reading, three printed";
}

TEST(HardwareReport, AbsentFacilities) {
    FakeMachine machine;
    // Two performance clusters instead of one: the cores line then ends with the note that clocks
    // and the P-core share are hidden.
    machine.readings.topology = [] {
        return CoreTopology{{CoreCluster{"E", CoreKind::efficiency, {0, 4}},
                             CoreCluster{"P", CoreKind::performance, {4, 8}},
                             CoreCluster{"P1", CoreKind::performance, {8, 12}}}};
    };
    machine.readings.chip = [] { return ChipPower{}; };
    machine.readings.interfaces = [] { return std::vector<NetworkInterfaceInfo>{}; };
    machine.readings.wifi = [] { return std::optional<WiFiInfo>{}; };
    machine.readings.slowUSB = [] { return std::vector<USBLinkCheck::SlowLink>{}; };
    // Without power readings the section vanishes entirely, unlike wifi and USB, which print
    // "none".
    machine.readings.sensors = [] { return std::vector<SensorReading>{}; };
    machine.readings.gateway = [] { return std::optional<std::string>{}; };
    machine.readings.dns = [] { return std::vector<std::string>{}; };
    const std::vector<std::string> expected{
        "cores: E (efficiency) CPUs 0-3, P (performance) CPUs 4-7, P1 (performance) CPUs 8-11  [clocks and "
        "P-core "
        "share hidden]",
        "chip: cpu –  gpu –  ane –  E –  P –  GPU –",
        "chip: cpu –  gpu –  ane –  E –  P –  GPU –",
        "chip: cpu –  gpu –  ane –  E –  P –  GPU –",
        "wifi: none",
        "usb drives below their speed: none",
        "gateway: –  dns: ",
    };
    EXPECT_EQ(machine.run(), expected);

    // A processor with one kind of core is one cluster whose clocks are not figured; every chip figure keeps
    // its place, given or not.
    machine.readings.topology = [] { return CoreTopology{}.fitted(8); };
    // Gives the same figures on every call, the priming one included, so any chip line may be
    // checked.
    machine.readings.chip = [] {
        ChipPower chip;
        chip.aneWatts = 0.25;
        return chip;
    };
    const auto plain = machine.run();
    EXPECT_EQ(plain[0], "cores: CPU (unknown) CPUs 0-7  [clocks and P-core share hidden]");
    EXPECT_EQ(plain[1], "chip: cpu –  gpu –  ane 0.25 W  E –  P –  GPU –");

    // A link whose network name is withheld, and whose other figures are missing.
    machine.readings.wifi = [] { return std::optional<WiFiInfo>(WiFiInfo{}); };
    // Index 4 is the wifi line: one cores line and three chip lines precede it, and the interfaces
    // callback replaced above still returns nothing.
    EXPECT_EQ(machine.run()[4], "wifi: ssid (no permission) rssi – channel – rate –");
}

TEST(HardwareReport, VerbosePrintsTheClustersAndTheChannelDumpOnly) {
    FakeMachine machine;
    EXPECT_EQ(machine.run(true),
              (std::vector<std::string>{"cores: E (efficiency) CPUs 0-3, P (performance) CPUs 4-9",
                                        "Energy Model | CPU Energy | mJ | 12"}));
    // Verbose mode must return before the chip is sampled, not merely hide the chip lines.
    EXPECT_EQ(machine.chipCalls, 0);
    machine.readings.channelDump = [] { return std::vector<std::string>{}; };
    EXPECT_EQ(machine.run(true).size(), 1u);
}

TEST(BenchReport, TimingTableLines) {
    // Each row is the name padded or cut to 20 characters, a space, the figure right-aligned in 7
    // and " ms". So 1234.56 becomes " 1234.6" and 0.04 becomes "0.0". Rows keep the order given;
    // the table does not sort them.
    const auto lines = korv::benchTable(
        {{"processes (total)", 41.3}, {"a step with a very long name", 1234.56}, {"cpu", 0.04}});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"processes (total)       41.3 ms", "a step with a very l  1234.6 ms",
                                        "cpu                      0.0 ms"}));
    EXPECT_TRUE(korv::benchTable({}).empty());
}

// A final newline adds no empty entry, but a blank line in the middle is kept, so the line counts
// below also catch stray blank lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

platform::SpawnResult runKorv(std::vector<std::string> args,
                              std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv{kKorv};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = 240;
    options.environment = std::move(env);
    return platform::spawn(argv, options);
}

TEST(HardwareReport, TheBuiltProgramPrintsEverySection) {
    const auto result = runKorv({"--hardware"});
    ASSERT_TRUE(result.exited()) << result.startError;
    EXPECT_EQ(result.exitStatus, 0);
    const auto out = lines(result.output);
    // Seven is the least a full report can have: cores, three chip lines, wifi, USB and gateway.
    // The net and power lines are optional.
    ASSERT_GE(out.size(), 7u) << result.output;
    EXPECT_TRUE(std::regex_match(out[0], std::regex("cores: \\S.* CPUs [0-9]+-[0-9]+.*"))) << out[0];
    // The units are optional in the pattern because a figure the machine lacks is a dash, which
    // \S+ also matches.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(
            std::regex_match(out[static_cast<std::size_t>(i)],
                             std::regex("chip: cpu \\S+( W)?  gpu \\S+( W)?  ane \\S+( W)?  E \\S+( MHz)?"
                                        "  P \\S+( MHz)?  GPU \\S+( MHz)?")))
            << out[static_cast<std::size_t>(i)];
    // Walks past however many net lines there are. The check after it guarantees the wifi and USB
    // lines plus one more, so the indexing below stays in range.
    std::size_t at = 4;
    while (at < out.size() && out[at].starts_with("net: ")) ++at;
    ASSERT_LT(at + 2, out.size());
    EXPECT_TRUE(out[at].starts_with("wifi: ")) << out[at];
    EXPECT_TRUE(out[at + 1].starts_with("usb drives below their speed: ")) << out[at + 1];
    std::size_t last = at + 2;
    while (last < out.size() && out[last].starts_with("power: ")) ++last;
    // The gateway line must be the very last. This also stops the test when the power lines run to
    // the end, before out[last] would read past it.
    ASSERT_EQ(last + 1, out.size()) << result.output;
    EXPECT_TRUE(std::regex_match(out[last], std::regex("gateway: \\S+  dns: .*"))) << out[last];
}

TEST(HardwareReport, TheBuiltProgramWithVerbose) {
    const auto result = runKorv({"--verbose", "--hardware"}, {{"IOREPORT_SECONDS", "0"}});
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 0);
    const auto out = lines(result.output);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out[0].starts_with("cores: "));
    // The channel lines differ by machine, so only the absence of the ordinary report's sections
    // is checked.
    for (const auto& l : out) EXPECT_FALSE(l.starts_with("chip: ") || l.starts_with("gateway: ")) << l;
}

TEST(BenchReport, TheBuiltProgramPrintsTheTimingTable) {
    // "--bench" is tested before the reports after it and runs alone.
    const auto result = runKorv({"--diskmap", "--bench"});
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 0);
    const auto out = lines(result.output);
    ASSERT_EQ(out.size(), 11u) << result.output;
    // The pattern fixes the name column at 20 characters but lets the figure have any width, hence
    // the separate check for 7 below.
    const std::regex row("(.{20}) ( *\\d+\\.\\d) ms");
    std::vector<std::string> names;
    double previous = 1e300;
    for (const auto& l : out) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, row)) << l;
        ASSERT_EQ(m[2].str().size(), 7u) << l;
        std::string name = m[1].str();
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
        std::string figure = m[2].str();
        figure.erase(0, figure.find_first_not_of(' '));
        const double ms = parseDouble(figure).value_or(-1);
        // Figures have one decimal, so half a step absorbs floating-point error yet still catches
        // a wrong order: 12.3 after 12.2 fails, since the limit is 12.25.
        EXPECT_LE(ms, previous + 0.05) << "slowest first";
        previous = ms;
    }
    // The printed order depends on the timings of this run, so the names are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"battery", "cpu", "disk", "gpu", "grouping", "memory", "nettop",
                                        "network", "processes (total)", "ps list", "sensors"}));
}

}  // namespace
}  // namespace korvista
