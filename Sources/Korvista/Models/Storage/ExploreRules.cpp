/*
 * Turns the disk map and its model into what a view of it shows: treemap tiles, list and button
 * texts, the bar of file kinds, the menu of roots and the comparison with earlier scans. The
 * functions keep no state, so the same input gives the same result, apart from language and
 * locale. Folders travel as optional paths, where an empty one stands for the root of the map.
 * Byte counts are unsigned and become signed only for differences, after a clamp.
 */
#include "Korvista/Models/Storage/ExploreRules.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "Korvista/Models/Components/DateText.hpp"
#include "Korvista/Models/Storage/FileKindStyle.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista {

namespace {

// A date by a skeleton of fields, in the order of the user's language.
std::string formatDate(double seconds, const char* skeleton) {
    return DateText::format(seconds, skeleton);
}

}  // namespace

namespace ExploreRules {

namespace {

// The nested tiles start out empty; tiles() fills them for large folders.
TreemapItem itemOf(const DiskIndex::Node& n) {
    return TreemapItem{n.id, n.name, n.bytes, n.fileCount, n.kind, n.isDirectory, {}};
}

}  // namespace

// An unknown folder gives no tiles. Otherwise there is one per child above 0 bytes, within the
// limit of mapChildren, and possibly one for the remainder.
std::vector<TreemapItem> tiles(const DiskIndex& index, int32_t folderID) {
    const auto folder = index.node(folderID);
    if (!folder) return {};
    std::vector<TreemapItem> out;
    uint64_t shown = 0;
    // At least 1, so that the share below never divides by zero.
    const double folderBytes = std::max(static_cast<double>(folder->bytes), 1.0);
    for (const auto& child : index.children(folderID, mapChildren)) {
        if (child.bytes == 0) continue;
        TreemapItem item = itemOf(child);
        // Only a folder with more than 6 % of its parent gets a preview of its own content. In a
        // folder of 100 GB, that means above 6 GB.
        if (child.isDirectory && static_cast<double>(child.bytes) / folderBytes > 0.06)
            for (const auto& grandchild : index.children(child.id, previewChildren))
                if (grandchild.bytes != 0) item.children.push_back(itemOf(grandchild));
        shown += child.bytes;
        out.push_back(std::move(item));
    }
    // The remainder gets a tile only above half a percent of the folder: in one of 1,000 MB, 6 MB
    // are shown and 4 MB are not. Testing shown first keeps the unsigned subtraction from
    // wrapping.
    if (shown < folder->bytes && folder->bytes - shown > folder->bytes / 200)
        out.push_back(TreemapItem{
            everythingElseID, "Everything else", folder->bytes - shown, 0, FileKind::other, false, {}});
    return out;
}

// A path the map does not know, for instance after a new scan, falls back to the root. The result
// is empty only if the root itself has no node.
std::optional<DiskIndex::Node> currentFolder(const DiskIndex& index, const std::optional<std::string>& path) {
    int32_t id = DiskIndex::rootID;
    if (path)
        if (const auto found = index.id(std::filesystem::path(*path))) id = *found;
    if (auto node = index.node(id)) return node;
    return index.node(DiskIndex::rootID);
}

int listLimit(bool showAll) {
    return showAll ? longList : shortList;
}

// While entries are missing, the text depends on whether the long list is already in use: if not,
// it offers more with the total, else it names how many of the total are shown. Going back is
// offered only if the short list would really be shorter.
std::optional<std::string> listButton(int shown, int total, bool showAll) {
    if (shown < total && !showAll) return "Show more (" + Format::counted(total, "item", "items") + ")";
    if (shown < total) return "Show the " + std::to_string(shown) + " largest of " + std::to_string(total);
    if (showAll && total >= shortList + 1) return std::string("Show fewer");
    return std::nullopt;
}

// Below 900 points the parts are not side by side and the full width is used. Above, one part
// takes 42 %, up to 520: a width of 1,000 gives 420, and 1,300 would give 546 but is held at 520.
Arrangement arrangement(double width) {
    if (width < 900) return {false, width};
    return {true, std::max(360.0, std::min(width * 0.42, 520.0))};
}

bool namesRoot(const DiskIndexModel& model) {
    return model.isCustomRoot();
}

std::string rootTitle(const DiskIndexModel& model) {
    return namesRoot(model) ? model.title(model.selection()) : "Home";
}

std::string scanButton(const DiskIndexModel& model) {
    return namesRoot(model) ? "Scan \u201C" + model.title(model.selection()) + "\u201D" : "Scan home folder";
}

std::string readingTitle(const DiskIndexModel& model) {
    return namesRoot(model) ? "Reading \u201C" + model.title(model.selection()) + "\u201D"
                            : "Reading your home folder";
}

// Only a folder of 0 bytes can count as skipped, so the cheap test comes before the path is built.
// The path is normalised, because it is compared as text with the list of skipped folders.
bool isSkipped(const DiskIndex::Node& node, const DiskIndex& index) {
    if (!node.isDirectory || node.bytes != 0) return false;
    const std::string path = std::filesystem::path(index.url(node.id)).lexically_normal().string();
    const auto skipped = DiskIndex::skippedFolders();
    return std::find(skipped.begin(), skipped.end(), path) != skipped.end();
}

// The order matters: a skipped folder gets its own reason even if it also counts as unread, and
// both come before a file count that would read as an empty folder.
std::string rowNote(const DiskIndex::Node& node, bool skipped, bool unread) {
    if (skipped) return "Not read: Linux protects other apps' data";
    if (unread) return "Not read: Korvista may not open this folder";
    if (node.isDirectory) return Format::counted(node.fileCount, "file", "files");
    return "Modified " + shortDate(node.modified);
}

std::string rowTooltip(const std::string& path, const std::string& home) {
    return tildePath(path, home);
}

std::string shareTooltip(double share) {
    return Format::percent(share * 100, 0) + " of this folder";
}

std::string confirmTitle(const std::string& name) {
    return "Move \u201C" + name + "\u201D to the Trash?";
}

std::string confirmMessage(uint64_t bytes) {
    return Format::storage(bytes) +
           " moves to the Trash. You can put it back from the Trash until you empty it.";
}

// A single failure turns the whole line into the failure text, with the reason of the first entry.
std::string trashOutcome(const std::string& name, const DiskIndexModel::TrashResult& result) {
    if (!result.failures.empty())
        return "\u201C" + name + "\u201D could not be moved to the Trash: " + result.failures.begin()->second;
    return "Moved " + Format::storage(result.freed) +
           " to the Trash. Empty the Trash to actually free the space.";
}

// Gives the parent of the trashed item if the map knows it. An empty result means the root, which
// is also how currentFolder() reads it.
std::optional<std::string> folderAfterTrash(const DiskIndex& index, const std::string& trashed) {
    const std::filesystem::path parent = std::filesystem::path(trashed).parent_path();
    const auto id = index.id(parent);
    if (id && *id != DiskIndex::rootID) return parent.string();
    return std::nullopt;
}

std::string emptyFolderText(bool isDirectory) {
    return isDirectory ? "This folder is empty or could not be read." : "This is a file.";
}

std::string scannedText(double builtAt, double now) {
    // "Scanned yesterday", "Scanned 5 minutes ago": named where the language has a name.
    return "Scanned " + DateText::relative(std::min(builtAt, now), now);
}

std::string shortDate(double seconds) {
    return formatDate(seconds, "dMMMy");
}

std::string tooltip(const TreemapItem& item) {
    // Only real folders name a file count. The tile for everything else is no directory and
    // carries a count of 0, so it shows its size alone.
    if (item.id >= 0 && item.isDirectory)
        return item.name + ": " + Format::storage(item.bytes) + " in " +
               Format::counted(static_cast<std::int64_t>(item.fileCount), "file", "files");
    return item.name + ": " + Format::storage(item.bytes);
}

std::vector<KindPart> kindParts(const std::map<FileKind, uint64_t>& totals, double width) {
    std::vector<KindPart> parts;
    for (const auto& [kind, bytes] : totals)
        if (bytes > 0) parts.push_back({kind, bytes, 0});
    // Largest first. The sort is stable, so kinds of equal size keep the order of the map and do
    // not swap places between calls.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const KindPart& a, const KindPart& b) { return a.bytes > b.bytes; });
    uint64_t total = 0;
    for (const auto& p : parts) total += p.bytes;
    const double sum = std::max(static_cast<double>(total), 1.0);
    // The gaps of 1.5 points between the parts are taken off first. With two kinds at 3 GB and 1
    // GB and a width of 101.5, the room is 100 and the parts get 75 and 25.
    const double room = width - static_cast<double>(parts.empty() ? 0 : parts.size() - 1) * 1.5;
    // Tiny kinds are widened to 2 points so they stay visible, which can make the sum slightly
    // larger than the width.
    for (auto& p : parts) p.width = std::max(room * static_cast<double>(p.bytes) / sum, 2.0);
    return parts;
}

// Home comes first and the startup disk last. Empty entries divide the groups, and without volumes
// there is just one of them.
std::vector<RootEntry> rootMenu(const DiskIndexModel& model) {
    const auto entry = [&](const DiskIndexModel::ScanRoot& root) {
        return RootEntry{root, model.title(root), model.symbol(root)};
    };
    std::vector<RootEntry> out{entry(DiskIndexModel::ScanRoot::home())};
    if (!model.volumes().empty()) {
        out.push_back({});
        for (const auto& v : model.volumes()) out.push_back(entry(DiskIndexModel::ScanRoot::volume(v.path)));
    }
    out.push_back({});
    out.push_back(entry(DiskIndexModel::ScanRoot::startupDisk()));
    return out;
}

std::optional<std::string> rootNote(const DiskIndexModel::ScanRoot& selection) {
    if (selection.kind != DiskIndexModel::ScanRoot::Kind::startupDisk) return std::nullopt;
    return "Linux shows Korvista only what it may read: some system folders and other users' folders appear "
           "as "
           "\u201CNot read\u201D. Only files in your home folder can be moved to the Trash from here.";
}

std::string signedSize(int64_t difference) {
    // Negating the smallest int64_t would overflow, so 1 is added before the negation and again
    // after the cast: -5 becomes -4, then 4, then 5.
    const uint64_t size =
        difference < 0 ? static_cast<uint64_t>(-(difference + 1)) + 1 : static_cast<uint64_t>(difference);
    return (difference < 0 ? "\u2212" : "+") + Format::storage(size);
}

std::string scanDate(double seconds) {
    return formatDate(seconds, "dMMMyjmm");
}

std::string timeOfDay(double seconds) {
    return formatDate(seconds, "jmm");
}

std::string relative(double secondsAgo) {
    // Treats 0 as the date and the age as the present. A negative age counts as 0.
    return DateText::relative(0, std::max(0.0, secondsAgo));
}

// Expects the summaries from oldest to newest, since the last is taken as the newest. With fewer
// than two there is nothing to compare.
std::optional<WhatGrew> whatGrew(const std::vector<DiskGrowth::Summary>& summaries,
                                 std::optional<double> compareDate, const DiskIndex& index) {
    if (summaries.size() < 2) return std::nullopt;
    const auto& newest = summaries.back();
    std::vector<const DiskGrowth::Summary*> older;
    // Walks backwards past the newest, so the default baseline is the scan right before it and
    // olderDates runs from recent to old.
    for (auto it = summaries.rbegin() + 1; it != summaries.rend(); ++it) older.push_back(&*it);
    const DiskGrowth::Summary* baseline = older.front();
    // Dates are compared exactly, so compareDate has to be one of the values given out in
    // olderDates. Any other leaves the default baseline in place.
    if (compareDate)
        for (const auto* s : older)
            if (s->date == *compareDate) {
                baseline = s;
                break;
            }
    // Sizes beyond the signed range count as its largest value.
    const auto clamp = [](uint64_t v) {
        // Two clamped values are never negative, so their difference always fits into int64_t.
        return static_cast<int64_t>(std::min<uint64_t>(v, static_cast<uint64_t>(INT64_MAX)));
    };
    WhatGrew out;
    out.baselineDate = baseline->date;
    for (const auto* s : older) out.olderDates.push_back(s->date);
    out.title = "What grew since " + scanDate(baseline->date);
    out.totalLine = "In total " + signedSize(clamp(newest.totalBytes) - clamp(baseline->totalBytes)) +
                    ", from " + Format::storage(baseline->totalBytes) + " to " +
                    Format::storage(newest.totalBytes) + ".";
    const std::string floor = Format::storage(DiskGrowth::defaultMinBytes);
    for (const auto& c : DiskGrowth::changes(*baseline, newest, 100'000'000, 8)) {
        WhatGrew::Row row;
        row.path = c.path;
        if (c.oldBytes && c.newBytes)
            row.detail = Format::storage(*c.oldBytes) + " \u2192 " + Format::storage(*c.newBytes);
        else if (!c.oldBytes)
            row.detail = "New, or was under " + floor;
        else
            row.detail = "No longer there, or now under " + floor;
        // A missing side counts as 0, so a new folder shows its whole size as growth and a
        // vanished one as a loss.
        const int64_t difference = clamp(c.newBytes.value_or(0)) - clamp(c.oldBytes.value_or(0));
        row.grew = difference > 0;
        row.change = signedSize(difference);
        const std::filesystem::path url = index.root() / c.path;
        // A row can be opened only if the current map still holds its path as a folder. Files and
        // folders that are gone keep openURL unset.
        if (const auto id = index.id(url))
            if (const auto node = index.node(*id); node && node->isDirectory) row.openURL = url.string();
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::string kindTooltip(FileKind kind, uint64_t bytes) {
    return FileKindStyle::title(kind) + ": " + Format::storage(bytes);
}

}  // namespace ExploreRules

}  // namespace korvista
