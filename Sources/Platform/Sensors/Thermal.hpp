#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The machine's thermal state from the kernel's own signs of heat: thermal zones against their trip points,
// the processors' thermal throttle counters, the temperature alarms of hardware monitors and idle injection.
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

struct ThermalReading {
    // nominal; fair: within 10 °C of a zone's lowest passive, hot or critical trip, or a monitor's high
    // alarm; serious: past a passive trip, a monitor's critical alarm (the hardware slows itself there),
    // a throttle counter rose since the previous reading, or idle is injected; critical: past a hot or
    // critical trip, where the kernel shuts the machine down.
    ThermalLevel level = ThermalLevel::nominal;
    // Heat slowed the processor since the previous reading: a throttle counter rose or the kernel injects
    // idle time. The first reading has no counts to compare with.
    bool throttled = false;
    friend bool operator==(const ThermalReading&, const ThermalReading&) = default;
};

// Reads through `root` (the captured tree of a test, or the machine's). Not thread-safe: it keeps the
// previous reading's throttle counts.
class ThermalReader {
public:
    explicit ThermalReader(FsRoot root = FsRoot::system());

    // None when the machine shows none of the signals: no zone with a usable trip point, no throttle
    // counter, no temperature alarm, no idle-injection device. Then the state is not measured.
    std::optional<ThermalReading> read();

private:
    struct Zone {
        std::string temp;                  // path of the zone's temperature, millidegrees
        std::vector<std::string> passive;  // paths of its trip temperatures, by kind
        std::vector<std::string> hotOrCritical;
    };
    struct Alarm {
        std::string path;
        ThermalLevel level = ThermalLevel::nominal;
    };
    void discover();

    FsRoot root_;
    std::vector<Zone> zones_;
    std::vector<std::string> counters_;  // throttle counts
    std::vector<Alarm> alarms_;
    std::vector<std::string> clamps_;  // idle-injection devices' cur_state
    std::map<std::string, std::uint64_t> lastCounts_;
    int readsSinceDiscovery_ = -1;  // -1: never discovered
};

}  // namespace korvista::platform
