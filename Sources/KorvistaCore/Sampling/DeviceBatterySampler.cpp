/*
 * Builds one name-sorted list of accessory batteries from two sources: the JSON printed by a
 * profiler tool and the input devices of the battery source. Each source becomes its own list
 * first, and a source that fails gives an empty list, so the other still shows. The merge then
 * drops input devices whose name the report already has and sorts the rest with an ICU collator.
 */
#include "KorvistaCore/Sampling/DeviceBatterySampler.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/Battery.hpp"

namespace korvista {

namespace {

using nlohmann::json;

// The order here is the order of a device's levels. A null label marks a main battery, so a device
// reporting both of the first two keys gets two unlabelled levels.
constexpr std::array<std::pair<const char*, const char*>, 5> kLevelKeys{{
    {"device_batteryLevelMain", nullptr},
    {"device_batteryLevel", nullptr},
    {"device_batteryLevelLeft", "Left"},
    {"device_batteryLevelRight", "Right"},
    {"device_batteryLevelCase", "Case"},
}};

// "85%", " 90 % " and "-3" read as numbers; anything else is no level.
std::optional<std::int64_t> levelPercent(std::string_view text) {
    // Signs and spaces are stripped in any mixture, so "90 %" loses both and leaves "90".
    const auto strip = [](char c) { return c == '%' || c == ' '; };
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return parseInteger<std::int64_t>(text);
}

// Guesses the kind from words in the product name, ignoring case. The first match wins: a name
// with both "keyboard" and "touchpad" gives "Keyboard".
std::string kindForProduct(const std::string& product) {
    auto u = icu::UnicodeString::fromUTF8(product);
    u.toLower();
    std::string lower;
    u.toUTF8String(lower);
    if (lower.find("keyboard") != std::string::npos) return "Keyboard";
    // Linux says touchpad; a device's own name may still say trackpad.
    if (lower.find("touchpad") != std::string::npos || lower.find("trackpad") != std::string::npos)
        return "Touchpad";
    if (lower.find("mouse") != std::string::npos) return "Mouse";
    return "Accessory";
}

}  // namespace

std::int64_t DeviceBattery::lowest() const {
    // Guards the front() below, which is undefined on an empty vector.
    if (levels.empty()) return 0;
    std::int64_t low = levels.front().percent;
    for (const auto& l : levels) low = std::min(low, l.percent);
    return low;
}

std::vector<DeviceBattery> DeviceBatterySampler::sample() {
    return sample(platform::BatterySource::system(), "/usr/sbin/system_profiler");
}

std::vector<DeviceBattery> DeviceBatterySampler::sample(platform::BatterySource& source,
                                                        const std::string& profilerPath,
                                                        double toolTimeLimitSeconds) {
    // The profiler's list goes first because merge keeps its entries when names collide.
    return merge(bluetoothDevices(profilerPath, toolTimeLimitSeconds), hidDevices(source));
}

std::vector<DeviceBattery> DeviceBatterySampler::merge(std::vector<DeviceBattery> list,
                                                       const std::vector<DeviceBattery>& hid) {
    for (const auto& device : hid) {
        // Names are compared byte for byte, so two spellings that differ in case stay separate
        // entries. The search also covers devices added earlier in this loop, which removes
        // repeats within the second list.
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&](const DeviceBattery& d) { return d.name == device.name; });
        if (!known) list.push_back(device);
    }
    const auto collator = icutext::nameCollator();
    // Without a collator the list is still complete, but unsorted: the first list's devices, then
    // the added ones.
    if (!collator) return list;
    // Stable, so names the collator treats as equal keep their merged order.
    std::stable_sort(list.begin(), list.end(), [&](const DeviceBattery& a, const DeviceBattery& b) {
        // Fresh for each comparison, because ICU calls do nothing once the status they are given
        // holds a failure.
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
    });
    return list;
}

