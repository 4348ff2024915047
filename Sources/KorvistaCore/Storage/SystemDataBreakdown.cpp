/*
 * Finds caches, logs, device backups, developer data and system-managed files, sizes them and
 * sorts them into groups that show what could be reclaimed. The Plan constructor lists candidate
 * paths, pathsToMeasure() reduces them to distinct texts, measure() sizes these on several threads
 * into one map, and assemble() builds items from that map and removes overlaps. managedGroup()
 * then adds swap, hibernation and snapshots. The map is keyed by standardised path text, so
 * writing and looking up must both go through standard(). Items that the system manages carry no
 * paths, only a size and an explanation.
 */
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/FolderListing.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/PlistLibrary.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Memory/Swaps.hpp"

namespace korvista::SystemDataBreakdown {
namespace fs = std::filesystem;
namespace listing = platform::listing;

namespace {

// The one spelling of a path used for map keys, duplicate checks and prefix tests; comparing a raw
// path with a standardised one could miss a match.
std::string standard(const fs::path& p) {
    return standardizedPath(p).string();
}

// A path that is missing, could not be listed or was never measured has no entry and reads as 0,
// which the callers treat as nothing to show.
uint64_t sizeOf(const Plan::Sizes& sizes, const fs::path& url) {
    const auto it = sizes.find(standard(url));
    return it == sizes.end() ? 0 : it->second;
}

// A folder's names without dot-names, each with its type as the folder gives it (DT_DIR, DT_REG, DT_UNKNOWN,
// ...). A folder found inside a listing is opened without following a link.
std::vector<std::pair<std::string, unsigned char>> typedListing(const fs::path& folder,
                                                                bool followLink = true) {
    std::vector<std::pair<std::string, unsigned char>> out;
    const platform::FileDescriptor fd(listing::openKeepingAccessDate(
        AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
    if (!fd) return out;
    const std::unique_ptr<char[]> buffer(new char[listing::kBufferSize]);
    listing::forEachEntry(fd.get(), buffer.get(), [&](std::string_view name, unsigned char type) {
        if (name.front() != '.') out.emplace_back(name, type);
    });
    return out;
}

// True only for something strictly inside the folder. The test for the slash keeps "/a/bc" from
// counting as inside "/a/b", and a folder is not under itself.
bool under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// A core dump's file name: "core.<program>.<uid>.<boot id>.<pid>.<microseconds>", maybe with its
// compression's extension; the program's name may hold dots, so the fields are counted from the end.
std::optional<std::uint32_t> coreDumpOwner(std::string_view name) {
    if (!name.starts_with("core.")) return std::nullopt;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        parts.push_back(
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // A last field that is no number is taken for the extension. "core.my.app.1000.<32
    // characters>.4321.1700000000000000.zst" splits into eight parts, loses "zst", and the fourth
    // from the end is then the uid 1000, although the program's name holds a dot.
    if (!parts.empty() && !parseInteger<std::uint64_t>(parts.back())) parts.pop_back();  // .zst, .xz, .lz4
    if (parts.size() < 6) return std::nullopt;
    const auto n = parts.size();
    // Checks the shape before trusting the position of the uid: two numbers at the end and, before
    // them, an id of 32 characters. Its characters are not examined.
    if (!parseInteger<std::uint64_t>(parts[n - 1]) || !parseInteger<std::uint64_t>(parts[n - 2]) ||
        parts[n - 3].size() != 32)
        return std::nullopt;
    return parseInteger<std::uint32_t>(parts[n - 4]);
}

// The abbreviated date of the user's locale, without the time.
std::string shortDate(double when) {
    const auto name = Format::locale();
    const icu::Locale locale = name ? icu::Locale(name->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    if (!format) return {};
    icu::UnicodeString text;
    // ICU counts dates in milliseconds since 1970, the argument is in seconds.
    format->format(when * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

Spec spec(std::string id, std::string group, std::string title, std::vector<fs::path> paths,
          std::string reason, uint64_t minBytes) {
    return Spec{std::move(id),    std::move(group),  std::move(title),
                std::move(paths), std::move(reason), minBytes};
}

// Tells names that look like an app id from plain folder names: at least three non-empty parts
// between dots and no space. "org.example.Maps" has three and passes; "foo.bar" and "a..b" have
// two and do not.
bool isBundleLike(const std::string& name) {
    if (name.find('.') == std::string::npos || name.find(' ') != std::string::npos) return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        if (dot > start) ++parts;
        start = dot + 1;
    }
    return parts > 2;
}

ReclaimableItem item(std::string id, std::string title, std::string location, std::vector<fs::path> urls,
                     uint64_t bytes, Safety safety, std::string reason,
                     std::optional<std::string> bundleID = {}) {
    return ReclaimableItem{std::move(id), std::move(title), std::move(location), std::move(urls),
                           bytes,         safety,           std::move(reason),   std::move(bundleID)};
}

// Puts the largest first, and items of equal size keep their order. assemble() relies on this
// before it removes overlaps, because the earlier item wins there.
void sortBySize(std::vector<ReclaimableItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const ReclaimableItem& a, const ReclaimableItem& b) { return a.bytes > b.bytes; });
}

}  // namespace

uint64_t Group::bytes() const {
    uint64_t sum = 0;
    for (const auto& i : items) sum += i.bytes;
    return sum;
}

// Differs from bytes() only when a purgeable item is present; managedGroup() creates none, so for
// the groups built here both sums agree.
uint64_t Group::distinctBytes() const {
    uint64_t sum = 0;
    for (const auto& i : items)
        if (i.id != purgeableID) sum += i.bytes;
    return sum;
}

Places Places::system() {
    Places p;
    p.home = standardizedPath(Paths::home());
    p.cacheHome = standardizedPath(Paths::cacheHome());
    p.dataHome = standardizedPath(Paths::dataHome());
    // Swap on a partition takes no room in a file system, so only swap files are collected.
    for (const auto& area : platform::readSwapAreas())
        if (area.isFile) p.swapFiles.emplace_back(area.path);
    p.stateHome = standardizedPath(Paths::stateHome());
    // The program's own log and cache folders; Plan keeps them out of what it offers for clearing.
    p.ownFolders = {standardizedPath(Paths::logs().parent_path()), standardizedPath(Paths::logs()),
                    standardizedPath(Paths::caches())};
    p.journal = "/var/log/journal";
    p.coreDumps = "/var/lib/systemd/coredump";
    p.uid = platform::ownUserId();
    if (const auto file = platform::hibernationFile()) p.hibernationFile = *file;
    return p;
}

// The minimum of 1 byte lists any of these that exist and take space, however small; assemble()
// compares it with the sum of a spec's paths.
std::vector<Spec> Plan::developerSpecs(const Places& places) {
    const fs::path& h = places.home;
    return {
        spec("sd:dev:android-system-images", "developer", "Android system images",
             {h / "Android/Sdk/system-images"},
             "Images the Android emulator boots from; Android Studio downloads them again when an emulator "
             "needs one.",
             1),
        spec(
            "sd:dev:android-avd", "developer", "Android virtual devices", {h / ".android/avd"},
            "Emulators you created in Android Studio, with their apps and data; you can create new ones, but "
            "the data on these is lost.",
            1),
        spec("sd:dev:gradle-caches", "developer", "Gradle caches", {h / ".gradle/caches"},
             "Libraries and build output Gradle downloaded; it downloads them again on the next build, which "
             "needs internet and takes longer.",
             1),
    };
}

// Some tools get two paths, one below the configured cache or data folder and one at the usual
// place in the home folder. Where both are the same folder, assemble() counts it once. A cache
// whose paths together stay below the threshold is not shown.
std::vector<Spec> Plan::namedCacheSpecs(const Places& places) {
    const fs::path& h = places.home;
    const fs::path& c = places.cacheHome;
    const uint64_t m = namedCacheThreshold;
    return {
        spec("sd:cache:homebrew", "caches", "Homebrew downloads", {c / "Homebrew"},
             "Installers Homebrew downloaded earlier; `brew cleanup` removes the same files, and Homebrew "
             "downloads again what it needs.",
             m),
        spec("sd:cache:npm", "caches", "npm cache", {h / ".npm/_cacache"},
             "Packages npm downloaded earlier; it downloads them again when a project needs them.", m),
        spec(
            "sd:cache:pnpm", "caches", "pnpm store",
            {places.dataHome / "pnpm/store", h / ".local/share/pnpm/store"},
            "One shared copy of the packages your projects use; pnpm downloads them again, and projects keep "
            "working until you reinstall.",
            m),
        spec("sd:cache:yarn", "caches", "Yarn cache", {c / "yarn", h / ".cache/yarn"},
             "Packages Yarn downloaded earlier; it downloads them again when a project needs them.", m),
        spec("sd:cache:pip", "caches", "pip cache", {c / "pip", h / ".cache/pip"},
             "Python packages pip downloaded earlier; it downloads them again when needed.", m),
        spec("sd:cache:uv", "caches", "uv cache", {h / ".cache/uv", c / "uv"},
             "Python packages uv downloaded earlier; it downloads them again when a project needs them.", m),
        spec("sd:cache:cargo", "caches", "Cargo registry", {h / ".cargo/registry"},
             "Rust crates Cargo downloaded earlier; it downloads them again on the next build.", m),
        spec("sd:cache:go-build", "caches", "Go build cache", {c / "go-build"},
             "Compiled Go packages; the next build is slower while Go fills it again.", m),
        spec("sd:cache:cocoapods", "caches", "CocoaPods", {c / "CocoaPods", h / ".cocoapods"},
             "Pods and spec files CocoaPods downloaded earlier; `pod install` downloads them again.", m),
        spec("sd:cache:playwright", "caches", "Playwright browsers", {c / "ms-playwright"},
             "Browsers Playwright uses for tests; it downloads them again when you run a test (about 1 GB).",
             m),
    };
}

// Reads the folders once and fills the lists that are measured later. The order matters: named
// specs and own folders are marked as covered first, then logs, and only then are the remaining
// cache folders collected.
Plan::Plan(Places p) : places(std::move(p)) {
    specs = developerSpecs(places);
    const auto named = namedCacheSpecs(places);
    specs.insert(specs.end(), named.begin(), named.end());
    // Paths that already have an item or must not get one. With a cache folder of ~/.cache, the
    // pip spec covers ~/.cache/pip, so it does not appear again as an ordinary cache. Only exact
    // paths are matched; nesting is settled in assemble().
    std::set<std::string> covered;
    for (const auto& s : specs)
        for (const auto& path : s.paths) covered.insert(standard(path));
    for (const auto& own : places.ownFolders) covered.insert(standard(own));
    const auto uncovered = [&](const fs::path& folder) {
        std::vector<fs::path> out;
        for (const auto& name : listing::names(folder)) {
            const fs::path entry = folder / name;
            if (covered.count(standard(entry)) == 0) out.push_back(entry);
        }
        return out;
    };
    // Logs: what programs keep in their state folders, and log files or folders at the top of the cache
    // folder (which then are logs, not caches). The program's own folders are never among them.
    const auto own = [&](const fs::path& p) {
        // Matches in both directions: a folder inside an own folder is the program's, and a folder
        // that contains one must not be offered either, since clearing it would take the own
        // folder along.
        const auto text = standard(p);
        return std::any_of(places.ownFolders.begin(), places.ownFolders.end(), [&](const fs::path& o) {
            const auto folder = standard(o);
            return text == folder || under(text, folder) || under(folder, text);
        });
    };
    if (!places.stateHome.empty()) {
        for (const auto& [name, type] : typedListing(places.stateHome)) {
            const fs::path entry = places.stateHome / name;
            if (own(entry)) continue;
            // A match at the top is taken whole and not searched, so its contents are not listed a
            // second time. Otherwise one level is searched: "tool/run.log" is found,
            // "tool/old/run.log" is not.
            if (isLogName(name)) {
                logs.push_back(entry);
                continue;
            }
            // Some file systems do not report a type. Such an entry is tried as a folder, and if
            // it is none the listing comes back empty.
            if (type != DT_DIR && type != DT_UNKNOWN) continue;
            for (const auto& [inner, innerType] : typedListing(entry, false))
                if (isLogName(inner) && !own(entry / inner)) logs.push_back(entry / inner);
        }
    }
    const fs::path dotCache = places.home / ".cache";
    const bool separateDotCache = standard(dotCache) != standard(places.cacheHome);
    for (const auto& folder : {places.cacheHome, separateDotCache ? dotCache : fs::path()}) {
        if (folder.empty()) continue;
        for (const auto& name : listing::names(folder)) {
            const fs::path entry = folder / name;
            if (!isLogName(name) || own(entry) || covered.count(standard(entry)) != 0) continue;
            logs.push_back(entry);
            // Marks the entry as covered so that the collection of cache folders below does not
            // count the same log again as a cache.
            covered.insert(standard(entry));
        }
    }
    if (!places.journal.empty() && places.uid) {
        // For uid 1000 this accepts "user-1000.journal" and names that start with "user-1000@" and
        // end in a journal extension. Requiring the "." or "@" right after the number keeps out
        // the files of uid 10001.
        const std::string mine = "user-" + std::to_string(*places.uid);
        for (const auto& machine : listing::names(places.journal))
            for (const auto& name : listing::names(places.journal / machine))
                if (name == mine + ".journal" ||
                    (name.starts_with(mine + "@") &&
                     (name.ends_with(".journal") || name.ends_with(".journal~"))))
                    journalFiles.push_back(places.journal / machine / name);
    }
    // The test for a known uid is needed for the comparison too: coreDumpOwner() returns an empty
    // optional for other names, and two empty optionals compare equal, so without it foreign files
    // would match.
    if (!places.coreDumps.empty() && places.uid)
        for (const auto& name : listing::names(places.coreDumps))
            if (coreDumpOwner(name) == places.uid) coreDumps.push_back(places.coreDumps / name);

    // Must come after the log search, which adds to the covered set that this call reads.
    libraryCaches = uncovered(places.cacheHome);
    // The home's ".cache" is normally the cache folder itself; only a separate one is listed on its own.
    if (separateDotCache) dotCaches = uncovered(dotCache);
    for (const auto& name : listing::names(places.home / "Library/Application Support/MobileSync/Backup"))
        backups.push_back(places.home / "Library/Application Support/MobileSync/Backup" / name);
}

// Gives each standardised path once, in the order of the lists, so a folder named by two specs is
// walked only once. The hibernation file is not added separately; its size comes from its entry
// among the swap files.
std::vector<std::string> Plan::pathsToMeasure() const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](const fs::path& p) {
        std::string text = standard(p);
        if (seen.insert(text).second) out.push_back(std::move(text));
    };
    for (const auto& s : specs)
        for (const auto& p : s.paths) add(p);
    for (const auto* list : {&libraryCaches, &dotCaches, &logs, &journalFiles, &coreDumps, &backups})
        for (const auto& p : *list) add(p);
    for (const auto& p : places.swapFiles) add(p);
    return out;
}

std::string Plan::display(const fs::path& url, const fs::path& home) {
    return tildePath(standard(url), standard(home));
}

std::string Plan::dotCacheTitle(const std::string& name) {
    return name == "huggingface" ? "Hugging Face models" : name;
}

// Ignores ASCII case and accepts rotated logs: "Logs", "app.log" and "app.log.1" match, while
// "catalog" and "login" do not. A name that begins with ".log." is refused unless it also ends in
// ".log".
bool Plan::isLogName(std::string_view name) {
    const std::string lower = ascii::lowered(name);
    return lower == "log" || lower == "logs" || lower.ends_with(".log") ||
           (lower.find(".log.") != std::string::npos && !lower.starts_with(".log."));
}

// Reads the device's name and the backup date from the backup's property list. Either stays empty
// when the file, the key or the expected type is missing, and assemble() then falls back to
// general wording.
Plan::BackupInfo Plan::backupInfo(const fs::path& folder) {
    BackupInfo info;
    const auto bytes = platform::readFile(folder / "Info.plist", 16 << 20);
    if (!bytes || bytes->empty()) return info;
    plist_t root = nullptr;
    platform::lib::plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
    if (root == nullptr) return info;
    if (platform::lib::plist_get_node_type(root) == PLIST_DICT) {
        if (plist_t name = platform::lib::plist_dict_get_item(root, "Device Name");
            name != nullptr && platform::lib::plist_get_node_type(name) == PLIST_STRING) {
            char* text = nullptr;
            // libplist hands out an allocated copy of the string, which the caller has to free
            // after it is copied into the result.
            platform::lib::plist_get_string_val(name, &text);
            if (text != nullptr) info.deviceName = std::string(text);
            std::free(text);
        }
        if (plist_t date = platform::lib::plist_dict_get_item(root, "Last Backup Date");
            date != nullptr && platform::lib::plist_get_node_type(date) == PLIST_DATE) {
            // libplist counts dates from the start of 2001, but shortDate() expects seconds since
            // 1970, so the offset is added along with the microseconds as a fraction.
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            platform::lib::plist_get_date_val(date, &sec, &usec);
            info.lastBackup =
                static_cast<double>(sec) + kReferenceDateOffset + static_cast<double>(usec) / 1e6;
        }
    }
    // Frees the whole tree, including the name and date nodes, which were only borrowed from the
    // dictionary.
    platform::lib::plist_free(root);
    return info;
}

std::string Plan::dotCacheReason(const std::string& name) {
    if (name == "huggingface")
        return "AI models and datasets downloaded by Python tools; they download again the next time a tool "
               "asks "
               "for them, which can take a while.";
    return "A tool's download or build cache in your home folder; it downloads or rebuilds what it needs.";
}

// Keeps an item only if none of its paths equals, contains or lies inside a path of an item kept
// earlier, so the order of the input decides who wins. For "/c/x", "/c/x/y" and "/c/z" the second
// is dropped. One overlapping path drops the whole item, and an item without paths never overlaps.
std::vector<ReclaimableItem> removingOverlaps(const std::vector<ReclaimableItem>& items) {
    std::vector<std::string> claimed;
    std::vector<ReclaimableItem> out;
    const auto under = [](const std::string& a, const std::string& b) {
        return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
    };
    for (const auto& i : items) {
        std::vector<std::string> paths;
        for (const auto& u : i.urls) paths.push_back(standard(u));
        // Compares with the paths of kept items only; a dropped item claims nothing, so it cannot
        // push out a later one.
        const bool overlaps = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return std::any_of(claimed.begin(), claimed.end(),
                               [&](const std::string& c) { return p == c || under(p, c) || under(c, p); });
        });
        if (overlaps) continue;
        out.push_back(i);
        claimed.insert(claimed.end(), paths.begin(), paths.end());
    }
    return out;
}

