#include "Korvista/Models/Storage/StorageRules.hpp"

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
#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/FileQuery.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista {

namespace {

// A date by a skeleton of fields, in the order of the user's language.
std::string formatDate(double seconds, const char* skeleton) {
    return DateText::format(seconds, skeleton);
}

}  // namespace

namespace StorageRules {

namespace {
constexpr std::array kTabs{std::pair{Tab::explore, std::pair{"explore", "Explore"}},
                           std::pair{Tab::systemData, std::pair{"systemData", "System Data"}},
                           std::pair{Tab::biggest, std::pair{"biggest", "Biggest"}},
                           std::pair{Tab::duplicates, std::pair{"duplicates", "Duplicates"}},
                           std::pair{Tab::cleanup, std::pair{"cleanup", "Clean up"}},
                           std::pair{Tab::apps, std::pair{"apps", "Apps"}}};
}  // namespace

const std::vector<Tab>& tabs() {
    static const std::vector<Tab> all = [] {
        std::vector<Tab> out;
        for (const auto& [tab, texts] : kTabs) out.push_back(tab);
        return out;
    }();
    return all;
}

std::string_view raw(Tab tab) {
    for (const auto& [t, texts] : kTabs)
        if (t == tab) return texts.first;
    return {};
}

std::string_view title(Tab tab) {
    for (const auto& [t, texts] : kTabs)
        if (t == tab) return texts.second;
    return {};
}

std::optional<Tab> tabFromRaw(std::string_view text) {
    for (const auto& [t, texts] : kTabs)
        if (text == texts.first) return t;
    return std::nullopt;
}

std::optional<Tab> forcedTab(const char* value) {
    if (value == nullptr) return std::nullopt;
    return tabFromRaw(value);
}

Header header(const DiskStats& disk) {
    Header h;
    h.volumeName = disk.volumeName;
    h.freeText = Format::storage(disk.free) + " free";
    h.usedFraction = 1.0 - static_cast<double>(disk.free) / std::max(static_cast<double>(disk.total), 1.0);
    return h;
}

}  // namespace StorageRules

namespace FileKindStyle {

namespace {
struct Style {
    FileKind kind;
    const char* title;
    NamedColor color;
    const char* symbol;
};
constexpr std::array kStyles{
    Style{FileKind::video, "Video", NamedColor::purple, "film"},
    Style{FileKind::image, "Images", NamedColor::pink, "photo"},
    Style{FileKind::audio, "Audio", NamedColor::red, "music.note"},
    Style{FileKind::archive, "Archives", NamedColor::brown, "archivebox"},
    Style{FileKind::code, "Code", NamedColor::blue, "chevron.left.forwardslash.chevron.right"},
    Style{FileKind::document, "Documents", NamedColor::teal, "doc.text"},
    Style{FileKind::app, "Apps", NamedColor::indigo, "app.dashed"},
    Style{FileKind::dataCache, "Data & caches", NamedColor::orange, "cylinder.split.1x2"},
    Style{FileKind::other, "Other", NamedColor::gray, "doc"},
};
const Style& styleOf(FileKind kind) {
    for (const auto& s : kStyles)
        if (s.kind == kind) return s;
    return kStyles.back();
}
}  // namespace

std::string title(FileKind kind) {
    return styleOf(kind).title;
}
NamedColor color(FileKind kind) {
    return styleOf(kind).color;
}
std::string symbol(FileKind kind) {
    return styleOf(kind).symbol;
}

}  // namespace FileKindStyle

