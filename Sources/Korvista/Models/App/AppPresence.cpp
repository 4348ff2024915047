/*
 * Names the presence choices, reads the stored one, and decides from it and the tray's
 * availability how windows treat the taskbar and what closing the last one does. The two decisions
 * are pure functions of their arguments, so a caller must ask again when the tray host comes or
 * goes.
 */
#include "Korvista/Models/App/AppPresence.hpp"

#include <variant>

#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista {

std::string_view toString(AppPresence presence) {
    for (const auto& [p, name] : kAppPresenceNames)
        if (p == presence) return name;
    return "both";
}

std::optional<AppPresence> appPresenceFromString(std::string_view text) {
    for (const auto& [p, name] : kAppPresenceNames)
        if (name == text) return p;
    return std::nullopt;
}

std::string title(AppPresence presence) {
    switch (presence) {
        case AppPresence::both: return "Tray and taskbar";
        case AppPresence::menuBarOnly: return "Tray only";
        case AppPresence::dockOnly: return "Taskbar only";
    }
    return {};
}

AppPresence Presence::current(const Defaults& defaults) {
    const auto stored = defaults.value(key);
    if (stored && std::holds_alternative<std::string>(*stored)) {
        // Text that names no case falls through to the older key, just as a missing or non-string
        // value does.
        if (const auto p = appPresenceFromString(std::get<std::string>(*stored))) return *p;
    }
    if (Performance::storedBool(defaults, legacyDockKey) == false) return AppPresence::menuBarOnly;
    return AppPresence::both;
}

bool Presence::skipsTaskbar(AppPresence presence, bool trayAvailable) {
    return presence == AppPresence::menuBarOnly && trayAvailable;
}

Presence::LastWindow Presence::lastWindowClosed(AppPresence presence, bool trayAvailable) {
    // Tested first because this choice ignores the tray; of the others, even `both` quits when no
    // tray host is available.
    if (presence == AppPresence::dockOnly) return LastWindow::keepInTaskbar;
    return trayAvailable ? LastWindow::keepInTray : LastWindow::quit;
}

}  // namespace korvista
