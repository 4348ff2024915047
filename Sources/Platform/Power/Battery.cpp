#include "Platform/Power/Battery.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Base/HardwareRoot.hpp"
#include "Platform/Power/PowerSupply.hpp"

namespace korvista::platform {

namespace {

bool isAdapter(const PowerSupplyEntry& e) {
    return !e.isBattery() && !e.isDeviceScope();
}

bool isSystemBattery(const PowerSupplyEntry& e) {
    return e.isBattery() && !e.isDeviceScope();
}

const PowerSupplyEntry* findEntry(const std::vector<PowerSupplyEntry>& all, const std::string& name) {
    for (const auto& e : all)
        if (e.name == name) return &e;
    return nullptr;
}

std::string_view statusOf(const PowerSupplyEntry& e) {
    return e.attribute("status").value_or(std::string_view{});
}

// External power is connected when an adapter says it is online. A machine whose firmware lists no adapter
// at all is judged by the battery's own status.
bool externalConnected(const std::vector<PowerSupplyEntry>& all, const PowerSupplyEntry* battery) {
    bool anyAdapter = false;
    for (const auto& e : all) {
        if (!isAdapter(e)) continue;
        anyAdapter = true;
        if (e.integer("online").value_or(0) == 1) return true;
    }
    if (anyAdapter || !battery) return false;
    const auto status = statusOf(*battery);
    return status == "Charging" || status == "Full" || status == "Not charging";
}

// The kernel reports micro-units: µV, µA, µW, µAh, µWh.
double unit(std::int64_t micro) {
    return static_cast<double>(micro) / 1e6;
}

std::optional<double> attributeUnit(const PowerSupplyEntry& e, std::string_view key) {
    if (const auto v = e.integer(key)) return unit(*v);
    return std::nullopt;
}

// A charge in Ah, or an energy turned into one at the battery's design voltage (µWh / µV = Ah).
std::optional<double> chargeAh(const PowerSupplyEntry& b, std::string_view chargeKey,
                               std::string_view energyKey) {
    if (const auto charge = b.integer(chargeKey)) return unit(*charge);
    const auto energy = b.integer(energyKey);
    auto volts = b.integer("voltage_min_design");
    if (!volts || *volts <= 0) volts = b.integer("voltage_now");
    if (!energy || !volts || *volts <= 0) return std::nullopt;
    return static_cast<double>(*energy) / static_cast<double>(*volts);
}

// The battery current in A, + into the battery and - out of it. Drivers differ in the sign they give, so
// the status decides it whenever it says which way the charge flows.
std::optional<double> current(const PowerSupplyEntry& b) {
    std::optional<double> amps;
    if (const auto current = b.integer("current_now")) {
        amps = unit(*current);
    } else if (const auto power = b.integer("power_now")) {
        const auto volts = b.integer("voltage_now");
        if (volts && *volts > 0) amps = static_cast<double>(*power) / static_cast<double>(*volts);
    }
    if (!amps) return std::nullopt;
    const auto status = statusOf(b);
    if (status == "Charging") *amps = std::fabs(*amps);
    if (status == "Discharging") *amps = -std::fabs(*amps);
    return amps;
}

// How much of the adapter's description an entry carries: the richest online adapter is described.
int detailScore(const PowerSupplyEntry& e) {
    int score = 0;
    for (const auto* key : {"voltage_now", "current_now", "voltage_max", "current_max", "model_name"})
        if (e.attribute(key)) ++score;
    return score;
}

// The online adapter that describes the external power best; null when none is online.
const PowerSupplyEntry* feedingAdapter(const std::vector<PowerSupplyEntry>& all) {
    const PowerSupplyEntry* adapter = nullptr;
    for (const auto& e : all) {
        if (!isAdapter(e) || e.integer("online").value_or(0) != 1) continue;
        if (!adapter || detailScore(e) > detailScore(*adapter)) adapter = &e;
    }
    return adapter;
}

// What the adapter delivers now in W: its power, or its voltage times its current (for a USB-C port, the
// contract it negotiated); absent when neither is above zero.
std::optional<double> adapterPower(const PowerSupplyEntry& a) {
    if (const auto power = a.integer("power_now"); power && *power > 0) return unit(*power);
    const auto volts = a.integer("voltage_now");
    const auto amps = a.integer("current_now");
    if (!volts || !amps || *volts <= 0 || *amps <= 0) return std::nullopt;
    return unit(*volts) * unit(*amps);
}

// The kind of adapter in the words the readings use; USB Power Delivery is the "pd charger".
std::string adapterKind(const PowerSupplyEntry& a) {
    if (const auto usbType = a.attribute("usb_type")) {
        const auto active = activeChoice(*usbType);
        if (active == "PD" || active == "PD_PPS" || active == "PD_DRP") return "pd charger";
        if (active == "C") return "USB-C";
        if (active == "SDP" || active == "DCP" || active == "CDP" || active == "ACA") return "USB";
    }
    const auto type = a.type();
    if (type == "Mains") return "AC adapter";
    if (type == "Wireless") return "Wireless charger";
    if (type == "USB" || type.starts_with("USB_")) return "USB";
    return a.name;
}

// The kernel's health words for a battery too hot or too cold to charge, and for one warm enough that its
// charger slows down (the cool side of the same step is not heat).
bool tooHotOrCold(std::string_view health) {
    return health == "Overheat" || health == "Hot" || health == "Cold";
}

bool heatLimited(std::string_view health) {
    return health == "Warm" || health == "Hot" || health == "Overheat";
}

class LinuxBatterySource final : public BatterySource {
public:
    explicit LinuxBatterySource(FsRoot root) : root_(std::move(root)) {}

