/*
 * Turns the sysfs folders of power supplies and USB-C ports into plain values, reading everything
 * anew at each call and keeping no state. Supplies keep their attributes as text, which the
 * entry's accessors look up and parse on demand. Ports are parsed at once, and the offers of a
 * connected partner are collected from its power-delivery folder. A file that is missing or cannot
 * be parsed leaves its value out instead of failing the whole read.
 */
#include "Platform/Power/PowerSupply.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kSupplies = "/sys/class/power_supply";
constexpr std::string_view kTypec = "/sys/class/typec";

// The number at the start of a text ("5000mV" gives 5000, "3:fixed_supply" gives 3).
std::optional<std::int64_t> leadingNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text that doesn't start with a digit or a minus sign directly before one gives nothing, and
    // so does a number too large for 64 bits.
    if (ec != std::errc{} || ptr == text.data()) return std::nullopt;
    return value;
}

bool isFolder(const FsRoot& root, const std::string& absolute) {
    std::error_code ec;
    // The error_code overload reports a missing path as false instead of throwing, and it follows
    // symbolic links, which is what the entries of a sysfs class are.
    return std::filesystem::is_directory(root.path(absolute), ec);
}

std::optional<std::int64_t> numberFile(const FsRoot& root, const std::string& absolute) {
    const auto line = root.readLine(absolute);
    if (!line) return std::nullopt;
    return leadingNumber(text::trim(*line));
}

// The capabilities in a source-capabilities folder, ordered by their object position ("1:fixed_supply").
std::vector<PowerDeliveryProfile> sourceCapabilities(const FsRoot& root, const std::string& folder) {
    std::vector<std::pair<std::int64_t, PowerDeliveryProfile>> found;
    for (const auto& name : root.list(folder)) {
        const auto position = leadingNumber(name);
        const auto colon = name.find(':');
        // An entry needs both a leading position and a colon to be a capability; a plain attribute
        // file such as "uevent" has neither.
        if (!position || colon == std::string::npos) continue;
        const auto kind = std::string_view(name).substr(colon + 1);
        const std::string base = folder + "/" + name + "/";
        std::optional<std::int64_t> volts;
        // A fixed supply has a single voltage, the adjustable kinds a range whose upper end is
        // taken. Any other kind leaves the voltage empty and is dropped below.
        if (kind == "fixed_supply")
            volts = numberFile(root, base + "voltage");
        else if (kind == "variable_supply" || kind == "programmable_supply")
            volts = numberFile(root, base + "maximum_voltage");
        const auto amps = numberFile(root, base + "maximum_current");
        // Both figures must be known and positive, so a profile in the result can be multiplied
        // into a wattage: 20000 mV and 3000 mA make 60 W.
        if (!volts || !amps || *volts <= 0 || *amps <= 0) continue;
        found.push_back({*position, PowerDeliveryProfile{*volts, *amps}});
    }
    // Sorting by the parsed number puts "10:fixed_supply" after "2:fixed_supply", which sorting by
    // name would not.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PowerDeliveryProfile> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

}  // namespace

// The names are both the files opened in each supply's folder and the keys of the entry's map, so
// a key missing here is never found by the accessors on an entry that was read from sysfs.
const std::vector<std::string_view> kPowerSupplyAttributes{"type",
                                                           "scope",
                                                           "status",
                                                           "present",
                                                           "online",
                                                           "capacity",
                                                           "charge_now",
                                                           "charge_full",
                                                           "charge_full_design",
                                                           "energy_now",
                                                           "energy_full",
                                                           "energy_full_design",
                                                           "current_now",
                                                           "power_now",
                                                           "voltage_now",
                                                           "voltage_min_design",
                                                           "voltage_max",
                                                           "current_max",
                                                           "cycle_count",
                                                           "temp",
                                                           "time_to_full_now",
                                                           "time_to_empty_now",
                                                           "model_name",
                                                           "usb_type",
                                                           "charge_control_start_threshold",
                                                           "charge_control_end_threshold",
                                                           "charge_behaviour",
                                                           "health"};

