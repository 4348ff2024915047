/*
 * Reduces Déjà Dup's settings and Timeshift's configuration to one TimeMachineInfo each, and
 * `choose` picks the one that `read` returns. Déjà Dup's last date comes straight from its
 * settings. Timeshift's has to be found on the disk: the configured UUID leads to a device, the
 * device to its mounts, a mount to the snapshot folder, and the folder's names to dates. The
 * system's files and the process list are read through `Sources::root`, and nothing read is kept
 * between calls.
 */
#include "KorvistaCore/Status/LinuxBackups.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "KorvistaCore/Events/EventDates.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"

namespace korvista::Backups {
namespace {

namespace text = platform::text;
using Destination = TimeMachineInfo::Destination;

// What a running backup is doing, as far as the process list tells.
constexpr const char* kCopying = "Copying files";

// A UUID as the settings give it; anything that could climb out of /dev/disk/by-uuid is refused.
bool plainUUID(std::string_view uuid) {
    // Neither '/' nor '.' is allowed, so "../sda" fails. An empty text is refused too, as it would
    // name the folder itself.
    return !uuid.empty() && uuid.size() <= 64 && std::all_of(uuid.begin(), uuid.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
               c == '_';
    });
}

// 'b' gives 11. Anything that is no hex digit gives -1, which a caller must rule out before it
// calculates with the result.
int hexDigit(char h) {
    return h >= '0' && h <= '9'   ? h - '0'
           : h >= 'a' && h <= 'f' ? h - 'a' + 10
           : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                  : -1;
}

struct Mount {
    std::string majorMinor;
    std::string root;  // the folder of the file system that is mounted
    std::string point;
    std::string source;
};

std::vector<Mount> mounts(const platform::FsRoot& root) {
    std::vector<Mount> out;
    const auto table = root.read("/proc/self/mountinfo");
    if (!table) return out;
    for (const auto line : text::lines(*table)) {
        const auto f = text::fields(line);
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // In "29 1 8:17 / /media/b rw shared:5 - ext4 /dev/sdb1 rw" the number of fields before
        // the "-" varies, so the source is found as the second field after it. A line too short
        // for that is skipped.
        if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end()) continue;
        // The kernel writes a space in a path as \040, so paths must be decoded before they are
        // compared or opened.
        out.push_back({std::string(f[2]), text::unescapeOctal(f[3]), text::unescapeOctal(f[4]),
                       text::unescapeOctal(*(dash + 2))});
    }
    return out;
}

struct Device {
    std::string name;  // "sdb1", "dm-3"
    std::string majorMinor;
};

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Follows the by-uuid link, whose target "../../sdb1" gives the name "sdb1". Having a device means
// that it is connected, not that it is mounted.
std::optional<Device> deviceByUUID(const platform::FsRoot& root, std::string_view uuid) {
    if (!plainUUID(uuid)) return std::nullopt;
    const auto link = root.readLink("/dev/disk/by-uuid/" + std::string(uuid));
    if (!link) return std::nullopt;
    Device d{lastComponent(*link), {}};
    // The number may stay empty; `mountsOf` then has to go by the mount's source.
    d.majorMinor = root.readLine("/sys/class/block/" + d.name + "/dev").value_or("");
    return d;
}

std::optional<std::string> labelOf(const platform::FsRoot& root, const Device& device) {
    for (const auto& name : root.list("/dev/disk/by-label")) {
        const auto link = root.readLink("/dev/disk/by-label/" + name);
        // The link is read by its raw name, and the name is decoded just for the result:
        // "My\x20Disk" gives "My Disk".
        if (link && lastComponent(*link) == device.name) return text::unescapeHex(name);
    }
    return std::nullopt;
}

