/*
 * Reads the battery and turns its raw properties into one BatteryStats per call of sample().
 * sample() looks the battery up once, reads its properties, gathers what they do not tell (time
 * remaining, optimized charging, charge limit) into a Context, and hands it all to parse(), which
 * works from its arguments alone. Between calls the sampler keeps the battery it found, the last
 * charge limit with the time it was checked, and a running count of heat-limited time. The lookup
 * has to come before chargeLimit(), which may ask the found battery for its threshold.
 */
#include "KorvistaCore/Sampling/BatterySampler.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Power/Battery.hpp"

namespace korvista {

BatterySampler::BatterySampler(platform::BatterySource& source, const Clock& clock,
                               std::string chargeLimitTool, double toolTimeLimitSeconds)
    : source_(source),
      clock_(clock),
      chargeLimitTool_(std::move(chargeLimitTool)),
      toolTimeLimitSeconds_(toolTimeLimitSeconds) {}

BatterySampler::BatterySampler() : BatterySampler(platform::BatterySource::system(), Clock::system()) {}

// Gives nothing when there is no battery, when its properties cannot be read, or when parse()
// finds it not installed. Only the lookup is remembered, so a failed read is tried again on the
// next call.
std::optional<BatteryStats> BatterySampler::sample() {
    if (!lookedUp_) {
        // A machine without a battery is never asked again.
        service_ = source_.findBattery();
        lookedUp_ = true;
    }
    if (!service_) return std::nullopt;
    const auto properties = source_.properties(*service_);
    if (!properties) return std::nullopt;
    Context context;
    context.timeRemaining = source_.timeRemaining();
    context.optimizedChargingEngaged = optimizedChargingEngaged();
    context.chargeLimitPercent = chargeLimit();
    auto stats = parse(*properties, source_.externalAdapterDetails(), context);
    // A count reported by the charger itself is kept as parse() copied it; the sampler's own count
    // stands in only where that is zero.
    if (stats && properties->thermallyLimitedSeconds == 0) countHeat(*stats, properties->heatLimited);
    return stats;
}

void BatterySampler::countHeat(BatteryStats& stats, bool heatLimited) {
    // A charger that keeps no count of its own: the time between two samples that both found the battery
    // held back by heat is counted, from when the adapter was plugged in.
    const auto now = clock_.monotonicNanos();
    // Unplugging clears the count and the last sample, so time on battery power never enters the
    // next charging session.
    if (!stats.isPluggedIn) {
        heat_ = {};
        return;
    }
    // Both ends of the interval must be heat-limited: with hot samples at 0 s and 10 s and a cool
    // one at 20 s, 10 s are counted. The time check keeps the difference positive.
    if (heatLimited && heat_.limited && now > heat_.last) heat_.nanos += now - heat_.last;
    heat_.limited = heatLimited;
    heat_.last = now;
    // The sum stays in nanoseconds and is cut to seconds only here, so two intervals of 1.5 s give
    // 3 and not 2.
    stats.thermallyLimitedSeconds = static_cast<std::int64_t>(heat_.nanos / 1'000'000'000);
}

bool BatterySampler::optimizedChargingEngaged() {
    const auto sources = source_.powerSourceDescriptions();
    // Unreadable descriptions count as not engaged.
    if (!sources) return false;
    return std::any_of(sources->begin(), sources->end(),
                       [](const platform::PowerSourceDescription& d) { return d.optimizedChargingEngaged; });
}

std::optional<std::int64_t> BatterySampler::chargeLimit() {
    const auto now = clock_.monotonicNanos();
    // `checked` is 0 until the first lookup. An absent limit is cached like a found one, so a
    // machine without a limit does not start the tool at every sample.
    if (limit_.checked != 0 && now - limit_.checked <= kChargeLimitRecheckNanos) return limit_.value;
    // The power-management tool is asked first; where it does not exist the battery's own charge-control
    // threshold stands for it, within the same range.
    const auto tool = platform::resolveTool(chargeLimitTool_);
    auto value =
        parseChargeLimit(tool.empty() ? std::nullopt : run(tool, {"-g", "battlimit"}, toolTimeLimitSeconds_));
    // Also reached when the tool did not start or printed no limit from 50 to 99.
    if (!value && service_) {
        const auto threshold = source_.chargeControlLimit(*service_);
        if (threshold && *threshold >= 50 && *threshold <= 99) value = threshold;
    }
    // A clock reading of 0 is stored as 1, since 0 means that nothing has been checked yet.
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
    // Only a failed start gives nothing. The exit status is not looked at, so the parser has to
    // cope with empty or partial text.
    if (!result.started) return std::nullopt;
    // Invalid UTF-8 is replaced, as a lenient decode of the bytes would.
    std::string out;
    icu::UnicodeString::fromUTF8(result.output).toUTF8String(out);
    return out;
}

std::optional<std::int64_t> BatterySampler::parseChargeLimit(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once, on the first call with text, and shared by later calls. The pattern skips
    // non-digits after the name, so "chargeSocLimitSoc = 80" captures 80.
    static const auto pattern = [] {
        UErrorCode s = U_ZERO_ERROR;
        UParseError pe;
        return std::unique_ptr<icu::RegexPattern>(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("chargeSocLimitSoc\\D*(\\d+)"), 0, pe, s));
    }();
    if (!pattern) return std::nullopt;
    const auto input = icu::UnicodeString::fromUTF8(*text);
    // The matcher refers to `input` without copying it, so `input` has to outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    // The digits after the name; a digit of another script does not parse and gives nothing.
    std::string digits;
    const auto digitsStart = matcher->start(1, status);
    if (U_FAILURE(status)) return std::nullopt;
    input.tempSubString(digitsStart, matcher->end(1, status) - digitsStart).toUTF8String(digits);
    const auto value = parseInteger<std::int64_t>(digits);
    // Values outside 50 to 99 count as no limit, 100 included.
    if (!value || *value < 50 || *value > 99) return std::nullopt;
    return value;
}

std::optional<BatteryStats> BatterySampler::parse(const platform::BatteryProperties& properties,
                                                  const std::optional<platform::PowerAdapter>& adapter) {
    // With an empty Context no limit or optimized hold is known and the time remaining stays
    // absent; holds then come from the properties alone.
    return parse(properties, adapter, Context{});
}

std::optional<BatteryStats> BatterySampler::parse(const platform::BatteryProperties& p,
                                                  const std::optional<platform::PowerAdapter>& adapter,
                                                  const Context& context) {
    // Only an explicit false ends the parse.
    if (p.installed == false) return std::nullopt;

    BatteryStats s;
    const double current = p.currentCapacity.value_or(0);
    // Without a maximum the current capacity is taken as a percentage already.
    const double max = p.maxCapacity.value_or(100);
    // Multiplied before dividing: 57 of 100 is then exactly 57, not 56.99999999999999.
    s.percent = max > 0 ? std::min(current * 100 / max, 100.0) : current;
    s.isCharging = p.charging;
    s.isPluggedIn = p.externalConnected;
    s.isFullyCharged = p.fullyCharged;
    s.cycleCount = p.cycleCount.value_or(0);

    // The current in whole milliamperes, as a 16-bit two's-complement controller reading is taken.
    std::int64_t rawCurrent = p.current && std::isfinite(*p.current) ? std::llround(*p.current * 1000) : 0;
    // The upper half of the 16-bit range stands for negative currents: 64536 becomes -1000 mA.
    if (rawCurrent >= 32768 && rawCurrent <= 65535) rawCurrent -= 65536;
    s.amperage = static_cast<double>(rawCurrent);
    s.voltage = p.voltage.value_or(0);
    // Milliamperes times volts over 1000 gives watts, negative while the battery discharges: -1000
    // mA at 12 V is -12 W.
    s.batteryPower = s.amperage * s.voltage / 1000;

    if (s.isPluggedIn) {
        // Missing adapter details become an empty record, so the values taken from the battery's
        // own properties below are still filled in.
        const platform::PowerAdapter a = adapter.value_or(platform::PowerAdapter{});
        s.adapterWatts = a.watts;
        s.adapterVoltage = a.voltage;
        if (a.name)
            s.adapterName = a.name;
        else
            s.adapterName = a.description;
        s.adapterCurrent = a.current ? a.current : p.adapterInputCurrent;
        s.adapterIsWireless = a.wireless;
        for (const auto& offer : a.offers)
            s.adapterProfiles.push_back(PowerProfile{offer.voltage, offer.current});
        // Sorted by voltage; offers of equal voltage keep the order they came in.
        std::stable_sort(s.adapterProfiles.begin(), s.adapterProfiles.end(),
                         [](const PowerProfile& x, const PowerProfile& y) { return x.volts < y.volts; });
        std::vector<std::int64_t> feeding;
        for (std::size_t i = 0; i < p.portsFeeding.size(); ++i)
            if (p.portsFeeding[i]) feeding.push_back(static_cast<std::int64_t>(i));
        // The port is named only when exactly one is feeding, and is counted from 1: index 1
        // becomes port 2. With several, none is picked.
        if (feeding.size() == 1) s.adapterPort = feeding.front() + 1;
        if (p.systemPowerIn && *p.systemPowerIn > 0) s.adapterInputPower = p.systemPowerIn;
        if (p.adapterEfficiencyLoss && *p.adapterEfficiencyLoss > 0) s.adapterLoss = p.adapterEfficiencyLoss;
    }
    // Without a measure of the system's own load, what enters from the adapter and does not go into the
    // battery is what the computer draws (its conversion loss included).
    if (p.systemLoad && *p.systemLoad > 0) {
        s.systemPower = p.systemLoad;
    } else if (s.adapterInputPower) {
        // `batteryPower` is signed: 60 W in with 20 W charging leaves 40 W, while 60 W in with the
        // battery adding 5 W makes 65 W.
        if (const double draw = *s.adapterInputPower - s.batteryPower; draw > 0) s.systemPower = draw;
    } else if (s.amperage < 0) {
        s.systemPower = -s.batteryPower;
    }

    // Capacities in whole milliampere-hours.
    const auto milliampereHours = [](const std::optional<double>& ah) -> std::optional<std::int64_t> {
        if (!ah || !std::isfinite(*ah)) return std::nullopt;
        return std::llround(*ah * 1000);
    };
    s.designCapacity = milliampereHours(p.designCapacity);
    s.fullChargeCapacity = milliampereHours(p.fullChargeCapacity);
    s.remainingCapacity = milliampereHours(p.remainingCapacity);
    s.designCycleCount = p.designCycleCount;
    // Capped at 100, as a battery can hold more than its design capacity; 4500 of 5000 mAh gives
    // 90.
    if (s.fullChargeCapacity && s.designCapacity && *s.designCapacity > 0)
        s.health = std::min(
            static_cast<double>(*s.fullChargeCapacity) / static_cast<double>(*s.designCapacity) * 100, 100.0);

    // A controller says 65,535 minutes for a time it does not know.
    if (s.isCharging && p.timeToFull && *p.timeToFull >= 0 && *p.timeToFull < 65535.0 * 60)
        s.timeToFull = *p.timeToFull;

    const std::int64_t reason = p.notChargingReason;
    // A reason given by the charger goes before the heat flag, which counts only while charging.
    if (p.slowChargingReason != 0)
        s.slowCharging = SlowCharging::other(p.slowChargingReason);
    else if (s.isCharging && p.heatLimited)
        s.slowCharging = SlowCharging::temperature();
    s.thermallyLimitedSeconds = p.thermallyLimitedSeconds;

    const bool optimizedHold = context.optimizedChargingEngaged && !s.isCharging;
    const auto limit = context.chargeLimitPercent;
    const bool dischargeForced = (reason & platform::BatteryProperties::kDischargeForced) != 0;
    // Gives a hold for reason bits that no branch below names. The mask removes bits that are not
    // to be reported this way, among them those of the 0x1 and 0x1E tests; with nothing left there
    // is no hold.
    const auto unclassified = [&]() -> std::optional<ChargeHold> {
        const std::int64_t code =
            reason & ~(std::int64_t{0x180009F} | platform::BatteryProperties::kDischargeForced);
        if (code != 0) return ChargeHold::other(code);
        return std::nullopt;
    };
    // The first matching branch wins, so the order decides: reported states and reason bits go
    // before the guesses from charge level and power.
    if (!s.isPluggedIn) {
        s.hold = std::nullopt;
    } else if (s.isFullyCharged || optimizedHold) {
        // Optimized charging wins when the battery is also reported full.
        s.hold = optimizedHold ? ChargeHold::optimized() : ChargeHold::full();
    } else if (reason & 0x1) {
        s.hold = ChargeHold::full();
    } else if (reason & 0x1E) {
        s.hold = ChargeHold::temperature();
    } else if (reason & platform::BatteryProperties::kHeldAtChargeLimit) {
        // When the limit is unknown, the present charge stands for it: 79.6 % is told as 80.
        s.hold = ChargeHold::chargeLimit(limit ? *limit : std::llround(s.percent));
    } else if (s.isCharging) {
        s.hold = unclassified();
    } else if (limit && s.percent >= static_cast<double>(*limit) - 1) {
        // One point of slack: with a limit of 80, a battery idle at 79 % already counts as held.
        s.hold = ChargeHold::chargeLimit(*limit);
    } else if (s.batteryPower < -1.0 && !dischargeForced) {
        // Plugged in yet giving more than 1 W, with no forced discharge: the adapter does not
        // cover the load.
        s.hold = ChargeHold::adapterTooWeak();
    } else {
        s.hold = unclassified();
    }

    if (p.temperature && *p.temperature > 0) s.temperature = p.temperature;

    if (context.timeRemaining && *context.timeRemaining > 0 && !s.isPluggedIn)
        s.timeRemaining = context.timeRemaining;
    return s;
}

}  // namespace korvista