// Turns measured sizes into the four groups of reclaimable items, touching the disk again only to
// read a backup's details. It builds one list per group, sorts each by size, removes overlaps
// inside and then between the lists, and returns all four groups even when some are empty.
std::vector<Group> Plan::assemble(const Sizes& sizes, const ResolveName& resolveName) const {
    const auto fromSpecs = [&](const std::string& group, Safety safety) {
        std::vector<ReclaimableItem> out;
        for (const auto& s : specs) {
            if (s.group != group) continue;
            // A place named twice (a tool's two folders being one here) counts once.
            std::vector<fs::path> existing;
            std::set<std::string> taken;
            uint64_t total = 0;
            for (const auto& p : s.paths) {
                const uint64_t size = sizeOf(sizes, p);
                if (size == 0 || !taken.insert(standard(p)).second) continue;
                existing.push_back(p);
                total += size;
            }
            // The threshold applies to the sum, so two folders that are each too small can qualify
            // together. A total above 0 also means that at least one path was kept, which front()
            // below needs.
            if (total == 0 || total < s.minBytes) continue;
            out.push_back(item(s.id, s.title, display(existing.front(), places.home), existing, total, safety,
                               s.reason));
        }
        return out;
    };

    std::vector<ReclaimableItem> developer = fromSpecs("developer", Safety::lookFirst);

    std::vector<ReclaimableItem> caches = fromSpecs("caches", Safety::safeToClear);
    std::vector<fs::path> pool;
    uint64_t pooled = 0;
    for (const auto& folder : libraryCaches) {
        const uint64_t size = sizeOf(sizes, folder);
        if (size == 0) continue;
        // Small folders are gathered into a single item further down, with all their paths, so the
        // list stays short while their space still counts.
        if (size < cacheListThreshold) {
            pool.push_back(folder);
            pooled += size;
            continue;
        }
        const std::string name = folder.filename().string();
        const bool bundleLike = isBundleLike(name);
        // Asks for an app's name only when the folder looks like an app id and a resolver was
        // given; otherwise the folder's own name becomes the title.
        const auto app = bundleLike && resolveName ? resolveName(name) : std::nullopt;
        caches.push_back(item(
            "sd:cache:" + name, app ? *app + " cache" : name, display(folder, places.home), {folder}, size,
            Safety::safeToClear,
            app ? "Temporary files " + *app +
                      " keeps to start and load faster; it rebuilds them as it needs them."
                : "Temporary files kept by an app or tool to run faster; it rebuilds them as it needs them.",
            bundleLike ? std::optional<std::string>(name) : std::nullopt));
    }
    for (const auto& folder : dotCaches) {
        const uint64_t size = sizeOf(sizes, folder);
        if (size < cacheListThreshold) continue;
        const std::string name = folder.filename().string();
        caches.push_back(item("sd:dotcache:" + name, dotCacheTitle(name), display(folder, places.home),
                              {folder}, size, Safety::safeToClear, dotCacheReason(name)));
    }
    // The text names the limit in words, so it has to be changed together with cacheListThreshold.
    if (pooled > 0)
        caches.push_back(
            item("sd:cache:other", "Other caches", display(places.cacheHome, places.home), pool, pooled,
                 Safety::safeToClear,
                 "Many small cache folders, each under 50 MB; apps rebuild them as they need them."));

    std::vector<ReclaimableItem> logItems;
    uint64_t logTotal = 0;
    std::vector<fs::path> logURLs;
    std::vector<std::string> logPlaces;
    for (const auto& entry : logs) {
        const uint64_t size = sizeOf(sizes, entry);
        logTotal += size;
        if (size == 0) continue;
        logURLs.push_back(entry);
        // Logs below the state folder are shown under that folder itself, so the logs of twenty
        // programs give one place in the text. Others show their parent folder, and each place
        // appears once.
        const bool state = !places.stateHome.empty() && under(standard(entry), standard(places.stateHome));
        const auto place = display(state ? places.stateHome : entry.parent_path(), places.home);
        if (std::find(logPlaces.begin(), logPlaces.end(), place) == logPlaces.end())
            logPlaces.push_back(place);
    }
    if (logTotal > 0) {
        std::string location;
        for (const auto& p : logPlaces) location += (location.empty() ? "" : ", ") + p;
        logItems.push_back(item("sd:logs:app", "App logs", location, logURLs, logTotal, Safety::safeToClear,
                                "Text logs apps write while they run; new ones are created when needed."));
    }
    // What only the system removes: the journal's files of this user, and the core dumps of its programs.
    const auto systemFiles = [&](const std::vector<fs::path>& files) {
        uint64_t total = 0;
        for (const auto& f : files) total += sizeOf(sizes, f);
        return total;
    };
    // A total above 0 guarantees a first file, whose folder is shown as the location. The empty
    // path list means the item is for information: there is nothing in it that a clean-up could
    // move.
    if (const uint64_t journal = systemFiles(journalFiles); journal > 0)
        logItems.push_back(
            item("sd:logs:journal", "Journal files", journalFiles.front().parent_path().string(), {}, journal,
                 Safety::managedByMacOS,
                 "Messages your programs wrote to systemd's journal; journald removes the oldest "
                 "by itself once the journal reaches its size limit."));
    if (const uint64_t dumps = systemFiles(coreDumps); dumps > 0)
        logItems.push_back(
            item("sd:logs:diagnostics", "Crash and diagnostic reports", places.coreDumps.string(), {}, dumps,
                 Safety::managedByMacOS,
                 "Memory images systemd-coredump kept when your programs crashed (the crash list "
                 "shows them); systemd removes them by itself after a few days."));
    const auto logSpecs = fromSpecs("logs", Safety::safeToClear);
    logItems.insert(logItems.end(), logSpecs.begin(), logSpecs.end());

    std::vector<ReclaimableItem> backupItems;
    for (const auto& folder : backups) {
        const uint64_t size = sizeOf(sizes, folder);
        if (size == 0) continue;
        const auto info = backupInfo(folder);
        backupItems.push_back(
            item("sd:backup:" + folder.filename().string(),
                 info.deviceName ? "Backup of " + *info.deviceName : "Device backup",
                 display(folder, places.home), {folder}, size, Safety::lookFirst,
                 info.lastBackup
                     ? "A full copy of this device made on " + shortDate(*info.lastBackup) +
                           "; removing it means the device can no longer be restored from this computer "
                           "to that state."
                     : "A full copy of an iPhone or iPad; removing it means that device can no longer "
                       "be restored from this computer."));
    }

    // The order of the lists is a priority. Inside a list the larger item wins because of the
    // sorting, but between lists the earlier list wins whatever the sizes: a folder claimed by
    // both developer data and caches stays with developer data.
    std::vector<std::vector<ReclaimableItem>> lists{developer, caches, logItems, backupItems};
    for (auto& list : lists) {
        sortBySize(list);
        list = removingOverlaps(list);
    }
    std::vector<ReclaimableItem> joined;
    for (const auto& list : lists) joined.insert(joined.end(), list.begin(), list.end());
    // Survivors are remembered by id and looked up again when the groups are filled, so ids need
    // to be distinct across the lists.
    std::set<std::string> kept;
    for (const auto& i : removingOverlaps(joined)) kept.insert(i.id);

    // These names and the safety levels below are matched to the lists by position; a new group
    // has to be added at the same place in all three, and the loop's bound raised.
    const std::pair<const char*, const char*> ids[] = {{"developer", "Developer data"},
                                                       {"caches", "Caches"},
                                                       {"logs", "Logs and diagnostics"},
                                                       {"backups", "Backups and installers"}};
    const Safety safeties[] = {Safety::lookFirst, Safety::safeToClear, Safety::safeToClear,
                               Safety::lookFirst};
    std::vector<Group> out;
    for (std::size_t g = 0; g < 4; ++g) {
        Group group{ids[g].first, ids[g].second, safeties[g], {}};
        for (const auto& i : lists[g])
            if (kept.count(i.id) != 0) group.items.push_back(i);
        out.push_back(std::move(group));
    }
    return out;
}

