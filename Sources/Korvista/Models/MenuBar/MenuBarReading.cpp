/*
 * Turns one tray item's settings, the latest snapshot, the live history and the time into the
 * text, level, chart values and marks it shows. ModuleReading::read picks the case of the item's
 * module, and what a case leaves unset keeps the defaults of ModuleReading. The clock case goes
 * through MenuBarReading::clock, which formats zones with clockText and leaves out those ICU does
 * not know. beforeFirstReading takes a finished reading and swaps it for a dash. Nothing is kept
 * between calls.
 */
#include "Korvista/Models/MenuBar/MenuBarReading.hpp"

#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Model/AppMetric.hpp"

namespace korvista {

namespace {

constexpr const char* kEnDash = "\u2013";

int decimals(const MenuBarItemConfig& c) {
    return c.showDecimals ? 1 : 0;
}

// Two series added value by value, oldest first, as long as the shorter.
std::vector<double> summed(const Series& a, const Series& b) {
    const auto va = a.values();
    const auto vb = b.values();
    const std::size_t n = std::min(va.size(), vb.size());
    std::vector<double> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(va[i] + vb[i]);
    return out;
}

// The first CPU number of each cluster after the first, for the spacers in the core bars. Clusters
// that begin at CPU 0 and 4 give {4}: the loop starts at 1 because a break before the first bar
// would only shift the row.
std::set<int> clusterBreaks(const SystemSnapshot& s, const CoreTopology& topology) {
    if (topology.isClassic()) return {};
    const auto& clusters = s.cpu.clusters;
    if (clusters.size() < 2) return {};
    std::set<int> out;
    for (std::size_t i = 1; i < clusters.size(); ++i) out.insert(clusters[i].cpus.lowerBound);
    return out;
}

// An unmeasured pressure fills nothing: it is not "Normal".
std::optional<double> memoryPressureLevel(std::optional<MemoryPressure> p) {
    if (!p) return std::nullopt;
    // The three levels land in different bands of the by-level colours: 0.3 is green, 0.7 orange
    // and 1.0 red.
    switch (*p) {
        case MemoryPressure::normal: return 0.3;
        case MemoryPressure::warning: return 0.7;
        case MemoryPressure::critical: return 1.0;
    }
    return 0.3;
}

// The rpm as plain digits; a reading that is no finite number, or beyond what a whole number holds, shows 0.
std::string rpmDigits(double rpm) {
    // Casting a double outside the int64 range is undefined, and 9.2e18 lies just below that limit
    // of about 9.22e18. The cast drops the fraction, so 1234.9 shows 1234.
    if (!std::isfinite(rpm) || std::fabs(rpm) >= 9.2e18) return "0";
    return std::to_string(static_cast<std::int64_t>(rpm));
}

std::unique_ptr<icu::TimeZone> knownZone(const std::string& id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    if (!zone) return nullptr;
    icu::UnicodeString got;
    zone->getID(got);
    // createTimeZone answers an unknown id with ICU's unknown zone, which behaves like GMT,
    // instead of null. Without this test a mistyped zone would show GMT as if it were the time
    // there.
    if (got == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
    return zone;
}

// The short name in front of a zone's time: the last non-empty part between slashes, underscores
// as spaces, cut to three characters in capitals. "America/New_York" gives "New York" and then
// "NEW".
std::string zoneLabel(const std::string& id) {
    std::string name;
    std::size_t start = 0;
    while (start <= id.size()) {
        const std::size_t slash = id.find('/', start);
        const std::string part =
            id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) name = part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (name.empty()) name = id;
    std::replace(name.begin(), name.end(), '_', ' ');
    // Zone identifiers are ASCII; take the first three characters.
    std::string label = name.substr(0, 3);
    for (auto& ch : label)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return label;
}

}  // namespace

namespace MenuBarReading {

std::optional<std::string> clockText(double now, const std::string& zoneID, bool seconds) {
    const auto zone = knownZone(zoneID);
    if (!zone) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0;
    int32_t dst = 0;
    // ICU counts in milliseconds, for the argument and both offsets; false marks the time as UTC
    // rather than local. The daylight saving offset comes apart from the raw one, so both are
    // added below.
    zone->getOffset(now * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) raw = dst = 0;
    const double local = std::floor(now) + (static_cast<double>(raw) + static_cast<double>(dst)) / 1000.0;
    auto secondOfDay = static_cast<std::int64_t>(std::fmod(local, 86400.0));
    // fmod keeps the sign of its first operand, so times before 1970 can come out negative: -1 in
    // UTC becomes 86399, which is 23:59:59.
    if (secondOfDay < 0) secondOfDay += 86400;
    const auto h = secondOfDay / 3600;
    const auto m = (secondOfDay / 60) % 60;
    const auto s = secondOfDay % 60;
    return seconds ? fmt::format("{:02}:{:02}:{:02}", h, m, s) : fmt::format("{:02}:{:02}", h, m);
}

std::string clock(double now, const std::vector<std::string>& zones, bool seconds) {
    std::vector<std::string> parts;
    for (const auto& zone : zones) {
        // clockText would take an empty name as the system's zone and show it with an empty label.
        if (zone.empty()) continue;  // no zone of that name
        if (const auto text = clockText(now, zone, seconds)) parts.push_back(zoneLabel(zone) + " " + *text);
    }
    // With no zone listed or none known, the system's time shows without a label, so a list of
    // unknown zones still shows a time.
    if (parts.empty()) return clockText(now, "", seconds).value_or("");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "  ";
        out += parts[i];
    }
    return out;
}

ModuleReading beforeFirstReading(MenuBarModule module, ModuleReading reading) {
    if (module == MenuBarModule::status || module == MenuBarModule::clock || module == MenuBarModule::battery)
        return reading;
    ModuleReading r;
    r.text = kEnDash;
    // The two-line fields get dashes only if the real reading fills one of them. The other fields
    // keep their defaults, which drops the level, the chart and the cores.
    if (!reading.up.empty() || !reading.down.empty()) r.up = r.down = kEnDash;
    r.measuring = true;
    return r;
}

bool needsSensors(const std::vector<MenuBarItemConfig>& items) {
    return std::any_of(items.begin(), items.end(), [](const MenuBarItemConfig& c) {
        return c.module == MenuBarModule::temperature || c.module == MenuBarModule::fans;
    });
}

}  // namespace MenuBarReading

ModuleReading ModuleReading::read(const MenuBarItemConfig& config, const SystemSnapshot& s,
                                  const LiveHistory& history, const std::vector<DeviceBattery>& accessories,
                                  double now, const CoreTopology& topology) {
    ModuleReading r;
    const int d = decimals(config);
    switch (config.module) {
        case MenuBarModule::status: break;
        case MenuBarModule::cpu: {
            const double load = s.cpu.user + s.cpu.system;
            r.text = Format::percent(load, d);
            r.level = load / 100.0;
            r.series = history.cpu.values();
            r.seriesMax = 100;
            for (const double core : s.cpu.perCore) r.cores.push_back(core / 100.0);
            r.coreBreaks = clusterBreaks(s, topology);
            break;
        }
        case MenuBarModule::memory: {
            const std::uint64_t used = s.memory.app + s.memory.wired + s.memory.compressed;
            const std::uint64_t total = s.memory.total;
            const double level = static_cast<double>(used) / static_cast<double>(total == 0 ? 1 : total);
            r.level = level;
            switch (config.memoryFigure) {
                case MenuBarItemConfig::MemoryFigure::percent:
                    r.text = Format::percent(level * 100.0, d);
                    break;
                case MenuBarItemConfig::MemoryFigure::used: r.text = Format::memory(used); break;
                case MenuBarItemConfig::MemoryFigure::free:
                    // The sizes are unsigned, so a plain subtraction with more used than total
                    // would wrap to a huge number.
                    r.text = Format::memory(used > total ? 0 : total - used);
                    break;
                case MenuBarItemConfig::MemoryFigure::pressure:
                    r.text = label(s.memory.pressure);
                    // The level follows the pressure here instead of the used share, and is empty
                    // if the pressure is unmeasured.
                    r.level = memoryPressureLevel(s.memory.pressure);
                    break;
            }
            r.series = history.memory.values();
            r.seriesMax = static_cast<double>(total);
            break;
        }
        case MenuBarModule::gpu: {
            // No graphics reading: no figure and no level, rather than a made-up 0 %.
            if (s.gpu) {
                r.text = Format::percent(s.gpu->utilization, d);
                r.level = s.gpu->utilization / 100.0;
            } else {
                r.text = kEnDash;
            }
            // Ticks without a reading are gaps in the series: the line ends where reading stopped.
            r.series = history.gpu.values();
            r.seriesMax = 100;
            break;
        }
        case MenuBarModule::disk: {
            const auto free = s.disk.free;
            const double level = s.disk.usedFraction();
            // The level is the used share of the disk whichever figure the text shows, so an item
            // showing transfer rates is still coloured by how full the disk is.
            r.level = level;
            switch (config.diskFigure) {
                case MenuBarItemConfig::DiskFigure::free: r.text = Format::storage(free); break;
                case MenuBarItemConfig::DiskFigure::usedPercent:
                    r.text = Format::percent(level * 100.0, d);
                    break;
                case MenuBarItemConfig::DiskFigure::activity:
                    r.text = Format::rate(s.disk.readRate + s.disk.writeRate);
                    break;
            }
            r.up = "W " + Format::rate(s.disk.writeRate);
            r.down = "R " + Format::rate(s.disk.readRate);
            // No seriesMax is set, so chartScale fits the chart to its own largest value.
            r.series = summed(history.diskRead, history.diskWrite);
            break;
        }
        case MenuBarModule::network: {
            const double rx = s.network.inRate;
            const double tx = s.network.outRate;
            r.text = Format::networkRate(rx);
            r.up = "\u2191 " + Format::networkRate(tx);
            r.down = "\u2193 " + Format::networkRate(rx);
            r.series = summed(history.netIn, history.netOut);
            // Throughput has no fixed maximum, so the level compares the current sum with the
            // highest sum in the history: 1,000,000 now against a peak of 4,000,000 gives 0.25.
            // Starting at 1 avoids dividing by zero on an idle link, and the cap below covers a
            // new peak.
            double peak = 1;
            if (!r.series.empty()) {
                const double top = *std::max_element(r.series.begin(), r.series.end());
                if (top > 1) peak = top;
            }
            r.level = std::min((rx + tx) / peak, 1.0);
            break;
        }
        case MenuBarModule::temperature: {
            const auto t = s.sensors.cpuTemperature;
            if (t) {
                r.text = Format::temperature(*t, d, false);
                // 30 and below gives 0, 65 gives 0.5, 100 and above gives 1. The chart uses its
                // own range up to 110.
                r.level = std::clamp((*t - 30.0) / 70.0, 0.0, 1.0);
            } else {
                r.text = kEnDash;
            }
            r.series = history.cpuTemperature.values();  // gaps where it was not read
            r.seriesMax = 110;
            break;
        }
        case MenuBarModule::fans: {
            // No fan reported (none fitted, or the sensors unread): a dash, as the temperature shows.
            if (s.sensors.fans.empty()) {
                r.text = kEnDash;
                break;
            }
            const SensorStats::Fan* fastest = &s.sensors.fans.front();
            for (const auto& fan : s.sensors.fans)
                if (fan.rpm > fastest->rpm) fastest = &fan;
            r.text = rpmDigits(fastest->rpm);
            if (fastest->maxRPM && *fastest->maxRPM > 0) r.level = fastest->rpm / *fastest->maxRPM;
            break;
        }
        case MenuBarModule::battery: {
            if (const auto& b = s.battery) {
                r.text = Format::percent(b->percent, 0);
                const double p = b->batteryPower;
                // Watts replace the percentage only from 1 W up, in either direction, and while
                // the battery is charging, unplugged or draining on the mains. The sign is
                // printed: 18.6 shows "+19 W" and -12.4 shows "-12 W". The level remains the
                // charge.
                if (config.batteryShowsPower && std::fabs(p) >= 1 &&
                    (b->isCharging || !b->isPluggedIn || b->drainsWhilePluggedIn()))
                    r.text = fmt::format("{:+.0f} W", p);
                r.level = b->percent / 100.0;
                r.power = b->isCharging ? Power::charging : (b->isPluggedIn ? Power::pluggedIn : Power::none);
            } else if (!accessories.empty()) {
                const auto lowest = accessories.front().lowest();
                r.text = std::to_string(lowest) + "%";
                r.level = static_cast<double>(lowest) / 100.0;
            } else {
                r.text = kEnDash;
            }
            r.series = history.battery.values();
            r.seriesMax = 100;
            break;
        }
        case MenuBarModule::power: {
            // The battery's own figure for the whole system wins; the sum over the apps is the
            // fallback if there is no battery or it gives none.
            const auto draw = s.battery && s.battery->systemPower ? s.battery->systemPower
                                                                  : totalOf(Metric::energy, s.apps);
            // Nothing measures the draw here: a sum of unmeasured apps would read as 0 W.
            if (!draw) {
                r.text = kEnDash;
                break;
            }
            const double watts = *draw;
            r.text = Format::watts(watts);
            // 60 W counts as full: 15 W gives 0.25, and more than 60 stays at 1.
            r.level = std::min(watts / 60.0, 1.0);
            r.series = history.power.values();
            break;
        }
        case MenuBarModule::clock:
            r.text = MenuBarReading::clock(now, config.timeZones, config.clockShowsSeconds);
            break;
    }
    return r;
}

}  // namespace korvista
