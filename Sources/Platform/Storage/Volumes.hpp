#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Storage/BlockDevices.hpp"

// Mounted volumes as the storage features see them: where a file system on a block device is mounted, what
// the device is, and what a volume's root folder and capacity say.
namespace korvista::platform {

struct MountedVolume {
    std::string path;                  // the mount point, escapes undone
    std::string device;                // kernel name of the mounted device: "sdb1", "loop0", "dm-0"
    std::string fileSystem;            // "ext4", "vfat", "btrfs", ...
    std::string source;                // the mount source as written
    std::optional<std::string> label;  // /dev/disk/by-label
    std::optional<std::string> uuid;   // /dev/disk/by-uuid
    // The disk's medium can be taken out, or the disk hangs on USB or FireWire.
    bool removable = false;
    // The disk sits on the machine's own buses.
    bool internal = false;
    // Mounted with noatime: the file system keeps no access times.
    bool noatime = false;
    // The file a loop device reads (a disk image), as the kernel names it.
    std::optional<std::string> backingFile;
    friend bool operator==(const MountedVolume&, const MountedVolume&) = default;
};

// The times of a volume's root folder, seconds since 1970.
struct FileTimes {
    std::optional<double> birth;  // absent where the file system keeps none
    double modified = 0;
    double accessed = 0;
    friend bool operator==(const FileTimes&, const FileTimes&) = default;
};

class VolumeSource {
public:
    virtual ~VolumeSource() = default;

    // Every mount of a block device in mount-table order (network and memory file systems are left out).
    // Empty when the mount table cannot be read.
    virtual std::vector<MountedVolume> volumes() = 0;
    // The capacity of the volume mounted at `path`; absent when it cannot be measured.
    virtual std::optional<VolumeCapacity> capacity(std::string_view path) = 0;
    // The times of the folder at `path`; absent when it cannot be examined.
    virtual std::optional<FileTimes> times(std::string_view path) = 0;

    static VolumeSource& system();
};

// Tells when something was mounted or unmounted: the kernel marks the mount table with POLLPRI on every
// change. The application watches `descriptor()` in its event loop; `changed()` asks (and waits) directly.
class MountTableWatch {
public:
    explicit MountTableWatch(const FsRoot& root = FsRoot::system());
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    // -1 when the table cannot be opened.
    int descriptor() const { return fd_.get(); }
    // True when the table changed since the watch began or since the last call that said so; waits up to
    // `timeoutMs` for a change.
    bool changed(int timeoutMs = 0);

private:
    FileDescriptor fd_;
};

// The Linux backend: /proc/self/mountinfo, /sys/block, /sys/class/block, /sys/dev/block,
// /dev/disk/by-label and by-uuid under `root`; statvfs and statx of the paths under `root`.
std::unique_ptr<VolumeSource> makeLinuxVolumeSource(const FsRoot& root = FsRoot::system(),
                                                    CapacityReader capacity = {});

}  // namespace korvista::platform
