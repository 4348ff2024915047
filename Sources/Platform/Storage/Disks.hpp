#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Whole-disk traffic counters and the startup volume.
namespace korvista::platform {

// The cumulative counters of one physical disk since boot (/proc/diskstats). Bytes are sectors × 512,
// the unit the kernel counts in whatever the device's own sector size.
struct DiskCounters {
    std::string name;      // the kernel's name: "sda", "nvme0n1", "mmcblk0", "vda"
    std::uint64_t id = 0;  // major << 32 | minor: stable while the device stays attached
    std::uint64_t readBytes = 0;
    std::uint64_t writtenBytes = 0;
    std::uint64_t reads = 0;   // completed read requests
    std::uint64_t writes = 0;  // completed write requests
    friend bool operator==(const DiskCounters&, const DiskCounters&) = default;
};

// The file system mounted at "/".
struct VolumeInfo {
    // Its label (/dev/disk/by-label) when the device has one, else the device's name ("nvme0n1p2",
    // "vg-root"), else the mount source as written ("overlay"); empty when the mount table cannot be read.
    std::string name;
    std::string device;           // the mount source as mountinfo gives it
    std::string fileSystem;       // "ext4", "btrfs", ...
    std::uint64_t total = 0;      // bytes (f_blocks × f_frsize)
    std::uint64_t available = 0;  // bytes an ordinary user may still use (f_bavail × f_frsize)
    std::uint64_t free = 0;       // free bytes including the reserve for the superuser (f_bfree)
    friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

class DiskSource {
public:
    virtual ~DiskSource() = default;

    // Whole physical disks only, so no byte is counted twice: partitions, and the stacked or virtual
    // devices (device mapper, software RAID, loop, zram, ram disks, network block devices) whose traffic
    // lands on a physical disk or on no disk at all, are left out. A disk counts when it is listed in
    // /sys/block and its device does not live under /sys/devices/virtual. Empty when the read fails.
    virtual std::vector<DiskCounters> wholeDisks() = 0;
    // Absent when "/" cannot be measured.
    virtual std::optional<VolumeInfo> startupVolume() = 0;

    static DiskSource& system();
};

// The Linux backend: /proc/diskstats, /sys/block, /proc/self/mountinfo, /sys/dev/block, /dev/disk/by-label
// and statvfs of "/" under `root`.
std::unique_ptr<DiskSource> makeLinuxDiskSource(const FsRoot& root = FsRoot::system());

// One mount of /proc/self/mountinfo, with its escapes undone.
struct MountEntry {
    std::string majorMinor;  // "259:2"
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
    std::string options;  // the mount's own options: "rw,noatime"
};
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The kernel's name of the block device a mount sits on ("nvme0n1p2", "dm-0"), through its device number
// or, for file systems that report an anonymous number (btrfs), its source; empty when it has none.
std::string mountedDeviceName(const FsRoot& root, const MountEntry& mount);

}  // namespace korvista::platform
