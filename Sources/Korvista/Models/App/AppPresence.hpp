#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "KorvistaCore/Settings/Performance.hpp"

namespace korvista {

class Defaults;

// Where the application shows itself: in the tray and the taskbar, in the tray
// alone (its windows keep out of the taskbar), or in the taskbar alone (no tray items).
enum class AppPresence { both, menuBarOnly, dockOnly };

inline constexpr std::array kAppPresenceNames{
    std::pair{AppPresence::both, std::string_view{"both"}},
    std::pair{AppPresence::menuBarOnly, std::string_view{"menuBarOnly"}},
    std::pair{AppPresence::dockOnly, std::string_view{"dockOnly"}}};
inline constexpr std::array allAppPresences{AppPresence::both, AppPresence::menuBarOnly,
                                            AppPresence::dockOnly};

std::string_view toString(AppPresence presence);
std::optional<AppPresence> appPresenceFromString(std::string_view text);
std::string title(AppPresence presence);  // "Tray and taskbar", "Tray only", "Taskbar only"

namespace Presence {
inline constexpr std::string_view key = "appPresence";
inline constexpr std::string_view legacyDockKey = "showDockIcon";
// The stored choice: `appPresence` when it names a case, else menu bar only when the older `showDockIcon`
// holds false, else both.
AppPresence current(const Defaults& defaults);

// Whether the windows keep out of the taskbar: with the tray alone, and only while a tray host shows the
// items (without one the taskbar is the way back to the window).
bool skipsTaskbar(AppPresence presence, bool trayAvailable);

// What closing the application's last window does: the application goes on in its tray items; with the
// taskbar alone the main window stays there, minimized, and the application goes on measuring; with neither
// a tray host nor the taskbar choice nothing could reach it any more, so it quits.
enum class LastWindow { keepInTray, keepInTaskbar, quit };
LastWindow lastWindowClosed(AppPresence presence, bool trayAvailable);
}  // namespace Presence

}  // namespace korvista
