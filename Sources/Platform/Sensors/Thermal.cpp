/*
 * Judges how hot the computer is from four sources in sysfs: trip points of thermal zones,
 * throttle counters, temperature alarms and idle injection. discover() walks the folders and
 * stores paths and names, while read() fetches the values behind those paths on each call and
 * repeats the walk from time to time. In read(), each source first notes that it could be
 * measured, then fires a sign if its value calls for one, and a sign may raise the level. Throttle
 * counts are compared with those of the previous call, so one reader must live across readings for
 * a rise to show.
 */
#include "Platform/Sensors/Thermal.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

constexpr std::string_view kThermalClass = "/sys/class/thermal";
constexpr std::string_view kHwmonClass = "/sys/class/hwmon";
constexpr std::string_view kCpuFolder = "/sys/devices/system/cpu";
// Monitors and cooling devices come and go (a drive plugged in, a module loaded); the lists are made again
// after this many readings.
constexpr int kRediscoverEvery = 60;
// A zone this close below its lowest trip is warm: the kernel is about to act.
constexpr long long kWarmMargin = 10'000;

// Tells "cpu0" from its neighbours "cpufreq" and "cpuidle", whose remainder is no number.
bool isNumberedEntry(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) && text::integer<unsigned>(name.substr(prefix.size())).has_value();
}

// An unreadable file and a text that is no number both give none, and read() then passes over that
// value for this reading.
std::optional<long long> integerAt(const FsRoot& root, const std::string& path) {
    const auto line = root.readLine(path);
    if (!line) return std::nullopt;
    return text::integer<long long>(text::trim(*line));
}

// Firmware leaves unused trips at 0, below absolute zero or at absurd heights.
bool usableTrip(long long millidegrees) {
    // Both ends are excluded: 0 and 200000 fail, while 105000, that is 105 °C, counts.
    return millidegrees > 0 && millidegrees < 200'000;
}

// Drivers of the processor's own temperature sensors.
constexpr std::array kProcessorMonitors{std::string_view("coretemp"),    std::string_view("k10temp"),
                                        std::string_view("k8temp"),      std::string_view("zenpower"),
                                        std::string_view("via_cputemp"), std::string_view("cpu_thermal")};

// Serves both directions of the conversion. A kind without a pair here turns into an empty text
// and cannot be found by name.
constexpr std::array kSignalKindNames{
    std::pair{ThermalSignal::Kind::nearTrip, std::string_view("near-trip")},
    std::pair{ThermalSignal::Kind::passiveTrip, std::string_view("passive-trip")},
    std::pair{ThermalSignal::Kind::hotTrip, std::string_view("hot-trip")},
    std::pair{ThermalSignal::Kind::criticalTrip, std::string_view("critical-trip")},
    std::pair{ThermalSignal::Kind::throttleCount, std::string_view("throttle-count")},
    std::pair{ThermalSignal::Kind::highAlarm, std::string_view("high-alarm")},
    std::pair{ThermalSignal::Kind::criticalAlarm, std::string_view("critical-alarm")},
    std::pair{ThermalSignal::Kind::idleInjection, std::string_view("idle-injection")},
};

}  // namespace

ThermalLevel levelOf(ThermalSignal::Kind kind) {
    using Kind = ThermalSignal::Kind;
    // There is no default case, so a compiler that checks enumerations can point out a kind added
    // later. Until it gets a case, such a kind counts as nominal and cannot raise a reading's
    // level.
    switch (kind) {
        case Kind::nearTrip:
        case Kind::highAlarm: return ThermalLevel::fair;
        case Kind::passiveTrip:
        case Kind::throttleCount:
        case Kind::criticalAlarm:
        case Kind::idleInjection: return ThermalLevel::serious;
        case Kind::hotTrip:
        case Kind::criticalTrip: return ThermalLevel::critical;
    }
    return ThermalLevel::nominal;
}

bool processorMonitor(std::string_view monitor) {
    return std::find(kProcessorMonitors.begin(), kProcessorMonitors.end(), monitor) !=
           kProcessorMonitors.end();
}

bool computerSignal(const ThermalSignal& signal) {
    using Kind = ThermalSignal::Kind;
    // The source matters for the two alarm kinds alone: a criticalAlarm from "nvme" gives false
    // and one from "coretemp" true, while a criticalTrip gives true whatever the zone is called.
    const bool alarm = signal.kind == Kind::highAlarm || signal.kind == Kind::criticalAlarm;
    return !alarm || processorMonitor(signal.source);
}

std::string_view toString(ThermalSignal::Kind kind) {
    for (const auto& [k, name] : kSignalKindNames)
        if (k == kind) return name;
    return {};
}