namespace ExploreRules {

namespace {

TreemapItem itemOf(const DiskIndex::Node& n) {
    return TreemapItem{n.id, n.name, n.bytes, n.fileCount, n.kind, n.isDirectory, {}};
}

}  // namespace

std::vector<TreemapItem> tiles(const DiskIndex& index, int32_t folderID) {
    const auto folder = index.node(folderID);
    if (!folder) return {};
    std::vector<TreemapItem> out;
    uint64_t shown = 0;
    const double folderBytes = std::max(static_cast<double>(folder->bytes), 1.0);
    for (const auto& child : index.children(folderID, mapChildren)) {
        if (child.bytes == 0) continue;
        TreemapItem item = itemOf(child);
        if (child.isDirectory && static_cast<double>(child.bytes) / folderBytes > 0.06)
            for (const auto& grandchild : index.children(child.id, previewChildren))
                if (grandchild.bytes != 0) item.children.push_back(itemOf(grandchild));
        shown += child.bytes;
        out.push_back(std::move(item));
    }
    if (shown < folder->bytes && folder->bytes - shown > folder->bytes / 200)
        out.push_back(TreemapItem{
            everythingElseID, "Everything else", folder->bytes - shown, 0, FileKind::other, false, {}});
    return out;
}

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

std::optional<std::string> listButton(int shown, int total, bool showAll) {
    if (shown < total && !showAll) return "Show more (" + Format::counted(total, "item", "items") + ")";
    if (shown < total) return "Show the " + std::to_string(shown) + " largest of " + std::to_string(total);
    if (showAll && total >= shortList + 1) return std::string("Show fewer");
    return std::nullopt;
}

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

bool isSkipped(const DiskIndex::Node& node, const DiskIndex& index) {
    if (!node.isDirectory || node.bytes != 0) return false;
    const std::string path = std::filesystem::path(index.url(node.id)).lexically_normal().string();
    const auto skipped = DiskIndex::skippedFolders();
    return std::find(skipped.begin(), skipped.end(), path) != skipped.end();
}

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

std::string trashOutcome(const std::string& name, const DiskIndexModel::TrashResult& result) {
    if (!result.failures.empty())
        return "\u201C" + name + "\u201D could not be moved to the Trash: " + result.failures.begin()->second;
    return "Moved " + Format::storage(result.freed) +
           " to the Trash. Empty the Trash to actually free the space.";
}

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
    if (item.id >= 0 && item.isDirectory)
        return item.name + ": " + Format::storage(item.bytes) + " in " +
               Format::counted(static_cast<std::int64_t>(item.fileCount), "file", "files");
    return item.name + ": " + Format::storage(item.bytes);
}

std::vector<KindPart> kindParts(const std::map<FileKind, uint64_t>& totals, double width) {
    std::vector<KindPart> parts;
    for (const auto& [kind, bytes] : totals)
        if (bytes > 0) parts.push_back({kind, bytes, 0});
    std::stable_sort(parts.begin(), parts.end(),
                     [](const KindPart& a, const KindPart& b) { return a.bytes > b.bytes; });
    uint64_t total = 0;
    for (const auto& p : parts) total += p.bytes;
    const double sum = std::max(static_cast<double>(total), 1.0);
    const double room = width - static_cast<double>(parts.empty() ? 0 : parts.size() - 1) * 1.5;
    for (auto& p : parts) p.width = std::max(room * static_cast<double>(p.bytes) / sum, 2.0);
    return parts;
}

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
    return DateText::relative(0, std::max(0.0, secondsAgo));
}

