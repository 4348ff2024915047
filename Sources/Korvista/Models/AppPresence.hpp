#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvista {

class Defaults;

// Where the application shows itself. On this desktop the choice decides whether the tray items show; there
// is no dock icon to switch.
enum class AppPresence { both, menuBarOnly, dockOnly };

inline constexpr std::array kAppPresenceNames{
    std::pair{AppPresence::both, std::string_view{"both"}},
    std::pair{AppPresence::menuBarOnly, std::string_view{"menuBarOnly"}},
    std::pair{AppPresence::dockOnly, std::string_view{"dockOnly"}}};
inline constexpr std::array allAppPresences{AppPresence::both, AppPresence::menuBarOnly,
                                            AppPresence::dockOnly};

std::string_view toString(AppPresence presence);
std::optional<AppPresence> appPresenceFromString(std::string_view text);
std::string title(AppPresence presence);  // "Menu bar and Dock", "Menu bar only", "Dock only"

namespace Presence {
inline constexpr std::string_view key = "appPresence";
inline constexpr std::string_view legacyDockKey = "showDockIcon";
// The stored choice: `appPresence` when it names a case, else menu bar only when the older `showDockIcon`
// holds false, else both.
AppPresence current(const Defaults& defaults);
}  // namespace Presence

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

// A stored Boolean; missing, or stored with another type, counts as on.
bool flag(const Defaults& defaults, std::string_view key);
// Off unless a Boolean true is stored.
bool connectionQuality(const Defaults& defaults);
// The stored target without leading and trailing spaces and tabs; empty when missing.
std::string pingTarget(const Defaults& defaults);
}  // namespace Performance

}  // namespace korvista
