#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The computer's thermal state from the kernel's own signs of heat: thermal zones against their trip points,
// the processors' thermal throttle counters, the processor's own temperature alarms and idle injection. The
// alarms of other hardware monitors (a drive, the graphics) are read as signs of that device's heat.
namespace korvista::platform {

// The machine's thermal state, mildest first. Levels are compared by `level()`, never by the enumeration.
enum class ThermalLevel { nominal, fair, serious, critical };

// 0 to 3: the number to compare, plot, aggregate and store levels by.
constexpr std::int64_t level(ThermalLevel thermal) {
    return static_cast<std::int64_t>(thermal);
}
// The level of a number 0 to 3; none for any other.
constexpr std::optional<ThermalLevel> thermalLevelFromLevel(std::int64_t number) {
    if (number < 0 || number > 3) return std::nullopt;
    return static_cast<ThermalLevel>(number);
}

bool operator<(ThermalLevel, ThermalLevel) = delete;
bool operator>(ThermalLevel, ThermalLevel) = delete;
bool operator<=(ThermalLevel, ThermalLevel) = delete;
bool operator>=(ThermalLevel, ThermalLevel) = delete;
std::strong_ordering operator<=>(ThermalLevel, ThermalLevel) = delete;

// One sign of heat that fired in a reading.
struct ThermalSignal {
    enum class Kind {
        nearTrip,       // a zone within 10 °C of its lowest trip: nothing is done yet
        passiveTrip,    // a zone past a passive trip: the kernel slows the devices that cool it
        hotTrip,        // a zone past a hot trip
        criticalTrip,   // a zone past a critical trip: the kernel shuts the machine down
        throttleCount,  // a processor's throttle counter rose: the processor slowed itself
        highAlarm,      // a hardware monitor's temp*_max_alarm
        criticalAlarm,  // a hardware monitor's temp*_crit_alarm: the device protects itself
        idleInjection,  // intel_powerclamp injects idle time into the processor
    };
    Kind kind = Kind::nearTrip;
    // The zone's type ("TCPU"), the monitor's name ("nvme") or the cooling device's type; empty for a
    // throttle count, which is always the processor's.
    std::string source;
    friend bool operator==(const ThermalSignal&, const ThermalSignal&) = default;
};

// The level a signal of this kind stands for.
ThermalLevel levelOf(ThermalSignal::Kind kind);
// Whether a hardware monitor of this driver's name ("coretemp", "k10temp") is the processor's own sensor.
bool processorMonitor(std::string_view monitor);
// Whether the signal tells the computer's heat: anything but the alarm of a monitor other than the
// processor's, which is that device's own (a drive or the graphics protecting itself slows nothing else).
bool computerSignal(const ThermalSignal& signal);
// "near-trip", "passive-trip", …: the stored name of a kind.
std::string_view toString(ThermalSignal::Kind kind);
std::optional<ThermalSignal::Kind> thermalSignalKindFromString(std::string_view text);

struct ThermalReading {
    // The computer's state, from its own signals only: nominal; fair: within 10 °C of a zone's lowest
    // passive, hot or critical trip, or the processor's high alarm; serious: past a passive trip, the
    // processor's critical alarm (it slows itself there), a throttle counter rose since the previous
    // reading, or idle is injected; critical: past a hot or critical trip, where the kernel shuts the
    // machine down. None when only other devices' alarms could be read: they do not measure the computer.
    std::optional<ThermalLevel> level = ThermalLevel::nominal;
    // Heat slowed the processor since the previous reading: a throttle counter rose or the kernel injects
    // idle time. The first reading has no counts to compare with.
    bool throttled = false;
    // The signs that fired, each source once, worst first: the devices' alarms too, for the texts that
    // tell them as the device's.
    std::vector<ThermalSignal> signs{};
    friend bool operator==(const ThermalReading&, const ThermalReading&) = default;
};

// Reads through `root` (the captured tree of a test, or the machine's). Not thread-safe: it keeps the
// previous reading's throttle counts.
class ThermalReader {
public:
    explicit ThermalReader(FsRoot root = FsRoot::system());

    // None when the machine shows none of the signs: no zone with a usable trip point, no throttle
    // counter, no temperature alarm, no idle-injection device.
    std::optional<ThermalReading> read();

private:
    struct Zone {
        std::string type;                  // "TCPU", "x86_pkg_temp"; the folder's name without one
        std::string temp;                  // path of the zone's temperature, millidegrees
        std::vector<std::string> passive;  // paths of its trip temperatures, by kind
        std::vector<std::string> hot;
        std::vector<std::string> critical;
    };
    struct Alarm {
        std::string path;
        std::string device;     // the monitor's name
        bool critical = false;  // a critical alarm, else a high one
    };
    void discover();

    FsRoot root_;
    std::vector<Zone> zones_;
    std::vector<std::string> counters_;  // throttle counts
    std::vector<Alarm> alarms_;
    std::vector<std::pair<std::string, std::string>> clamps_;  // idle-injection devices: type, cur_state
    std::map<std::string, std::uint64_t> lastCounts_;
    int readsSinceDiscovery_ = -1;  // -1: never discovered
};

}  // namespace korvista::platform
