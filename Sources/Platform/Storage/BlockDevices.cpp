/*
 * Describes the machine's block devices from sysfs, procfs and the /dev links: the media present,
 * the disk under a partition or stacked volume, mounts, labels, byte counters, free space and NVMe
 * health. Paths go through one root object, and the two readings that need more than a file,
 * capacity and the NVMe log, are functions handed in at construction. Devices are named as the
 * kernel names them ("sda1", "dm-0"), without /dev/. No result is kept between calls, so each call
 * reads the present state, and what cannot be read comes back empty or absent.
 */
#include "Platform/Storage/BlockDevices.hpp"

#include <sys/statvfs.h>

#include <set>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Storage/Disks.hpp"
#include "Platform/Storage/NvmeSmart.hpp"

namespace korvista::platform {

namespace {

// The folder part of a path: "a/b/c" gives "a/b".
std::string_view parentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Matches by prefix, so ram0 and zram0 are both caught. Only media() leaves these out;
// byteCounters() still reports them when the kernel lists them.
bool isMemoryDevice(std::string_view name) {
    return name.starts_with("ram") || name.starts_with("zram");
}

class LinuxBlockDeviceSource final : public BlockDeviceSource {
public:
    // A reader passed empty is replaced by the real one, so the methods can call both without a
    // test.
    LinuxBlockDeviceSource(FsRoot root, CapacityReader capacity, NvmeLogReader nvmeLog)
        : root_(std::move(root)),
          capacity_(capacity ? std::move(capacity) : CapacityReader(statvfsCapacity)),
          nvmeLog_(nvmeLog ? std::move(nvmeLog) : NvmeLogReader(readNvmeSmartLog)) {}

    std::vector<BlockMedium> media() override {
        std::vector<BlockMedium> out;
        for (const auto& name : root_.list("/sys/block")) {
            if (isMemoryDevice(name)) continue;
            const std::string folder = "/sys/block/" + name;
            const auto sectors = root_.readLine(folder + "/size");
            const auto count = sectors ? text::integer<std::uint64_t>(text::trim(*sectors)) : std::nullopt;
            if (!count || *count == 0) continue;  // no medium in the drive (an empty card reader or tray)
            const bool isLoop = name.starts_with("loop");
            // A loop device has loop/backing_file only while a file is attached to it.
            if (isLoop && !root_.exists(folder + "/loop/backing_file")) continue;
            // The link shows where the device hangs: something like
            // "../devices/pci0000:00/.../block/sda" for hardware and
            // "../devices/virtual/block/dm-0" for a stacked volume. An unreadable link gives an
            // empty text, which matches none of the tests below.
            const std::string target = root_.readLink(folder).value_or("");

            BlockMedium medium;
            medium.name = name;
            // The kernel gives this size in units of 512 bytes whatever the drive's own sector
            // size: 1953525168 units are 1000204886016 bytes.
            medium.size = *count * 512;
            medium.removable = root_.readLine(folder + "/removable").value_or("") == "1";
            // Loop devices also live under /virtual/, so they have to be excluded by name.
            medium.isContainer = !isLoop && target.find("/virtual/") != std::string::npos;
            // The order matters: a USB disk's path runs through the PCI controller as well, so the
            // external buses are tested before the rest falls to "Internal". Containers and
            // devices without a readable link keep the field's default.
            if (isLoop)
                medium.interconnect = "File";
            else if (target.find("/usb") != std::string::npos ||
                     target.find("/firewire") != std::string::npos)
                medium.interconnect = "External";
            else if (!medium.isContainer && !target.empty())
                medium.interconnect = "Internal";
            medium.model = root_.readLine(folder + "/device/model");
            if (!medium.model) medium.model = root_.readLine(folder + "/device/name");  // SD and MMC cards
            out.push_back(std::move(medium));
        }
        return out;
    }

    // Steps down one layer per round until it meets a device that is not stacked. For dm-0 on
    // nvme0n1p2: the first round takes the member nvme0n1p2, the second its parent folder nvme0n1,
    // and the third returns that. A loop device counts as its own disk.
    std::optional<std::string> physicalDisk(std::string_view device) override {
        std::string name(device);
        // Stacks are shallow; the bound only guards against a loop in a damaged tree.
        for (int depth = 0; depth < 16 && !name.empty(); ++depth) {
            // Checked every round, because the name becomes part of a path: a slash or ".." would
            // lead out of /sys/block.
            if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
            const std::string folder = "/sys/block/" + name;
            if (!root_.exists(folder)) {
                // A partition: its sysfs folder lies inside its disk's.
                const auto target = root_.readLink("/sys/class/block/" + name);
                if (!target) return std::nullopt;
                name = baseName(parentOf(*target));
                // The parent folder must itself be a whole device; otherwise the name was no
                // partition and the search ends.
                if (!root_.exists("/sys/block/" + name)) return std::nullopt;
                continue;
            }
            const std::string target = root_.readLink(folder).value_or("");
            const bool stacked = !name.starts_with("loop") && target.find("/virtual/") != std::string::npos;
            if (!stacked) return name;
            const auto members = root_.list(folder + "/slaves");
            if (members.empty()) return std::nullopt;
            // Only the first listed member is followed, so a volume spread over several disks
            // yields one of them.
            name = members.front();
        }
        return std::nullopt;
    }