// The mounts of a device, those a person sees first (not Timeshift's own under /run/timeshift).
std::vector<Mount> mountsOf(const platform::FsRoot& root, const Device& device) {
    std::vector<Mount> out;
    for (auto& m : mounts(root)) {
        // An empty number must not count as equal, or a device without one could match the wrong
        // mount.
        bool same = !device.majorMinor.empty() && m.majorMinor == device.majorMinor;
        if (!same && m.source.starts_with("/dev/")) {
            // btrfs shows an anonymous device number; its source names the device, maybe through a link.
            const auto link = root.readLink(m.source);
            // "/dev/mapper/backup" may link to "../dm-3", which gives "dm-3", the form
            // `Device::name` has. A source that is no link is compared by its own last component.
            same = lastComponent(link ? *link : m.source) == device.name;
        }
        if (same) out.push_back(std::move(m));
    }
    // The sort is stable, so mounts keep the table's order within both groups. Callers take
    // `front()` as the mount point to show, which is one of Timeshift's own if there is no other.
    std::stable_sort(out.begin(), out.end(), [](const Mount& a, const Mount& b) {
        return !a.point.starts_with("/run/timeshift") && b.point.starts_with("/run/timeshift");
    });
    return out;
}

// Which backups run now: Déjà Dup's copying tools below a deja-dup process, Timeshift's rsync below
// Timeshift.
struct Running {
    bool dejaDup = false;
    bool timeshift = false;
};

// Reads the whole process table first and looks for the copying tools afterwards, because a parent
// may be listed after its child.
Running running(const platform::FsRoot& root) {
    struct Process {
        std::string comm;
        int parent = 0;
    };
    std::map<int, Process> table;
    for (const auto& name : root.list("/proc")) {
        const auto pid = text::integer<int>(name);
        if (!pid) continue;
        const auto stat = root.readLine("/proc/" + name + "/stat");
        // A process can end between the listing and this read; it is then left out.
        if (!stat) continue;
        const auto open = stat->find('(');
        // A process name may contain spaces and brackets, so it ends at the last ')'. "12 (a) b) S
        // 1" gives the name "a) b" and the parent 1, the second field after the bracket.
        const auto close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const auto rest = text::fields(std::string_view(*stat).substr(close + 1));
        if (rest.size() < 2) continue;
        table[*pid] = {stat->substr(open + 1, close - open - 1), text::integer<int>(rest[1]).value_or(0)};
    }
    // Climbs from parent to parent until a name starts with `ancestor`. The limit of 16 steps ends
    // the walk even if entries read at different moments form a loop. The prefix also matches
    // longer names, which the kernel cuts to 15 characters.
    const auto below = [&](int pid, std::string_view ancestor) {
        for (int depth = 0; depth < 16; ++depth) {
            const auto it = table.find(pid);
            if (it == table.end() || it->second.parent <= 0) return false;
            pid = it->second.parent;
            const auto parent = table.find(pid);
            if (parent != table.end() && parent->second.comm.starts_with(ancestor)) return true;
        }
        return false;
    };
    Running r;
    for (const auto& [pid, p] : table) {
        // The ancestor is needed because people run these tools for other work too: an rsync
        // started from a shell is no Timeshift backup.
        if ((p.comm == "duplicity" || p.comm == "restic" || p.comm == "rclone") && below(pid, "deja-dup"))
            r.dejaDup = true;
        if (p.comm == "rsync" && below(pid, "timeshift")) r.timeshift = true;
    }
    return r;
}

// An empty setting counts as unset, so the callers' `value_or` defaults apply to it as well.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
    if (s && s->empty()) return std::nullopt;
    return s;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "%20" gives 2 * 16 + 0 = 32, a space. A '%' without two hex digits after it stays as it
        // is, so "100%" is unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A folder as Déjà Dup keeps it: absolute, "~/…", a file URI, or relative to the home folder.
std::string folderPath(std::string_view folder, const std::filesystem::path& home) {
    if (folder.starts_with("file://")) return percentDecoded(folder.substr(7));
    if (folder.starts_with('/')) return std::string(folder);
    if (folder == "~") return home.string();
    if (folder.starts_with("~/")) folder.remove_prefix(2);
    // With the home "/home/u", both "~/backup" and "backup" give "/home/u/backup".
    return (home / std::string(folder)).lexically_normal().string();
}

