/*
 * Turns block devices and their mounts into drive records with names, capacity, health and
 * throughput. sample() works from a cached inventory and derives the rates itself, as counter
 * growth since its previous call, so a drive needs two counted samples before it shows any.
 * inventory() assigns mounts to physical disks, selects the drives to show and has makeDrive()
 * fill each from its volumes and its health reading. takeFigures() keeps no state: it overwrites
 * parts of a finished list with another reading's figures.
 */
#include "KorvistaCore/Sampling/DrivesSampler.hpp"

#include <algorithm>

#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {

namespace {

constexpr double kInventoryMaxAge = 10.0;  // seconds

// "/" first, then "/home", then the rest by path.
std::string mountOrderKey(const std::string& path) {
    // The leading digit decides between the three groups, so "/mnt/a" becomes "2/mnt/a" and sorts
    // after "0" and "1" whatever its path is.
    if (path == "/") return "0";
    if (path == "/home") return "1";
    return "2" + path;
}

}  // namespace

// The source and clock are held by reference, so any passed in must outlive the sampler; null
// selects the system ones.
DrivesSampler::DrivesSampler(platform::BlockDeviceSource* source, const Clock* clock)
    : source_(source ? *source : platform::BlockDeviceSource::system()),
      clock_(clock ? *clock : Clock::system()),
      privileged_(platform::ownEffectiveUserId() == 0) {}

// The trailing slashes matter: "/mnt/data" counts, while "/mnt" itself, "/mntx" and "/home/x" do
// not.
bool DrivesSampler::isUserMount(std::string_view path) {
    return path == "/" || path == "/home" || path.starts_with("/media/") || path.starts_with("/run/media/") ||
           path.starts_with("/mnt/");
}

const std::set<std::string>& DrivesSampler::hiddenNames() {
    static const std::set<std::string> names{"Preboot",  "Recovery",   "VM",
                                             "Update",   "xART",       "XART",
                                             "Hardware", "iSCPreboot", "iBootSystemContainer",
                                             "xarts"};
    return names;
}

std::vector<DriveInfo> DrivesSampler::sample() {
    // Rates are timed on the monotonic clock, which a change of the wall clock cannot distort; the
    // wall clock only ages the inventory.
    const std::uint64_t now = clock_.monotonicNanos();
    const double wall = clock_.now();
    // A wall clock set back counts as stale too, so the inventory cannot freeze until the clock catches up.
    if (cached_.empty() || !refreshedAt_ || wall - *refreshedAt_ >= kInventoryMaxAge ||
        wall < *refreshedAt_) {
        cached_ = inventory();
        refreshedAt_ = wall;
    }
    const auto counters = source_.byteCounters();

    std::vector<DriveInfo> out;
    out.reserve(cached_.size());
    for (const auto& meta : cached_) {
        // A copy, so that the rates set below never reach the cached record, whose own stay at 0.
        DriveInfo drive = meta.info;
        if (const auto counter = counters.find(meta.counterKey); counter != counters.end()) {
            const auto [read, write] = counter->second;
            if (const auto last = previous_.find(meta.counterKey); last != previous_.end()) {
                const auto& p = last->second;
                // The counters are unsigned: one that restarted lower would wrap to a huge
                // difference. Such a sample shows no rate and only becomes the next baseline.
                if (p.time != 0 && now > p.time && read >= p.read && write >= p.write) {
                    const double seconds = static_cast<double>(now - p.time) / 1e9;
                    if (seconds > 0) {
                        // For example, 50,000,000 bytes more after 2,000,000,000 ns gives
                        // 25,000,000 bytes per second.
                        drive.readRate = static_cast<double>(read - p.read) / seconds;
                        drive.writeRate = static_cast<double>(write - p.write) / seconds;
                    }
                }
            }
            // Stored even when no rate came out, since the next call measures from here.
            previous_[meta.counterKey] = Previous{read, write, now};
        }
        out.push_back(std::move(drive));
    }
    return out;
}

void DrivesSampler::takeFigures(std::vector<DriveInfo>& drives, const DiskStats& disk,
                                const std::map<std::string, DiskSampler::Rates>& rates) {
    for (auto& drive : drives) {
        // A drive missing from this reading keeps the rates it already has.
        if (const auto found = rates.find(drive.id); found != rates.end()) {
            drive.readRate = found->second.read;
            drive.writeRate = found->second.write;
        }
        // A total of 0 means the volume was not measured; copying it would wipe the drive's own
        // capacity.
        if (disk.total != 0 &&
            std::find(drive.mountPoints.begin(), drive.mountPoints.end(), "/") != drive.mountPoints.end()) {
            drive.total = disk.total;
            drive.free = disk.free;
            drive.reserved = disk.reserved;
        }
    }
}