Group managedGroup(const Places& places, const Plan::Sizes& sizes,
                   const std::optional<HiddenSpace::Summary>& hidden) {
    Group group{"macos", "Managed by Linux", Safety::managedByMacOS, {}};
    uint64_t swap = 0;
    std::vector<std::string> names;
    // The hibernation file is usually a swap file as well. Comparing standardised texts leaves it
    // out of the swap total, so an 8 GB file used for both appears once, as the hibernation image.
    const auto hibernation = places.hibernationFile ? standard(*places.hibernationFile) : std::string();
    for (const auto& file : places.swapFiles) {
        if (standard(file) == hibernation) continue;  // shown as the hibernation image below
        swap += sizeOf(sizes, file);
        names.push_back(file.string());
    }
    if (swap > 0) {
        std::string location;
        for (const auto& n : names) location += (location.empty() ? "" : ", ") + n;
        group.items.push_back(
            item("sd:macos:swap", "Swap files", location, {}, swap, Safety::managedByMacOS,
                 "Memory Linux moved to disk when RAM filled up; the system keeps the file for "
                 "that and manages it itself."));
    }
    if (places.hibernationFile)
        if (const uint64_t image = sizeOf(sizes, *places.hibernationFile); image > 0)
            group.items.push_back(
                item("sd:macos:sleepimage", "Hibernation image", places.hibernationFile->string(), {}, image,
                     Safety::managedByMacOS,
                     "The swap file the computer hibernates to: Linux writes memory into it to "
                     "restore your session after hibernation, and uses it as swap the rest of "
                     "the time."));
    // Linux frees no space by itself, so there is no purgeable item.
    if (hidden && !hidden->snapshots.empty())
        group.items.push_back(item("sd:macos:snapshots", "Local snapshots", "Snapshots of the system disk",
                                   {}, 0, Safety::managedByMacOS,
                                   "Restore points of snapper, Timeshift, btrfs or LVM; their tools remove "
                                   "them by their own rules, and their size is not reported."));
    return group;
}

