#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Status/LinuxBackups.hpp"
#include "Platform/Storage/Snapshots.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

// Space of a volume that folder sizes do not show: its snapshots, the file system's reserve for the
// superuser, and the Trash.
namespace HiddenSpace {

struct Snapshot {
    // timeMachine: taken on a schedule (snapper's timeline, Timeshift); macOSUpdate: taken around a package
    // installation; other: any other.
    enum class Kind { timeMachine, macOSUpdate, other };

    std::string name;
    Kind kind = Kind::other;
    bool purgeable = false;      // its tool removes it by itself under its clean-up rules
    std::optional<double> date;  // seconds since 1970; scheduled snapshots only
    std::string tool;            // the program that keeps it ("snapper", "Timeshift"); empty when unknown

    const std::string& id() const { return name; }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Summary {
    std::vector<Snapshot> snapshots;
    // Space the system frees by itself when something needs it. Linux keeps none such: always 0.
    uint64_t purgeableBytes = 0;
    // The blocks the file system keeps for the superuser: free, yet no ordinary user may write them. Absent
    // when the volume could not be measured.
    std::optional<uint64_t> reservedBytes;
    // What lies in this user's Trash. Absent when the Trash could not be read.
    std::optional<uint64_t> trashBytes;
    friend bool operator==(const Summary&, const Summary&) = default;
};

struct Sources {
    platform::SnapshotSource& snapshots;
    platform::VolumeSource& volumes;
    Backups::Sources backups;                  // Timeshift's settings and snapshot folders
    std::vector<std::filesystem::path> trash;  // the user's Trash folders
};

// Blocks while the snapshot sources answer; never fails (what cannot be read is empty or absent).
// snapper's scheduled snapshots and Timeshift's are timeMachine, snapper's package-manager pre/post
// snapshots macOSUpdate, every other snapshot (read-only btrfs, LVM) other.
Summary read(const std::filesystem::path& volume);
Summary read(const std::filesystem::path& volume, const Sources& sources);

// This user's Trash folders that may hold space of `volume`: the home Trash, and the volume's own
// ".Trash/<uid>" and ".Trash-<uid>".
std::vector<std::filesystem::path> trashFolders(const std::filesystem::path& volume);

}  // namespace HiddenSpace

}  // namespace korvista

template <>
struct std::hash<korvista::HiddenSpace::Snapshot> {
    std::size_t operator()(const korvista::HiddenSpace::Snapshot& s) const noexcept;
};
