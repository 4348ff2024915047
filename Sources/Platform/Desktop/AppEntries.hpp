#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Installed applications: the desktop entries of the XDG data folders, and the systemd units that a
// desktop launches apps into.
namespace korvista::platform {

struct DesktopEntry {
    std::string path;  // the .desktop file, as a path of the machine
    std::string id;    // desktop id: the path below "applications/" with "/" as "-", without ".desktop"
    std::string name;  // Name=
    std::optional<std::string> icon;  // Icon=
    std::optional<std::string> exec;  // Exec= as written
    // The program Exec= starts (its first word after any "env NAME=value" prefix), and that program
    // resolved to the executable file a running process shows: a bare name looked up in the standard program
    // folders, symbolic links followed. Empty when Exec= is missing or the program is not found.
    std::string program;
    std::string executable;
    bool terminal = false;   // Terminal=true: a command-line program with a menu entry
    bool noDisplay = false;  // NoDisplay=true: not shown in menus, but still an app
    friend bool operator==(const DesktopEntry&, const DesktopEntry&) = default;
};

// The [Desktop Entry] group of a .desktop file. Absent unless it is an application (Type=Application) with
// a Name=, or when it is marked Hidden=true (a deleted entry). `path` and `id` are left empty.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// The program word of an Exec= value, quoting and escapes undone; leading "env" and NAME=value words are
// passed over. Empty for an empty value.
std::string execProgram(std::string_view exec);

// Whether a program name (the last part of its path) runs other programs: a shell, env, flatpak, an
// interpreter such as python3 or node. Such a program says nothing about which app an entry stands for.
bool isLauncherProgram(std::string_view name);

// The XDG data folders in order of precedence: $XDG_DATA_HOME (default ~/.local/share), then each of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::string> xdgDataFolders();

// The desktop ids a cgroup path names through its app units, most specific first. The units follow the
// desktops' naming: "app[-<launcher>]-<id>[-<random>].scope", "app[-<launcher>]-<id>[@<random>].service",
// "app[-<launcher>]-<id>.slice", and snap's "snap.<snap>.<app>[-<random>].scope" (desktop id
// "<snap>_<app>"); "\x2d" in a unit name is a "-" of the id. The caller tries the candidates in order.
std::vector<std::string> scopeDesktopIds(std::string_view cgroupPath);

// Whether a cgroup path lies in the system's own part of the hierarchy: system services, init, the
// machines and containers the system runs, or a service unit placed outside the users' slice.
bool isSystemCgroup(std::string_view cgroupPath);
// Whether a cgroup path lies in a user's session: the users' slice, a login session's scope or a user's
// service manager ("user.slice", "session-N.scope", "user@N.service").
bool isUserSessionCgroup(std::string_view cgroupPath);

// The desktop entries of a set of data folders, read once and read again when one of their application
// folders changes. Not thread-safe; one owner at a time.
class AppEntries {
public:
    // This machine's data folders.
    AppEntries();
    AppEntries(FsRoot root, std::vector<std::string> dataFolders);

    // Reads the folders again when any of them changed since the last read (or was never read).
    void refresh();

    const std::vector<DesktopEntry>& all();
    const DesktopEntry* byId(std::string_view id);
    // The entry whose program is this executable (a path as /proc/<pid>/exe gives it). Entries for terminal
    // programs and for interpreters or launchers (a shell, env, python, flatpak, ...) are not matched by
    // executable: they would claim every process of that program.
    const DesktopEntry* byExecutable(std::string_view executable);

private:
    void load();
    std::vector<std::pair<std::string, std::int64_t>> folderStamps() const;

    FsRoot root_;
    std::vector<std::string> folders_;
    bool loaded_ = false;
    std::vector<std::pair<std::string, std::int64_t>> stamps_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> byId_;
    std::map<std::string, std::size_t, std::less<>> byExecutable_;
};

// A path with every symbolic link in it followed (through `root`); the path itself when nothing resolves.
std::string resolvedPath(const FsRoot& root, std::string_view path);

}  // namespace korvista::platform
