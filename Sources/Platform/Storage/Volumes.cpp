/*
 * Joins several kernel views into one list: the mount table says what is mounted where, sysfs
 * confirms that the device is a block device, and the udev links give its label and UUID. Paths
 * are resolved through the FsRoot, so another root redirects the lookups as well as the capacity
 * and time queries. The watch stands apart with its own descriptor on the mount table; it reports
 * only that something changed, while volumes() reads the table anew on each call.
 */
#include "Platform/Storage/Volumes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista::platform {

namespace {

// Compares whole items between commas, so "atime" is not found in "rw,noatime", while "noatime"
// matches the second item.
bool hasOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        if (options.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

double seconds(const struct statx_timestamp& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class LinuxVolumeSource final : public VolumeSource {
public:
    // Members are initialised in declaration order, so root_ is ready when devices_ is made from
    // it; the parameter has been moved from by then. An empty reader is replaced by
    // statvfsCapacity.
    LinuxVolumeSource(FsRoot root, CapacityReader capacity)
        : root_(std::move(root)),
          capacity_(capacity ? std::move(capacity) : CapacityReader(statvfsCapacity)),
          devices_(makeLinuxBlockDeviceSource(root_)) {}

    std::vector<MountedVolume> volumes() override {
        std::vector<MountedVolume> out;
        const auto info = root_.read("/proc/self/mountinfo");
        if (!info) return out;
        const auto media = devices_->media();
        for (const auto& entry : parseMountInfo(*info)) {
            const std::string device = mountedDeviceName(root_, entry);
            // A mount without a block device has no entry in /sys/class/block. A name with a slash
            // would lead below that folder's direct entries.
            if (device.empty() || device.find('/') != std::string::npos ||
                !root_.exists("/sys/class/block/" + device))
                continue;
            MountedVolume v;
            v.path = entry.mountPoint;
            v.device = device;
            v.fileSystem = entry.fileSystem;
            v.source = entry.source;
            v.noatime = hasOption(entry.options, "noatime");
            v.label = linkNamed("/dev/disk/by-label", device);
            v.uuid = linkNamed("/dev/disk/by-uuid", device);
            // The flags are those of the disk under the device, looked up by name in the media
            // list; without a match both stay false.
            if (const auto disk = devices_->physicalDisk(device)) {
                for (const auto& medium : media) {
                    if (medium.name != *disk) continue;
                    v.removable = medium.removable || medium.interconnect == "External";
                    v.internal = medium.interconnect == "Internal";
                }
                if (disk->starts_with("loop")) {
                    if (auto file = root_.readLine("/sys/block/" + *disk + "/loop/backing_file");
                        file && !file->empty())
                        v.backingFile = std::move(*file);
                }
            }
            out.push_back(std::move(v));
        }
        return out;
    }

    std::optional<VolumeCapacity> capacity(std::string_view path) override {
        return capacity_(root_.path(path).string());
    }

    std::optional<FileTimes> times(std::string_view path) override {
        struct statx sx {};
        // AT_NO_AUTOMOUNT keeps the query from setting off an automount, and a link at the path is
        // examined itself, not followed.
        if (::statx(AT_FDCWD, root_.path(path).c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) != 0)
            return std::nullopt;
        FileTimes t;
        // The bit is set only when the file system supplied a birth time; without the test a
        // missing one would read as 1970.
        if (sx.stx_mask & STATX_BTIME) t.birth = seconds(sx.stx_btime);
        t.modified = seconds(sx.stx_mtime);
        t.accessed = seconds(sx.stx_atime);
        return t;
    }

private:
    // The name of the udev link in `folder` that points at the device, escapes undone.
    std::optional<std::string> linkNamed(const std::string& folder, const std::string& device) const {
        for (const auto& entry : root_.list(folder)) {
            const auto target = root_.readLink(folder + "/" + entry);
            if (target && baseName(*target) == device) return text::unescapeHex(entry);
        }
        return std::nullopt;
    }

    FsRoot root_;
    CapacityReader capacity_;
    std::unique_ptr<BlockDeviceSource> devices_;
};

}  // namespace

MountTableWatch::MountTableWatch(const FsRoot& root)
    : fd_(::open(root.path("/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC)) {}

bool MountTableWatch::changed(int timeoutMs) {
    if (!fd_) return false;
    pollfd p{fd_.get(), POLLPRI, 0};
    // The kernel reports a changed mount table as POLLERR together with POLLPRI. A timeout, or a
    // wait cut short by a signal, counts as no change.
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

VolumeSource& VolumeSource::system() {
    static const auto source = makeLinuxVolumeSource(FsRoot::system());
    return *source;
}

std::unique_ptr<VolumeSource> makeLinuxVolumeSource(const FsRoot& root, CapacityReader capacity) {
    return std::make_unique<LinuxVolumeSource>(root, std::move(capacity));
}

}  // namespace korvista::platform
