/*
 * Gathers the snapshots of one mounted volume from three places into a single list. snapper is
 * asked first over D-Bus; then the mount table tells the file system and the device, a btrfs
 * volume has its subvolumes walked, and a volume on a device-mapper device has the other such
 * devices checked for a shared origin. The order matters, because the btrfs walk leaves out names
 * that snapper has already put in the list. A source that cannot be read adds nothing, and what
 * the others found is still returned.
 */
#include "Platform/Storage/Snapshots.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "Platform/Base/Bus.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Storage/Disks.hpp"

namespace korvista::platform {

namespace {

constexpr double kBusTimeout = 10;  // seconds: snapperd may be started on demand
// Bounds both one folder's child list and the whole walk below a volume, so a huge tree cannot
// hold up a caller without end.
constexpr std::size_t kMostSubvolumes = 10'000;

// Joins with exactly one slash between the parts: "/" and "home" give "/home", "/srv" and "/a"
// give "/srv/a". An empty `rest` returns the base unchanged, while an empty `base` yields a
// leading slash, which a later join strips again when the result is its second part.
std::string joinPath(std::string base, std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return base;
    if (base.empty() || base.back() != '/') base += '/';
    base += rest;
    return base;
}

// btrfs leaves a UUID all zero when it is not set, so a single nonzero byte means that it is
// present.
bool anyByte(const __u8 (&bytes)[BTRFS_UUID_SIZE]) {
    return std::any_of(std::begin(bytes), std::end(bytes), [](__u8 b) { return b != 0; });
}

class LinuxBtrfsSubvolumes final : public BtrfsSubvolumes {
public:
    std::optional<SubvolumeInfo> info(const std::string& path) override {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
        // answer cannot describe a subvolume somewhere else.
        const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return std::nullopt;
        btrfs_ioctl_get_subvol_info_args args{};
        if (::ioctl(folder.get(), BTRFS_IOC_GET_SUBVOL_INFO, &args) != 0) return std::nullopt;
        SubvolumeInfo out;
        out.id = args.treeid;
        out.readOnly = (args.flags & BTRFS_SUBVOL_RDONLY) != 0;
        out.isSnapshot = anyByte(args.parent_uuid) || anyByte(args.received_uuid);
        // With no creation time recorded, `created` stays absent instead of reading as 1970.
        if (args.otime.sec != 0)
            out.created = static_cast<double>(args.otime.sec) + static_cast<double>(args.otime.nsec) / 1e9;
        return out;
    }

    // Works in two steps: the root reference call yields ids in batches, then a lookup for each
    // one turns its parent directory and tree id into a path. Failing calls shorten the list
    // rather than discard what was already found.
    std::vector<SubvolumeChild> children(const std::string& path) override {
        std::vector<SubvolumeChild> out;
        const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return out;
        btrfs_ioctl_get_subvol_rootref_args refs{};
        refs.min_treeid = 0;
        for (;;) {
            const int r = ::ioctl(folder.get(), BTRFS_IOC_GET_SUBVOL_ROOTREF, &refs);
            // EOVERFLOW: the buffer is full and more follow from refs.min_treeid on.
            if (r != 0 && errno != EOVERFLOW) break;
            for (int i = 0; i < refs.num_items && out.size() < kMostSubvolumes; ++i) {
                btrfs_ioctl_ino_lookup_user_args lookup{};
                lookup.dirid = refs.rootref[i].dirid;
                lookup.treeid = refs.rootref[i].treeid;
                // Refused for a subvolume this user may not reach: left out.
                if (::ioctl(folder.get(), BTRFS_IOC_INO_LOOKUP_USER, &lookup) != 0) continue;
                // Both arrays are read as C strings just below, so each is given a terminator
                // within its bounds.
                lookup.name[sizeof lookup.name - 1] = 0;
                lookup.path[sizeof lookup.path - 1] = 0;
                out.push_back(SubvolumeChild{refs.rootref[i].treeid, joinPath(lookup.path, lookup.name)});
            }
            // Only an overflow goes round again. The test for an empty batch stops a loop that
            // would otherwise repeat without making progress.
            if (r == 0 || refs.num_items == 0 || out.size() >= kMostSubvolumes) break;
        }
        return out;
    }
};

constexpr const char* kSnapper = "org.opensuse.Snapper";
constexpr const char* kSnapperPath = "/org/opensuse/Snapper";

// snapper's configurations: name and the subvolume each one covers.
std::vector<std::pair<std::string, std::string>> snapperConfigs(sd_bus* bus) {
    std::vector<std::pair<std::string, std::string>> out;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus, kSnapper, kSnapperPath, kSnapper, "ListConfigs", &error.e, &reply.m,
                                "") < 0)
        return out;
    if (lib::sd_bus_message_enter_container(reply.m, 'a', "(ssa{ss})") <= 0) return out;
    // Entering returns 0 at the end of the array and a negative value on an error; both end the
    // loop and keep the entries read so far.
    while (lib::sd_bus_message_enter_container(reply.m, 'r', "ssa{ss}") > 0) {
        const char* name = nullptr;
        const char* subvolume = nullptr;
        // The unused map must be skipped and the structure left before the next entry can be
        // entered. The two strings belong to the reply, so they are copied into the list while it
        // is alive.
        if (lib::sd_bus_message_read(reply.m, "ss", &name, &subvolume) < 0 ||
            lib::sd_bus_message_skip(reply.m, "a{ss}") < 0 || lib::sd_bus_message_exit_container(reply.m) < 0)
            break;
        out.emplace_back(name ? name : "", subvolume ? subvolume : "");
    }
    return out;
}

