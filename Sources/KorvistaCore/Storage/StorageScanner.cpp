/*
 * Measures how much disk space each visible desktop app and a fixed set of developer caches take,
 * and moves chosen places to the Trash. For each desktop entry, scan() finds the installed
 * program, and locations() derives candidate folders from the app's names; programBytes(),
 * measure() and directoryAllocatedSize() turn paths into allocated bytes, and places with none are
 * dropped. The cancel flag under lock_ is shared between threads: scan() clears it at the start,
 * and the folder walks poll it and give up. moveToTrash() works on locations measured earlier and
 * asks the clean-up guard about a path before moving it.
 */
#include "KorvistaCore/Storage/StorageScanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Desktop/Trash.hpp"

namespace korvista {
namespace fs = std::filesystem;
namespace listing = platform::listing;
using Kind = StorageLocation::Kind;

std::string_view toString(Kind kind) {
    return record::textOf(kStorageLocationKindNames, kind);
}

uint64_t AppDiskUsage::totalBytes() const {
    uint64_t sum = 0;
    for (const auto& l : locations) sum += l.bytes;
    return sum;
}

// The flag is set when a place is measured: for scan() that means an app's cache folders and the
// developer caches. With 300 bytes of caches and 200 of preferences this gives 300, while
// totalBytes() gives 500.
uint64_t AppDiskUsage::cleanableBytes() const {
    uint64_t sum = 0;
    for (const auto& l : locations)
        if (l.isSafeToClean) sum += l.bytes;
    return sum;
}

namespace {

// Folders of the data, cache and configuration folders that the desktop shares among all apps.
constexpr std::string_view kSharedFolders[] = {"applications",
                                               "icons",
                                               "fonts",
                                               "mime",
                                               "keyrings",
                                               "autostart",
                                               "dconf",
                                               "thumbnails",
                                               "Trash",
                                               "recently-used.xbel",
                                               "menus",
                                               "desktop-directories",
                                               "sounds",
                                               "themes",
                                               "gnome-shell",
                                               "systemd",
                                               "pulse",
                                               "user-dirs.dirs",
                                               "user-dirs.locale",
                                               "mimeapps.list",
                                               "gtk-3.0",
                                               "gtk-4.0",
                                               "flatpak",
                                               "environment.d",
                                               "fontconfig",
                                               "xdg-desktop-portal",
                                               "dbus-1",
                                               "session",
                                               "nautilus",
                                               "tracker3",
                                               "gvfs-metadata",
                                               "Korvista",
                                               "at.quorvel.korvista"};

}  // namespace

StorageScanner::Sources StorageScanner::Sources::system() {
    Sources s;
    s.entries = std::make_shared<platform::AppEntries>();
    s.locator = platform::makeLinuxProgramLocator();
    s.root = platform::FsRoot::system();
    s.home = standardizedPath(Paths::home());
    s.dataHome = standardizedPath(Paths::dataHome());
    s.cacheHome = standardizedPath(Paths::cacheHome());
    s.configHome = standardizedPath(Paths::configHome());
    return s;
}

StorageScanner::StorageScanner() : StorageScanner(Sources::system()) {}

StorageScanner::StorageScanner(Sources sources) : sources_(std::move(sources)) {}

// Only raises the flag; scan() stops at its next check, so a folder walk may read up to 63 more
// entries before it notices.
void StorageScanner::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
}

bool StorageScanner::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

// These names come from desktop entries and are joined to the user's folders, so a slash or a
// leading dot (which also covers "..") must not get through, or the path could leave its folder.
// "Visual Editor" passes, because blanks inside a name are allowed.
bool StorageScanner::isSafeFolderName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    // The length 3 is given explicitly because the set contains a NUL, at which a plain string
    // literal would end.
    if (name.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos) return false;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !blank(name.front()) && !blank(name.back()) && !name.starts_with("\xC2\xA0") &&
           !name.ends_with("\xC2\xA0");
}

bool StorageScanner::isSharedFolderName(std::string_view name) {
    return std::find(std::begin(kSharedFolders), std::end(kSharedFolders), name) != std::end(kSharedFolders);
}

std::vector<StorageScanner::DevCache> StorageScanner::developerCaches() const {
    const fs::path& caches = sources_.cacheHome;
    return {
        {"dev:npm", "npm cache", sources_.home / ".npm" / "_cacache", true},
        {"dev:yarn", "Yarn cache", caches / "yarn", true},
        {"dev:pnpm", "pnpm store", sources_.dataHome / "pnpm/store", true},
        {"dev:pip", "pip cache", caches / "pip", true},
        {"dev:homebrew", "Homebrew cache", caches / "Homebrew", true},
        {"dev:gradle", "Gradle caches", sources_.home / ".gradle" / "caches", true},
        {"dev:cargo", "Cargo registry", sources_.home / ".cargo" / "registry", true},
    };
}

