#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The internal battery, the external power adapter and accessory batteries, as typed records in SI units
// (volts, amperes, watts, seconds, degrees Celsius, ampere-hours). A figure is absent when the kernel does
// not report its source: the adapter's conversion loss and the computer's own load are measured by no
// Linux driver, so those two stay absent here.
namespace korvista::platform {

struct BatteryProperties {
    std::optional<bool> installed;
    bool charging = false;
    bool fullyCharged = false;
    bool externalConnected = false;
    // The charge level as two amounts in one unit, of which only the ratio counts: percent and 100, or the
    // charge (Ah) or energy (Wh) now and when full.
    std::optional<double> currentCapacity;
    std::optional<double> maxCapacity;
    std::optional<std::int64_t> cycleCount;
    std::optional<std::int64_t> designCycleCount;
    std::optional<double> voltage;             // V
    std::optional<double> current;             // A, + into the battery, - out of it
    std::optional<double> temperature;         // °C
    std::optional<double> timeToFull;          // s
    std::optional<double> designCapacity;      // Ah
    std::optional<double> fullChargeCapacity;  // Ah
    std::optional<double> remainingCapacity;   // Ah
    // The charger's reason bits for not charging: kTooHotOrCold, kHeldAtChargeLimit, kDischargeForced.
    std::int64_t notChargingReason = 0;
    std::int64_t slowChargingReason = 0;
    std::int64_t thermallyLimitedSeconds = 0;
    // The battery is warm enough that its charger holds the charging current back (or stops it).
    bool heatLimited = false;
    // Whether each USB-C port feeds the machine, in port order; empty without USB-C ports.
    std::vector<bool> portsFeeding;
    // Power telemetry, in W: what enters from the adapter, what the adapter loses, what the system draws.
    // Here only what enters is known: the feeding adapter's power, or its voltage times its current.
    std::optional<double> systemPowerIn;
    std::optional<double> adapterEfficiencyLoss;
    std::optional<double> systemLoad;
    std::optional<double> adapterInputCurrent;  // A

    static constexpr std::int64_t kTooHotOrCold = 0x2;
    static constexpr std::int64_t kHeldAtChargeLimit = 0x1000000;
    // Set to run the machine from the battery although plugged in, which is not a weak adapter.
    static constexpr std::int64_t kDischargeForced = 0x2000000;

    friend bool operator==(const BatteryProperties&, const BatteryProperties&) = default;
};

// One voltage that an adapter offers, with the largest current at it.
struct PowerOffer {
    double voltage = 0;  // V
    double current = 0;  // A
    friend bool operator==(const PowerOffer&, const PowerOffer&) = default;
};

struct PowerAdapter {
    std::optional<std::string> name;
    // The kind of adapter: "pd charger" for USB Power Delivery, "USB-C", "USB", "AC adapter", "Wireless
    // charger"; the supply's own name when the kernel tells no kind.
    std::optional<std::string> description;
    std::optional<std::int64_t> watts;  // the rating, whole watts
    std::optional<double> voltage;      // V
    std::optional<double> current;      // A
    bool wireless = false;
    std::vector<PowerOffer> offers;  // in the order the adapter lists them
    friend bool operator==(const PowerAdapter&, const PowerAdapter&) = default;
};

struct PowerSourceDescription {
    std::string name;
    bool optimizedChargingEngaged = false;
    friend bool operator==(const PowerSourceDescription&, const PowerSourceDescription&) = default;
};

struct AccessoryBattery {
    std::optional<std::string> product;
    std::optional<std::int64_t> percent;
    friend bool operator==(const AccessoryBattery&, const AccessoryBattery&) = default;
};

class BatterySource {
public:
    virtual ~BatterySource() = default;

    // The machine's battery (its supply name here), looked up once by the caller; absent without one.
    virtual std::optional<std::string> findBattery() = 0;

    // That battery's state; absent when it cannot be read now.
    virtual std::optional<BatteryProperties> properties(const std::string& battery) = 0;

    // The time left on battery in seconds; absent on external power and when it cannot be told.
    virtual std::optional<double> timeRemaining() = 0;

    // Each power source; absent when the list cannot be read.
    virtual std::optional<std::vector<PowerSourceDescription>> powerSourceDescriptions() = 0;

    // The connected external adapter; absent when none feeds the machine.
    virtual std::optional<PowerAdapter> externalAdapterDetails() = 0;

    // The battery's charge-control end threshold in percent; absent when the battery has none.
    virtual std::optional<std::int64_t> chargeControlLimit(const std::string& battery) = 0;

    // The accessories that report a battery; absent when the devices cannot be listed.
    virtual std::optional<std::vector<AccessoryBattery>> accessoryBatteries() = 0;

    static BatterySource& system();
};

// The Linux backend: /sys/class/power_supply and /sys/class/typec under `root`.
std::unique_ptr<BatterySource> makeLinuxBatterySource(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