std::vector<VolumeSnapshot> snapperSnapshots(sd_bus* bus, const std::string& config,
                                             const std::string& subvolume) {
    std::vector<VolumeSnapshot> out;
    BusError error;
    BusMessage reply;
    if (lib::sd_bus_call_method(bus, kSnapper, kSnapperPath, kSnapper, "ListSnapshots", &error.e, &reply.m,
                                "s", config.c_str()) < 0)
        return out;
    if (lib::sd_bus_message_enter_container(reply.m, 'a', "(uquxussa{ss})") <= 0) return out;
    while (lib::sd_bus_message_enter_container(reply.m, 'r', "uquxussa{ss}") > 0) {
        // The widths must match the signature "uquxuss" given to the read, which writes through
        // these pointers: q is 16 bits, u is 32 and x is 64.
        uint32_t number = 0, preNumber = 0, user = 0;
        uint16_t type = 0;
        int64_t date = 0;
        const char* description = nullptr;
        const char* cleanup = nullptr;
        if (lib::sd_bus_message_read(reply.m, "uquxuss", &number, &type, &preNumber, &date, &user,
                                     &description, &cleanup) < 0 ||
            lib::sd_bus_message_skip(reply.m, "a{ss}") < 0 || lib::sd_bus_message_exit_container(reply.m) < 0)
            break;
        if (number == 0) continue;  // the running system itself, not a snapshot
        VolumeSnapshot s;
        // Number 42 of the subvolume "/home" becomes "/home/.snapshots/42/snapshot", the form in
        // which the btrfs walk builds its names too.
        s.name = joinPath(subvolume, ".snapshots/" + std::to_string(number) + "/snapshot");
        // The "timeline" rule is tested before the type. A pre snapshot (type 1) with the rule
        // "number" becomes packageManager and purgeable; a single one without a rule becomes other
        // and is not purgeable.
        const std::string_view clean = cleanup ? cleanup : "";
        // snapper's types: 0 single, 1 pre, 2 post; pre/post pairs frame a package installation.
        s.origin = clean == "timeline"        ? SnapshotOrigin::timeline
                   : (type == 1 || type == 2) ? SnapshotOrigin::packageManager
                                              : SnapshotOrigin::other;
        s.purgeable = !clean.empty();
        if (date > 0) s.date = static_cast<double>(date);
        out.push_back(std::move(s));
    }
    return out;
}

class LinuxSnapshotSource final : public SnapshotSource {
public:
    // A null `btrfs` is replaced by the ioctl implementation.
    LinuxSnapshotSource(FsRoot root, std::string snapperBus, std::shared_ptr<BtrfsSubvolumes> btrfs)
        : root_(std::move(root)),
          snapperBus_(std::move(snapperBus)),
          btrfs_(btrfs ? std::move(btrfs) : std::shared_ptr<BtrfsSubvolumes>(makeLinuxBtrfsSubvolumes())) {}