std::vector<AppDiskUsage> StorageScanner::scan(const Progress& progress) {
    {
        // A cancel that came before this point is forgotten; one that arrives later stops the
        // scan.
        std::lock_guard guard(lock_);
        cancelled_ = false;
    }
    const auto report = [&](double fraction, const std::string& item) {
        if (progress) progress(fraction, item);
    };
    // These point to the entries held by sources_, so they must not be refreshed again until the
    // loop below is done.
    std::vector<const platform::DesktopEntry*> apps;
    if (sources_.entries) {
        sources_.entries->refresh();
        for (const auto& e : sources_.entries->all())
            if (!e.noDisplay) apps.push_back(&e);
    }
    const auto caches = developerCaches();
    // Apps and caches share one progress scale: with 10 apps and 7 caches, the app at index 5
    // reports 5/17 and the first cache 10/17.
    const double steps = static_cast<double>(std::max<std::size_t>(apps.size() + caches.size(), 1));

    std::vector<AppDiskUsage> out;
    bool stopped = false;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (isCancelled()) {
            stopped = true;
            break;
        }
        const auto& entry = *apps[i];
        report(static_cast<double>(i) / steps, entry.name);
        const auto program = sources_.locator ? sources_.locator->locate(entry) : std::nullopt;
        auto found = locations(entry, program);
        if (found.empty()) continue;
        AppDiskUsage usage;
        usage.id = entry.path;
        usage.name = entry.name;
        if (program) {
            usage.bundlePath = program->path;
            if (const auto info = platform::linkInfo(sources_.root.path(program->path)))
                usage.lastUsed = info->accessed;
        }
        usage.bundleID = entry.id;
        usage.locations = std::move(found);
        out.push_back(std::move(usage));
    }
    // The variable covers a cancel seen by the loop, the second test one that came during the last
    // app.
    if (!stopped && !isCancelled()) {
        for (std::size_t j = 0; j < caches.size(); ++j) {
            if (isCancelled()) break;
            report(static_cast<double>(apps.size() + j) / steps, caches[j].name);
            if (auto l = measure(caches[j].path.string(), Kind::developer, caches[j].safe)) {
                AppDiskUsage usage;
                usage.id = caches[j].id;
                usage.name = caches[j].name;
                usage.locations.push_back(std::move(*l));
                out.push_back(std::move(usage));
            }
        }
    }
    report(1.0, "");
    std::stable_sort(out.begin(), out.end(), [](const AppDiskUsage& a, const AppDiskUsage& b) {
        return a.totalBytes() > b.totalBytes();
    });
    return out;
}

