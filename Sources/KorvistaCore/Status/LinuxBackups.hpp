#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Status/TimeMachineInfo.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Desktop/GSettingsStore.hpp"

// The backups Linux desktops make, as one backup state: Déjà Dup (its settings record the destination and
// the last backup) and Timeshift (/etc/timeshift/timeshift.json names the backup device; its snapshot folders
// carry their dates). snapper's timeline is left out: its snapshots sit on the disk they protect, so they
// are restore points, not backups (System Data lists them as local snapshots).
namespace korvista::Backups {

inline constexpr std::string_view dejaDupName = "Déjà Dup";
inline constexpr std::string_view timeshiftName = "Timeshift";

struct Sources {
    platform::FsRoot root;  // stands for "/": /etc, /dev/disk, /sys/class/block, /proc
    // Where Déjà Dup's settings may lie: the user's dconf database, and the keyfile of its sandboxed build.
    std::optional<std::filesystem::path> dconfDatabase;
    std::optional<std::filesystem::path> sandboxKeyfile;
    std::filesystem::path home;  // the machine's path of the user's home, for Déjà Dup's relative folders
    static Sources system();
};

// Déjà Dup's state from its settings; no destination when the settings show no backup set up.
TimeMachineInfo dejaDup(const platform::StoredSettings& settings, const Sources& sources);
// Timeshift's state from its settings and snapshot folders. When the snapshots cannot be listed (the
// device is not connected or not mounted where this user can read it), `needsFullDiskAccess` says the
// date is unknown.
TimeMachineInfo timeshift(const Sources& sources);
// Every tool's state, then the one that says most: a running backup, else the newest last backup, else a
// state that could not be read, else a tool set up without a backup yet. No tool set up: an empty state.
TimeMachineInfo read(const Sources& sources);

// One Timeshift snapshot: its folder as a mount shows it, and when it was taken.
struct TimeshiftSnapshot {
    std::string path;
    std::optional<double> date;
    friend bool operator==(const TimeshiftSnapshot&, const TimeshiftSnapshot&) = default;
};
// The Timeshift snapshots that lie on the file system mounted at `volume`, oldest first; empty when its
// backup device is another one or the snapshots cannot be listed.
std::vector<TimeshiftSnapshot> timeshiftSnapshots(const Sources& sources, std::string_view volume);
TimeMachineInfo choose(const std::vector<TimeMachineInfo>& states);

// An ISO 8601 date and time ("2024-03-05T14:30:01.123456Z", "+01:00", or local time without a zone), in
// seconds since 1970.
std::optional<double> isoDate(std::string_view text);
// A URI without the password of its user part, for showing.
std::string withoutPassword(std::string_view uri);

// The texts that name the tool actually read.
inline constexpr std::string_view notSetUp =
    "No backup is set up: neither Déjà Dup nor Timeshift has a backup location.";
// The program whose state it is, or "Backup" without one.
std::string toolName(const TimeMachineInfo& info);
// Why the state could not be read (for a state whose `needsFullDiskAccess` is set).
std::string unreadable(const TimeMachineInfo& info);
// Whether the first destination is a network or cloud place, whose reach is not checked (it counts as
// reachable).
bool goesOverNetwork(const TimeMachineInfo& info);

}  // namespace korvista::Backups
