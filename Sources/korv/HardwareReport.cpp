/*
 * Prints a plain-text survey of the machine's cores, chip power and clocks, network, USB drives
 * and power sensors. hardwareReport() pulls its data through the functions in HardwareReadings and
 * passes finished lines to a callback, so it touches no hardware itself; runHardwareReport() binds
 * those functions to the real samplers and to standard output. The order of calls matters for the
 * chip, whose readings depend on an earlier one. A function that the chosen mode calls must be
 * set, since calling an empty std::function throws.
 */
#include "korv/HardwareReport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Sampling/IOReportSampler.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "korv/Arguments.hpp"

namespace korvista::korv {

namespace {

// Stands for a value that was not reported; a reported zero still prints as a number, such as
// "0.00 W".
constexpr const char* kMissing = "–";

std::string watts(const std::optional<double>& value) {
    return value ? fmt::format("{:.2f} W", *value) : kMissing;
}

std::string megahertz(const std::optional<double>& value) {
    return value ? fmt::format("{:.0f} MHz", *value) : kMissing;
}

template <typename T>
std::string orMissing(const std::optional<T>& value) {
    return value ? fmt::format("{}", *value) : kMissing;
}

// Separators go between parts alone, so one part comes back unchanged and an empty list gives an
// empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

void hardwareReport(const HardwareReadings& r, bool verbose,
                    const std::function<void(const std::string&)>& print) {
    const CoreTopology topology = r.topology();
    std::vector<std::string> clusters;
    // The CPU range excludes its upper bound, so 1 is taken off for display: bounds 0 and 4 print
    // as "CPUs 0-3".
    for (const auto& cluster : topology.clusters)
        clusters.push_back(fmt::format("{} ({}) CPUs {}-{}", utf8::printable(cluster.name),
                                       toString(cluster.kind), cluster.cpus.lowerBound,
                                       cluster.cpus.upperBound - 1));
    // Cluster clocks and the performance-core share are figured only for one performance cluster with at most
    // one efficiency cluster beside it.
    print("cores: " + join(clusters, ", ") +
          (topology.isClassic() ? "" : "  [clocks and P-core share hidden]"));

    // The dump replaces the rest of the report, and the cores line above is printed in both modes.
    if (verbose) {
        for (const auto& line : r.channelDump()) print(utf8::printable(line));
        return;
    }

    r.chip();  // sets the reference counters
    for (int i = 0; i < 3; ++i) {
        // The pause comes before the reading because a reading covers the time since the previous
        // one. Without it the interval would be close to zero.
        r.sleep(1.0);
        const ChipPower chip = r.chip();
        // Every figure has its place, "–" where this machine does not report it.
        print("chip: cpu " + watts(chip.cpuWatts) + "  gpu " + watts(chip.gpuWatts) + "  ane " +
              watts(chip.aneWatts) + "  E " + megahertz(chip.efficiencyMHz) + "  P " +
              megahertz(chip.performanceMHz) + "  GPU " + megahertz(chip.gpuMHz));
    }

    for (const auto& i : r.interfaces()) {
        // An interface needs to be up and to have an address of either family; an IPv6 address
        // alone is enough.
        if (!i.isUp || (i.ipv4.empty() && i.ipv6.empty())) continue;
        print("net: " + utf8::printable(i.id) + " " + utf8::printable(i.displayName) + " " +
              std::string(toString(i.kind)) + (i.isPrimary ? " primary" : "") +
              (i.countsInTotals ? "" : " virtual (not in the traffic totals)") + " " + join(i.ipv4, ","));
    }

    // No value means there is no Wi-Fi to describe. A link whose network name is withheld still
    // gets its line, with the name replaced.
    if (const auto wifi = r.wifi()) {
        print("wifi: ssid " + (wifi->ssid ? utf8::printable(*wifi->ssid) : std::string("(no permission)")) +
              " rssi " + orMissing(wifi->rssi) + " channel " + orMissing(wifi->channel) + " rate " +
              (wifi->transmitRateMbps ? fmt::format("{:.0f} Mbps", *wifi->transmitRateMbps) : kMissing));
    } else {
        print("wifi: none");
    }

    // Collected before printing so that an empty list can be shown as "none".
    std::vector<std::string> slow;
    for (const auto& link : r.slowUSB())
        slow.push_back(utf8::printable(link.name) + " (" + link.connected + ", supports " + link.supports +
                       ")");
    print("usb drives below their speed: " + (slow.empty() ? std::string("none") : join(slow, ", ")));

    for (const auto& sensor : r.sensors()) {
        // Written as a negated comparison so that a NaN is skipped too; exactly 0.05 W is also
        // left out.
        if (sensor.kind != SensorReading::Kind::power || !(sensor.value > 0.05)) continue;
        print("power: " + utf8::printable(sensor.group) + " · " + utf8::printable(sensor.name) + " [" +
              utf8::printable(sensor.id) + "] " + fmt::format("{:.2f} W", sensor.value));
    }

    std::vector<std::string> servers;
    for (const auto& server : r.dns()) servers.push_back(utf8::printable(server));
    print("gateway: " + utf8::printable(r.gateway().value_or(kMissing)) + "  dns: " + join(servers, ", "));
}

int runHardwareReport(SystemSampler& sampler, const Arguments& args) {
    // Shared because std::function needs copyable callables and two of them use this sampler. It
    // must be one object across calls, since the first sample sets the counters that the next is
    // measured against.
    auto chip = std::make_shared<IOReportSampler>();
    HardwareReadings readings;
    // A processor with one kind of core names no performance levels: its CPUs form one cluster, as the
    // processor sampler counts them.
    readings.topology = [] {
        // A failed sysctl passes 0 as the CPU count to fitted().
        return CoreTopology::current().fitted(static_cast<int>(Sys::sysctlInt("hw.logicalcpu").value_or(0)));
    };
    readings.channelDump = [chip] { return chip->channelDump(); };
    readings.chip = [chip] { return chip->sample(); };
    readings.interfaces = [] { return NetworkInfo::interfaces(); };
    readings.wifi = [] { return NetworkInfo::wifi(); };
    readings.slowUSB = [] { return USBLinkCheck::slowStorage(); };
    // Captured by reference: the caller's sampler has to live as long as `readings`, which ends
    // with this function.
    readings.sensors = [&sampler] { return sampler.sensorList(); };
    readings.gateway = [] { return NetworkInfo::primaryGateway(); };
    readings.dns = [] { return NetworkInfo::dnsServers(); };
    readings.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    hardwareReport(readings, args.has("--verbose"), [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    });
    // Flushed once at the end, so lines may stay in the buffer while the report is still
    // measuring.
    std::fflush(stdout);
    return 0;
}

}  // namespace korvista::korv