// The view points into the entry's own map, so it must not outlive the entry or a change to that
// attribute.
std::optional<std::string_view> PowerSupplyEntry::attribute(std::string_view key) const {
    const auto it = attributes.find(key);
    if (it == attributes.end()) return std::nullopt;
    return std::string_view(it->second);
}

// Unlike the number parser for capabilities above, which stops at a unit, this one wants the whole
// text to be a number.
std::optional<std::int64_t> PowerSupplyEntry::integer(std::string_view key) const {
    const auto value = attribute(key);
    if (!value) return std::nullopt;
    return text::integer<std::int64_t>(*value);
}

std::string_view PowerSupplyEntry::type() const {
    return attribute("type").value_or(std::string_view{});
}

// A supply without a scope attribute counts as one of this machine's.
bool PowerSupplyEntry::isDeviceScope() const {
    return attribute("scope").value_or(std::string_view{}) == "Device";
}

std::vector<PowerSupplyEntry> readPowerSupplies(const FsRoot& root) {
    std::vector<PowerSupplyEntry> out;
    for (const auto& name : root.list(kSupplies)) {
        const std::string folder = std::string(kSupplies) + "/" + name;
        PowerSupplyEntry entry;
        entry.name = name;
        // Stray files in the class folder are passed over before their names are used as folders.
        if (!isFolder(root, folder)) continue;
        for (const auto file : kPowerSupplyAttributes) {
            // Missing and write-only attributes are left out.
            if (const auto line = root.readLine(folder + "/" + std::string(file)))
                entry.attributes.emplace(std::string(file), std::string(text::trim(*line)));
        }
        // A folder in which none of the attributes could be read yields no entry at all.
        if (!entry.attributes.empty()) out.push_back(std::move(entry));
    }
    return out;
}

// Only the first bracketed part counts. In "source [sink]" the brackets stand at 7 and 12, so the
// four characters from 8 on are returned. The result is a view into the argument and lives no
// longer than its text.
std::string_view activeChoice(std::string_view text) {
    const auto open = text.find('[');
    if (open == std::string_view::npos) return text::trim(text);
    const auto close = text.find(']', open);
    if (close == std::string_view::npos) return text::trim(text);
    return text.substr(open + 1, close - open - 1);
}

std::vector<TypecPort> readTypecPorts(const FsRoot& root) {
    std::vector<TypecPort> out;
    const auto names = root.list(kTypec);
    for (const auto& name : names) {
        if (!name.starts_with("port")) continue;
        // What follows "port" must be a number as a whole: "port1" gives 1, while "port1-partner"
        // leaves "1-partner" and is refused.
        const auto number = text::integer<int>(std::string_view(name).substr(4));
        if (!number) continue;  // portN-partner, portN-cable and the like
        TypecPort port;
        port.number = *number;
        const std::string base = std::string(kTypec) + "/" + name;
        // A port whose role cannot be read stays marked as not sinking.
        if (const auto role = root.readLine(base + "/power_role"))
            port.sinking = activeChoice(*role) == "sink";
        const std::string partner = base + "-partner";
        // The partner is a sibling entry of the port in the class folder, "port0-partner" for
        // "port0". Its capabilities are looked up only when it is there, and the list stays empty
        // when it publishes none.
        port.partnerConnected = root.exists(partner);
        if (port.partnerConnected)
            port.partnerSourceCapabilities =
                sourceCapabilities(root, partner + "/usb_power_delivery/source-capabilities");
        out.push_back(std::move(port));
    }
    // Ordering by number keeps port10 behind port2 whatever order the folder was listed in.
    std::sort(out.begin(), out.end(),
              [](const TypecPort& a, const TypecPort& b) { return a.number < b.number; });
    return out;
}

}  // namespace korvista::platform
