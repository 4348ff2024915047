#include "KorvistaCore/Sampling/BatterySampler.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/Battery.hpp"

namespace korvista {

namespace {

using nlohmann::json;

const json& entry(const json& dict, const char* key) {
    static const json missing;
    if (!dict.is_object()) return missing;
    const auto it = dict.find(key);
    return it == dict.end() ? missing : *it;
}

std::optional<double> asDouble(const json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// A number's integer value, truncated toward zero as the registry's integer view of a float does.
std::optional<std::int64_t> asInt(const json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<bool> asBool(const json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

// A number taken as a boolean: any non-zero value is true.
std::optional<bool> numberAsBool(const json& v) {
    const auto d = asDouble(v);
    if (!d) return std::nullopt;
    return *d != 0;
}

const json& dictionary(const json& v) {
    static const json empty = json::object();
    return v.is_object() ? v : empty;
}

// A list whose every element is a dictionary; otherwise empty.
std::vector<json> listOfDictionaries(const json& v) {
    if (!v.is_array()) return {};
    for (const auto& e : v)
        if (!e.is_object()) return {};
    return std::vector<json>(v.begin(), v.end());
}

}  // namespace

BatterySampler::BatterySampler(platform::BatterySource& source, const Clock& clock,
                               std::string chargeLimitTool, double toolTimeLimitSeconds)
    : source_(source),
      clock_(clock),
      chargeLimitTool_(std::move(chargeLimitTool)),
      toolTimeLimitSeconds_(toolTimeLimitSeconds) {}

BatterySampler::BatterySampler() : BatterySampler(platform::BatterySource::shared(), Clock::system()) {}

std::optional<BatteryStats> BatterySampler::sample() {
    if (!lookedUp_) {
        // A machine without a battery is never asked again.
        service_ = source_.findBattery();
        lookedUp_ = true;
    }
    if (!service_) return std::nullopt;
    auto properties = source_.properties(*service_);
    if (!properties || !properties->is_object()) return std::nullopt;
    (*properties)["TimeRemainingEstimate"] = source_.timeRemainingEstimate();
    if (optimizedChargingEngaged()) (*properties)["KorvistaOptimizedChargingEngaged"] = true;
    if (const auto limit = chargeLimit()) (*properties)["KorvistaChargeLimitPercent"] = *limit;
    auto adapter = source_.externalAdapterDetails();
    if (adapter && !adapter->is_object()) adapter.reset();
    return parse(*properties, adapter);
}

bool BatterySampler::optimizedChargingEngaged() {
    const auto sources = source_.powerSourceDescriptions();
    if (!sources) return false;
    for (const auto& description : *sources) {
        if (!description.is_object()) continue;
        if (numberAsBool(entry(description, "Optimized Battery Charging Engaged")).value_or(false))
            return true;
    }
    return false;
}

std::optional<std::int64_t> BatterySampler::chargeLimit() {
    const auto now = clock_.monotonicNanos();
    if (limit_.checked != 0 && now - limit_.checked <= kChargeLimitRecheckNanos) return limit_.value;
    // The power-management tool is asked first; where it does not exist the battery's own charge-control
    // threshold stands for it, within the same range.
    const auto tool = platform::resolveTool(chargeLimitTool_);
    auto value =
        parseChargeLimit(tool.empty() ? std::nullopt : run(tool, {"-g", "battlimit"}, toolTimeLimitSeconds_));
    if (!value && service_) {
        const auto threshold = source_.chargeControlLimit(*service_);
        if (threshold && *threshold >= 50 && *threshold <= 99) value = threshold;
    }
    limit_ = {value, now == 0 ? 1 : now};
    return value;
}

std::optional<std::string> BatterySampler::run(const std::string& path,
                                               const std::vector<std::string>& arguments,
                                               double timeLimitSeconds) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::SpawnOptions options;
    options.timeoutSeconds = timeLimitSeconds;
    const auto result = platform::spawn(argv, options);
    if (!result.started) return std::nullopt;
    // Invalid UTF-8 is replaced, as a lenient decode of the bytes would.
    std::string out;
    icu::UnicodeString::fromUTF8(result.output).toUTF8String(out);
    return out;
}

std::optional<std::int64_t> BatterySampler::parseChargeLimit(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    static const auto pattern = [] {
        UErrorCode s = U_ZERO_ERROR;
        UParseError pe;
        return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("chargeSocLimitSoc\\D*(\\d+)"), 0, pe, s));
    }();
    if (!pattern) return std::nullopt;
    const auto input = icu::UnicodeString::fromUTF8(*text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    // The digits after the name; a digit of another script does not parse and gives nothing.
    std::string digits;
    const auto digitsStart = matcher->start(1, status);
    if (U_FAILURE(status)) return std::nullopt;
    input.tempSubString(digitsStart, matcher->end(1, status) - digitsStart).toUTF8String(digits);
    const auto value = parseInteger<std::int64_t>(digits);
    if (!value || *value < 50 || *value > 99) return std::nullopt;
    return value;
}

std::optional<BatteryStats> BatterySampler::parse(const json& p, const std::optional<json>& adapterArgument) {
    if (!p.is_object()) return std::nullopt;
    if (asBool(entry(p, "BatteryInstalled")) == false) return std::nullopt;
    const json& data = dictionary(entry(p, "BatteryData"));
    const auto number = [&](const char* key) -> const json* {
        if (const auto& v = entry(p, key); v.is_number()) return &v;
        if (const auto& v = entry(data, key); v.is_number()) return &v;
        return nullptr;
    };
    const auto numberDouble = [&](const char* key) -> std::optional<double> {
        const auto* v = number(key);
        return v ? asDouble(*v) : std::nullopt;
    };
    const auto numberInt = [&](const char* key) -> std::optional<std::int64_t> {
        const auto* v = number(key);
        return v ? asInt(*v) : std::nullopt;
    };

    BatteryStats s;
    const double current = numberDouble("CurrentCapacity").value_or(0);
    const double max = numberDouble("MaxCapacity").value_or(100);
    s.percent = max > 0 ? std::min(current / max * 100, 100.0) : current;
    s.isCharging = asBool(entry(p, "IsCharging")).value_or(false);
    s.isPluggedIn = asBool(entry(p, "ExternalConnected")).value_or(false);
    if (const auto full = asBool(entry(p, "FullyCharged")))
        s.isFullyCharged = *full;
    else
        s.isFullyCharged = numberAsBool(entry(data, "FullyCharged")).value_or(false);
    s.cycleCount = numberInt("CycleCount").value_or(0);

    // The controller reports the current as a 16-bit two's-complement value.
    std::int64_t rawCurrent = numberInt("Amperage").value_or(0);
    if (rawCurrent >= 32768 && rawCurrent <= 65535) rawCurrent -= 65536;
    s.amperage = static_cast<double>(rawCurrent);
    const double rawVoltage = numberDouble("Voltage").value_or(0);
    s.voltage = rawVoltage / 1000;
    s.batteryPower = s.amperage * rawVoltage / 1'000'000;

    const json& telemetry = dictionary(entry(p, "PowerTelemetryData"));
    if (s.isPluggedIn) {
        json a = dictionary(entry(p, "AdapterDetails"));
        if (adapterArgument && adapterArgument->is_object())
            for (const auto& [key, value] : adapterArgument->items()) a[key] = value;
        s.adapterWatts = asInt(entry(a, "Watts"));
        if (const auto v = asDouble(entry(a, "AdapterVoltage"))) s.adapterVoltage = *v / 1000;
        if (const auto& name = entry(a, "Name"); name.is_string())
            s.adapterName = name.get<std::string>();
        else if (const auto& description = entry(a, "Description"); description.is_string())
            s.adapterName = description.get<std::string>();
        if (const auto v = asDouble(entry(a, "Current")))
            s.adapterCurrent = *v / 1000;
        else if (const auto ipd =
                     asDouble(entry(dictionary(entry(p, "PowerDistribution")), "IPDInputCurrent")))
            s.adapterCurrent = *ipd / 1000;
        s.adapterIsWireless = numberAsBool(entry(a, "IsWireless")).value_or(false);
        for (const auto& item : listOfDictionaries(entry(a, "UsbHvcMenu"))) {
            const auto volts = asDouble(entry(item, "MaxVoltage"));
            const auto amps = asDouble(entry(item, "MaxCurrent"));
            if (volts && amps) s.adapterProfiles.push_back(PowerProfile{*volts / 1000, *amps / 1000});
        }
        std::stable_sort(s.adapterProfiles.begin(), s.adapterProfiles.end(),
                         [](const PowerProfile& x, const PowerProfile& y) { return x.volts < y.volts; });
        const auto fed = listOfDictionaries(entry(p, "FedDetails"));
        std::vector<std::int64_t> connected;
        for (std::size_t i = 0; i < fed.size(); ++i) {
            const auto& flag = entry(fed[i], "FedExternalConnected");
            if (flag.is_number() && asInt(flag) == 1) connected.push_back(static_cast<std::int64_t>(i));
        }
        if (connected.size() == 1) s.adapterPort = connected.front() + 1;
        if (const auto in = asDouble(entry(telemetry, "SystemPowerIn")); in && *in > 0)
            s.adapterInputPower = *in / 1000;
        if (const auto loss = asDouble(entry(telemetry, "AdapterEfficiencyLoss")); loss && *loss > 0)
            s.adapterLoss = *loss / 1000;
    }
    if (const auto load = asDouble(entry(telemetry, "SystemLoad")); load && *load > 0)
        s.systemPower = *load / 1000;
    else if (s.amperage < 0)
        s.systemPower = -s.batteryPower;

    if (const auto v = asInt(entry(data, "DesignCapacity")))
        s.designCapacity = v;
    else
        s.designCapacity = asInt(entry(p, "DesignCapacity"));
    if (const auto v = asInt(entry(p, "AppleRawMaxCapacity")))
        s.fullChargeCapacity = v;
    else if (const auto d = asInt(entry(data, "FullChargeCapacity")))
        s.fullChargeCapacity = d;
    else
        s.fullChargeCapacity = numberInt("NominalChargeCapacity");
    if (const auto v = asInt(entry(p, "AppleRawCurrentCapacity")))
        s.remainingCapacity = v;
    else
        s.remainingCapacity = asInt(entry(data, "RemainingCapacity"));
    s.designCycleCount = numberInt("DesignCycleCount9C");
    if (s.fullChargeCapacity && s.designCapacity && *s.designCapacity > 0)
        s.health = std::min(
            static_cast<double>(*s.fullChargeCapacity) / static_cast<double>(*s.designCapacity) * 100, 100.0);

    if (s.isCharging) {
        if (const auto v = numberDouble("AvgTimeToFull"); v && *v >= 0 && *v < 65535) s.timeToFull = *v * 60;
    }

    const json& charger = dictionary(entry(p, "ChargerData"));
    const std::int64_t reason = asInt(entry(charger, "NotChargingReason")).value_or(0);
    if (const auto slow = asInt(entry(charger, "SlowChargingReason")).value_or(0); slow != 0)
        s.slowCharging = SlowCharging::other(slow);
    s.thermallyLimitedSeconds = asInt(entry(charger, "TimeChargingThermallyLimited")).value_or(0);

    const bool optimizedHold =
        asBool(entry(p, "KorvistaOptimizedChargingEngaged")).value_or(false) && !s.isCharging;
    const auto limit = asInt(entry(p, "KorvistaChargeLimitPercent"));
    const auto unclassified = [&]() -> std::optional<ChargeHold> {
        const std::int64_t code = reason & ~std::int64_t{0x180009F};
        if (code != 0) return ChargeHold::other(code);
        return std::nullopt;
    };
    if (!s.isPluggedIn) {
        s.hold = std::nullopt;
    } else if (s.isFullyCharged || optimizedHold) {
        s.hold = optimizedHold ? ChargeHold::optimized() : ChargeHold::full();
    } else if (reason & 0x1) {
        s.hold = ChargeHold::full();
    } else if (reason & 0x1E) {
        s.hold = ChargeHold::temperature();
    } else if (reason & 0x1000000) {
        s.hold = ChargeHold::chargeLimit(limit ? *limit : std::llround(s.percent));
    } else if (s.isCharging) {
        s.hold = unclassified();
    } else if (limit && s.percent >= static_cast<double>(*limit) - 1) {
        s.hold = ChargeHold::chargeLimit(*limit);
    } else if (s.batteryPower < -1.0) {
        s.hold = ChargeHold::adapterTooWeak();
    } else {
        s.hold = unclassified();
    }

    const auto temperatureFrom = [](double raw) -> std::optional<double> {
        if (raw > 0) return raw / 100;
        return std::nullopt;
    };
    if (const auto t = numberDouble("Temperature"))
        s.temperature = temperatureFrom(*t);
    else if (const auto v = numberDouble("VirtualTemperature"))
        s.temperature = temperatureFrom(*v);

    const double remaining = asDouble(entry(p, "TimeRemainingEstimate")).value_or(0);
    if (remaining > 0 && !s.isPluggedIn) s.timeRemaining = remaining;
    return s;
}

}  // namespace korvista
