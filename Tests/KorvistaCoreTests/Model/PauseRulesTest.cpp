/*
 * Checks the rules that say why a process may not be paused. block() takes a process's pid, uid
 * and name along with the caller's own pid and uid, and gives the first reason that applies or
 * nullopt when pausing is allowed. isDesktopProgram() is then tried by itself on names that do and
 * do not belong to the desktop.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Model/PauseRules.hpp"

using korvista::PauseRules::Block;
using korvista::PauseRules::block;
using korvista::PauseRules::isDesktopProgram;

TEST(PauseRules, FirstRuleThatAppliesWins) {
    constexpr std::int32_t me = 4000;
    constexpr std::uint32_t myUid = 1000;
    struct Case {
        const char* what;
        std::int32_t pid;
        std::uint32_t uid;
        const char* name;
        std::optional<Block> expected;
    };
    // Rows that fit several rules fix their order: own pid, system process, other user, desktop.
    // Pid 900 is plasmashell but runs as uid 0, so it gives systemProcess; pid 902 is gnome-shell
    // under uid 1001, so it gives otherUser.
    const Case cases[] = {
        {"own pid, even with a desktop name", me, myUid, "Korvista", Block::itself},
        {"own pid as root", me, 0, "x", Block::itself},
        {"pid 1", 1, myUid, "systemd", Block::systemProcess},
        {"pid 0", 0, 1234, "idle", Block::systemProcess},
        {"root with a desktop name", 900, 0, "plasmashell", Block::systemProcess},
        {"root X server", 901, 0, "Xorg", Block::systemProcess},
        {"another user", 902, 1001, "gnome-shell", Block::otherUser},
        {"the desktop shell of this user", 903, myUid, "plasmashell", Block::desktop},
        {"a listed name in other case", 904, myUid, "xorg", Block::desktop},
        {"the window manager", 914, myUid, "openbox", Block::desktop},
        {"the tray host", 915, myUid, "trayer", Block::desktop},
        {"the compositor", 905, myUid, "gnome-shell", Block::desktop},
        {"kwin on Wayland", 906, myUid, "kwin_wayland", Block::desktop},
        {"Xwayland", 907, myUid, "Xwayland", Block::desktop},
        {"the user's service manager", 908, myUid, "systemd", Block::desktop},
        {"session bus", 909, myUid, "dbus-daemon", Block::desktop},
        {"bus launcher under its cut name", 910, myUid, "dbus-broker-lau", Block::desktop},
        {"display manager session", 911, myUid, "gdm-wayland-ses", Block::desktop},
        {"an ordinary program", 912, myUid, "firefox", std::nullopt},
        {"empty name", 913, myUid, "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(block(c.pid, c.uid, c.name, me, myUid), c.expected) << c.what;
}

TEST(PauseRules, DesktopProgramsByNameCaseAndCutName) {
    // Linux cuts a process's short name to 15 characters, so "gnome-session-b" and
    // "xdg-desktop-por" are complete as the kernel reports them and must match in that form.
    for (const char* n : {"Korvista", "Xorg", "sway", "weston", "mutter", "plasmashell", "kwin_x11", "sddm",
                          "lightdm", "gdm", "dbus-broker", "openbox", "tint2", "dunst", "gnome-session-b",
                          "xdg-desktop-por", "gsd-power", "pipewire-pulse"})
        EXPECT_TRUE(isDesktopProgram(n)) << n;
    // "openbox-helper-x" begins with the listed name openbox and still must not match, so
    // comparing only the start of that name would be wrong.
    for (const char* n : {"", "yes", "python3", "cc1plus", "firefox", "openbox-helper-x", "x11vnc"})
        EXPECT_FALSE(isDesktopProgram(n)) << n;
}
