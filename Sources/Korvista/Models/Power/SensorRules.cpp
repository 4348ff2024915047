/*
 * Turns sensor readings, heat signals and fan spin-ups into the cards, tints, bar fractions and
 * sentences to show. For the sensor list, `filtered` drops what the filter excludes, `groups`
 * arranges the rest under headings, and `format` words one value with its unit. Every fan speed in
 * text goes through `whole` and then `BatteryRules::grouped`, in `rpmText` as in `spinUpRow`, so
 * speeds read alike. The functions keep no state between calls; they work on their arguments and
 * hand back new values.
 */
#include "Korvista/Models/Power/SensorRules.hpp"

#include <fmt/format.h>
#include <unicode/coll.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "Korvista/Models/Power/BatteryRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Format/ThermalText.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/IcuText.hpp"

namespace korvista::SensorRules {

namespace {

// A whole number of a value that may be anything: the fraction cut off, out-of-range values clamped.
std::int64_t whole(double value) {
    // Tested first because clamp lets a NaN through, and casting one to an integer is undefined.
    if (std::isnan(value)) return 0;
    // Just below 2^63 (about 9.22e18), so the cast stays in range even for an infinite value.
    constexpr double limit = 9.2e18;
    return static_cast<std::int64_t>(std::trunc(std::clamp(value, -limit, limit)));
}

}  // namespace

std::vector<TemperatureCard> temperatureCards(const SensorStats& s) {
    std::vector<TemperatureCard> out;
    if (s.cpuTemperature) out.push_back({"CPU", "cpu", *s.cpuTemperature});
    if (s.gpuTemperature) out.push_back({"GPU", "square.stack.3d.up", *s.gpuTemperature});
    if (s.batteryTemperature) out.push_back({"Battery", "battery.75percent", *s.batteryTemperature});
    return out;
}

NamedColor temperatureTint(double celsius) {
    if (celsius < 60) return NamedColor::green;
    if (celsius < 80) return NamedColor::orange;
    return NamedColor::red;
}

// Not clamped: 84 gives 0.8, while 126 gives 1.2 and a temperature below zero a negative fraction.
double temperatureFraction(double celsius) {
    return celsius / 105;
}

std::string thermalLine(std::optional<ThermalLevel> level,
                        const std::vector<platform::ThermalSignal>& signs) {
    // A drive's or the graphics' alarm is told here, as that device's, whatever the computer's state.
    if (!signs.empty()) return thermaltext::sentences(signs);
    if (!level) return thermalNotMeasured;
    return "Linux is not slowing anything down.";
}

bool showsChart(std::size_t values) {
    return values >= 3;
}

std::optional<double> fanFraction(const SensorStats::Fan& fan) {
    // Written as !(x > 0) so that a NaN maximum is refused too.
    if (!fan.maxRPM || !(*fan.maxRPM > 0)) return std::nullopt;
    const double min = fan.minRPM.value_or(0);
    // With a range of 1,200 to 6,000 rpm, 3,600 rpm gives 0.5. Nothing is clamped, so a speed
    // below the minimum gives a negative fraction.
    return (fan.rpm - min) / (*fan.maxRPM - min);
}

std::string rpmText(double rpm) {
    return BatteryRules::grouped(whole(rpm)) + " rpm";
}

std::vector<SensorReading> filtered(const std::vector<SensorReading>& readings, const Filter& filter) {
    const std::string needle = commandtext::lowercased(filter.search);
    std::vector<SensorReading> out;
    for (const auto& r : readings) {
        if (filter.kind && r.kind != *filter.kind) continue;
        // A reading whose name equals its id counts as raw.
        if (!filter.showRaw && r.name == r.id) continue;
        // A hit in either the name or the id is enough; an empty search matches everything.
        if (!needle.empty() && commandtext::lowercased(r.name).find(needle) == std::string::npos &&
            commandtext::lowercased(r.id).find(needle) == std::string::npos)
            continue;
        out.push_back(r);
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<SensorReading>>> groups(
    const std::vector<SensorReading>& filtered) {
    // std::map orders UTF-8 byte strings by code point: plain text order, not the user's locale.
    std::map<std::string, std::vector<SensorReading>> byGroup;
    // Appending keeps the order of the input, which the stable sort below then preserves among
    // names that compare equal.
    for (const auto& r : filtered) byGroup[r.group].push_back(r);
    const auto collator = icutext::nameCollator(true);
    std::vector<std::pair<std::string, std::vector<SensorReading>>> out;
    for (auto& [group, readings] : byGroup) {
        std::stable_sort(
            readings.begin(), readings.end(), [&collator](const SensorReading& a, const SensorReading& b) {
                // Without a collator the names fall back to plain byte order.
                if (!collator) return a.name < b.name;
                // Fresh for each comparison, since ICU calls do nothing when handed a status that
                // already holds a failure.
                UErrorCode status = U_ZERO_ERROR;
                return collator->compare(icutext::unicode(a.name), icutext::unicode(b.name), status) ==
                       UCOL_LESS;
            });
        out.emplace_back(group, std::move(readings));
    }
    return out;
}

std::string format(const SensorReading& r) {
    switch (r.kind) {
        case SensorReading::Kind::temperature: return Format::temperature(r.value, 1, true);
        case SensorReading::Kind::voltage: return fmt::format("{:.3f} V", r.value);
        case SensorReading::Kind::current: return fmt::format("{:.3f} A", r.value);
        case SensorReading::Kind::power: return fmt::format("{:.2f} W", r.value);
        case SensorReading::Kind::fan: return rpmText(r.value);
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string listTrailing(std::size_t shown, std::size_t total, bool read, bool sensorsOn) {
    // Tested before the read flag, so an empty list says "off" even if it was read earlier. A list
    // that still has readings shows its counts although reading is off.
    if (total == 0 && !sensorsOn) return "off";
    if (total == 0) return read ? "none" : "reading\u2026";
    return fmt::format("{} of {}", shown, total);
}

std::string kindLabel(SensorReading::Kind kind) {
    std::string s(toString(kind));
    // Shifts an ASCII small letter to its capital ("t" to "T"); it relies on the word starting
    // with a to z.
    if (!s.empty()) s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

SpinUpRow spinUpRow(const FanSpinUps::SpinUp& s) {
    SpinUpRow row;
    // The extra 60 s count the last minute in full: a start and end 660 s apart read as 12
    // minutes, and a spin-up seen in a single sample as one minute rather than none.
    row.mainLine = fmt::format("Up to {} rpm for {}", BatteryRules::grouped(whole(s.peakRPM)),
                               Format::duration(s.end - s.start + 60));
    if (s.topApps.empty()) {
        row.culprits = "No single app stood out.";
        return row;
    }
    row.culprits = "Busiest before: ";
    for (std::size_t i = 0; i < s.topApps.size(); ++i) {
        const auto& c = s.topApps[i];
        if (i > 0) row.culprits += ", ";
        row.culprits += c.name + " (" + Format::percent(c.cpu, 0) + " CPU";
        // The GPU share is named only from 5 up; the CPU share is given for each app.
        if (c.gpu && *c.gpu >= 5) row.culprits += ", " + Format::percent(*c.gpu, 0) + " GPU";
        row.culprits += ")";
    }
    return row;
}

// Only reverses, so the input must be oldest first. The parameter is a copy, which leaves the
// caller's list as it was.
std::vector<FanSpinUps::SpinUp> newestFirst(std::vector<FanSpinUps::SpinUp> spinUps) {
    std::reverse(spinUps.begin(), spinUps.end());
    return spinUps;
}

}  // namespace korvista::SensorRules
