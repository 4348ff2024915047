#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Storage/HiddenSpace.hpp"

namespace korvista {

// Names what fills the disk besides the user's documents: developer data, tool and app caches, logs,
// backups and installers, and the space the system manages (swap files, snapshots), as groups of items the
// user may clear, should look at first, or can only leave to the system.
namespace SystemDataBreakdown {

inline constexpr std::string_view purgeableID = "sd:macos:purgeable";
inline constexpr uint64_t cacheListThreshold = 50'000'000;
inline constexpr uint64_t namedCacheThreshold = 1'000'000;

struct Group {
    std::string id;  // "developer", "caches", "logs", "backups", "macos"
    std::string title;
    Safety safety = Safety::lookFirst;
    std::vector<ReclaimableItem> items;

    uint64_t bytes() const;
    // Without the purgeable item, which overlaps the caches and snapshots.
    uint64_t distinctBytes() const;
};

// The roots of a run. `cacheHome` is the user's cache folder ($XDG_CACHE_HOME), `dataHome` the data folder
// ($XDG_DATA_HOME), `stateHome` the state folder where programs keep their logs ($XDG_STATE_HOME);
// `swapFiles` are the swap files in use. Empty places are not looked at.
struct Places {
    std::filesystem::path home;
    std::filesystem::path cacheHome;
    std::filesystem::path dataHome;
    std::vector<std::filesystem::path> swapFiles;
    std::filesystem::path stateHome;
    // The program's own folders (its logs, hang reports and caches, the disk map's among them): in use, so
    // never offered for the Trash.
    std::vector<std::filesystem::path> ownFolders;
    // The journal's folder (its machine folders hold the user's files "user-<uid>….journal") and the core
    // dumps' folder ("core.<program>.<uid>.…"), with whose files they are; only the system removes these.
    std::filesystem::path journal;
    std::filesystem::path coreDumps;
    std::optional<std::uint32_t> uid;
    // The swap file the machine hibernates to, one of `swapFiles`.
    std::optional<std::filesystem::path> hibernationFile;
    // This user's: $HOME, the XDG folders, /Applications, /Library, the swap files of /proc/swaps, the
    // program's own folders, the journal, the core dumps and the hibernation file.
    static Places system();
};

// One known folder (or two places of the same data) that yields one item.
struct Spec {
    std::string id;
    std::string group;
    std::string title;
    std::vector<std::filesystem::path> paths;
    std::string reason;
    uint64_t minBytes = 0;
};

struct Plan {
    Places places;
    std::vector<Spec> specs;
    std::vector<std::filesystem::path> libraryCaches;  // the entries of the cache folder
    std::vector<std::filesystem::path> dotCaches;  // a separate ~/.cache's entries (none when it is the same)
    // The user's logs: log files and log folders of the programs' state folders, and those at the top of the
    // cache folder.
    std::vector<std::filesystem::path> logs;
    std::vector<std::filesystem::path> journalFiles;  // the user's journal files
    std::vector<std::filesystem::path> coreDumps;     // the user's core dumps
    std::vector<std::filesystem::path> backups;

    explicit Plan(Places places);
    std::vector<std::string> pathsToMeasure() const;
    static std::vector<Spec> developerSpecs(const Places& places);
    static std::vector<Spec> namedCacheSpecs(const Places& places);

    using Sizes = std::map<std::string, uint64_t>;
    using ResolveName = std::function<std::optional<std::string>(const std::string& bundleID)>;
    // The groups developer, caches, logs and backups, in that order, possibly empty.
    std::vector<Group> assemble(const Sizes& sizes, const ResolveName& resolveName) const;
    static std::string display(const std::filesystem::path& url, const std::filesystem::path& home);
    static std::string dotCacheTitle(const std::string& name);
    static std::string dotCacheReason(const std::string& name);
    // The device name and the date of the last backup that a device backup's Info.plist records.
    struct BackupInfo {
        std::optional<std::string> deviceName;
        std::optional<double> lastBackup;  // seconds since 1970
    };
    static BackupInfo backupInfo(const std::filesystem::path& folder);
    // Whether a file or folder name is a log's: "log", "logs", "*.log" and rotated "*.log.1", "*.log.gz".
    static bool isLogName(std::string_view name);
};

// The system-managed group: swap files, and the volume's snapshots when a hidden-space reading is given.
Group managedGroup(const Places& places, const Plan::Sizes& sizes,
                   const std::optional<HiddenSpace::Summary>& hidden);
// The items in order, dropping each whose paths equal, lie inside or contain a path of an item before it.
std::vector<ReclaimableItem> removingOverlaps(const std::vector<ReclaimableItem>& items);

using IsCancelled = std::function<bool()>;
using Progress = std::function<void(double fraction, const std::string& label)>;

// Blocks while every place is measured in parallel; groups without items are left out; cancelled: empty.
std::vector<Group> measure(const IsCancelled& isCancelled = {}, const Progress& progress = {});
std::vector<Group> measure(const Places& places, const std::function<HiddenSpace::Summary()>& hidden,
                           const Plan::ResolveName& resolveName, const IsCancelled& isCancelled = {},
                           const Progress& progress = {});
// The desktop's name for an app id: the Name= of the desktop entry with that id.
std::optional<std::string> appName(const std::string& bundleID);

// Allocated bytes of a file or a folder's tree (hard links once, links not followed, one file system);
// absent when the path cannot be read or the walk was cancelled.
std::optional<uint64_t> allocatedSize(const std::string& path, const IsCancelled& isCancelled = {});

}  // namespace SystemDataBreakdown

}  // namespace korvista