// Allocated bytes of a file or a whole tree on one file system. Missing paths, folders that cannot
// be listed and cancelled walks give no value, which keeps a partial sum from passing as a size. A
// link given as the path counts only itself.
std::optional<uint64_t> allocatedSize(const std::string& path, const IsCancelled& isCancelled) {
    const auto top = platform::linkInfo(path);
    if (!top) return std::nullopt;
    if (!top->isFolder()) return top->allocated;
    // Opened only to learn that the folder may be listed.
    if (!platform::FileDescriptor(listing::openKeepingAccessDate(
            AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)))
        return std::nullopt;
    uint64_t total = top->allocated;
    std::unordered_set<uint64_t> links;
    std::size_t count = 0;
    bool stopped = false;
    listing::walkTree(path, true, [&](const listing::WalkEntry& e) {
        if (++count % 512 == 0 && isCancelled && isCancelled()) {
            stopped = true;
            return listing::Step::stop;
        }
        if (!e.sx) return listing::Step::skip;
        const auto& sx = *e.sx;
        const bool folder = S_ISDIR(sx.stx_mode);
        // Nothing of another file system mounted below is counted, its mount folder included.
        if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != top->device) return listing::Step::skip;
        // Only files with more than one link can turn up twice, so only they are remembered, which
        // keeps the set small on large trees. The key joins inode and device.
        if (S_ISREG(sx.stx_mode) && sx.stx_nlink > 1 &&
            !links
                 .insert(sx.stx_ino * 0x9E3779B97F4A7C15ULL ^
                         (uint64_t{sx.stx_dev_major} << 32 | sx.stx_dev_minor))
                 .second)
            return listing::Step::skip;
        // Folders and links add their own blocks too. A top folder of 4096 bytes with an empty
        // folder of 4096 and a file of 8192 under two names gives 16384.
        total += listing::allocated(sx);
        return folder ? listing::Step::enter : listing::Step::skip;
    });
    if (stopped) return std::nullopt;
    return total;
}

