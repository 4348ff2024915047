/*
 * Gathers a volume's snapshots, superuser reserve and Trash size into one Summary. The
 * one-argument read builds the system's sources and passes them to the two-argument read, which
 * asks each source in turn. A capacity or Trash that can't be read leaves just its own field
 * absent, and the rest is still filled in. Snapshots keep the order of their sources, with
 * Timeshift's last.
 */
#include "KorvistaCore/Storage/HiddenSpace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/Trash.hpp"

namespace korvista::HiddenSpace {

namespace {

namespace listing = platform::listing;

// The allocated bytes below a Trash folder, each hard-linked file once; 0 for a Trash that does not exist,
// absent for one that cannot be examined.
std::optional<uint64_t> trashSize(const std::filesystem::path& folder) {
    const auto top = platform::linkInfo(folder);
    if (!top) {
        // errno still belongs to linkInfo here, so no call may come between. A missing folder is a
        // known zero; an error such as EACCES leaves the size unknown.
        if (errno == ENOENT || errno == ENOTDIR) return uint64_t{0};
        return std::nullopt;
    }
    if (!top->isFolder()) return uint64_t{0};
    uint64_t total = 0;
    listing::walkTree(folder.string(), true, [&](const listing::WalkEntry& e) {
        // An entry without stat data adds nothing and isn't entered, so the total can fall short
        // of the real use.
        if (!e.sx) return listing::Step::skip;
        total += listing::allocated(*e.sx);
        return S_ISDIR(e.sx->stx_mode) ? listing::Step::enter : listing::Step::skip;
    });
    return total;
}

Snapshot fromPlatform(const platform::VolumeSnapshot& s) {
    Snapshot snapshot;
    snapshot.name = s.name;
    snapshot.purgeable = s.purgeable;
    switch (s.origin) {
        case platform::SnapshotOrigin::timeline:
            snapshot.kind = Snapshot::Kind::timeMachine;
            snapshot.date = s.date;
            snapshot.tool = "snapper";
            break;
        case platform::SnapshotOrigin::packageManager:
            snapshot.kind = Snapshot::Kind::macOSUpdate;
            snapshot.tool = "snapper";
            break;
        case platform::SnapshotOrigin::other: snapshot.kind = Snapshot::Kind::other; break;
    }
    return snapshot;
}

}  // namespace

std::vector<std::filesystem::path> trashFolders(const std::filesystem::path& volume) {
    const std::string uid = std::to_string(platform::ownUserId());
    std::vector<std::filesystem::path> out{platform::homeTrash()};
    // For uid 1000 on /mnt/usb these are /mnt/usb/.Trash/1000 and /mnt/usb/.Trash-1000. One equal
    // to the home Trash is left out, since read adds up every folder and would count it twice. The
    // comparison is by text and doesn't resolve symlinks.
    for (const auto& own : {volume / ".Trash" / uid, volume / (".Trash-" + uid)})
        if (own.lexically_normal() != out.front().lexically_normal()) out.push_back(own);
    return out;
}

Summary read(const std::filesystem::path& volume, const Sources& sources) {
    Summary summary;
    const std::string path = volume.string();
    if (const auto capacity = sources.volumes.capacity(path))
        summary.reservedBytes = DiskSpace::figures(*capacity).reserved;
    for (const auto& s : sources.snapshots.snapshots(path)) summary.snapshots.push_back(fromPlatform(s));
    for (const auto& t : Backups::timeshiftSnapshots(sources.backups, path)) {
        Snapshot snapshot;
        snapshot.name = t.path;
        snapshot.kind = Snapshot::Kind::timeMachine;
        snapshot.purgeable = true;  // Timeshift drops the oldest by its own schedule
        snapshot.date = t.date;
        snapshot.tool = std::string(Backups::timeshiftName);
        summary.snapshots.push_back(std::move(snapshot));
    }
    uint64_t trash = 0;
    bool trashKnown = true;
    for (const auto& folder : sources.trash) {
        const auto size = trashSize(folder);
        if (!size) trashKnown = false;
        trash += size.value_or(0);
    }
    // One unreadable folder makes the whole figure absent instead of too low: 3 GiB plus an
    // unreadable folder gives no value, 3 GiB plus a missing one gives 3 GiB.
    if (trashKnown) summary.trashBytes = trash;
    return summary;
}

Summary read(const std::filesystem::path& volume) {
    return read(volume, Sources{platform::SnapshotSource::system(), platform::VolumeSource::system(),
                                Backups::Sources::system(), trashFolders(volume)});
}

}  // namespace korvista::HiddenSpace

std::size_t std::hash<korvista::HiddenSpace::Snapshot>::operator()(
    const korvista::HiddenSpace::Snapshot& s) const noexcept {
    // Hashes the same fields that the defaulted == compares, so equal snapshots hash alike.
    return korvista::record::hashFields(s.name, s.kind, s.purgeable, s.date, s.tool);
}
