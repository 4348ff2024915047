#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "KorvistaCore/Settings/Performance.hpp"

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

}  // namespace korvista
