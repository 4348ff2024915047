#include "Platform/Power/Battery.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Power/PowerSupply.hpp"

namespace korvista::platform {

namespace {

using nlohmann::json;

// The controller's not-charging reason bit for a battery held at its charge limit.
constexpr std::int64_t kHeldAtChargeLimit = 0x1000000;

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

// Micro-unit readings to milli-units.
double milli(std::int64_t micro) {
    return static_cast<double>(micro) / 1000.0;
}

// Energy in µWh to a charge in mAh at the battery's design voltage (µWh / µV = Ah).
std::optional<std::int64_t> energyAsCharge(const PowerSupplyEntry& b, std::string_view energyKey) {
    const auto energy = b.integer(energyKey);
    auto volts = b.integer("voltage_min_design");
    if (!volts || *volts <= 0) volts = b.integer("voltage_now");
    if (!energy || !volts || *volts <= 0) return std::nullopt;
    return std::llround(static_cast<double>(*energy) / static_cast<double>(*volts) * 1000.0);
}

std::optional<std::int64_t> chargeMah(const PowerSupplyEntry& b, std::string_view chargeKey,
                                      std::string_view energyKey) {
    if (const auto charge = b.integer(chargeKey)) return std::llround(milli(*charge));
    return energyAsCharge(b, energyKey);
}

// The battery current in mA, + into the battery and - out of it. Drivers differ in the sign they give, so
// the status decides it whenever it says which way the charge flows.
std::optional<std::int64_t> amperage(const PowerSupplyEntry& b) {
    std::optional<double> ma;
    if (const auto current = b.integer("current_now")) {
        ma = milli(*current);
    } else if (const auto power = b.integer("power_now")) {
        const auto volts = b.integer("voltage_now");
        if (volts && *volts > 0) ma = static_cast<double>(*power) / static_cast<double>(*volts) * 1000.0;
    }
    if (!ma) return std::nullopt;
    const auto status = statusOf(b);
    if (status == "Charging") *ma = std::fabs(*ma);
    if (status == "Discharging") *ma = -std::fabs(*ma);
    return std::llround(*ma);
}

json fedDetails(const std::vector<TypecPort>& ports) {
    json list = json::array();
    for (const auto& p : ports)
        list.push_back({{"FedExternalConnected", p.partnerConnected && p.sinking ? 1 : 0}});
    return list;
}

// How much of the adapter's description an entry carries: the richest online adapter is described.
int detailScore(const PowerSupplyEntry& e) {
    int score = 0;
    for (const auto* key : {"voltage_now", "current_now", "voltage_max", "current_max", "model_name"})
        if (e.attribute(key)) ++score;
    return score;
}

class LinuxBatterySource final : public BatterySource {
public:
    explicit LinuxBatterySource(FsRoot root) : root_(std::move(root)) {}

    std::optional<std::string> findBattery() override {
        for (const auto& e : readPowerSupplies(root_))
            if (isSystemBattery(e)) return e.name;
        return std::nullopt;
    }

    std::optional<json> properties(const std::string& name) override {
        const auto all = readPowerSupplies(root_);
        const auto* b = findEntry(all, name);
        if (!b) return std::nullopt;
        json p = json::object();
        if (const auto present = b->integer("present")) p["BatteryInstalled"] = *present != 0;
        const auto status = statusOf(*b);
        p["IsCharging"] = status == "Charging";
        p["FullyCharged"] = status == "Full";
        p["ExternalConnected"] = externalConnected(all, b);

        if (const auto capacity = b->integer("capacity")) {
            p["CurrentCapacity"] = *capacity;
            p["MaxCapacity"] = 100;
        } else if (const auto now = b->integer("charge_now"), full = b->integer("charge_full"); now && full) {
            p["CurrentCapacity"] = std::llround(milli(*now));
            p["MaxCapacity"] = std::llround(milli(*full));
        } else if (const auto enow = b->integer("energy_now"), efull = b->integer("energy_full");
                   enow && efull) {
            p["CurrentCapacity"] = std::llround(milli(*enow));
            p["MaxCapacity"] = std::llround(milli(*efull));
        }
        if (const auto cycles = b->integer("cycle_count")) p["CycleCount"] = *cycles;
        if (const auto volts = b->integer("voltage_now")) p["Voltage"] = milli(*volts);
        if (const auto ma = amperage(*b)) p["Amperage"] = *ma;
        if (const auto temp = b->integer("temp")) p["Temperature"] = *temp * 10;
        if (const auto toFull = b->integer("time_to_full_now"); toFull && *toFull >= 0)
            p["AvgTimeToFull"] = static_cast<double>(*toFull) / 60.0;

        json data = json::object();
        if (const auto v = chargeMah(*b, "charge_full_design", "energy_full_design"))
            data["DesignCapacity"] = *v;
        if (const auto v = chargeMah(*b, "charge_full", "energy_full")) data["FullChargeCapacity"] = *v;
        if (const auto v = chargeMah(*b, "charge_now", "energy_now")) data["RemainingCapacity"] = *v;
        p["BatteryData"] = std::move(data);

        std::int64_t reason = 0;
        if (status == "Not charging" && heldAtLimit(*b)) reason |= kHeldAtChargeLimit;
        p["ChargerData"] = {{"NotChargingReason", reason}};

        const auto ports = readTypecPorts(root_);
        if (!ports.empty()) p["FedDetails"] = fedDetails(ports);
        return p;
    }

