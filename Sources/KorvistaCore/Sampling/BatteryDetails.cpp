/*
 * Turns a battery reading into JSON and a charge hold into one line of text. details() fills the
 * dictionary field by field, passing optional values through small helpers that round them or give
 * null. It takes the hold's text from summary() and the nested adapter object from
 * adapterDictionary(). No state is kept between calls.
 */
#include "KorvistaCore/Sampling/BatteryDetails.hpp"

#include <cmath>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

namespace {

using nlohmann::json;

// Rounded to 1 / `scale`, halves away from zero.
double rounded(double value, double scale) {
    // `scale` is the number of steps in one unit: 10 keeps one decimal, so 12.34 becomes 12.3, and
    // 1 gives whole numbers.
    return std::round(value * scale) / scale;
}

json roundedOrNull(const std::optional<double>& value, double scale) {
    return value ? json(rounded(*value, scale)) : json(nullptr);
}

json integerOrNull(const std::optional<std::int64_t>& value) {
    return value ? json(*value) : json(nullptr);
}

// Whole seconds, the fraction dropped.
json secondsOrNull(const std::optional<double>& value) {
    // Casting NaN or an infinity to an integer is undefined, so such a value becomes null before
    // the cast.
    if (!value || !std::isfinite(*value)) return nullptr;
    return json(static_cast<std::int64_t>(*value));
}

json adapterDictionary(const BatteryStats& b) {
    // Starts as an explicit array, so an adapter without profiles gives [] and not null.
    json profiles = json::array();
    for (const auto& p : b.adapterProfiles)
        profiles.push_back({{"volts", p.volts}, {"amps", p.amps}, {"watts", rounded(p.volts * p.amps, 1)}});
    return {
        {"rated_watts", integerOrNull(b.adapterWatts)},
        {"name", b.adapterName ? json(*b.adapterName) : json(nullptr)},
        {"volts", roundedOrNull(b.adapterVoltage, 10)},
        {"amps", roundedOrNull(b.adapterCurrent, 100)},
        {"port", integerOrNull(b.adapterPort)},
        {"wireless", b.adapterIsWireless},
        {"profiles", std::move(profiles)},
    };
}

}  // namespace

std::string summary(const ChargeHold& hold) {
    switch (hold.kind) {
        case ChargeHold::Case::chargeLimit:
            return "Holding at the " + std::to_string(hold.value) + " % charge limit";
        case ChargeHold::Case::other:
            return "Charging paused by the battery controller (reason " + std::to_string(hold.value) + ")";
        case ChargeHold::Case::full: return "Charged";
        case ChargeHold::Case::optimized: return "Holding at 80 % (Optimized Charging)";
        case ChargeHold::Case::temperature: return "Not charging: battery temperature";
        case ChargeHold::Case::adapterTooWeak: return "Adapter too weak for the current load";
    }
    // Reached only when `kind` holds a value that none of the cases names.
    return {};
}

json details(const BatteryStats& b) {
    json d = json::object();
    // Left unrounded, unlike the `formatted` text at the end.
    d["percent"] = b.percent;
    d["charging"] = b.isCharging;
    d["plugged_in"] = b.isPluggedIn;
    d["fully_charged"] = b.isFullyCharged;
    d["battery_watts"] = rounded(b.batteryPower, 10);
    d["system_watts"] = roundedOrNull(b.systemPower, 10);
    d["adapter_input_watts"] = roundedOrNull(b.adapterInputPower, 10);
    d["adapter_loss_watts"] = roundedOrNull(b.adapterLoss, 10);
    d["percent_per_hour"] = roundedOrNull(b.chargeRate(), 10);
    d["time_to_full_seconds"] = secondsOrNull(b.timeToFull);
    d["time_remaining_seconds"] = secondsOrNull(b.timeRemaining);
    // Without external power the whole object is null, whatever adapter fields the reading holds.
    d["adapter"] = b.isPluggedIn ? adapterDictionary(b) : json(nullptr);
    d["hold"] = b.hold ? json(summary(*b.hold)) : json(nullptr);
    d["health_percent"] = roundedOrNull(b.health, 10);
    d["cycles"] = b.cycleCount;
    d["rated_cycles"] = integerOrNull(b.designCycleCount);
    // A braced list of pairs that each start with a string becomes a JSON object, not an array;
    // its keys stay present when their values are null.
    d["capacity_mah"] = {{"design", integerOrNull(b.designCapacity)},
                         {"full", integerOrNull(b.fullChargeCapacity)},
                         {"now", integerOrNull(b.remainingCapacity)}};
    d["temperature"] = roundedOrNull(b.temperature, 10);
    d["volts"] = rounded(b.voltage, 100);
    d["milliamps"] = rounded(b.amperage, 1);
    d["thermally_limited_seconds"] = b.thermallyLimitedSeconds;
    d["formatted"] = Format::fixed(b.percent, 0) + "%";
    return d;
}

}  // namespace korvista