std::vector<DeviceBattery> DeviceBatterySampler::bluetoothDevices(const std::string& profilerPath,
                                                                  double timeLimitSeconds) {
    const auto tool = platform::resolveTool(profilerPath);
    // An empty path means there is no tool to run, which counts as no devices rather than an
    // error.
    if (tool.empty()) return {};
    platform::SpawnOptions options;
    options.timeoutSeconds = timeLimitSeconds;
    const auto result =
        platform::spawn({tool, "SPBluetoothDataType", "-json", "-detailLevel", "basic"}, options);
    // Only a failed start is handled here. Output cut short is not valid JSON, so the parser turns
    // it into an empty list.
    if (!result.started) return {};
    return parseBluetooth(result.output);
}

std::vector<DeviceBattery> DeviceBatterySampler::parseBluetooth(std::string_view bytes) {
    // Ordered, so devices come out in the report's order.
    using ordered = nlohmann::ordered_json;
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and ends at the next check.
    const auto report = ordered::parse(bytes, nullptr, false);
    if (!report.is_object()) return {};
    const auto controllers = report.find("SPBluetoothDataType");
    if (controllers == report.end() || !controllers->is_array()) return {};
    // Checked before any device is collected, so one malformed controller rejects the whole report
    // instead of giving a partial list.
    for (const auto& c : *controllers)
        if (!c.is_object()) return {};

    std::vector<DeviceBattery> out;
    for (const auto& controller : *controllers) {
        const auto connected = controller.find("device_connected");
        if (connected == controller.end() || !connected->is_array()) continue;
        // A list holding anything but objects is read as empty.
        if (!std::all_of(connected->begin(), connected->end(),
                         [](const ordered& e) { return e.is_object(); }))
            continue;
        for (const auto& group : *connected) {
            // A group is an object whose keys are device names, as in {"Mouse":
            // {"device_batteryLevelMain": "85%"}}, so the name comes from the key and the levels
            // from its value.
            for (const auto& [name, properties] : group.items()) {
                if (!properties.is_object()) continue;
                DeviceBattery device;
                device.name = name;
                for (const auto& [key, label] : kLevelKeys) {
                    const auto value = properties.find(key);
                    if (value == properties.end() || !value->is_string()) continue;
                    if (const auto percent = levelPercent(value->get_ref<const std::string&>()))
                        device.levels.push_back(
                            {label ? std::optional<std::string>(label) : std::nullopt, *percent});
                }
                // Connected devices without a readable level are left out, which keeps the rule
                // that a listed device has at least one.
                if (device.levels.empty()) continue;
                const auto kind = properties.find("device_minorType");
                device.kind =
                    kind != properties.end() && kind->is_string() ? kind->get<std::string>() : "Accessory";
                out.push_back(std::move(device));
            }
        }
    }
    return out;
}

std::vector<DeviceBattery> DeviceBatterySampler::hidDevices(platform::BatterySource& source) {
    const auto devices = source.accessoryBatteries();
    // An absent result means the same to callers as no accessories.
    if (!devices) return {};
    std::vector<DeviceBattery> out;
    for (const auto& d : *devices) {
        // Both are needed: the percent is the level to show, and the product name is the key for
        // removing repeats here and in merge.
        if (!d.percent || !d.product) continue;
        const auto& name = *d.product;
        // A device with several input interfaces is listed once, with the first one's percent.
        if (std::any_of(out.begin(), out.end(), [&](const DeviceBattery& e) { return e.name == name; }))
            continue;
        out.push_back({name, kindForProduct(name), {{std::nullopt, *d.percent}}});
    }
    return out;
}

}  // namespace korvista

std::size_t std::hash<korvista::DeviceBattery::Level>::operator()(
    const korvista::DeviceBattery::Level& v) const noexcept {
    return korvista::record::hashFields(v.label, v.percent);
}

// Takes in the same fields as the defaulted equality, with the levels in order; keep the two in
// step when adding a field.
std::size_t std::hash<korvista::DeviceBattery>::operator()(const korvista::DeviceBattery& v) const noexcept {
    return korvista::record::hashFields(v.name, v.kind, v.levels);
}