    double timeRemainingEstimate() override {
        const auto all = readPowerSupplies(root_);
        const PowerSupplyEntry* battery = nullptr;
        for (const auto& e : all)
            if (isSystemBattery(e)) {
                battery = &e;
                break;
            }
        if (externalConnected(all, battery)) return -2;
        if (!battery || statusOf(*battery) != "Discharging") return -1;
        if (const auto t = battery->integer("time_to_empty_now"); t && *t > 0) return static_cast<double>(*t);
        const auto energy = battery->integer("energy_now");
        const auto power = battery->integer("power_now");
        if (energy && power && *power != 0)
            return static_cast<double>(*energy) / std::fabs(static_cast<double>(*power)) * 3600.0;
        const auto charge = battery->integer("charge_now");
        const auto current = battery->integer("current_now");
        if (charge && current && *current != 0)
            return static_cast<double>(*charge) / std::fabs(static_cast<double>(*current)) * 3600.0;
        return -1;
    }

    std::optional<std::vector<json>> powerSourceDescriptions() override {
        std::vector<json> out;
        for (const auto& e : readPowerSupplies(root_))
            if (isSystemBattery(e)) out.push_back({{"Name", e.name}, {"Type", "InternalBattery"}});
        return out;
    }

    std::optional<json> externalAdapterDetails() override {
        const auto all = readPowerSupplies(root_);
        const PowerSupplyEntry* adapter = nullptr;
        for (const auto& e : all) {
            if (!isAdapter(e) || e.integer("online").value_or(0) != 1) continue;
            if (!adapter || detailScore(e) > detailScore(*adapter)) adapter = &e;
        }
        std::vector<PowerDeliveryProfile> profiles;
        for (const auto& port : readTypecPorts(root_)) {
            if (!port.partnerConnected || !port.sinking || port.partnerSourceCapabilities.empty()) continue;
            profiles = port.partnerSourceCapabilities;
            break;
        }
        if (!adapter && profiles.empty()) return std::nullopt;

        json d = json::object();
        std::optional<double> watts;
        if (!profiles.empty()) {
            json menu = json::array();
            double best = 0;
            for (const auto& pr : profiles) {
                menu.push_back({{"MaxVoltage", pr.millivolts}, {"MaxCurrent", pr.milliamps}});
                best = std::max(best,
                                static_cast<double>(pr.millivolts) * static_cast<double>(pr.milliamps) / 1e6);
            }
            d["UsbHvcMenu"] = std::move(menu);
            if (best > 0) watts = best;
        }
        if (adapter) {
            if (const auto model = adapter->attribute("model_name"); model && !model->empty())
                d["Name"] = std::string(*model);
            d["Description"] = adapter->name;
            if (const auto v = adapter->integer("voltage_now")) d["AdapterVoltage"] = milli(*v);
            if (const auto c = adapter->integer("current_now")) d["Current"] = milli(*c);
            d["IsWireless"] = adapter->type() == "Wireless" ? 1 : 0;
            const auto vmax = adapter->integer("voltage_max");
            const auto cmax = adapter->integer("current_max");
            if (!watts && vmax && cmax && *vmax > 0 && *cmax > 0)
                watts = static_cast<double>(*vmax) * static_cast<double>(*cmax) / 1e12;
        }
        if (watts) d["Watts"] = std::llround(*watts);
        return d;
    }

    std::optional<std::int64_t> chargeControlLimit(const std::string& name) override {
        const auto all = readPowerSupplies(root_);
        const auto* b = findEntry(all, name);
        if (!b) return std::nullopt;
        return b->integer("charge_control_end_threshold");
    }

    std::optional<std::vector<json>> accessoryBatteries() override {
        std::vector<json> out;
        for (const auto& e : readPowerSupplies(root_)) {
            if (!e.isBattery() || !e.isDeviceScope()) continue;
            json device = json::object();
            if (const auto model = e.attribute("model_name"); model && !model->empty())
                device["Product"] = std::string(*model);
            if (const auto percent = e.integer("capacity")) device["BatteryPercent"] = *percent;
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

BatterySource& BatterySource::shared() {
    static const auto source = makeLinuxBatterySource(FsRoot::system());
    return *source;
}

std::unique_ptr<BatterySource> makeLinuxBatterySource(const FsRoot& root) {
    return std::make_unique<LinuxBatterySource>(root);
}

}  // namespace korvista::platform
