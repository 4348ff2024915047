#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvista {

class Defaults;

// The feature switches that trade detail for energy, all stored under keys that begin with "perf.".
namespace Performance {
inline constexpr std::string_view perAppNetwork = "perf.perAppNetwork";
inline constexpr std::string_view perAppGPU = "perf.perAppGPU";
inline constexpr std::string_view sensors = "perf.sensors";
inline constexpr std::string_view chip = "perf.chip";
inline constexpr std::string_view drives = "perf.drives";
inline constexpr std::string_view networkDetails = "perf.networkDetails";
inline constexpr std::string_view devServers = "perf.devServers";
inline constexpr std::string_view insights = "perf.insights";
inline constexpr std::string_view hangs = "perf.hangs";
inline constexpr std::string_view connectionQualityKey = "perf.connectionQuality";
inline constexpr std::string_view pingTargetKey = "pingTarget";
inline constexpr std::string_view backgroundIntervalKey = "perf.backgroundInterval";
// The in-process change signal's name.
inline constexpr std::string_view changed = "KorvistaPerformanceChanged";

// The Boolean stored under `key`; none when missing or stored with another type.
std::optional<bool> storedBool(const Defaults& defaults, std::string_view key);
// A stored Boolean; missing, or stored with another type, counts as on.
bool flag(const Defaults& defaults, std::string_view key);
// Off unless a Boolean true is stored.
bool connectionQuality(const Defaults& defaults);
// The stored target without leading and trailing spaces and tabs; empty when missing.
std::string pingTarget(const Defaults& defaults);
}  // namespace Performance

}  // namespace korvista