std::optional<WhatGrew> whatGrew(const std::vector<DiskGrowth::Summary>& summaries,
                                 std::optional<double> compareDate, const DiskIndex& index) {
    if (summaries.size() < 2) return std::nullopt;
    const auto& newest = summaries.back();
    std::vector<const DiskGrowth::Summary*> older;
    for (auto it = summaries.rbegin() + 1; it != summaries.rend(); ++it) older.push_back(&*it);
    const DiskGrowth::Summary* baseline = older.front();
    if (compareDate)
        for (const auto* s : older)
            if (s->date == *compareDate) {
                baseline = s;
                break;
            }
    // Sizes beyond the signed range count as its largest value.
    const auto clamp = [](uint64_t v) {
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
        const int64_t difference = clamp(c.newBytes.value_or(0)) - clamp(c.oldBytes.value_or(0));
        row.grew = difference > 0;
        row.change = signedSize(difference);
        const std::filesystem::path url = index.root() / c.path;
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

namespace BiggestRules {

const std::vector<Chip>& chips() {
    static const std::vector<Chip> all{{"Over 1 GB", "size:>1gb"},
                                       {"Installers", "ext:dmg,pkg,xip,iso,deb,rpm"},
                                       {"Videos", "kind:video"},
                                       {"Archives", "kind:archive"},
                                       {"Not opened for a year", "opened:>1y"}};
    return all;
}

const std::vector<std::pair<std::string, std::string>>& help() {
    static const std::vector<std::pair<std::string, std::string>> rows{
        {"invoice", "Words in the name; all must match"},
        {"-draft", "Leave out names containing a word"},
        {"ext:dmg,pkg", "File extension"},
        {"kind:video", "video, image, audio, archive, code, document, app"},
        {"size:>300mb", "Larger (or <) than a size"},
        {"size:500mb..2gb", "Size between two values"},
        {"age:>90d", "Modified more than 90 days ago"},
        {"opened:>180d", "Not opened for 180 days"}};
    return rows;
}

std::string key(const std::string& text, int64_t generation, bool ready) {
    return std::to_string(generation) + (ready ? "|ready|" : "|none|") + text;
}

Result search(const DiskIndex& index, const std::string& text, const std::string& home) {
    const auto start = std::chrono::steady_clock::now();
    const FileQuery query = FileQuery::parse(text);
    Result result;
    for (const auto& node : index.files(query, query.isEmpty() ? 100 : 300)) {
        const std::filesystem::path url = index.url(node.id);
        result.rows.push_back(Row{node.id, node.name, tildePath(url.parent_path().string(), home),
                                  url.string(), node.kind, node.bytes, node.modified, node.accessed});
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::set<int32_t> keptTicks(const std::set<int32_t>& ticks, const std::vector<Row>& before,
                            const std::vector<Row>& after) {
    std::map<int32_t, std::string> was;
    for (const auto& r : before) was[r.id] = r.path;
    std::set<int32_t> kept;
    for (const auto& r : after)
        if (ticks.count(r.id) != 0)
            if (const auto it = was.find(r.id); it != was.end() && it->second == r.path) kept.insert(r.id);
    return kept;
}

std::string title(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? "Largest files" : "Matches";
}

std::string summary(std::size_t count, double seconds) {
    const double ms = seconds * 1000;
    char time[32];
    std::snprintf(time, sizeof time, "%.0f ms", ms);
    return Format::counted(static_cast<std::int64_t>(count), "file", "files") + " \u00B7 " +
           (ms < 1 ? std::string("<1 ms") : std::string(time));
}

std::string kindTitle(FileKind kind) {
    switch (kind) {
        case FileKind::video: return "Video";
        case FileKind::image: return "Image";
        case FileKind::audio: return "Audio";
        case FileKind::archive: return "Archive";
        case FileKind::code: return "Code";
        case FileKind::document: return "Document";
        case FileKind::app: return "App";
        case FileKind::dataCache: return "Data";
        case FileKind::other: return "Other";
    }
    return "Other";
}

std::string dateText(const Row& row, const std::string& text, double now) {
    const bool opened = text.find("opened:") != std::string::npos && row.accessed.has_value();
    return std::string(opened ? "opened " : "modified ") +
           DateText::relative(std::min(opened ? *row.accessed : row.modified, now), now, true);
}

std::string selectionLine(std::size_t count, uint64_t bytes) {
    if (count == 0) return "Select files to move them to the Trash.";
    return std::to_string(count) + " selected \u00B7 " + Format::storage(bytes);
}

std::string moveButton(std::size_t count, uint64_t bytes) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "item", "items") + " (" +
           Format::storage(bytes) + ") to Trash\u2026";
}

std::string confirmTitle(std::size_t count) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "item", "items") + " to the Trash?";
}

std::string confirmMessage(uint64_t bytes) {
    return Format::storage(bytes) +
           " move to the Trash. You can put them back from the Trash until you empty it.";
}

std::pair<std::string, std::vector<std::string>> trashOutcome(const DiskIndexModel::TrashResult& result) {
    std::vector<std::string> lines;
    // The failures come keyed by path, so they are in path order already.
    for (const auto& [path, why] : result.failures)
        lines.push_back(std::filesystem::path(path).filename().string() + ": " + why);
    return {"Moved " + Format::storage(result.freed) + " to the Trash", lines};
}

}  // namespace BiggestRules

}  // namespace korvista