    std::optional<std::string> findBattery() override {
        for (const auto& e : readPowerSupplies(root_))
            if (isSystemBattery(e)) return e.name;
        return std::nullopt;
    }

    std::optional<BatteryProperties> properties(const std::string& name) override {
        const auto all = readPowerSupplies(root_);
        const auto* b = findEntry(all, name);
        if (!b) return std::nullopt;
        BatteryProperties p;
        if (const auto present = b->integer("present")) p.installed = *present != 0;
        const auto status = statusOf(*b);
        p.charging = status == "Charging";
        p.fullyCharged = status == "Full";
        p.externalConnected = externalConnected(all, b);

        if (const auto capacity = b->integer("capacity")) {
            p.currentCapacity = static_cast<double>(*capacity);
            p.maxCapacity = 100;
        } else if (const auto now = b->integer("charge_now"), full = b->integer("charge_full"); now && full) {
            p.currentCapacity = unit(*now);
            p.maxCapacity = unit(*full);
        } else if (const auto enow = b->integer("energy_now"), efull = b->integer("energy_full");
                   enow && efull) {
            p.currentCapacity = unit(*enow);
            p.maxCapacity = unit(*efull);
        }
        p.cycleCount = b->integer("cycle_count");
        p.voltage = attributeUnit(*b, "voltage_now");
        p.current = current(*b);
        if (const auto temp = b->integer("temp")) p.temperature = static_cast<double>(*temp) / 10;  // tenths
        if (const auto toFull = b->integer("time_to_full_now"); toFull && *toFull >= 0)
            p.timeToFull = static_cast<double>(*toFull);
        p.designCapacity = chargeAh(*b, "charge_full_design", "energy_full_design");
        p.fullChargeCapacity = chargeAh(*b, "charge_full", "energy_full");
        p.remainingCapacity = chargeAh(*b, "charge_now", "energy_now");
        if (status == "Not charging" && heldAtLimit(*b))
            p.notChargingReason |= BatteryProperties::kHeldAtChargeLimit;
        const auto health = b->attribute("health").value_or(std::string_view{});
        if (status != "Charging" && tooHotOrCold(health))
            p.notChargingReason |= BatteryProperties::kTooHotOrCold;
        p.heatLimited = heatLimited(health);
        if (const auto behaviour = b->attribute("charge_behaviour");
            behaviour && activeChoice(*behaviour) == "force-discharge")
            p.notChargingReason |= BatteryProperties::kDischargeForced;
        for (const auto& port : readTypecPorts(root_))
            p.portsFeeding.push_back(port.partnerConnected && port.sinking);
        if (p.externalConnected)
            if (const auto* adapter = feedingAdapter(all)) p.systemPowerIn = adapterPower(*adapter);
        return p;
    }

