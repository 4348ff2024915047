#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"

namespace korvista::ExploreRules {

// One tile of the map: a node of the index, or the rest of the folder (id -1).
struct TreemapItem {
    int32_t id = 0;
    std::string name;
    uint64_t bytes = 0;
    int64_t fileCount = 0;
    FileKind kind = FileKind::other;
    bool isDirectory = false;
    std::vector<TreemapItem> children;  // a large folder's preview tiles
    friend bool operator==(const TreemapItem&, const TreemapItem&) = default;
};

inline constexpr int32_t everythingElseID = -1;
inline constexpr int shortList = 25;
inline constexpr int longList = 300;
inline constexpr int mapChildren = 60;
inline constexpr int previewChildren = 24;

// The tiles of a folder: its 60 largest non-empty children (folders above 6 % of it with up to 24 inner
// tiles), then "Everything else" when the rest is above 1/200 of the folder.
std::vector<TreemapItem> tiles(const DiskIndex& index, int32_t folder);

// The folder shown for a remembered path: its node, else the root's.
std::optional<DiskIndex::Node> currentFolder(const DiskIndex& index, const std::optional<std::string>& path);

// The list under the map, expanded or not, and the button that toggles it (none when it would change
// nothing).
int listLimit(bool showAll);
std::optional<std::string> listButton(int shown, int total, bool showAll);

// From 900 points on, the list and the map side by side with the map this wide; narrower, stacked.
struct Arrangement {
    bool sideBySide = false;
    double mapWidth = 0;
    friend bool operator==(const Arrangement&, const Arrangement&) = default;
};
Arrangement arrangement(double width);

// The model names its root when a custom root is set or another root than home is chosen.
bool namesRoot(const DiskIndexModel& model);
std::string rootTitle(const DiskIndexModel& model);
std::string scanButton(const DiskIndexModel& model);
std::string readingTitle(const DiskIndexModel& model);

// A folder the build records but never enters, shown as such.
bool isSkipped(const DiskIndex::Node& node, const DiskIndex& index);
// The note under a row's name.
std::string rowNote(const DiskIndex::Node& node, bool isSkipped, bool isUnread);
// "~" for the home folder as a whole leading component only.
std::string rowTooltip(const std::string& path, const std::string& home);
std::string shareTooltip(double share);

std::string confirmTitle(const std::string& name);
std::string confirmMessage(uint64_t bytes);
std::string trashOutcome(const std::string& name, const DiskIndexModel::TrashResult& result);
// Where the tab goes after the folder it shows was moved to the Trash: its parent, or the root (none).
std::optional<std::string> folderAfterTrash(const DiskIndex& index, const std::string& trashed);
std::string emptyFolderText(bool isDirectory);

// "Scanned 5 minutes ago": the build time against now, in the user's language.
std::string scannedText(double builtAt, double now);
// "12 Mar 2025" in the order of the user's language.
std::string shortDate(double seconds);

// The tile's tooltip: "<name>: <size> in <n> files" for a folder node, else "<name>: <size>".
std::string tooltip(const TreemapItem& item);

// The kind bar: kinds with bytes, largest first, and the width of each segment (at least 2 points) in a
// bar `width` wide with 1.5 points between segments.
struct KindPart {
    FileKind kind = FileKind::other;
    uint64_t bytes = 0;
    double width = 0;
    friend bool operator==(const KindPart&, const KindPart&) = default;
};
std::vector<KindPart> kindParts(const std::map<FileKind, uint64_t>& totals, double width);
std::string kindTooltip(FileKind kind, uint64_t bytes);

// The root menu above the map: home, the drives between dividers, the whole disk.
struct RootEntry {
    std::optional<DiskIndexModel::ScanRoot> root;  // none: a divider
    std::string title;
    std::string symbol;
    friend bool operator==(const RootEntry&, const RootEntry&) = default;
};
std::vector<RootEntry> rootMenu(const DiskIndexModel& model);
// The note under the menu while the whole disk is mapped.
std::optional<std::string> rootNote(const DiskIndexModel::ScanRoot& selection);

// What grew since an earlier scan: the compared scans, the total line and up to 8 folders.
struct WhatGrew {
    struct Row {
        std::string path;    // relative to the root
        std::string detail;  // "<old> → <new>", or the new or gone text
        std::string change;  // "+1.2 GB", "−300 MB"
        bool grew = false;
        std::optional<std::string> openURL;  // the folder, while the index shown holds it
        friend bool operator==(const Row&, const Row&) = default;
    };
    double baselineDate = 0;
    std::vector<double> olderDates;  // newest first; the menu shows them from 2 on
    std::string title;               // "What grew since <date>"
    std::string totalLine;
    std::vector<Row> rows;  // empty: "No folder changed by more than 100 MB."
};
// None with fewer than 2 summaries; a compared date that matches no older scan falls back to the one
// before the newest.
std::optional<WhatGrew> whatGrew(const std::vector<DiskGrowth::Summary>& summaries,
                                 std::optional<double> compareDate, const DiskIndex& index);
// The signed size of a difference: "+" or the minus sign U+2212, then the size.
std::string signedSize(int64_t difference);
// Day, abbreviated month, year, hour and minutes in the order of the user's language.
std::string scanDate(double seconds);
// Hour and minutes alone, in the user's language.
std::string timeOfDay(double seconds);
// "5 minutes ago", "yesterday": named where the language has a name.
std::string relative(double secondsAgo);

}  // namespace korvista::ExploreRules