// A drive destination known by its file system's UUID.
void driveDestination(const platform::FsRoot& root, std::optional<std::string> uuid, Destination& d,
                      bool& reachable) {
    // A missing or refused UUID counts as not reachable, like a drive that is not connected. A
    // connected drive that is not mounted is reachable but gets no mount point.
    const auto device = uuid ? deviceByUUID(root, *uuid) : std::nullopt;
    reachable = device.has_value();
    if (!device) return;
    const auto ms = mountsOf(root, *device);
    if (!ms.empty()) d.mountPoint = ms.front().point;
}

std::optional<double> timeshiftDate(std::string_view name) {
    // "2024-03-05_14-30-01", the snapshot's local time.
    if (name.size() != 19 || name[4] != '-' || name[7] != '-' || name[10] != '_' || name[13] != '-' ||
        name[16] != '-')
        return std::nullopt;
    // The check above covers the length and the separators; the digits are left to
    // `eventdates::civil`, which gets "2024-03-05 14:30:01".
    std::string civil(name);
    civil[10] = ' ';
    civil[13] = civil[16] = ':';
    return eventdates::civil(civil);
}

// The names of a folder; absent when it cannot be opened (so an unreadable folder is not an empty one).
std::optional<std::vector<std::string>> visibleNames(const platform::FsRoot& root,
                                                     const std::string& folder) {
    auto names = platform::folderNames(root.path(folder));
    if (!names) return std::nullopt;
    std::erase_if(*names, [](const std::string& name) { return name.front() == '.'; });
    // Snapshot names start with the year, so sorting by name puts the oldest first.
    // `newestSnapshot` and `timeshiftSnapshots` both rely on this order.
    std::sort(names->begin(), names->end());
    return names;
}

// When a Timeshift snapshot was taken: its info.json's "created", else the date its name gives. A folder
// whose name is no snapshot date is no snapshot.
std::optional<double> snapshotDate(const platform::FsRoot& root, const std::string& folder,
                                   const std::string& name) {
    // The name is checked before the file is opened, so an info.json in some other folder can't
    // turn that folder into a snapshot.
    const auto fromName = timeshiftDate(name);
    if (!fromName) return std::nullopt;
    if (const auto info = root.read(folder + "/" + name + "/info.json", 1 << 20)) {
        // With exceptions off, broken JSON gives a value that is no object, and the date from the
        // name is used.
        const auto j = nlohmann::json::parse(*info, nullptr, false);
        if (j.is_object() && j.contains("created")) {
            const auto& c = j["created"];
            // "created" may be a number or a text with one. Zero, negative or unreadable values
            // fall through to the name's date.
            if (c.is_string())
                if (const auto v = text::integer<std::int64_t>(c.get<std::string>()); v && *v > 0)
                    return static_cast<double>(*v);
            if (c.is_number_integer() && c.get<std::int64_t>() > 0)
                return static_cast<double>(c.get<std::int64_t>());
        }
    }
    return fromName;
}

// The newest snapshot of a Timeshift snapshot folder.
std::optional<double> newestSnapshot(const platform::FsRoot& root, const std::string& folder,
                                     const std::vector<std::string>& names) {
    // Goes from the end of the sorted names and stops at the first with a date, so folders that
    // are no snapshots are passed over. The order of the names decides, not the "created" values.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (const auto date = snapshotDate(root, folder, *it)) return date;
    return std::nullopt;
}

struct TimeshiftSettings {
    std::string uuid;  // of the backup device's file system
    bool btrfs = false;
};