// Looks up the display name for a desktop id. The entries are shared by all callers, so the lock
// is held over refreshing and looking up, and the name is copied into the result before it is
// released.
std::optional<std::string> appName(const std::string& bundleID) {
    static std::mutex mutex;
    static platform::AppEntries entries;
    std::lock_guard guard(mutex);
    entries.refresh();
    const auto* entry = entries.byId(bundleID);
    if (entry == nullptr) return std::nullopt;
    return entry->name;
}

// Runs the whole job: plan, measure in parallel, assemble, then add the system's own files. The
// callbacks isCancelled and progress are called from several threads at once and have to cope with
// that; hidden and resolveName run on the calling thread after the workers have ended.
std::vector<Group> measure(const Places& places, const std::function<HiddenSpace::Summary()>& hidden,
                           const Plan::ResolveName& resolveName, const IsCancelled& isCancelled,
                           const Progress& progress) {
    const Plan plan(places);
    const auto paths = plan.pathsToMeasure();
    std::mutex sizesLock;
    Plan::Sizes sizes;
    std::mutex counterLock;
    std::size_t finished = 0;
    if (progress) progress(0, "");

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            // The atomic counter hands each index to exactly one thread, so a worker stuck on a
            // large folder does not hold up the others.
            const std::size_t i = next++;
            if (i >= paths.size()) return;
            // After a cancel the workers still run through the remaining indexes, but without
            // measuring, and end quickly.
            if (isCancelled && isCancelled()) continue;
            const auto size = allocatedSize(paths[i], isCancelled);
            // A path without a size gets no entry and later reads as 0; it still counts as
            // finished, so the progress reaches the end.
            if (size) {
                std::lock_guard guard(sizesLock);
                sizes[paths[i]] = *size;
            }
            std::size_t n = 0;
            {
                std::lock_guard guard(counterLock);
                n = ++finished;
            }
            // Called outside the lock, so a slow callback does not block the counting. The price
            // is order: with four paths, the report of 3/4 may arrive after that of 4/4.
            if (progress)
                progress(static_cast<double>(n) / static_cast<double>(paths.size()),
                         fs::path(paths[i]).filename().string());
        }
    };
    // The number of cores may be reported as 0, hence the lower bound of 1. Three paths on eight
    // cores give three threads, and no paths give none.
    const std::size_t threads =
        std::min<std::size_t>(paths.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread runs the work as well: four threads are three new
    // ones and the caller.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    // A cancelled run returns no groups at all, since the sizes gathered so far would be
    // incomplete.
    if (isCancelled && isCancelled()) return {};

    Plan::Sizes copy;
    {
        std::lock_guard guard(sizesLock);
        copy = sizes;
    }
    auto groups = plan.assemble(copy, resolveName);
    const std::optional<HiddenSpace::Summary> summary = hidden ? std::optional(hidden()) : std::nullopt;
    groups.push_back(managedGroup(places, copy, summary));
    if (progress) progress(1, "");
    // assemble() and managedGroup() may return groups without items; these are dropped here so
    // that callers see only groups with something in them.
    std::vector<Group> out;
    for (auto& g : groups)
        if (!g.items.empty()) out.push_back(std::move(g));
    return out;
}

std::vector<Group> measure(const IsCancelled& isCancelled, const Progress& progress) {
    return measure(
        Places::system(), [] { return HiddenSpace::read("/"); }, appName, isCancelled, progress);
}

}  // namespace korvista::SystemDataBreakdown