    std::optional<double> timeRemaining() override {
        const auto all = readPowerSupplies(root_);
        const PowerSupplyEntry* battery = nullptr;
        for (const auto& e : all)
            if (isSystemBattery(e)) {
                battery = &e;
                break;
            }
        if (externalConnected(all, battery)) return std::nullopt;
        if (!battery || statusOf(*battery) != "Discharging") return std::nullopt;
        if (const auto t = battery->integer("time_to_empty_now"); t && *t > 0) return static_cast<double>(*t);
        const auto energy = battery->integer("energy_now");
        const auto power = battery->integer("power_now");
        if (energy && power && *power != 0)
            return static_cast<double>(*energy) / std::fabs(static_cast<double>(*power)) * 3600.0;
        const auto charge = battery->integer("charge_now");
        const auto current = battery->integer("current_now");
        if (charge && current && *current != 0)
            return static_cast<double>(*charge) / std::fabs(static_cast<double>(*current)) * 3600.0;
        return std::nullopt;
    }

    std::optional<std::vector<PowerSourceDescription>> powerSourceDescriptions() override {
        std::vector<PowerSourceDescription> out;
        for (const auto& e : readPowerSupplies(root_))
            if (isSystemBattery(e)) out.push_back({e.name, false});
        return out;
    }

    std::optional<PowerAdapter> externalAdapterDetails() override {
        const auto all = readPowerSupplies(root_);
        const PowerSupplyEntry* adapter = feedingAdapter(all);
        std::vector<PowerDeliveryProfile> profiles;
        for (const auto& port : readTypecPorts(root_)) {
            if (!port.partnerConnected || !port.sinking || port.partnerSourceCapabilities.empty()) continue;
            profiles = port.partnerSourceCapabilities;
            break;
        }
        if (!adapter && profiles.empty()) return std::nullopt;

        PowerAdapter d;
        std::optional<double> watts;
        if (!profiles.empty()) {
            double best = 0;
            for (const auto& pr : profiles) {
                d.offers.push_back(
                    {static_cast<double>(pr.millivolts) / 1000, static_cast<double>(pr.milliamps) / 1000});
                best = std::max(best,
                                static_cast<double>(pr.millivolts) * static_cast<double>(pr.milliamps) / 1e6);
            }
            if (best > 0) watts = best;
        }
        if (adapter) {
            if (const auto model = adapter->attribute("model_name"); model && !model->empty())
                d.name = std::string(*model);
            d.description = adapterKind(*adapter);
            d.voltage = attributeUnit(*adapter, "voltage_now");
            d.current = attributeUnit(*adapter, "current_now");
            d.wireless = adapter->type() == "Wireless";
            const auto vmax = adapter->integer("voltage_max");
            const auto cmax = adapter->integer("current_max");
            if (!watts && vmax && cmax && *vmax > 0 && *cmax > 0)
                watts = static_cast<double>(*vmax) * static_cast<double>(*cmax) / 1e12;
        }
        if (watts) d.watts = std::llround(*watts);
        return d;
    }

    std::optional<std::int64_t> chargeControlLimit(const std::string& name) override {
        const auto all = readPowerSupplies(root_);
        const auto* b = findEntry(all, name);
        if (!b) return std::nullopt;
        return b->integer("charge_control_end_threshold");
    }

    std::optional<std::vector<AccessoryBattery>> accessoryBatteries() override {
        std::vector<AccessoryBattery> out;
        for (const auto& e : readPowerSupplies(root_)) {
            if (!e.isBattery() || !e.isDeviceScope()) continue;
            AccessoryBattery device;
            if (const auto model = e.attribute("model_name"); model && !model->empty())
                device.product = std::string(*model);
            device.percent = e.integer("capacity");
            out.push_back(std::move(device));
        }
        return out;
    }

private:
    // A battery that does not charge while its charge-control threshold is set below full is held there:
    // it charges again only once it falls below the start threshold (or just below the end threshold when
    // the firmware has no start threshold).
    static bool heldAtLimit(const PowerSupplyEntry& b) {
        const auto end = b.integer("charge_control_end_threshold");
        const auto capacity = b.integer("capacity");
        if (!end || *end <= 0 || *end >= 100 || !capacity) return false;
        if (const auto start = b.integer("charge_control_start_threshold");
            start && *start > 0 && *start < *end)
            return *capacity >= *start;
        return *capacity >= *end - 1;
    }

    FsRoot root_;
};

}  // namespace

BatterySource& BatterySource::system() {
    static const auto source = makeLinuxBatterySource(hardwareRoot());
    return *source;
}

std::unique_ptr<BatterySource> makeLinuxBatterySource(const FsRoot& root) {
    return std::make_unique<LinuxBatterySource>(root);
}

}  // namespace korvista::platform
