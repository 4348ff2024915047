#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The machine's drives: whole block devices, where their volumes are mounted, and their byte counters.
namespace korvista::platform {

// One whole block device of /sys/block.
struct BlockMedium {
    std::string name;        // the kernel's name: "nvme0n1", "sda", "mmcblk0", "loop3"
    std::uint64_t size = 0;  // bytes
    bool removable = false;  // the kernel's removable flag (the medium can be taken out of its drive)
    // A stacked or virtual device (device mapper, software RAID): it holds no data of its own, its volumes
    // live on the physical disks below it.
    bool isContainer = false;
    // How the device is attached: "Internal" (on the machine's own buses), "External" (USB, FireWire) or
    // "File" (a loop device backed by a file: a disk image); empty when it cannot be told.
    std::string interconnect;
    std::optional<std::string> model;  // the device's model text as the kernel reports it, untrimmed
    friend bool operator==(const BlockMedium&, const BlockMedium&) = default;
};

// One mounted file system on a block device.
struct BlockMount {
    std::string device;  // kernel name of the mounted device ("nvme0n1p2", "dm-0", "sdb1")
    std::string path;    // the mount point
    friend bool operator==(const BlockMount&, const BlockMount&) = default;
};

// The capacity of one mounted volume.
struct VolumeCapacity {
    std::uint64_t total = 0;                 // bytes
    std::uint64_t available = 0;             // bytes an ordinary user may still write
    std::optional<std::uint64_t> important;  // no such figure on Linux: always absent
    // Bytes free including the blocks kept for the superuser (f_bfree × f_frsize); absent where unknown.
    std::optional<std::uint64_t> free;
    friend bool operator==(const VolumeCapacity&, const VolumeCapacity&) = default;
};

class BlockDeviceSource {
public:
    virtual ~BlockDeviceSource() = default;

    // Every whole device with a medium in it (size above 0), in /sys/block order. RAM disks and compressed
    // swap devices are left out, as are loop devices without a backing file. Empty when /sys cannot be read.
    virtual std::vector<BlockMedium> media() = 0;
    // The whole physical disk that holds a block device: a partition gives its disk, a stacked device the
    // disk below its first member (followed down through further stacking), a whole disk itself. Absent for
    // an unknown name or a stack that ends on no disk.
    virtual std::optional<std::string> physicalDisk(std::string_view device) = 0;
    // The mounts of block devices in mount-table order; mounts of anything else (proc, tmpfs, network file
    // systems) are left out.
    virtual std::vector<BlockMount> mounts() = 0;
    // The file system's label of a mounted device, absent when it has none.
    virtual std::optional<std::string> volumeLabel(std::string_view device) = 0;
    // The capacity of the volume mounted at `path`; absent when it cannot be measured.
    virtual std::optional<VolumeCapacity> capacity(std::string_view path) = 0;
    // Bytes read and written since boot per whole device (/proc/diskstats sectors × 512).
    virtual std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> byteCounters() = 0;
    // The 512-byte SMART / Health Information log page of an NVMe device, absent when it is not NVMe or the
    // kernel refuses the admin command (it needs administrator rights).
    virtual std::optional<std::vector<std::uint8_t>> nvmeSmartLog(std::string_view device) = 0;
    // The NVMe controller's "Composite" temperature in degrees Celsius from its hwmon sensor.
    virtual std::optional<double> compositeTemperature(std::string_view device) = 0;

    static BlockDeviceSource& system();
};

// How the Linux backend measures a mounted volume and asks a device for its SMART log; replaceable so that
// tests on captured trees can give both.
using CapacityReader = std::function<std::optional<VolumeCapacity>(const std::string& path)>;
using NvmeLogReader = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& devicePath)>;

// statvfs of the path.
std::optional<VolumeCapacity> statvfsCapacity(const std::string& path);

// The Linux backend: /sys/block, /sys/class/block, /sys/dev/block, /proc/self/mountinfo, /proc/diskstats,
// /dev/disk/by-label and the NVMe hwmon sensors under `root`. Paths handed to the readers are under `root`.
// Default readers: statvfs, and the NVMe admin Get Log Page ioctl on the device node.
std::unique_ptr<BlockDeviceSource> makeLinuxBlockDeviceSource(const FsRoot& root = FsRoot::system(),
                                                              CapacityReader capacity = {},
                                                              NvmeLogReader nvmeLog = {});

}  // namespace korvista::platform