std::optional<ThermalSignal::Kind> thermalSignalKindFromString(std::string_view text) {
    for (const auto& [k, name] : kSignalKindNames)
        if (name == text) return k;
    return std::nullopt;
}

// Touches no file; the folders are first walked by the first read().
ThermalReader::ThermalReader(FsRoot root) : root_(std::move(root)) {}

// Rebuilds the four lists but leaves lastCounts_ alone. The counts are keyed by path, so a counter
// that rose across a rediscovery is still noticed.
void ThermalReader::discover() {
    zones_.clear();
    counters_.clear();
    alarms_.clear();
    clamps_.clear();
    for (const auto& name : root_.list(kThermalClass)) {
        const std::string base = std::string(kThermalClass) + "/" + name;
        // Cooling devices other than the idle injector are passed over: that a fan turns is not
        // taken as a sign of heat.
        if (isNumberedEntry(name, "cooling_device")) {
            const std::string type(text::trim(root_.readLine(base + "/type").value_or("")));
            if (type == "intel_powerclamp") clamps_.emplace_back(type, base + "/cur_state");
            continue;
        }
        if (!isNumberedEntry(name, "thermal_zone")) continue;
        std::string type(text::trim(root_.readLine(base + "/type").value_or("")));
        Zone zone{type.empty() ? name : std::move(type), base + "/temp", {}, {}, {}};
        for (const auto& file : root_.list(base)) {
            if (!file.starts_with("trip_point_") || !file.ends_with("_type")) continue;
            const std::string line = root_.readLine(base + "/" + file).value_or("");
            const auto kind = text::trim(line);
            // The five characters cut off are "_type", so "trip_point_0_type" leads to
            // "trip_point_0_temp".
            const std::string temp = base + "/" + file.substr(0, file.size() - 5) + "_temp";
            // An "active" trip, which starts a fan, matches none of the three kinds. It neither
            // fires a sign nor counts towards the lowest trip in read().
            if (kind == "passive")
                zone.passive.push_back(temp);
            else if (kind == "hot")
                zone.hot.push_back(temp);
            else if (kind == "critical")
                zone.critical.push_back(temp);
        }
        // A temperature without a trip to hold it against says nothing here. Whether the trips
        // have usable values is decided in read(), which reads them afresh each time.
        if (!zone.passive.empty() || !zone.hot.empty() || !zone.critical.empty())
            zones_.push_back(std::move(zone));
    }
    for (const auto& cpu : root_.list(kCpuFolder)) {
        if (!isNumberedEntry(cpu, "cpu")) continue;
        const std::string folder = std::string(kCpuFolder) + "/" + cpu + "/thermal_throttle";
        // Takes in both "core_throttle_count" and "package_throttle_count" where a processor has
        // them.
        for (const auto& file : root_.list(folder))
            if (file.ends_with("_throttle_count")) counters_.push_back(folder + "/" + file);
    }
    for (const auto& name : root_.list(kHwmonClass)) {
        if (!isNumberedEntry(name, "hwmon")) continue;
        const std::string base = std::string(kHwmonClass) + "/" + name;
        std::string device(text::trim(root_.readLine(base + "/name").value_or("")));
        // A monitor known only by its folder, such as "hwmon3", is not in kProcessorMonitors, so
        // its alarms never raise the computer's level.
        if (device.empty()) device = name;
        // Older drivers keep their attributes on the device. Only temperature alarms: a voltage or fan alarm
        // of a badly set-up board chip says nothing about heat.
        for (const auto& folder : {base, base + "/device"})
            for (const auto& file : root_.list(folder)) {
                // An alarm for the low side, such as "temp1_min_alarm", passes this test but
                // matches neither ending below.
                if (!file.starts_with("temp")) continue;
                if (file.ends_with("_crit_alarm"))
                    alarms_.push_back({folder + "/" + file, device, true});
                else if (file.ends_with("_max_alarm"))
                    alarms_.push_back({folder + "/" + file, device, false});
            }
    }
    readsSinceDiscovery_ = 0;
}