std::vector<DrivesSampler::DriveMeta> DrivesSampler::inventory() {
    const auto media = source_.media();

    // Volumes of a partition or of a stacked device (LVM, encryption, RAID) count on the disk that
    // physically holds them.
    std::map<std::string, std::optional<std::string>> physical;
    std::map<std::string, std::vector<platform::BlockMount>> mountsByDisk;
    for (const auto& mount : source_.mounts()) {
        // Each device is resolved once, and a device without a physical disk is remembered too;
        // its mounts are dropped.
        auto found = physical.find(mount.device);
        if (found == physical.end())
            found = physical.emplace(mount.device, source_.physicalDisk(mount.device)).first;
        if (found->second) mountsByDisk[*found->second].push_back(mount);
    }

    // The helper is asked once for every drive of this inventory, and only when a drive needs it.
    std::optional<DriveHealth::HelperLogs> asked;
    std::function<const DriveHealth::HelperLogs&()> helperLogs;
    if (helperLogs_)
        helperLogs = [this, &asked]() -> const DriveHealth::HelperLogs& {
            // The outer optional says whether the helper was asked, the inner one whether it
            // answered, so a silent helper is not asked again. The lambda refers to a local and
            // must not be kept beyond this call.
            if (!asked) asked = helperLogs_();
            return *asked;
        };
    std::vector<DriveMeta> drives;
    for (const auto& medium : media) {
        if (medium.isContainer) continue;
        const bool image = medium.interconnect == "File";
        std::vector<platform::BlockMount> userMounts;
        if (const auto mounts = mountsByDisk.find(medium.name); mounts != mountsByDisk.end())
            for (const auto& mount : mounts->second)
                if (isUserMount(mount.path)) userMounts.push_back(mount);
        // The threshold is 2^33 bytes (8 GiB). A fixed 4 GiB disk shows only with a user mount, a
        // removable one regardless of size, and a disk image only while mounted where the user
        // sees it.
        const bool keep =
            image ? !userMounts.empty()
                  : (medium.removable || !userMounts.empty() || medium.size >= (std::uint64_t{1} << 33));
        if (keep) drives.push_back(makeDrive(medium, std::move(userMounts), image, helperLogs));
    }
    std::stable_sort(drives.begin(), drives.end(), [](const DriveMeta& a, const DriveMeta& b) {
        if (a.info.isInternal != b.info.isInternal) return a.info.isInternal;
        // Ids compare as text, so "nvme10n1" comes before "nvme2n1".
        return a.info.id < b.info.id;
    });
    return drives;
}

DrivesSampler::DriveMeta DrivesSampler::makeDrive(
    const platform::BlockMedium& medium, std::vector<platform::BlockMount> userMounts, bool image,
    const std::function<const DriveHealth::HelperLogs&()>& helperLogs) {
    // This order carries through to the joined display name and the mount point list.
    std::stable_sort(userMounts.begin(), userMounts.end(), [](const auto& a, const auto& b) {
        return mountOrderKey(a.path) < mountOrderKey(b.path);
    });
    const auto names = volumeNames(userMounts);
    const std::string& link = medium.interconnect;
    const bool isRemovable = image || medium.removable || link == "External" || link == "File";
    // An "Internal" link outweighs the removable flag, so such a drive can be both; for links of
    // other kinds, not being removable makes it internal.
    const bool isInternal =
        !image && link != "External" && link != "File" && (link == "Internal" || !isRemovable);
    const auto space = capacity(userMounts, medium.size);
    const auto health = DriveHealth::healthInfo(source_, medium, privileged_, helperLogs);

    DriveMeta meta;
    DriveInfo& d = meta.info;
    d.id = medium.name;
    if (!names.empty()) {
        // Volumes "Data" and "Backup" give "Data, Backup".
        for (std::size_t i = 0; i < names.size(); ++i) d.name += (i ? ", " : "") + names[i];
    } else {
        d.name = health.model.value_or(medium.name);
    }
    for (const auto& mount : userMounts) d.mountPoints.push_back(mount.path);
    d.isInternal = isInternal;
    d.isRemovable = isRemovable;
    d.model = health.model;
    d.total = space.total;
    d.free = space.free;
    d.reserved = space.reserved;
    d.smartStatus = health.smart;
    d.nvmeHealth = health.nvme;
    d.healthGap = health.gap;
    meta.counterKey = medium.name;
    return meta;
}

std::vector<std::string> DrivesSampler::volumeNames(const std::vector<platform::BlockMount>& mounts) {
    std::vector<std::string> out;
    for (const auto& mount : mounts) {
        // An unlabelled volume takes the last part of its mount path, so "/mnt/data" is named
        // "data".
        auto candidate =
            DriveHealth::trimmed(source_.volumeLabel(mount.device).value_or(platform::baseName(mount.path)));
        if (!candidate || candidate == "/" || hiddenNames().contains(*candidate)) continue;
        // Volumes that share a name are listed once.
        if (std::find(out.begin(), out.end(), *candidate) != out.end()) continue;
        out.push_back(std::move(*candidate));
    }
    return out;
}

DiskSpace::Figures DrivesSampler::capacity(const std::vector<platform::BlockMount>& mounts,
                                           std::uint64_t fallback) {
    // The drive that holds "/" shows the system volume's own figures, the same the Overview, the tray and
    // df show; any other drive the sum of its file systems, each counted once however often it is mounted.
    std::vector<std::string> devices;
    DiskSpace::Figures sum;
    for (const auto& mount : mounts) {
        const auto c = source_.capacity(mount.path);
        if (!c) continue;
        const auto space = DiskSpace::figures(*c);
        if (mount.path == "/") return space;
        if (std::find(devices.begin(), devices.end(), mount.device) != devices.end()) continue;
        // Noted only after a successful reading, so a mount that could not be read does not keep
        // another mount of the same device from counting.
        devices.push_back(mount.device);
        sum.total += space.total;
        sum.free += space.free;
        sum.reserved += space.reserved;
    }
    // With no file system measured, the medium's raw size stands as the total, with free and
    // reserved at 0.
    if (sum.total == 0) return {fallback, 0, 0};
    return sum;
}

}  // namespace korvista