    std::vector<VolumeSnapshot> snapshots(std::string_view volumeView) override {
        const std::string volume(volumeView);
        std::vector<VolumeSnapshot> out = snapper(volume);
        std::optional<MountEntry> mount;
        if (const auto info = root_.read("/proc/self/mountinfo"))
            for (auto& entry : parseMountInfo(*info))
                if (entry.mountPoint == volume) mount = std::move(entry);  // the last mount shows
        // Without a mount entry neither the file system nor the device is known, so only snapper's
        // findings can be given.
        if (!mount) return out;
        if (mount->fileSystem == "btrfs") readOnlySubvolumes(volume, out);
        // Runs for any file system, as LVM works below it. A mount without a block device gives an
        // empty name, which the method turns away at once.
        lvm(mountedDeviceName(root_, *mount), out);
        return out;
    }

private:
    std::vector<VolumeSnapshot> snapper(const std::string& volume) {
        std::vector<VolumeSnapshot> out;
        const BusConnection bus(connectBus(snapperBus_, true, kBusTimeout));
        if (bus.bus == nullptr) return out;
        for (const auto& [config, subvolume] : snapperConfigs(bus.bus)) {
            // The paths are compared as text, so a configuration counts only when it covers the
            // mount point itself, not a folder below it. Several configurations may match, and
            // their snapshots are added together.
            if (subvolume != volume) continue;
            auto found = snapperSnapshots(bus.bus, config, subvolume);
            out.insert(out.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
        }
        return out;
    }

    // Read-only snapshots anywhere below the volume that snapper does not already list.
    void readOnlySubvolumes(const std::string& volume, std::vector<VolumeSnapshot>& out) {
        std::set<std::string> known;
        for (const auto& s : out) known.insert(s.name);
        // A stack of subvolumes still to be asked. The empty path is the volume itself; each round
        // takes the last entry and pushes its children.
        std::vector<std::string> pending{""};  // paths relative to the volume
        std::size_t seen = 0;
        while (!pending.empty() && seen < kMostSubvolumes) {
            const std::string relative = std::move(pending.back());
            pending.pop_back();
            const std::string onDisk = joinPath(root_.path(volume).string(), relative);
            for (const auto& child : btrfs_->children(onDisk)) {
                // Leaving here also ends the outer loop, whose condition tests the same count.
                if (++seen > kMostSubvolumes) break;
                const std::string childRelative = joinPath(relative, child.path);
                // Pushed before the checks below, so that a snapshot nested in a writable
                // subvolume is still reached.
                pending.push_back(childRelative);
                const auto info = btrfs_->info(joinPath(onDisk, child.path));
                // Both are required: a writable clone and a read-only subvolume that was created
                // empty are not reported.
                if (!info || !info->readOnly || !info->isSnapshot) continue;
                const std::string name = joinPath(volume, childRelative);
                if (known.count(name) != 0) continue;
                VolumeSnapshot s;
                s.name = name;
                s.date = info->created;
                out.push_back(std::move(s));
            }
        }
    }

    std::optional<std::string> dmName(const std::string& device) const {
        auto name = root_.readLine("/sys/block/" + device + "/dm/name");
        if (name && name->empty()) return std::nullopt;
        return name;
    }

    // An LVM snapshot shares its origin's "-real" device and keeps its changes on a "-cow" device of its own.
    void lvm(const std::string& device, std::vector<VolumeSnapshot>& out) {
        if (!device.starts_with("dm-")) return;
        std::string real;
        for (const auto& slave : root_.list("/sys/block/" + device + "/slaves")) {
            const auto name = dmName(slave);
            if (name && name->ends_with("-real")) real = slave;
        }
        // A volume with no "-real" device below it has no snapshot of this kind, so the scan of
        // all devices is spared.
        if (real.empty()) return;
        for (const auto& other : root_.list("/sys/block")) {
            if (!other.starts_with("dm-") || other == device) continue;
            const auto slaves = root_.list("/sys/block/" + other + "/slaves");
            if (std::find(slaves.begin(), slaves.end(), real) == slaves.end()) continue;
            // Sharing the "-real" device is not enough: when the mounted volume is itself a
            // snapshot, its origin shares that device too, but has no "-cow" device and is left
            // out.
            const bool holdsCow = std::any_of(slaves.begin(), slaves.end(), [&](const std::string& s) {
                const auto name = dmName(s);
                return name && name->ends_with("-cow");
            });
            const auto name = dmName(other);
            if (!holdsCow || !name) continue;
            VolumeSnapshot s;
            s.name = *name;
            out.push_back(std::move(s));
        }
    }

    FsRoot root_;
    std::string snapperBus_;
    std::shared_ptr<BtrfsSubvolumes> btrfs_;
};

}  // namespace

std::unique_ptr<BtrfsSubvolumes> makeLinuxBtrfsSubvolumes() {
    return std::make_unique<LinuxBtrfsSubvolumes>();
}

SnapshotSource& SnapshotSource::system() {
    // Built at the first call and shared by later ones; the language makes this initialisation
    // safe across threads.
    static const auto source = makeLinuxSnapshotSource(FsRoot::system());
    return *source;
}

std::unique_ptr<SnapshotSource> makeLinuxSnapshotSource(const FsRoot& root, std::string snapperBus,
                                                        std::shared_ptr<BtrfsSubvolumes> btrfs) {
    return std::make_unique<LinuxSnapshotSource>(root, std::move(snapperBus), std::move(btrfs));
}

}  // namespace korvista::platform
