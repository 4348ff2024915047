#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The internal battery, the external power adapter and accessory batteries, handed out in the shape the
// battery samplers parse: dictionaries with the battery controller's key names and units.
namespace korvista::platform {

class BatterySource {
public:
    virtual ~BatterySource() = default;

    // The machine's battery (its supply name here), looked up once by the caller; absent without one.
    virtual std::optional<std::string> findBattery() = 0;

    // Every property of that battery, absent when it cannot be read now. Keys and units:
    //   "BatteryInstalled" bool, "IsCharging" bool, "FullyCharged" bool, "ExternalConnected" bool,
    //   "CurrentCapacity" and "MaxCapacity" (percent and 100, or mAh, or mWh: only their ratio counts),
    //   "CycleCount", "Voltage" (mV), "Amperage" (mA, + into the battery, - out of it), "Temperature"
    //   (hundredths of °C), "AvgTimeToFull" (minutes), "BatteryData" {"DesignCapacity", "FullChargeCapacity",
    //   "RemainingCapacity" in mAh}, "ChargerData" {"NotChargingReason"}, "FedDetails"
    //   [{"FedExternalConnected": 0 or 1} per USB-C port].
    // A key is left out when the kernel does not report its source.
    virtual std::optional<nlohmann::json> properties(const std::string& battery) = 0;

    // The system's estimate of the time left on battery in seconds: -2 on external power (unlimited), -1 when
    // it cannot be told.
    virtual double timeRemainingEstimate() = 0;

    // The description of each power source; absent when the list cannot be read.
    virtual std::optional<std::vector<nlohmann::json>> powerSourceDescriptions() = 0;

    // The connected external adapter: "Name", "Description", "Watts", "AdapterVoltage" (mV), "Current" (mA),
    // "IsWireless" (0 or 1), "UsbHvcMenu" [{"MaxVoltage" mV, "MaxCurrent" mA}]; absent when none feeds the
    // machine.
    virtual std::optional<nlohmann::json> externalAdapterDetails() = 0;

    // The battery's charge-control end threshold in percent; absent when the battery has none.
    virtual std::optional<std::int64_t> chargeControlLimit(const std::string& battery) = 0;

    // The accessories that report a battery: {"Product": name, "BatteryPercent": percent}, either key left
    // out when unknown; absent when the devices cannot be listed.
    virtual std::optional<std::vector<nlohmann::json>> accessoryBatteries() = 0;

    static BatterySource& shared();
};

// The Linux backend: /sys/class/power_supply and /sys/class/typec under `root`.
std::unique_ptr<BatterySource> makeLinuxBatterySource(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