std::optional<TimeshiftSettings> timeshiftSettings(const platform::FsRoot& root) {
    auto config = root.read("/etc/timeshift/timeshift.json", 1 << 20);
    // The second place is tried when the first can't be read. A first file that is read but holds
    // no JSON object ends the search.
    if (!config) config = root.read("/etc/timeshift.json", 1 << 20);
    if (!config) return std::nullopt;
    const auto j = nlohmann::json::parse(*config, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto get = [&](const char* key) {
        const auto it = j.find(key);
        // A missing key or a value that is no string reads as empty, so the btrfs mode needs the
        // text "true".
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    TimeshiftSettings s{get("backup_device_uuid"), get("btrfs_mode") == "true"};
    // An empty UUID is refused here too, so a Timeshift without a chosen device counts as not set
    // up.
    if (!plainUUID(s.uuid)) return std::nullopt;
    return s;
}

// The snapshot folder as a mount shows it, when it shows it: the snapshots lie in one folder of the device's
// file system.
std::optional<std::string> snapshotFolder(const Mount& m, bool btrfs) {
    // For an rsync setup, a mount of the root "/" at "/media/b" gives
    // "/media/b/timeshift/snapshots", and a mount of the root "/timeshift" at "/mnt" gives
    // "/mnt/snapshots". A mount of another subfolder such as "/@" doesn't show the snapshots and
    // gives nothing.
    const std::string inside = btrfs ? "/timeshift-btrfs/snapshots" : "/timeshift/snapshots";
    // A mount at "/" adds no prefix, or the path would begin with two slashes.
    const std::string base = m.point == "/" ? std::string() : m.point;
    if (m.root == "/") return base + inside;
    // The added slash keeps a root such as "/time" from matching the start of "/timeshift".
    if (inside.starts_with(m.root + "/")) return base + inside.substr(m.root.size());
    return std::nullopt;
}

}  // namespace

Sources Sources::system() {
    Sources s;
    s.root = platform::FsRoot::system();
    s.dconfDatabase = platform::userDconfDatabase();
    s.home = platform::userHome().value_or(std::filesystem::path());
    // Without a home the keyfile stays absent and `read` skips it; joining would give a path
    // relative to the working folder.
    if (!s.home.empty())
        s.sandboxKeyfile = s.home / ".var/app/org.gnome.DejaDup/config/glib-2.0/settings/keyfile";
    return s;
}

std::optional<double> isoDate(std::string_view t) {
    t = text::trim(t);
    // 19 is the length of "2024-03-05T14:30:01", the shortest form accepted; the fixed positions
    // used below depend on it.
    if (t.size() < 19) return std::nullopt;
    std::string stamp(t);
    if (stamp.size() > 19 && stamp[19] == ',') stamp[19] = '.';  // ISO 8601 allows either mark
    if (const auto zoned = eventdates::stamp(stamp)) return zoned;
    // Without a zone it is the local time: the whole seconds, then any fraction.
    if (stamp[10] != 'T' && stamp[10] != ' ') return std::nullopt;
    std::string civil = stamp.substr(0, 19);
    civil[10] = ' ';
    const auto base = eventdates::civil(civil);
    if (!base) return std::nullopt;
    std::string_view rest = std::string_view(stamp).substr(19);
    if (rest.empty()) return base;
    // Just a dot with digits may follow the seconds. A zone that `eventdates::stamp` refused ends
    // here and is not taken for local time.
    if (rest.front() != '.' || rest.size() == 1 ||
        rest.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return std::nullopt;
    // ".25" adds 2 * 0.1 and 5 * 0.01, which is 0.25 seconds.
    double fraction = 0, scale = 0.1;
    for (const char c : rest.substr(1)) {
        fraction += (c - '0') * scale;
        scale /= 10;
    }
    return *base + fraction;
}

std::string withoutPassword(std::string_view uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return std::string(uri);
    const auto start = scheme + 3;
    // The search for '@' must end with the authority, or one in the path could be taken for the
    // end of the user part.
    const auto end = uri.find_first_of("/?#", start);
    const auto authority =
        uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The last '@' ends the user part, so a password that contains an '@' is removed whole.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(uri);
    const auto colon = authority.find(':');
    // A colon after the '@' belongs to the port and is kept.
    if (colon == std::string_view::npos || colon > at) return std::string(uri);
    return std::string(uri.substr(0, start)) + std::string(authority.substr(0, colon)) +
           std::string(uri.substr(start + at));
}

TimeMachineInfo dejaDup(const platform::StoredSettings& settings, const Sources& sources) {
    const auto get = [&](const std::string& key) {
        return nonEmpty(platform::settingText(settings, "/org/gnome/deja-dup/" + key));
    };
    auto last = get("last-backup");
    if (!last) last = get("last-run");  // the older versions' only record
    const auto backend = get("backend").value_or("auto");
    // With no recorded run and no chosen backend nothing is set up. The empty state has no
    // destination, and `choose` skips it.
    if (!last && backend == "auto") return {};

    TimeMachineInfo info;
    info.tool = std::string(dejaDupName);
    Destination d;
    d.kind = backend;
    bool reachable = true;  // a network or cloud place: nothing to connect
    if (backend == "drive") {
        d.name = get("drive/name").value_or("the backup drive");
        driveDestination(sources.root, get("drive/uuid"), d, reachable);
    } else if (backend == "local") {
        const auto path = folderPath(get("local/folder").value_or("deja-dup"), sources.home);
        // The name is the short form for showing; the existence check needs the full path.
        d.name = tildePath(path, sources.home.string());
        reachable = sources.root.exists(path);
    } else if (backend == "file") {
        // The older settings: a folder, or a removable volume known by its UUID.
        if (get("file/type") == "volume") {
            d.name = get("file/name").value_or(get("file/short-name").value_or("the backup drive"));
            driveDestination(sources.root, get("file/uuid"), d, reachable);
        } else {
            const auto path = folderPath(get("file/path").value_or("deja-dup"), sources.home);
            d.name = tildePath(path, sources.home.string());
            reachable = sources.root.exists(path);
        }
    } else if (backend == "remote") {
        const auto uri = get("remote/uri");
        const auto folder = get("remote/folder");
        d.name = uri ? withoutPassword(*uri) : "a network server";
        if (folder) d.name += (d.name.ends_with('/') || folder->starts_with('/') ? "" : "/") + *folder;
    } else {
        static const std::map<std::string, std::string> clouds{
            {"google", "Google Drive"},       {"microsoft", "Microsoft OneDrive"},
            {"gcs", "Google Cloud Storage"},  {"s3", "Amazon S3"},
            {"openstack", "OpenStack Swift"}, {"rackspace", "Rackspace Cloud Files"},
            {"rclone", "an rclone remote"},   {"auto", "the backup location"}};
        const auto it = clouds.find(backend);
        // A backend that is not in the table is shown by its raw setting.
        d.name = it != clouds.end() ? it->second : backend;
    }
    info.destinations.push_back(std::move(d));
    info.destinationReachable = reachable;
    // A date that can't be read leaves `lastBackup` absent, while the destination is still
    // reported.
    if (last) info.lastBackup = isoDate(*last);
    if (running(sources.root).dejaDup) info.progress = {true, kCopying, std::nullopt};
    return info;
}

TimeMachineInfo timeshift(const Sources& sources) {
    const auto& root = sources.root;
    const auto settings = timeshiftSettings(root);
    if (!settings) return {};
    const auto& uuid = settings->uuid;
    const bool btrfs = settings->btrfs;

    TimeMachineInfo info;
    info.tool = std::string(timeshiftName);
    Destination d;
    d.kind = btrfs ? "btrfs" : "rsync";
    const auto device = deviceByUUID(root, uuid);
    // This tells the two unreadable cases apart for `unreadable`: the device is missing, or it is
    // connected but its snapshots can't be listed.
    info.destinationReachable = device.has_value();
    std::vector<Mount> ms;
    if (device) {
        // A disk without a label is named by its device, such as "/dev/sdb1".
        d.name = labelOf(root, *device).value_or("/dev/" + device->name);
        ms = mountsOf(root, *device);
        if (!ms.empty()) d.mountPoint = ms.front().point;
    } else {
        d.name = "the disk with UUID " + uuid;
    }
    info.destinations.push_back(std::move(d));

    // Any mount that shows the snapshot folder will do.
    bool listed = false;
    for (const auto& m : ms) {
        const auto shown = snapshotFolder(m, btrfs);
        if (!shown) continue;
        const std::string& folder = *shown;
        const auto names = visibleNames(root, folder);
        // Absent names mean that the folder couldn't be opened here, and the next mount is tried.
        // An empty list still counts as listed: the tool is set up but has no snapshot yet.
        if (!names) continue;
        listed = true;
        if (const auto newest = newestSnapshot(root, folder, *names))
            if (!info.lastBackup || *newest > *info.lastBackup) info.lastBackup = newest;
    }
    // Without a device there are no mounts to try, so this is set in that case too.
    info.needsFullDiskAccess = !listed;
    if (running(root).timeshift) info.progress = {true, kCopying, std::nullopt};
    return info;
}

std::vector<TimeshiftSnapshot> timeshiftSnapshots(const Sources& sources, std::string_view volume) {
    std::vector<TimeshiftSnapshot> out;
    const auto& root = sources.root;
    const auto settings = timeshiftSettings(root);
    if (!settings) return out;
    const auto device = deviceByUUID(root, settings->uuid);
    if (!device) return out;
    const auto ms = mountsOf(root, *device);
    // `volume` has to equal a mount point of the backup device exactly. The snapshots may then be
    // listed through another mount of the same device, so their paths need not start with
    // `volume`.
    if (std::none_of(ms.begin(), ms.end(), [&](const Mount& m) { return m.point == volume; })) return out;
    for (const auto& m : ms) {
        const auto folder = snapshotFolder(m, settings->btrfs);
        if (!folder) continue;
        const auto names = visibleNames(root, *folder);
        if (!names) continue;
        // The names come sorted, which gives the list its order from oldest to newest.
        for (const auto& name : *names)
            if (const auto date = snapshotDate(root, *folder, name))
                out.push_back({*folder + "/" + name, date});
        break;  // one mount's listing is the whole list
    }
    return out;
}

TimeMachineInfo choose(const std::vector<TimeMachineInfo>& states) {
    const auto rank = [](const TimeMachineInfo& s) {
        // A running backup ranks first even if its snapshots can't be read. Below it, a date
        // counts as known when the state is also readable.
        if (s.progress.running) return 3;
        if (s.lastBackup && !s.needsFullDiskAccess) return 2;
        if (s.needsFullDiskAccess) return 1;
        return 0;
    };
    const TimeMachineInfo* best = nullptr;
    for (const auto& s : states) {
        // A state without a destination belongs to a tool that is not set up and must not win.
        if (s.destinations.empty()) continue;
        // Within one rank the later date wins. A missing date counts as -1e300, below any real
        // one, and a full tie keeps the earlier entry.
        if (best == nullptr || rank(s) > rank(*best) ||
            (rank(s) == rank(*best) && s.lastBackup.value_or(-1e300) > best->lastBackup.value_or(-1e300)))
            best = &s;
    }
    return best != nullptr ? *best : TimeMachineInfo{};
}

TimeMachineInfo read(const Sources& sources) {
    // Both places of Déjà Dup's settings can give a state, for example after a change from one
    // build to the other; `choose` then decides between them. The order of the entries matters
    // just for ties.
    std::vector<TimeMachineInfo> states;
    if (sources.dconfDatabase)
        if (const auto settings = platform::readDconfDatabase(*sources.dconfDatabase))
            states.push_back(dejaDup(*settings, sources));
    if (sources.sandboxKeyfile)
        if (const auto settings = platform::readSettingsKeyfile(*sources.sandboxKeyfile))
            states.push_back(dejaDup(*settings, sources));
    states.push_back(timeshift(sources));
    return choose(states);
}

std::string toolName(const TimeMachineInfo& info) {
    return info.tool.empty() ? "Backup" : info.tool;
}

std::string unreadable(const TimeMachineInfo& info) {
    const auto tool = toolName(info);
    // The device is tested first because a missing one also leaves the snapshots unlisted, and the
    // second text would then give the wrong reason.
    if (!info.destinationReachable)
        return tool + "'s backup device is not connected, so the date of its last backup is unknown.";
    return "Korvista can't read " + tool +
           "'s snapshots: its backup device is not mounted where your account can open it.";
}

bool goesOverNetwork(const TimeMachineInfo& info) {
    if (info.destinations.empty()) return false;
    // These are values of `Destination::kind` as `dejaDup` stores them. A network backend added to
    // its table of clouds needs its key here too; "auto" is left out, as it names no certain
    // place.
    static const std::set<std::string, std::less<>> network{"remote", "google",    "microsoft", "gcs",
                                                            "s3",     "openstack", "rackspace", "rclone"};
    return network.count(info.destinations.front().kind) != 0;
}

}  // namespace korvista::Backups
