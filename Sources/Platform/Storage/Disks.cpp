/*
 * Reads traffic counters for whole physical disks and describes the volume mounted at "/". For the
 * counters, the diskstats text is walked twice: first to tell whether the device list has changed,
 * which decides if /sys/block is scanned again, then to parse the lines of the disks that are
 * kept. The volume's sizes come from statvfs, while its name is worked out from the mount table,
 * the device number links and the label links. The mount table parser and the device name lookup
 * are free functions because the snapshot code calls them too.
 */
#include "Platform/Storage/Disks.hpp"

#include <sys/statvfs.h>

#include <mutex>
#include <set>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/KeptFile.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

// Matches by prefix, so "dm-0" and "md127" are caught while "nvme0n1" passes. "zram" needs its own
// entry because "ram" does not match at the start of "zram0".
bool isVirtualName(std::string_view name) {
    for (const std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "nbd"})
        if (name.starts_with(prefix)) return true;
    return false;
}

class LinuxDiskSource final : public DiskSource {
public:
    explicit LinuxDiskSource(FsRoot root) : root_(std::move(root)), diskstats_(root_, "/proc/diskstats") {}

    std::vector<DiskCounters> wholeDisks() override {
        std::vector<DiskCounters> out;
        const auto stats = diskstats_.read();
        if (!stats) return out;
        // Held to the end of the method, since `physical` below is a reference into the cached set
        // that another call could replace.
        std::lock_guard lock(mutex_);
        // The devices as diskstats lists them (number and name): while they stay, so does which of them
        // are whole physical disks, and /sys/block need not be looked at again.
        std::string devices;
        for (const auto line : text::lines(*stats)) {
            const auto f = text::fields(line);
            if (f.size() < 3) continue;
            // A line starting "259 0 nvme0n1" adds "259:0 nvme0n1". The counters stay out of this
            // key, otherwise ordinary traffic would force a new scan at each reading.
            devices.append(f[0]).append(":").append(f[1]).append(" ").append(f[2]).append("\n");
        }
        // The second test makes the first call scan even when the device list is empty and so
        // equals the initial `devices_`.
        if (devices != devices_ || !physical_) {
            physical_ = physicalDisks();
            devices_ = std::move(devices);
        }
        const auto& physical = *physical_;
        for (const auto line : text::lines(*stats)) {
            const auto f = text::fields(line);
            // major minor name reads merged sectors ms writes merged sectors ...
            if (f.size() < 10 || !physical.contains(std::string(f[2]))) continue;
            const auto major = text::integer<std::uint64_t>(f[0]);
            const auto minor = text::integer<std::uint64_t>(f[1]);
            const auto reads = text::integer<std::uint64_t>(f[3]);
            const auto readSectors = text::integer<std::uint64_t>(f[5]);
            const auto writes = text::integer<std::uint64_t>(f[7]);
            const auto writtenSectors = text::integer<std::uint64_t>(f[9]);
            // One unreadable number drops the whole disk from this reading, so a caller does not
            // take a missing counter for a zero.
            if (!major || !minor || !reads || !readSectors || !writes || !writtenSectors) continue;
            DiskCounters d;
            d.name = std::string(f[2]);
            // For 259:2 this gives 259 × 2^32 + 2 = 1112396529666.
            d.id = (*major << 32) | (*minor & 0xffffffffu);
            d.reads = *reads;
            d.writes = *writes;
            d.readBytes = *readSectors * 512;
            d.writtenBytes = *writtenSectors * 512;
            out.push_back(std::move(d));
        }
        return out;
    }