std::optional<ThermalReading> ThermalReader::read() {
    // The initial -1 forces a walk on the first reading, which leaves the counter at 1. After the
    // sixtieth it stands at 60, so the sixty-first walks again.
    if (readsSinceDiscovery_ < 0 || readsSinceDiscovery_ >= kRediscoverEvery) discover();
    ++readsSinceDiscovery_;
    // Any sign read at all, and one that tells the computer's own state.
    bool measured = false;
    bool computerMeasured = false;
    // Called once a value is read and before it is judged, so quiet sensors count too: a cool
    // machine gets a nominal reading instead of none.
    const auto readOne = [&](bool computer) {
        measured = true;
        computerMeasured = computerMeasured || computer;
    };
    ThermalLevel computerLevel = ThermalLevel::nominal;
    ThermalReading reading;
    using Kind = ThermalSignal::Kind;
    const auto fire = [&](Kind kind, const std::string& source) {
        const ThermalSignal signal{kind, source};
        // The level only climbs within a reading, so the order in which signs fire does not affect
        // it.
        if (computerSignal(signal) && level(levelOf(kind)) > level(computerLevel))
            computerLevel = levelOf(kind);
        // Eight processors whose counters rose all fire throttleCount with an empty source and
        // leave a single sign.
        if (std::find(reading.signs.begin(), reading.signs.end(), signal) == reading.signs.end())
            reading.signs.push_back(signal);
    };

    for (const auto& zone : zones_) {
        const auto temp = integerAt(root_, zone.temp);
        if (!temp) continue;  // a zone whose sensor is off reads as an error
        std::optional<long long> lowest;
        // The worst trip the zone is past: a zone past its critical trip is also past its passive one.
        std::optional<Kind> past;
        const auto against = [&](const std::vector<std::string>& trips, Kind kind) {
            for (const auto& path : trips) {
                const auto trip = integerAt(root_, path);
                if (!trip || !usableTrip(*trip)) continue;
                // The lowest trip is taken over all three kinds; the first usable one is compared
                // with itself.
                lowest = std::min(lowest.value_or(*trip), *trip);
                if (*temp >= *trip) past = kind;
            }
        };
        // These calls must go from mildest to worst, as a later match overwrites `past`. At 101000
        // with trips at 95000 (passive), 98000 (hot) and 105000 (critical), `past` ends as
        // hotTrip.
        against(zone.passive, Kind::passiveTrip);
        against(zone.hot, Kind::hotTrip);
        against(zone.critical, Kind::criticalTrip);
        // With every trip unreadable or unusable, the zone does not count as measured.
        if (!lowest) continue;
        readOne(true);
        // With a lowest trip of 95000, a zone at 84999 fires nothing, at 85000 nearTrip, and from
        // 95000 on the kind of the trip it has passed.
        if (past)
            fire(*past, zone.type);
        else if (*temp >= *lowest - kWarmMargin)
            fire(Kind::nearTrip, zone.type);
    }

    std::map<std::string, std::uint64_t> counts;
    for (const auto& path : counters_) {
        const auto count = integerAt(root_, path);
        // A negative count would become a huge number in the unsigned conversion below and look
        // like a rise.
        if (!count || *count < 0) continue;
        readOne(true);
        const auto now = static_cast<std::uint64_t>(*count);
        // Counts of 7, 7 and 9 in three readings fire on the third alone. A path seen for the
        // first time has nothing to compare with, and a count that fell, as after a reset, is no
        // rise.
        if (const auto before = lastCounts_.find(path); before != lastCounts_.end() && now > before->second) {
            reading.throttled = true;
            fire(Kind::throttleCount, {});
        }
        counts.emplace(path, now);
    }
    // Replaces the whole map, so a counter that could not be read this time loses its old count
    // and starts over at its next reading.
    lastCounts_ = std::move(counts);

    for (const auto& alarm : alarms_) {
        const auto on = integerAt(root_, alarm.path);
        if (!on) continue;
        // An alarm that reads 0 counts as measured as well, but for the computer only if the
        // monitor is the processor's.
        readOne(processorMonitor(alarm.device));
        if (*on != 0) fire(alarm.critical ? Kind::criticalAlarm : Kind::highAlarm, alarm.device);
    }

    // Older kernels read -1 here while the clamp is idle.
    for (const auto& [type, path] : clamps_) {
        const auto state = integerAt(root_, path);
        if (!state) continue;
        // An idle clamp still shows that the computer could be measured.
        readOne(true);
        if (*state > 0) {
            reading.throttled = true;
            fire(Kind::idleInjection, type);
        }
    }

    if (!measured) return std::nullopt;
    // If a drive's alarm was all that could be read, the reading exists and lists that alarm if it
    // fired, but its level is absent.
    reading.level = computerMeasured ? std::optional(computerLevel) : std::nullopt;
    // Stable, so signs of equal level stay in firing order: zones, counters, alarms, clamps.
    std::stable_sort(reading.signs.begin(), reading.signs.end(),
                     [](const ThermalSignal& a, const ThermalSignal& b) {
                         return level(levelOf(a.kind)) > level(levelOf(b.kind));
                     });
    return reading;
}

}  // namespace korvista::platform
