#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The snapshots that hold space on a volume without showing in its folders: snapper's btrfs snapshots,
// other read-only btrfs snapshots, and LVM snapshots of the volume's logical volume.
namespace korvista::platform {

enum class SnapshotOrigin {
    timeline,        // taken on a schedule
    packageManager,  // taken before and after a package installation
    other,
};

struct VolumeSnapshot {
    // Where the snapshot lies ("/.snapshots/42/snapshot"), or the device-mapper name of an LVM snapshot.
    std::string name;
    SnapshotOrigin origin = SnapshotOrigin::other;
    // Its tool removes it by itself under its clean-up rules.
    bool purgeable = false;
    // When a timeline snapshot was taken, seconds since 1970.
    std::optional<double> date;
    friend bool operator==(const VolumeSnapshot&, const VolumeSnapshot&) = default;
};

class SnapshotSource {
public:
    virtual ~SnapshotSource() = default;
    // The snapshots of the volume mounted at `volume`; empty when there are none or none can be read.
    virtual std::vector<VolumeSnapshot> snapshots(std::string_view volume) = 0;

    static SnapshotSource& system();
};

// One btrfs subvolume as the unprivileged subvolume calls describe it.
struct SubvolumeInfo {
    std::uint64_t id = 0;
    bool readOnly = false;
    bool isSnapshot = false;  // made from another subvolume (or received from one)
    std::optional<double> created;
    friend bool operator==(const SubvolumeInfo&, const SubvolumeInfo&) = default;
};

// A subvolume directly below another, with its path relative to the folder that was asked.
struct SubvolumeChild {
    std::uint64_t id = 0;
    std::string path;
    friend bool operator==(const SubvolumeChild&, const SubvolumeChild&) = default;
};

class BtrfsSubvolumes {
public:
    virtual ~BtrfsSubvolumes() = default;
    // The subvolume that holds the folder at `path`; absent when it is no btrfs folder or cannot be opened.
    virtual std::optional<SubvolumeInfo> info(const std::string& path) = 0;
    // The subvolumes directly inside the subvolume at `path` that this user can reach.
    virtual std::vector<SubvolumeChild> children(const std::string& path) = 0;
};

// BTRFS_IOC_GET_SUBVOL_INFO, BTRFS_IOC_GET_SUBVOL_ROOTREF and BTRFS_IOC_INO_LOOKUP_USER, which need no
// privilege.
std::unique_ptr<BtrfsSubvolumes> makeLinuxBtrfsSubvolumes();

// The Linux backend. snapper is asked on the system bus (or the bus at `snapperBus`) for the configurations
// of the volume and their snapshots; the read-only snapshots below the volume come from `btrfs` (the ioctls
// by default) when the volume is btrfs; LVM snapshots from /sys/block/dm-* under `root`. Paths handed to
// `btrfs` are under `root`.
std::unique_ptr<SnapshotSource> makeLinuxSnapshotSource(const FsRoot& root = FsRoot::system(),
                                                        std::string snapperBus = {},
                                                        std::shared_ptr<BtrfsSubvolumes> btrfs = {});

}  // namespace korvista::platform
