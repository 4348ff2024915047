// Large and stale files: a walk of the user's folders on disk, or of the disk index of the home folder, with
// one set of rules deciding what is worth offering.
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/UserDirs.hpp"

namespace korvista {
namespace fs = std::filesystem;
namespace listing = platform::listing;
using Kind = CleanupCandidate::Kind;

std::string_view toString(Kind kind) {
    return record::textOf(kCleanupCandidateKindNames, kind);
}

// Found::insert replaces a stored candidate only when the new kind has a strictly lower number, so
// two finds of equal rank keep the one recorded first.
int precedence(Kind kind) {
    switch (kind) {
        case Kind::installer: return 0;
        case Kind::oldDownload: return 1;
        case Kind::largeFile: return 2;
        case Kind::xcodeArchive: return 3;
        case Kind::iosBackup: return 4;
        case Kind::oldDiskImageMount: return 5;
    }
    // Reached only by a value outside the enumerators, which then loses to each named kind.
    return 6;
}

namespace {

constexpr double kStaleSeconds = 7'776'000;  // 90 days
// In bytes. It gates old downloads in both scans and also decides which folders the index scan
// bothers to enter.
constexpr uint64_t kOldDownloadMinimum = 20'000'000;
// The share of a root's progress slice that its top-level entries may fill. With 8 phases the
// first root climbs to 0.98 / 8 = 0.1225, and scan() reports 0.125 once the walk is over.
constexpr double kRootCeiling = 0.98;

// Entries in these three tables must be lower case and extensions carry no dot, because callers
// lower the text first and listed() compares exactly.
constexpr std::string_view kInstallerExtensions[] = {"dmg", "pkg", "mpkg", "iso", "xip", "deb", "rpm"};
constexpr std::string_view kSkippedDirectoryNames[] = {"node_modules", ".git", ".build", "deriveddata"};
constexpr std::string_view kDiskImageExtensions[] = {"dmg", "iso", "sparseimage", "sparsebundle", "cdr"};

template <std::size_t N>
bool listed(const std::string_view (&table)[N], std::string_view value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

// The extension of a name: the text after its last dot, none for a leading dot only.
std::string_view extensionOf(std::string_view name) {
    // "a.tar.gz" gives "gz", while ".profile" and "name." give an empty text. The result is a view
    // into the argument and must not outlive it.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    // A folder that already ends in a slash, such as "/", gets no second one, so the result can be
    // compared as text with other paths.
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double seconds(const struct statx_timestamp& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Equal paths, or the item below the folder; "Downloads2" is not inside "Downloads".
bool isInside(std::string_view item, std::string_view folder) {
    if (item == folder) return true;
    // The root needs its own case: the general test below would look for a slash at index 1, where
    // "/home" has an "h".
    if (folder == "/") return !item.empty() && item.front() == '/';
    // The length test comes first so that the index folder.size() is within the item.
    return item.size() > folder.size() && item.compare(0, folder.size(), folder) == 0 &&
           item[folder.size()] == '/';
}

// The modified date counts only when there is no access date; the later of the two is not sought.
// A file opened 100 days ago but modified yesterday is therefore stale. Exactly 90 days is stale,
// and an item with neither date never is.
bool isStale(std::optional<double> lastOpened, std::optional<double> modified, double now) {
    const auto date = lastOpened ? lastOpened : modified;
    return date && *date <= now - kStaleSeconds;
}

// Gives the conditional expressions below an optional on one side, so that std::nullopt can stand
// on the other; a plain double would not compile there.
std::optional<double> optionalTime(double t) {
    return std::optional<double>(t);
}

}  // namespace

// The candidates of one scan by path, with the recording rule and the result order.
struct LargeFilesScanner::Found {
    std::map<std::string, CleanupCandidate> byPath;

    void insert(CleanupCandidate c) {
        // The key is taken before the candidate is moved, since its url is gone afterwards.
        auto key = c.url.string();
        const auto it = byPath.find(key);
        if (it == byPath.end())
            byPath.emplace(std::move(key), std::move(c));
        else if (precedence(c.kind) < precedence(it->second.kind))
            it->second = std::move(c);
    }

    std::vector<CleanupCandidate> sorted() const {
        std::vector<CleanupCandidate> out;
        out.reserve(byPath.size());
        for (const auto& [path, c] : byPath) out.push_back(c);
        // The map is in path order already; a stable sort by size keeps equal sizes in it.
        std::stable_sort(out.begin(), out.end(), [](const CleanupCandidate& a, const CleanupCandidate& b) {
            return a.bytes > b.bytes;
        });
        return out;
    }
};

namespace {

// The shared rules: where an item lies and what it is.
struct Rules {
    std::string home;
    std::string downloads;
    std::string installerPlaces[3];
    uint64_t minimum = 0;
    // Read once per Rules object, so that all items judged with it share one cutoff.
    double now = 0;

    bool isInstallerLocation(std::string_view path) const {
        return std::any_of(std::begin(installerPlaces), std::end(installerPlaces),
                           [&](const std::string& place) { return isInside(path, place); });
    }

    // The first matching rule wins, and the extension must already be lower case. Archives and
    // installers have no size limit. With a minimum of 100,000,000, a 25,000,000-byte zip in
    // Downloads untouched for 100 days is an old download; opened last week it matches nothing. A
    // stale 200,000,000-byte one is still an old download, because that test comes before the
    // large-file one.
    std::optional<Kind> decide(std::string_view path, std::string_view extension, uint64_t bytes,
                               std::optional<double> lastOpened, std::optional<double> modified) const {
        if (extension == "xcarchive") return Kind::xcodeArchive;
        if (isInstallerLocation(path) && listed(kInstallerExtensions, extension)) return Kind::installer;
        if (isInside(path, downloads) && bytes >= kOldDownloadMinimum && isStale(lastOpened, modified, now))
            return Kind::oldDownload;
        if (bytes >= minimum) return Kind::largeFile;
        return std::nullopt;
    }
};

Rules rulesFor(const LargeFilesScanner::Places& places, uint64_t minimum) {
    Rules r;
    // Paths are compared as text in isInside, so each place goes through the same standardizing as
    // the roots do.
    r.home = standardizedPath(places.home).string();
    r.downloads = standardizedPath(places.downloads).string();
    r.installerPlaces[0] = r.downloads;
    r.installerPlaces[1] = standardizedPath(places.desktop).string();
    r.installerPlaces[2] = standardizedPath(places.documents).string();
    r.minimum = minimum;
    r.now = nowSeconds();
    return r;
}

}  // namespace

LargeFilesScanner::Places LargeFilesScanner::defaultPlaces() {
    Places p;
    p.home = standardizedPath(Paths::home());
    const auto dirs = platform::readUserDirs(p.home.string(), Paths::configHome().string());
    p.downloads = standardizedPath(dirs.download);
    p.desktop = standardizedPath(dirs.desktop);
    p.documents = standardizedPath(dirs.documents);
    p.videos = standardizedPath(dirs.videos);
    // Without a user name the two per-user mount folders are left out and only /mnt remains.
    if (const auto user = platform::userName(platform::ownUserId())) {
        p.imageMountFolders.push_back(fs::path("/media") / *user);
        p.imageMountFolders.push_back(fs::path("/run/media") / *user);
    }
    p.imageMountFolders.push_back("/mnt");
    return p;
}

std::vector<fs::path> LargeFilesScanner::defaultRoots() {
    const Places p = defaultPlaces();
    // scan() keeps this order. The home folder may contain the others, but its walk skips any
    // folder that is a root of its own, so they are not read twice.
    return {p.downloads, p.desktop, p.documents, p.videos, p.home};
}

// The volume source is held by reference and must outlive the scanner.
LargeFilesScanner::LargeFilesScanner(std::vector<fs::path> roots, Places places,
                                     platform::VolumeSource& volumes)
    : roots_(std::move(roots)), places_(std::move(places)), volumes_(volumes) {}

void LargeFilesScanner::cancel() {
    std::lock_guard guard(lock_);
    // Nothing sets this back to false, so later scans on the same object stop early too.
    cancelled_ = true;
}

bool LargeFilesScanner::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// Keeps the given order and the first of equal paths, comparing them after standardizing. Missing
// roots are dropped. If none is left the home folder is used without a check; scanTree returns at
// once if that is missing as well.
std::vector<fs::path> LargeFilesScanner::uniqueExistingRoots() const {
    std::vector<fs::path> out;
    for (const auto& root : roots_) {
        const fs::path p = standardizedPath(root);
        if (!platform::fileInfo(p)) continue;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
    if (out.empty()) out.push_back(standardizedPath(places_.home));
    return out;
}

std::vector<CleanupCandidate> LargeFilesScanner::scan(uint64_t minimumLargeFileBytes,
                                                      const Progress& progress) {
    // Calling an empty std::function throws, so a scan without a progress callback has to be
    // caught here.
    const auto report = [&](double fraction, const std::string& text) {
        if (progress) progress(fraction, text);
    };
    Found found;
    const std::string home = standardizedPath(places_.home).string();
    const auto roots = uniqueExistingRoots();
    // One phase per root plus archives, backups and disk images. Five roots make 8 phases, and the
    // third root fills the span from 2/8 to 3/8.
    const int phases = static_cast<int>(roots.size()) + 3;
    std::vector<std::string> covered;
    for (const auto& r : roots) covered.push_back(r.string());

    int done = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // Cancelling leaves the loop rather than the method: the later passes are skipped, but the
        // final report and the sorting of what was found still happen.
        if (isCancelled()) break;
        const std::string path = roots[i].string();
        const std::string label = path == home ? "Home" : std::string(lastComponent(path));
        report(static_cast<double>(i) / phases, label);
        scanTree(roots[i], static_cast<int>(i), phases, minimumLargeFileBytes, covered, found, progress);
        report(static_cast<double>(i + 1) / phases, label);
        ++done;
    }
    if (!isCancelled()) {
        report(static_cast<double>(done) / phases, "Developer archives");
        scanXcodeArchives(found);
        ++done;
    }
    if (!isCancelled()) {
        report(static_cast<double>(done) / phases, "iOS Backups");
        scanIOSBackups(found);
        ++done;
    }
    if (!isCancelled()) {
        report(static_cast<double>(done) / phases, "Disk Images");
        scanDiskImageMounts(found);
    }
    report(1.0, "");
    return found.sorted();
}

void LargeFilesScanner::scanTree(const fs::path& rootPath, int phase, int phases, uint64_t minimum,
                                 const std::vector<std::string>& coveredRoots, Found& found,
                                 const Progress& progress) {
    const Rules rules = rulesFor(places_, minimum);
    const std::string root = rootPath.string();
    // Compared as a full path, so only the Library folder directly in the home folder is left out,
    // not others of that name.
    const std::string library = join(rules.home, "Library");
    const auto rootInfo = platform::fileInfo(root);
    if (!rootInfo) return;
    // Where access dates are not kept, lastOpened stays empty and isStale falls back to the
    // modified date.
    const bool atimes = platform::keepsAccessDates(root);
    const auto lastOpenedOf = [&](const struct statx& sx) {
        return atimes ? optionalTime(seconds(sx.stx_atime)) : std::nullopt;
    };

    // A root may be a single file. It is judged alone, with no walk, and dropped if it takes up no
    // space on disk.
    if (!rootInfo->isFolder()) {
        const auto examined = listing::examine(AT_FDCWD, root.c_str());
        if (!examined || !S_ISREG(examined->stx_mode)) return;
        const auto& sx = *examined;
        const uint64_t bytes = listing::allocated(sx);
        if (bytes == 0) return;
        const auto modified = optionalTime(seconds(sx.stx_mtime));
        const auto kind = rules.decide(root, ascii::lowered(extensionOf(lastComponent(root))), bytes,
                                       lastOpenedOf(sx), modified);
        if (kind) found.insert({rootPath, *kind, bytes, lastOpenedOf(sx), modified});
        return;
    }

    // At least 1, because it is the divisor of the progress fraction.
    const std::size_t topCount = std::max<std::size_t>(listing::names(root).size(), 1);
    const bool isDownloadsRoot = root == rules.downloads;

    // A folder whose total is still growing. Its size is known only after the walk has left it, so
    // its path, level and dates are kept until then.
    struct Open {
        std::string path;
        int level = 0;
        uint64_t bytes = 0;
        std::optional<double> lastOpened;
        std::optional<double> modified;
    };
    // The stale folder directly inside Downloads that the walk is in now; there is at most one,
    // since the next entry on its level closes it.
    std::optional<Open> pending;
    // The app bundles around the current entry, outermost first. A bundle inside another lies at
    // the back and closes first.
    std::vector<Open> open;
    std::size_t items = 0;
    std::size_t top = 0;
    bool stopped = false;

    const auto judge = [&](const std::string& path, uint64_t bytes, std::optional<double> lastOpened,
                           std::optional<double> modified) {
        const auto kind =
            rules.decide(path, ascii::lowered(extensionOf(lastComponent(path))), bytes, lastOpened, modified);
        if (kind) found.insert({fs::path(path), *kind, bytes, lastOpened, modified});
    };
    // The size limit is tested here because the total is complete only now. The kind is set
    // directly, without decide(): staleness was settled when the folder was opened. Files inside
    // it are still judged on their own and may appear beside it.
    const auto closePending = [&] {
        if (pending && pending->bytes >= kOldDownloadMinimum)
            found.insert({fs::path(pending->path), Kind::oldDownload, pending->bytes, pending->lastOpened,
                          pending->modified});
        pending.reset();
    };
    const auto closeLastOpen = [&] {
        Open last = std::move(open.back());
        open.pop_back();
        if (last.bytes > 0) judge(last.path, last.bytes, last.lastOpened, last.modified);
    };
    // Adds to each enclosing folder, so a file in an app nested in another app counts towards
    // both, and towards the pending download folder if there is one.
    const auto addToOpenFolders = [&](uint64_t bytes) {
        if (bytes == 0) return;
        if (pending) pending->bytes += bytes;
        for (auto& o : open) o.bytes += bytes;
    };

    // The bookkeeping relies on a folder being reported before its contents, which carry higher
    // levels. Returning enter descends, skip goes on without descending, and stop ends the walk.
    listing::walkTree(root, false, [&](const listing::WalkEntry& e) -> listing::Step {
        const std::string path = e.path();
        const std::string_view name = e.name;
        const int level = e.level;
        const auto& sx = e.sx;
        // Looking at the flag once in 128 entries avoids taking the lock for each file.
        if (++items % 128 == 0 && isCancelled()) {
            stopped = true;
            return listing::Step::stop;
        }
        // An entry at the same or a lower level lies outside the open folder. With an app at level
        // 3, a level 4 entry is inside it and the next level 3 entry ends it. This must come
        // before the skips and before sizes are added, or a sibling's bytes would go to a finished
        // folder.
        if (pending && pending->level >= level) closePending();
        while (!open.empty() && open.back().level >= level) closeLastOpen();
        if (!sx) return listing::Step::skip;
        if (level == 1) {
            ++top;
            // Reports the first top-level entry and then every third. Entry 6 of 10 in phase 0 of
            // 8 gives 0.6 / 8 = 0.075.
            if (top == 1 || top % 3 == 0) {
                const double within =
                    std::min(static_cast<double>(top) / static_cast<double>(topCount), kRootCeiling);
                if (progress) progress((phase + within) / phases, std::string(name));
            }
        }
        const bool isFolder = S_ISDIR(sx->stx_mode);
        // Links are neither followed nor counted, so their targets are not credited to this place.
        if (S_ISLNK(sx->stx_mode)) return listing::Step::skip;
        // Keeps the walk on the root's own file system: a disk mounted somewhere below it is not
        // entered.
        if (isFolder && makedev(sx->stx_dev_major, sx->stx_dev_minor) != rootInfo->device)
            return listing::Step::skip;
        // The root itself is in coveredRoots, so it is exempted; any other root met here has its
        // own walk. The name table applies to files as well as folders.
        if (listed(kSkippedDirectoryNames, ascii::lowered(name)) || path == library ||
            (path != root && std::find(coveredRoots.begin(), coveredRoots.end(), path) != coveredRoots.end()))
            return listing::Step::skip;
        const uint64_t bytes = listing::allocated(*sx);
        const std::string extension = ascii::lowered(extensionOf(name));
        const auto lastOpened = lastOpenedOf(*sx);
        const auto modified = optionalTime(seconds(sx->stx_mtime));
        if (isFolder && extension == "app") {
            // The enclosing folders get these bytes before the bundle is pushed. The bundle starts
            // with its own bytes, so the reverse order would count them twice.
            addToOpenFolders(bytes);
            open.push_back(Open{path, level, bytes, lastOpened, modified});
            return listing::Step::enter;
        }
        if (isFolder) {
            addToOpenFolders(bytes);
            // The folder's own dates decide, not those of its contents. As with bundles, its own
            // bytes are already in its starting total.
            if (isDownloadsRoot && level == 1 && !pending && isStale(lastOpened, modified, rules.now))
                pending = Open{path, level, bytes, lastOpened, modified};
            return listing::Step::enter;
        }
        if (!S_ISREG(sx->stx_mode)) return listing::Step::skip;
        addToOpenFolders(bytes);
        // A file inside a bundle only adds to the bundle's size; the app is offered whole or not
        // at all.
        if (!open.empty() || bytes == 0) return listing::Step::skip;
        judge(path, bytes, lastOpened, modified);
        return listing::Step::skip;
    });
    // After a cancel the open folders hold partial totals, so they are dropped. Candidates already
    // recorded stay.
    if (stopped || isCancelled()) return;
    closePending();
    while (!open.empty()) closeLastOpen();
}

// Empty means cancelled, while 0 means the path cannot be examined or is a link; the callers pass
// over both. When a device is given, folders on other devices are left out. Folders count with
// their own allocated blocks, and names in the skip table add nothing.
std::optional<uint64_t> LargeFilesScanner::recursiveAllocatedSize(const std::string& path,
                                                                  std::optional<uint64_t> device) {
    if (isCancelled()) return std::nullopt;
    const auto examined = listing::examine(AT_FDCWD, path.c_str());
    if (!examined) return 0;
    const auto& sx = *examined;
    if (S_ISLNK(sx.stx_mode)) return 0;
    uint64_t total = listing::allocated(sx);
    if (!S_ISDIR(sx.stx_mode)) return total;
    std::size_t count = 0;
    bool stopped = false;
    listing::walkTree(path, false, [&](const listing::WalkEntry& entry) -> listing::Step {
        const std::string_view name = entry.name;
        const auto& e = entry.sx;
        if (++count % 64 == 0 && isCancelled()) {
            stopped = true;
            return listing::Step::stop;
        }
        if (!e || S_ISLNK(e->stx_mode)) return listing::Step::skip;
        const bool isFolder = S_ISDIR(e->stx_mode);
        if (isFolder && device && makedev(e->stx_dev_major, e->stx_dev_minor) != *device)
            return listing::Step::skip;
        if (listed(kSkippedDirectoryNames, ascii::lowered(name))) return listing::Step::skip;
        if (isFolder || S_ISREG(e->stx_mode)) total += listing::allocated(*e);
        return isFolder ? listing::Step::enter : listing::Step::skip;
    });
    // A partial sum would understate the size, so none is returned.
    if (stopped || isCancelled()) return std::nullopt;
    return total;
}

// The home walk leaves out Library, so archives and backups each need a pass of their own. This
// one looks only at direct entries of the folder and applies no age or minimum size beyond being
// non-empty.
void LargeFilesScanner::scanXcodeArchives(Found& found) {
    const std::string folder =
        join(standardizedPath(places_.home).string(), "Library/Developer/Xcode/Archives");
    const auto folderInfo = platform::fileInfo(folder);
    if (!folderInfo) return;
    const bool atimes = platform::keepsAccessDates(folder);
    for (const auto& name : listing::names(folder)) {
        if (isCancelled()) return;
        if (ascii::lowered(extensionOf(name)) != "xcarchive") continue;
        const std::string path = join(folder, name);
        const auto examined = listing::examine(AT_FDCWD, path.c_str());
        if (!examined || S_ISLNK(examined->stx_mode)) continue;
        const auto& sx = *examined;
        const auto size = recursiveAllocatedSize(path, folderInfo->device);
        // After a cancel the size is empty, and the check at the top of the loop then ends the
        // pass.
        if (!size || *size == 0) continue;
        found.insert({fs::path(path), Kind::xcodeArchive, *size,
                      atimes ? optionalTime(seconds(sx.stx_atime)) : std::nullopt,
                      optionalTime(seconds(sx.stx_mtime))});
    }
}

void LargeFilesScanner::scanIOSBackups(Found& found) {
    const std::string folder =
        join(standardizedPath(places_.home).string(), "Library/Application Support/MobileSync/Backup");
    const auto folderInfo = platform::fileInfo(folder);
    if (!folderInfo) return;
    const bool atimes = platform::keepsAccessDates(folder);
    for (const auto& name : listing::names(folder)) {
        if (isCancelled()) return;
        const std::string path = join(folder, name);
        const auto examined = listing::examine(AT_FDCWD, path.c_str());
        // Each real folder directly in here is taken as one backup, whatever its name or age;
        // files and links are passed over.
        if (!examined || !S_ISDIR(examined->stx_mode)) continue;
        const auto& sx = *examined;
        const auto size = recursiveAllocatedSize(path, folderInfo->device);
        if (!size || *size == 0) continue;
        found.insert({fs::path(path), Kind::iosBackup, *size,
                      atimes ? optionalTime(seconds(sx.stx_atime)) : std::nullopt,
                      optionalTime(seconds(sx.stx_mtime))});
    }
}

// A mount is offered when it lies in one of the image folders, is backed by a file with a disk
// image extension and is at least 90 days old. Both scans use this pass.
void LargeFilesScanner::scanDiskImageMounts(Found& found) {
    const double cutoff = nowSeconds() - kStaleSeconds;
    for (const auto& volume : volumes_.volumes()) {
        if (isCancelled()) return;
        if (volume.path == "/" || !volume.backingFile) continue;
        const bool inImageFolder =
            std::any_of(places_.imageMountFolders.begin(), places_.imageMountFolders.end(),
                        [&](const fs::path& folder) { return isInside(volume.path, folder.string()); });
        if (!inImageFolder) continue;
        std::string_view file = *volume.backingFile;
        // Linux adds this suffix, 10 characters with its space, when the backing file has been
        // removed. Left on, "a.iso (deleted)" would have the extension "iso (deleted)" and match
        // nothing.
        if (file.ends_with(" (deleted)")) file.remove_suffix(10);
        if (!listed(kDiskImageExtensions, ascii::lowered(extensionOf(lastComponent(file))))) continue;
        const auto times = volumes_.times(volume.path);
        if (!times) continue;
        const auto lastOpened = volume.noatime ? std::nullopt : optionalTime(times->accessed);
        const auto modified = optionalTime(times->modified);
        // The age runs from the birth time, or from the modified time where there is none. The
        // last access is recorded in the candidate but plays no part in the choice.
        const double reference = times->birth.value_or(times->modified);
        if (reference > cutoff) continue;
        const auto capacity = volumes_.capacity(volume.path);
        // Rules out a mount with no used space and keeps the subtraction below from going under
        // zero.
        if (!capacity || capacity->total <= capacity->available) continue;
        found.insert({fs::path(volume.path), Kind::oldDiskImageMount, capacity->total - capacity->available,
                      lastOpened, modified});
    }
}

std::vector<CleanupCandidate> LargeFilesScanner::scan(const DiskIndex& index, uint64_t minimumLargeFileBytes,
                                                      const Progress& progress) {
    const auto report = [&](double fraction, const std::string& text) {
        if (progress) progress(fraction, text);
    };
    const Rules rules = rulesFor(places_, minimumLargeFileBytes);
    Found found;
    report(0.0, "Home");
    const bool atimes = platform::keepsAccessDates(index.root().string());

    // The index's top-level names stand for the user's folders when these lie directly in the home folder.
    const auto topName = [&](const fs::path& folder, std::string_view fallback) {
        const fs::path f = standardizedPath(folder);
        // If Downloads is "Fetched" directly in the home folder, the name is "Fetched"; if it lies
        // on another disk, the fallback "Downloads" is used.
        return f.parent_path().string() == rules.home ? f.filename().string() : std::string(fallback);
    };
    const std::string downloadsName = topName(places_.downloads, "Downloads");
    const std::string installerNames[] = {downloadsName, topName(places_.desktop, "Desktop"),
                                          topName(places_.documents, "Documents")};

    // Builds the full path from the node's id, so it is called only for nodes that passed the
    // cheaper tests below.
    const auto judge = [&](const DiskIndex::Node& n) {
        const std::string path = index.url(n.id).string();
        const auto lastOpened = atimes ? n.accessed : std::nullopt;
        const auto kind = rules.decide(path, ascii::lowered(extensionOf(n.name)), n.bytes, lastOpened,
                                       optionalTime(n.modified));
        if (kind) found.insert({fs::path(path), *kind, n.bytes, lastOpened, optionalTime(n.modified)});
    };

    // A folder waiting to be read. The level is its depth below the home folder, and the two flags
    // pass down to all folders beneath it.
    struct Place {
        int32_t id = 0;
        int level = 0;
        bool inDownloads = false;
        bool installerPlace = false;
    };
    // An explicit stack replaces recursion. The order of visits does not affect the result order,
    // which Found::sorted() sets.
    std::vector<Place> stack{Place{DiskIndex::rootID, 0, false, false}};
    std::size_t taken = 0;
    while (!stack.empty()) {
        const Place place = stack.back();
        stack.pop_back();
        // Returns nothing at all, unlike a cancel during the disk scan, which keeps its finds.
        if (++taken % 1024 == 0 && isCancelled()) return {};
        for (const auto& c : index.children(place.id)) {
            const std::string lowerName = ascii::lowered(c.name);
            if (c.bytes == 0 || c.name.starts_with(".") || listed(kSkippedDirectoryNames, lowerName) ||
                (place.level == 0 && c.name == "Library"))
                continue;
            const std::string extension = ascii::lowered(extensionOf(c.name));
            // A cheap first test of extension and size that needs no path. It ignores staleness,
            // so decide() still has the last word.
            const bool promising = (place.installerPlace && listed(kInstallerExtensions, extension)) ||
                                   extension == "xcarchive" || c.bytes >= minimumLargeFileBytes ||
                                   (place.inDownloads && c.bytes >= kOldDownloadMinimum);
            if (!c.isDirectory) {
                if (promising) judge(c);
                continue;
            }
            // No folder here carries a package flag: a bundle is a folder named "*.app".
            if (extension == "app") {
                // Judged whole and never pushed, so nothing inside the bundle is offered
                // separately.
                judge(c);
                continue;
            }
            // At level 1 the parent is Downloads itself, so this is a folder directly inside it.
            // If stale, it is recorded whole and not entered; otherwise it falls through and is
            // pushed like others.
            if (place.level == 1 && place.inDownloads && c.bytes >= kOldDownloadMinimum) {
                const auto lastOpened = atimes ? c.accessed : std::nullopt;
                if (isStale(lastOpened, optionalTime(c.modified), rules.now)) {
                    found.insert(
                        {index.url(c.id), Kind::oldDownload, c.bytes, lastOpened, optionalTime(c.modified)});
                    continue;
                }
            } else if (!(place.level == 0 || c.bytes >= kOldDownloadMinimum || place.installerPlace)) {
                // Small folders are pruned with all they hold: one of 15,000,000 bytes inside
                // Projects is dropped, but the same one inside Documents is entered, because
                // installers count at any size. Folders directly in the home folder are always
                // entered.
                continue;
            }
            Place next{c.id, place.level + 1, place.inDownloads, place.installerPlace};
            // The flags are set by name only here, for folders directly in the home folder; deeper
            // ones inherit them through the copy above.
            if (place.level == 0) {
                next.inDownloads = c.name == downloadsName;
                next.installerPlace = std::find(std::begin(installerNames), std::end(installerNames),
                                                c.name) != std::end(installerNames);
            }
            stack.push_back(next);
        }
    }

    // Archives from the index: direct entries of the Archives folder and those of its dated subfolders.
    if (const auto archives = index.id(fs::path(join(rules.home, "Library/Developer/Xcode/Archives")))) {
        const auto consider = [&](const DiskIndex::Node& n) {
            // The loop above skipped Library, so these archives have not been seen yet.
            if (ascii::lowered(n.name).ends_with(".xcarchive") && n.bytes > 0) {
                const auto lastOpened = atimes ? n.accessed : std::nullopt;
                found.insert(
                    {index.url(n.id), Kind::xcodeArchive, n.bytes, lastOpened, optionalTime(n.modified)});
            }
        };
        for (const auto& a : index.children(*archives)) {
            if (a.isDirectory && !a.name.ends_with(".xcarchive")) {
                for (const auto& inner : index.children(a.id)) consider(inner);
            } else {
                consider(a);
            }
        }
    }

    report(0.9, "iOS Backups");
    // From here on a cancel only skips the remaining passes; the finds from the index are still
    // returned.
    if (!isCancelled()) scanIOSBackups(found);
    if (!isCancelled()) scanDiskImageMounts(found);
    report(1.0, "");
    return found.sorted();
}

}  // namespace korvista

std::size_t std::hash<korvista::CleanupCandidate>::operator()(
    const korvista::CleanupCandidate& c) const noexcept {
    // Covers the same five fields that the defaulted equality compares, so equal candidates hash
    // alike. A field left out of equality must not be added here, or that would break.
    return korvista::record::hashFields(c.url, korvista::toString(c.kind), c.bytes, c.lastOpened, c.modified);
}
