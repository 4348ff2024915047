#include "KorvistaCore/Model/PauseRules.hpp"

namespace korvista::PauseRules {

const std::unordered_set<std::string>& desktopNames() {
    static const std::unordered_set<std::string> names = [] {
        const char* const listed[] = {// This application (executable and display name).
                                      "Korvista",
                                      // X servers.
                                      "Xorg", "X", "Xwayland",
                                      // Wayland compositors, window managers and desktop shells.
                                      "gnome-shell", "mutter", "kwin_wayland", "kwin_x11", "plasmashell",
                                      "sway", "weston", "Hyprland", "cinnamon", "xfwm4",
                                      // Display managers and the session programs they start.
                                      "gdm", "gdm3", "gdm-wayland-session", "gdm-x-session", "sddm",
                                      "sddm-helper", "lightdm",
                                      // The user's service manager and session bus.
                                      "systemd", "dbus-daemon", "dbus-broker", "dbus-broker-launch"};
        std::unordered_set<std::string> set;
        constexpr std::size_t kCommLength = 15;
        for (const char* n : listed) {
            const std::string name(n);
            set.insert(name);
            if (name.size() > kCommLength) set.insert(name.substr(0, kCommLength));
        }
        return set;
    }();
    return names;
}

std::optional<Block> block(std::int32_t pid, std::uint32_t uid, std::string_view name, std::int32_t myPID,
                           std::uint32_t myUID) {
    if (pid == myPID) return Block::itself;
    if (pid < 2 || uid == 0) return Block::systemProcess;
    if (uid != myUID) return Block::otherUser;
    if (desktopNames().count(std::string(name)) != 0) return Block::desktop;
    return std::nullopt;
}

}  // namespace korvista::PauseRules
