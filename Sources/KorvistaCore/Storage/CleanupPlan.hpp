#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Platform/Processes/OpenFiles.hpp"

namespace korvista {

// The sections of the clean-up list, in display order.
enum class CleanupSection { caches, developer, logs, largeOld, appCaches };
inline constexpr std::array kCleanupSectionNames{
    std::pair{CleanupSection::caches, std::string_view{"caches"}},
    std::pair{CleanupSection::developer, std::string_view{"developer"}},
    std::pair{CleanupSection::logs, std::string_view{"logs"}},
    std::pair{CleanupSection::largeOld, std::string_view{"largeOld"}},
    std::pair{CleanupSection::appCaches, std::string_view{"appCaches"}}};
inline constexpr std::array allCleanupSections{CleanupSection::caches, CleanupSection::developer,
                                               CleanupSection::logs, CleanupSection::largeOld,
                                               CleanupSection::appCaches};
std::string_view toString(CleanupSection section);
std::string_view title(CleanupSection section);        // "Caches", "Developer data", ...
std::string_view systemImage(CleanupSection section);  // the symbol name of the section

// One line of the clean-up list. Its id says where it came from: "sys:", "app:" or "file:".
struct CleanupEntry {
    ReclaimableItem item;
    CleanupSection section = CleanupSection::caches;
    std::optional<std::string> ownerName;

    const std::string& id() const { return item.id; }
    friend bool operator==(const CleanupEntry&, const CleanupEntry&) = default;
};

// What one Move to Trash of clean-up entries did.
struct CleanupTrashOutcome {
    struct Failure {
        std::string title;
        std::string reason;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    uint64_t freed = 0;
    std::set<std::string> movedIDs;
    std::set<std::string> movedPaths;
    std::vector<Failure> failures;
    std::vector<std::string> skippedRunning;
    // "name (pid N)" for each program of this user whose descriptors, working folder and mappings the move's
    // walks could not read: what it holds may have moved, unless its name tied a place to it.
    std::vector<std::string> unchecked;
    friend bool operator==(const CleanupTrashOutcome&, const CleanupTrashOutcome&) = default;
};

// Turns the storage scans into the clean-up list, decides what is ticked and blocked, and moves the chosen
// entries to the Trash.
namespace CleanupPlan {

inline constexpr std::string_view refusedReason = "Outside your home folder or protected.";

std::vector<CleanupEntry> entries(const std::vector<SystemDataBreakdown::Group>& groups);
std::vector<CleanupEntry> entries(const std::vector<AppDiskUsage>& apps, uint64_t minimumBytes,
                                  const std::filesystem::path& home);
std::vector<CleanupEntry> entries(const std::vector<CleanupCandidate>& candidates,
                                  const std::filesystem::path& home);
// Drops what another entry covers, lends owners to what lies inside an app's entry, sorts for display.
std::vector<CleanupEntry> merge(const std::vector<CleanupEntry>& joined);
CleanupSection section(std::string_view groupID);
uint64_t allocatedSize(const std::filesystem::path& url);

bool isBlocked(const CleanupEntry& entry, const std::set<std::string>& running);
std::set<std::string> defaultSelection(const std::vector<CleanupEntry>& entries,
                                       const std::set<std::string>& running);
uint64_t totalBytes(const std::vector<CleanupEntry>& entries, const std::set<std::string>& ids);

// The clean-up guard: only what lies inside the home folder (the last component not resolved) and is none
// of the folders the desktop needs at the home's top nor inside a per-app sandbox; and then only what the
// Trash guard allows. The reason, or nothing when the
// item may go: `refusedReason` for what lies outside the clean-up's places, the guard's text otherwise.
std::optional<std::string> refusal(const std::filesystem::path& url, const TrashGuard& guard);
bool isTrashAllowed(const std::filesystem::path& url, const HomeFolders& home);
bool isTrashAllowed(const std::filesystem::path& url, const std::filesystem::path& home);
// The guard of the clean-up in `home`: this user's folders when it is this user's home, else its own.
TrashGuard guardFor(const std::filesystem::path& home);

// Moves one item to the Trash: where it went, or why it did not.
using Mover = std::function<platform::TrashOutcome(const std::filesystem::path& url)>;
// The default: moves the item out of its folder opened beneath the home folder (or /Applications), so the
// item that was checked is the item that moves.
Mover defaultMover(const std::filesystem::path& home);

// The running program that uses the file or folder at `url` now: one holding something open, mapped or as its
// working folder at or below it (as given or with its links resolved), or, when `byName`, one named as the
// folder is (case and signs aside: "Openbox" uses ~/.cache/openbox). Read afresh from /proc under `root` on
// every call, this process aside. Its name, or nothing.
std::optional<std::string> userOf(const std::filesystem::path& url, bool byName,
                                  const platform::FsRoot& root = platform::FsRoot::system());

// What Move to Trash would do with one entry now, moving nothing.
struct Verdict {
    std::optional<std::string> refusal;  // why it refuses the entry (its first place refused), or nothing
    std::vector<std::string> inUse;      // "program (~/place)" for each of its places a running program uses
    bool allInUse = false;               // a running program uses every place it has: none of it would move
    friend bool operator==(const Verdict&, const Verdict&) = default;
};
struct Verdicts {
    std::vector<Verdict> entries;  // one for each entry
    // "name (pid N)" for each program of this user whose descriptors, working folder and mappings could not
    // be read: a place is left alone for it only when its name ties the place to it.
    std::vector<std::string> unchecked;
};
// The verdict on each entry, with the holders of all their places read in one walk of /proc.
Verdicts verdicts(const std::vector<CleanupEntry>& entries, const TrashGuard& guard);
// Whether the move would leave the whole entry where it is: it refuses it, or every place of it is in use.
// Such an entry is never ticked.
bool leavesAlone(const Verdict& verdict);
// `defaultSelection` without the entries whose verdict (at the same position) leaves them alone.
std::set<std::string> defaultSelection(const std::vector<CleanupEntry>& entries,
                                       const std::set<std::string>& running,
                                       const std::vector<Verdict>& verdicts);

// Moves the entries. An entry of a running app is skipped; so is each of an entry's places that a running
// program uses (by name everywhere but among the large and old files), and only the rest of the entry moves.
// The holders of every place are read in one walk before the moves and once more after them, for the places
// now in the Trash: a place a program opened meanwhile is put back where it was (or, when something has
// taken its name, reported as left in the Trash). The programs either walk could not read are named.
CleanupTrashOutcome trash(const std::vector<CleanupEntry>& entries, const std::filesystem::path& home,
                          const std::function<std::set<std::string>()>& runningBundleIDs, const Mover& mover);
// The same under a given guard (the application's knows where its own stores are).
CleanupTrashOutcome trash(const std::vector<CleanupEntry>& entries, const TrashGuard& guard,
                          const std::function<std::set<std::string>()>& runningBundleIDs, const Mover& mover);

}  // namespace CleanupPlan

}  // namespace korvista
