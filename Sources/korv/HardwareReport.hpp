#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Status/USBLinkCheck.hpp"

namespace korvista {
class SystemSampler;
}

namespace korvista::korv {

class Arguments;

// What the hardware report reads, in the order it reads it; runHardwareReport() fills these from the
// machine, tests from fakes.
struct HardwareReadings {
    std::function<CoreTopology()> topology;
    std::function<std::vector<std::string>()> channelDump;  // chip channels over IOREPORT_SECONDS
    std::function<ChipPower()> chip;                        // the first call only primes the counters
    std::function<std::vector<NetworkInterfaceInfo>()> interfaces;
    std::function<std::optional<WiFiInfo>()> wifi;
    std::function<std::vector<USBLinkCheck::SlowLink>()> slowUSB;
    std::function<std::vector<SensorReading>()> sensors;
    std::function<std::optional<std::string>()> gateway;
    std::function<std::vector<std::string>()> dns;
    std::function<void(double seconds)> sleep;
};

// The report's lines: the core clusters, then with `verbose` the chip channel dump and nothing else;
// otherwise three one-second chip readings, the interfaces that are up with an address, the Wi-Fi link,
// USB drives below their speed, power sensors above 0.05 W, and the gateway with the DNS servers.
void hardwareReport(const HardwareReadings& readings, bool verbose,
                    const std::function<void(const std::string&)>& print);

// "--hardware" (and "--verbose"): the report on standard output. Always 0.
int runHardwareReport(SystemSampler& sampler, const Arguments& args);

}  // namespace korvista::korv