std::vector<StorageLocation> StorageScanner::locations(
    const platform::DesktopEntry& entry, const std::optional<platform::InstalledProgram>& program) {
    std::vector<StorageLocation> out;
    std::set<std::string> seen;
    if (program && !isCancelled()) {
        const uint64_t bytes = programBytes(*program);
        // Recorded even when the program measures 0, so that a folder candidate with the same path
        // is not measured again under another kind.
        seen.insert(program->path);
        if (bytes > 0) out.push_back(StorageLocation{program->path, Kind::bundle, bytes, false});
    }
    // The names an app's folders may carry: its desktop id, its Name= and its program, never a folder the
    // desktop shares.
    std::vector<std::string> names;
    // An id and a program of "demo" with the name "Demo" give two names, "demo" and "Demo", and so
    // six candidate folders below.
    const auto addName = [&](std::string name) {
        if (isSafeFolderName(name) && !isSharedFolderName(name) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    addName(entry.id);
    addName(entry.name);
    if (!entry.program.empty()) {
        const std::string program = fs::path(entry.program).filename().string();
        if (!platform::isLauncherProgram(program)) addName(program);
    }
    std::vector<std::pair<fs::path, Kind>> candidates;
    for (const auto& n : names) {
        candidates.emplace_back(sources_.dataHome / n, Kind::applicationSupport);
        candidates.emplace_back(sources_.cacheHome / n, Kind::caches);
        candidates.emplace_back(sources_.configHome / n, Kind::preferences);
    }
    // Flatpak and snap data folders are named after the installed program, not the desktop entry,
    // so that name needs its own check before it becomes part of a path.
    if (program && program->kind == platform::InstalledProgram::Kind::flatpak &&
        isSafeFolderName(program->name))
        candidates.emplace_back(sources_.home / ".var/app" / program->name, Kind::containers);
    if (program && program->kind == platform::InstalledProgram::Kind::snap && isSafeFolderName(program->name))
        candidates.emplace_back(sources_.home / "snap" / program->name, Kind::containers);
    for (const auto& [path, kind] : candidates) {
        if (isCancelled()) return out;
        const std::string text = standardizedPath(path).string();
        // The first kind queued for a path wins: were the data and configuration folders the same,
        // the app's folder would count once, as applicationSupport.
        if (!seen.insert(text).second) continue;
        // Of the kinds queued above only caches qualifies; the data, configuration and container
        // folders may hold the user's own work and settings.
        const bool safe = kind == Kind::caches || kind == Kind::logs || kind == Kind::savedState;
        if (auto l = measure(text, kind, safe)) out.push_back(std::move(*l));
    }
    return out;
}

uint64_t StorageScanner::programBytes(const platform::InstalledProgram& program) {
    if (program.kind != platform::InstalledProgram::Kind::package) {
        const std::string path = sources_.root.path(program.path).string();
        const auto info = platform::linkInfo(path);
        if (!info || info->isLink()) return 0;
        if (info->isFolder()) return directoryAllocatedSize(path).value_or(0);
        return info->isRegular() ? info->allocated : 0;
    }
    // A package's regular files, each once.
    uint64_t total = 0;
    std::unordered_set<uint64_t> seen;
    for (const auto& file : program.files) {
        const auto info = platform::linkInfo(sources_.root.path(file));
        if (!info || !info->isRegular()) continue;
        // Two listed names of one hard-linked file give the same key, so its blocks are added
        // once. Inode numbers repeat between devices, hence the device in the key.
        if (!seen.insert(info->inode * 0x9E3779B97F4A7C15ULL ^ info->device).second) continue;
        total += info->allocated;
    }
    return total;
}

// Returns nothing for a missing path, a path that takes no blocks and a cancelled walk, so callers
// can keep whatever comes back without further tests.
std::optional<StorageLocation> StorageScanner::measure(const std::string& path, Kind kind, bool safe) {
    if (isCancelled()) return std::nullopt;
    const auto target = platform::fileInfo(path);
    if (!target) return std::nullopt;  // nothing there, a final link followed
    uint64_t bytes = 0;
    if (target->isFolder()) {
        // A cancelled walk has no value and becomes 0, so a half-counted folder is dropped rather
        // than shown too small.
        bytes = directoryAllocatedSize(path).value_or(0);
    } else if (const auto own = platform::linkInfo(path); own && own->isRegular()) {
        // A link counts 0 whatever it points at: moving it frees nothing of its target.
        bytes = own->allocated;
    }
    if (bytes == 0) return std::nullopt;
    return StorageLocation{path, kind, bytes, safe};
}

// An empty result means cancelled; 0 means there was nothing to count. Regular files add to the
// total, the blocks of the folders themselves do not.
std::optional<uint64_t> StorageScanner::directoryAllocatedSize(const std::string& path) {
    const auto top = platform::linkInfo(path);
    if (!top) return 0;
    // A location that is a link to a folder counts 0: moving the link does not free the folder.
    if (top->isLink()) return 0;
    uint64_t total = 0;
    std::size_t count = 0;
    bool stopped = false;
    listing::walkTree(path, true, [&](const listing::WalkEntry& e) {
        const auto& sx = e.sx;
        // Looks at the flag on entries 64, 128, 192 and so on, because each look takes the lock.
        if (++count % 64 == 0 && isCancelled()) {
            stopped = true;
            return listing::Step::stop;
        }
        if (!sx || S_ISLNK(sx->stx_mode)) return listing::Step::skip;
        // A folder on another device is a mount point, and its contents take no space from the
        // file system being measured.
        if (S_ISDIR(sx->stx_mode))
            return makedev(sx->stx_dev_major, sx->stx_dev_minor) == top->device ? listing::Step::enter
                                                                                : listing::Step::skip;
        if (S_ISREG(sx->stx_mode)) total += listing::allocated(*sx);
        return listing::Step::skip;
    });
    // Asks once more, since a cancel after the last multiple of 64 would go unnoticed by the walk.
    if (stopped || isCancelled()) return std::nullopt;
    return total;
}

// The shorter overloads only fill in the home folder and then the guard; the one that takes a
// guard does the work.
StorageScanner::TrashResult StorageScanner::moveToTrash(const std::vector<StorageLocation>& locations) {
    return moveToTrash(locations, Paths::home());
}

StorageScanner::TrashResult StorageScanner::moveToTrash(const std::vector<StorageLocation>& locations,
                                                        const fs::path& home) {
    return moveToTrash(locations, CleanupPlan::guardFor(standardizedPath(home)));
}

StorageScanner::TrashResult StorageScanner::moveToTrash(const std::vector<StorageLocation>& locations,
                                                        const TrashGuard& guard) {
    TrashResult result;
    const fs::path base = standardizedPath(guard.home().home);
    for (const auto& l : locations) {
        if (const auto refused = CleanupPlan::refusal(l.path, guard)) {
            result.failures[l.path] = *refused;
            continue;
        }
        const auto moved = platform::moveToTrash(base, l.path);
        // Adds the size found by the scan; nothing is measured again. Locations of 10 MB and 5 MB
        // with the second refused give 10 MB freed and one failure.
        if (moved.moved)
            result.freed += l.bytes;
        else
            result.failures[l.path] = moved.error;
    }
    return result;
}

}  // namespace korvista

// Hashes the same four fields that the defaulted == compares, so equal locations hash alike.
// Hashing a field that the comparison ignored would break lookups in unordered containers.
std::size_t std::hash<korvista::StorageLocation>::operator()(
    const korvista::StorageLocation& l) const noexcept {
    return korvista::record::hashFields(l.path, l.kind, l.bytes, l.isSafeToClean);
}
