#include "KorvistaCore/Model/PauseRules.hpp"

#include <array>
#include <string>

#include "Platform/Base/AsciiText.hpp"

namespace korvista::PauseRules {

namespace {

// The programs of a desktop session, lower case. Prefixes end in "*".
constexpr std::array<std::string_view, 121> kSessionPrograms{
    // Display servers.
    "xorg", "x", "xwayland", "xvfb", "xephyr", "xvnc", "xinit", "startx",
    // Window managers, compositors and desktop shells.
    "openbox", "fluxbox", "blackbox", "icewm", "jwm", "fvwm", "fvwm2", "fvwm3", "twm", "ctwm", "i3", "sway",
    "awesome", "bspwm", "herbstluftwm", "xmonad", "xmonad-x86_64-linux", "dwm", "spectrwm", "qtile",
    "enlightenment", "wmaker", "windowmaker", "pekwm", "evilwm", "matchbox-window-manager", "xfwm4",
    "metacity", "marco", "muffin", "mutter", "kwin", "kwin_x11", "kwin_wayland", "compiz", "gala",
    "budgie-wm", "labwc", "wayfire", "hyprland", "river", "niri", "weston", "cage", "gnome-shell", "cinnamon",
    "picom", "compton", "xcompmgr",
    // Panels, docks, desktops and tray hosts.
    "tint2", "xfce4-panel", "lxpanel", "lxqt-panel", "mate-panel", "gnome-panel", "plasmashell", "polybar",
    "waybar", "lemonbar", "budgie-panel", "wingpanel", "plank", "cairo-dock", "latte-dock", "xfdesktop",
    "nemo-desktop", "trayer", "stalonetray",
    // Session managers and the programs that start a session.
    "lxsession", "lxqt-session", "xfce4-session", "mate-session", "cinnamon-session", "budgie-session",
    "gnome-session*", "ksmserver", "startplasma*", "openbox-session", "x-session-manager", "gdm*", "sddm*",
    "lightdm",
    // Notification, settings, portal, accessibility, sound and bus services of the session.
    "dunst", "xfce4-notifyd", "mako", "notification-daemon", "notify-osd", "swaync", "xfsettingsd", "gsd-*",
    "mate-settings-daemon", "kded5", "kded6", "xdg-desktop-portal*", "at-spi*", "pulseaudio", "pipewire*",
    "wireplumber", "dbus-daemon", "dbus-broker*", "dbus-launch", "dbus-run-session", "systemd",
    // Authentication agents and screen lockers.
    "polkit-*", "lxpolkit", "lxqt-policykit-agent", "xscreensaver", "light-locker", "xss-lock",
    // This application and its command-line tool, desktop widgets and helper.
    "korvista", "korv", "korvistawidgets", "korvistahelper"};

}  // namespace

bool isDesktopProgram(std::string_view name) {
    if (name.empty()) return false;
    const std::string n = ascii::lowered(name);
    // The kernel keeps 15 bytes of a process's name: a cut name stands for every program it begins.
    constexpr std::size_t kCommLength = 15;
    for (const std::string_view known : kSessionPrograms) {
        if (known.ends_with('*')) {
            const auto prefix = known.substr(0, known.size() - 1);
            if (n.starts_with(prefix) || (n.size() == kCommLength && prefix.starts_with(n))) return true;
        } else if (n == known || (n.size() == kCommLength && known.starts_with(n))) {
            return true;
        }
    }
    return false;
}

std::optional<Block> block(std::int32_t pid, std::uint32_t uid, std::string_view name, std::int32_t myPID,
                           std::uint32_t myUID) {
    if (pid == myPID) return Block::itself;
    if (pid < 2 || uid == 0) return Block::systemProcess;
    if (uid != myUID) return Block::otherUser;
    if (isDesktopProgram(name)) return Block::desktop;
    return std::nullopt;
}

}  // namespace korvista::PauseRules