    std::vector<BlockMount> mounts() override {
        std::vector<BlockMount> out;
        const auto info = root_.read("/proc/self/mountinfo");
        if (!info) return out;
        for (const auto& entry : parseMountInfo(*info)) {
            const std::string device = mountedDeviceName(root_, entry);
            // Drops mounts with no block device behind them, such as proc or tmpfs. A device
            // mounted in several places gets an entry for each.
            if (device.empty() || !root_.exists("/sys/class/block/" + device)) continue;
            out.push_back(BlockMount{device, entry.mountPoint});
        }
        return out;
    }

    std::optional<std::string> volumeLabel(std::string_view device) override {
        // The folder is keyed by label, so finding a device's label means reading the links until
        // one ends in its name. udev writes special characters in these names as hex, a space as
        // \x20, hence the decoding.
        for (const auto& entry : root_.list("/dev/disk/by-label")) {
            const auto target = root_.readLink("/dev/disk/by-label/" + entry);
            if (target && baseName(*target) == device) return text::unescapeHex(entry);
        }
        return std::nullopt;
    }

    std::optional<VolumeCapacity> capacity(std::string_view path) override {
        return capacity_(root_.path(path).string());
    }

    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> byteCounters() override {
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
        const auto stats = root_.read("/proc/diskstats");
        if (!stats) return out;
        const auto listed = root_.list("/sys/block");
        // /proc/diskstats lists partitions beside their disks; only names in /sys/block are kept,
        // so a disk's bytes are not reported again under its partitions. Stacked volumes do stay
        // in, so adding up all entries would count their traffic twice.
        const std::set<std::string> whole(listed.begin(), listed.end());
        for (const auto line : text::lines(*stats)) {
            const auto f = text::fields(line);
            // major minor name reads merged sectors-read ms writes merged sectors-written ...
            if (f.size() < 10 || !whole.contains(std::string(f[2]))) continue;
            const auto readSectors = text::integer<std::uint64_t>(f[5]);
            const auto writtenSectors = text::integer<std::uint64_t>(f[9]);
            if (!readSectors || !writtenSectors) continue;
            // These sectors too are 512 bytes each, whatever the drive uses.
            out[std::string(f[2])] = {*readSectors * 512, *writtenSectors * 512};
        }
        return out;
    }

    std::optional<std::vector<std::uint8_t>> nvmeSmartLog(std::string_view device) override {
        if (!device.starts_with("nvme") || device.find('/') != std::string_view::npos) return std::nullopt;
        return nvmeLog_(root_.path("/dev/" + std::string(device)).string());
    }

    std::optional<double> compositeTemperature(std::string_view device) override {
        if (device.find('/') != std::string_view::npos) return std::nullopt;
        const std::string controller = "/sys/block/" + std::string(device) + "/device";
        // The sensor hangs below the controller; a namespace shared by several controllers (native
        // multipath) reaches them through its subsystem folder.
        std::vector<std::string> folders;
        for (const auto& entry : root_.list(controller)) {
            if (entry.starts_with("hwmon")) folders.push_back(controller + "/" + entry);
            if (entry.starts_with("nvme"))
                for (const auto& sub : root_.list(controller + "/" + entry))
                    if (sub.starts_with("hwmon")) folders.push_back(controller + "/" + entry + "/" + sub);
        }
        // Taken by reference, so that a folder extended below is the one then searched for labels.
        for (auto& folder : folders) {
            if (baseName(folder) == "hwmon")  // some drivers add a "hwmon" folder between
                for (const auto& sub : root_.list(folder))
                    if (sub.starts_with("hwmon")) folder += "/" + sub;
            for (const auto& file : root_.list(folder)) {
                if (!file.starts_with("temp") || !file.ends_with("_label")) continue;
                if (text::trim(root_.readLine(folder + "/" + file).value_or("")) != "Composite") continue;
                // Cuts the six characters of "_label": "temp1_label" leads to "temp1_input".
                const std::string input = folder + "/" + file.substr(0, file.size() - 6) + "_input";
                // hwmon gives thousandths of a degree Celsius, so 41850 becomes 41.85. A value
                // that is missing or not a number does not end the search; the next label or
                // folder is tried.
                if (const auto value = root_.readLine(input))
                    if (const auto milli = text::integer<std::int64_t>(text::trim(*value)))
                        return static_cast<double>(*milli) / 1000.0;
            }
        }
        return std::nullopt;
    }

private:
    FsRoot root_;
    CapacityReader capacity_;
    NvmeLogReader nvmeLog_;
};

}  // namespace

std::optional<VolumeCapacity> statvfsCapacity(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // The block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    VolumeCapacity capacity;
    // Widened before multiplying, so the product cannot overflow where the block count is a 32-bit
    // type.
    capacity.total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    // f_bavail leaves out the blocks reserved for root, which f_bfree includes. With 4096-byte
    // units, 100 free blocks of which 50 are reserved give 409600 free and 204800 available.
    capacity.available = static_cast<std::uint64_t>(st.f_bavail) * unit;
    capacity.free = static_cast<std::uint64_t>(st.f_bfree) * unit;
    return capacity;
}

BlockDeviceSource& BlockDeviceSource::system() {
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static const auto source = makeLinuxBlockDeviceSource(FsRoot::system());
    return *source;
}

std::unique_ptr<BlockDeviceSource> makeLinuxBlockDeviceSource(const FsRoot& root, CapacityReader capacity,
                                                              NvmeLogReader nvmeLog) {
    // The source keeps its own copy of the root, so the caller's need not outlive this call.
    return std::make_unique<LinuxBlockDeviceSource>(root, std::move(capacity), std::move(nvmeLog));
}

}  // namespace korvista::platform