    std::optional<VolumeInfo> startupVolume() override {
        struct statvfs st {};
        if (::statvfs(root_.path("/").c_str(), &st) != 0) return std::nullopt;
        VolumeInfo v;
        // f_blocks, f_bavail and f_bfree count in fragments; the block size stands in only when
        // the fragment size is reported as 0.
        const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
        v.total = static_cast<std::uint64_t>(st.f_blocks) * unit;
        v.available = static_cast<std::uint64_t>(st.f_bavail) * unit;
        v.free = static_cast<std::uint64_t>(st.f_bfree) * unit;

        // When the mount table cannot be read or lists no "/", the sizes are still returned and
        // the text fields stay empty.
        std::optional<MountEntry> rootMount;
        if (const auto info = root_.read("/proc/self/mountinfo")) {
            for (auto& entry : parseMountInfo(*info))
                if (entry.mountPoint == "/")
                    rootMount = std::move(entry);  // the last mount on "/" is visible
        }
        if (rootMount) {
            v.device = rootMount->source;
            v.fileSystem = rootMount->fileSystem;
            const auto kernelName = mountedDeviceName(root_, *rootMount);
            if (auto label = labelOf(kernelName)) v.name = std::move(*label);
            // A mapped device is better known by its mapper name ("vg-root") than by "dm-0".
            else if (rootMount->source.starts_with("/dev/mapper/"))
                v.name = baseName(rootMount->source);
            else if (!kernelName.empty())
                v.name = kernelName;
            else
                v.name = rootMount->source;
        }
        return v;
    }

private:
    std::set<std::string> physicalDisks() const {
        std::set<std::string> names;
        for (const auto& name : root_.list("/sys/block")) {
            if (isVirtualName(name)) continue;
            const auto target = root_.readLink("/sys/block/" + name);
            // A device whose link cannot be read is kept; only a link that shows a virtual path
            // rules it out.
            if (target && target->find("/virtual/") != std::string::npos) continue;
            names.insert(name);
        }
        return names;
    }

    // Searches backwards, from label to device: each link's target, such as "../../nvme0n1p2", is
    // cut to its last part and compared. The link's own name is the label, with characters such as
    // a space written as "\x20".
    std::optional<std::string> labelOf(const std::string& kernelName) const {
        if (kernelName.empty()) return std::nullopt;
        for (const auto& entry : root_.list("/dev/disk/by-label")) {
            const auto target = root_.readLink("/dev/disk/by-label/" + entry);
            if (target && baseName(*target) == kernelName) return text::unescapeHex(entry);
        }
        return std::nullopt;
    }

    // Must stay declared before `diskstats_`, which is constructed from it.
    FsRoot root_;
    KeptFile diskstats_;
    std::mutex mutex_;
    std::string devices_;                            // the devices of the last reading
    std::optional<std::set<std::string>> physical_;  // the whole physical disks among them
};

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    for (const auto line : text::lines(text)) {
        const auto f = text::fields(line);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        if (f.size() < 9) continue;
        // Fields 0 to 5 are fixed and a varying number of optional ones follows. With the single
        // optional field "shared:1" the dash is at 7, the file system at 8 and the source at 9.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 2 >= f.size()) continue;
        out.push_back(MountEntry{std::string(f[2]), text::unescapeOctal(f[4]),
                                 text::unescapeOctal(f[dash + 1]), text::unescapeOctal(f[dash + 2]),
                                 std::string(f[5])});
    }
    return out;
}

std::string mountedDeviceName(const FsRoot& root, const MountEntry& mount) {
    // Major number 0 marks an anonymous device with no entry in /sys/dev/block, so the source path
    // has to serve instead.
    if (!mount.majorMinor.empty() && !mount.majorMinor.starts_with("0:")) {
        if (const auto target = root.readLink("/sys/dev/block/" + mount.majorMinor)) return baseName(*target);
    }
    if (mount.source.starts_with("/dev/")) {
        // A link such as /dev/mapper/vg-root leads to "../dm-0" and gives "dm-0"; a plain node is
        // no link and gives its own last part.
        if (const auto target = root.readLink(mount.source)) return baseName(*target);
        return baseName(mount.source);
    }
    return {};
}

DiskSource& DiskSource::system() {
    static const auto source = makeLinuxDiskSource(FsRoot::system());
    return *source;
}

std::unique_ptr<DiskSource> makeLinuxDiskSource(const FsRoot& root) {
    return std::make_unique<LinuxDiskSource>(root);
}

}  // namespace korvista::platform
