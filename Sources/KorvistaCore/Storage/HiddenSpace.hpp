#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Storage/Snapshots.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

// Space of a volume that folder sizes do not show: its snapshots and the space the system frees by itself.
namespace HiddenSpace {

struct Snapshot {
    enum class Kind { timeMachine, macOSUpdate, other };

    std::string name;
    Kind kind = Kind::other;
    bool purgeable = false;
    std::optional<double> date;  // seconds since 1970; scheduled snapshots only

    const std::string& id() const { return name; }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Summary {
    std::vector<Snapshot> snapshots;
    uint64_t purgeableBytes = 0;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// Blocks while the snapshot sources answer; never fails (what cannot be read is empty or 0). The Linux
// sources: snapper's scheduled snapshots are timeMachine, its package-manager pre/post snapshots
// macOSUpdate, every other snapshot other. No space here is freed by the system on its own, so
// purgeableBytes is 0.
Summary read(const std::filesystem::path& volume);
Summary read(const std::filesystem::path& volume, platform::SnapshotSource& sources,
             platform::VolumeSource& volumes);

// The records of a snapshot listing ("Name:" lines, each followed by its "Purgeable:" line).
std::vector<Snapshot> snapshots(std::string_view listing);
// The time stamp of a scheduled snapshot's name ("com.apple.TimeMachine.2024-03-01-101500.local") in the
// current time zone; nothing for any other name.
std::optional<double> date(std::string_view name);

}  // namespace HiddenSpace

}  // namespace korvista

template <>
struct std::hash<korvista::HiddenSpace::Snapshot> {
    std::size_t operator()(const korvista::HiddenSpace::Snapshot& s) const noexcept;
};
