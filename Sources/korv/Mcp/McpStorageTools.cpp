// The map readers: storage_map and what_grew, with the root resolution, map loading and path lookup that the
// other map tools share.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "korv/Mcp/McpArguments.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv::McpTools {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoMapYet = "No map yet: open Korvista \u2192 Storage \u2192 Explore and scan once.";
// The largest byte count that still fits a signed 64-bit number; capped() uses it before sizes are
// subtracted.
constexpr uint64_t kMaxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// A leading "~" or "~/" stands for the home folder.
std::string expandTilde(const std::string& text) {
    if (text == "~") return Paths::home().string();
    // Both characters are cut off, since joining a path that starts with "/" would replace the
    // home folder instead of extending it. "~/Music" gives the home folder plus "Music"; a form
    // such as "~name" is returned as it stands.
    if (text.rfind("~/", 0) == 0) return (Paths::home() / text.substr(2)).string();
    return text;
}

// Limits a size before it is cast to a signed type, where a larger value would turn negative. Two
// capped sizes both lie between 0 and kMaxSigned, so their difference cannot overflow in either
// direction.
uint64_t capped(uint64_t bytes) {
    return std::min(bytes, kMaxSigned);
}

json scanObject(const DiskGrowth::Summary& s) {
    return {{"date", isoDate(s.date)},
            {"total_bytes", s.totalBytes},
            {"formatted_total", Format::storage(s.totalBytes)},
            {"file_count", s.fileCount}};
}

}  // namespace

// Resolves the `root` argument to the place where that root's map and growth files are kept. The
// fixed words are tried first, then the text is read as a path. Nothing is returned when the path
// is not a mounted volume, which noMap uses to choose its message.
std::optional<DiskIndexCache::Location> location(const std::optional<std::string>& root,
                                                 const Sources& sources) {
    if (!root) return DiskIndexCache::home(sources.cacheFolder);
    const std::string text = std::string(ascii::trimmed(*root));
    // The words are matched exactly, before any path handling. A folder really called "home" in
    // the current directory has to be given as "./home".
    if (text.empty() || text == "home") return DiskIndexCache::home(sources.cacheFolder);
    if (text == "startup" || text == "/") return DiskIndexCache::startupDisk(sources.cacheFolder);
    fs::path path = expandTilde(text);
    if (path.is_relative()) path = fs::current_path() / path;
    const std::string standardized = standardizedPath(path).string();
    // Both sides are standardised so that another spelling of the home folder, such as "~", leads
    // to the same map as "home" and is not looked up as a volume.
    if (standardized == standardizedPath(Paths::home()).string())
        return DiskIndexCache::home(sources.cacheFolder);
    return DiskIndexCache::mountedVolume(standardized, sources.cacheFolder, sources.fs);
}

namespace {

// The map file read last, kept while the file is the same one: a home map of a million entries takes tens
// of milliseconds to read, and a client asks several tools of one map in a row. The app replaces the file
// as a whole (a new file renamed over it), so its identity and size tell a new map. Read-only once loaded.
std::shared_ptr<DiskIndex> loadedMap(const fs::path& file) {
    struct Kept {
        fs::path file;
        std::uint64_t device = 0, inode = 0, size = 0;
        double modified = 0;
        std::shared_ptr<DiskIndex> index;
    };
    // The lock guards `kept` only and is not held while a map loads, so a slow read does not block
    // other callers. Two callers may then load the same file at once, and the later one's copy
    // stays. Just one map is remembered, so switching between two roots reads a file each time.
    static std::mutex mutex;
    static Kept kept;
    const auto info = platform::fileInfo(file);
    if (!info || !info->isRegular()) return nullptr;
    // The test for an index comes first because `kept` starts out empty and must not match. The
    // modification time is compared as well as identity and size, which catches a file rewritten
    // in place at the same length.
    const auto same = [&](const Kept& k) {
        return k.index && k.file == file && k.device == info->device && k.inode == info->inode &&
               k.size == info->size && k.modified == info->modified;
    };
    {
        std::lock_guard lock(mutex);
        // The caller gets shared ownership, so its map stays alive even if another call replaces
        // `kept` in the meantime.
        if (same(kept)) return kept.index;
    }
    auto index = DiskIndex::load(file);
    // Read as it was when looked at: a file replaced meanwhile is read again next time.
    const auto after = platform::fileInfo(file);
    // A failed load is not remembered, so the next call tries the file again. When the file
    // changed during the read, the index is still returned for this call and just not kept.
    if (index && after && after->inode == info->inode && after->size == info->size &&
        after->modified == info->modified) {
        std::lock_guard lock(mutex);
        kept = Kept{file, info->device, info->inode, info->size, info->modified, index};
    }
    return index;
}

}  // namespace

// Returns the resolved location together with its map, so callers need not resolve the root again.
// The result is empty when the root is unknown, when the map cannot be read, or when the map
// belongs to another root.
std::optional<std::pair<DiskIndexCache::Location, std::shared_ptr<DiskIndex>>> loadMap(
    const std::optional<std::string>& root, const Sources& sources) {
    const auto where = location(root, sources);
    if (!where) return std::nullopt;
    auto index = loadedMap(where->cacheURL);
    if (!index) return std::nullopt;
    // The root stored in the map must match the one asked for. Otherwise a cache file describing a
    // different folder would be presented as this one.
    if (standardizedPath(index->root()).string() != standardizedPath(where->root).string())
        return std::nullopt;
    return std::pair{*where, std::move(index)};
}

// Resolves the root a second time to tell two failures apart: a valid root without a usable map
// asks for a scan, while an unknown root is quoted back with the accepted forms.
json noMap(const std::optional<std::string>& root, const Sources& sources) {
    if (location(root, sources)) return {{"available", false}, {"message", kNoMapYet}};
    return {{"available", false},
            {"message", "\"" + root.value_or("") +
                            "\" is not a mounted volume. Use \"home\", \"startup\" or the mount point of a "
                            "connected drive."}};
}

// Finds the map entry for a `path` argument. No path, or only blanks, means the root itself.
std::optional<int32_t> node(const DiskIndex& index, const std::optional<std::string>& path) {
    const std::string text = path ? std::string(ascii::trimmed(*path)) : std::string();
    if (text.empty()) return DiskIndex::rootID;
    const std::string expanded = expandTilde(text);
    // A relative path is taken from the map's root, not from the process's current directory as
    // location() does. With the root /data, "Music/Live" is looked up as /data/Music/Live.
    const fs::path url = expanded.front() == '/' ? fs::path(expanded) : index.root() / expanded;
    return index.id(standardizedPath(url));
}

// Loads the map, finds the entry for `path`, then describes it twice: by kind of file for the
// whole entry, and by its direct children up to the limit.
json storageMap(const json& args, const Sources& sources) {
    const auto root = mcpargs::text(args, "root");
    const auto map = loadMap(root, sources);
    if (!map) return noMap(root, sources);
    const auto& [where, index] = *map;
    const auto id = node(*index, mcpargs::text(args, "path"));
    // An unknown path and an id without an entry both leave `found` empty, so the single test
    // below covers both.
    const auto found = id ? index->node(*id) : std::nullopt;
    if (!found)
        return {{"available", false},
                {"message",
                 "That folder is not in the map (it may be new since the last scan, below a folder the "
                 "scan skips, or outside the root " +
                     where.root.string() + ")."}};
    const int limit = static_cast<int>(mcpargs::integer(args, "limit", 20, 1, 100));

    std::vector<std::pair<FileKind, uint64_t>> kinds;
    for (const auto& [kind, bytes] : index->kindTotals(*id)) kinds.emplace_back(kind, bytes);
    // Largest kind first; the stable sort leaves kinds of equal size in the order kindTotals gave
    // them.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    json kindList = json::array();
    // An empty folder has 0 bytes, and dividing by 1 instead gives shares of 0 where 0/0 would not
    // be a number. Otherwise 25 bytes of 100 give a share of 0.25.
    const double whole = found->bytes == 0 ? 1.0 : static_cast<double>(found->bytes);
    for (const auto& [kind, bytes] : kinds)
        kindList.push_back({{"kind", std::string(toString(kind))},
                            {"bytes", bytes},
                            {"formatted_bytes", Format::storage(bytes)},
                            {"share", static_cast<double>(bytes) / whole}});

    json children = json::array();
    for (const auto& child : index->children(*id, limit)) {
        json c = {{"name", child.name},
                  {"kind", child.isDirectory ? std::string("folder") : std::string(toString(child.kind))},
                  {"is_directory", child.isDirectory},
                  {"bytes", child.bytes},
                  {"formatted_bytes", Format::storage(child.bytes)},
                  {"file_count", child.fileCount}};
        // Optional keys are added only when they say something: "modified" needs a known time, and
        // "unread" appears only when true. A folder's "kind" is just "folder", so its own file
        // kind goes into "dominant_kind".
        if (child.modified > 0) c["modified"] = isoDate(child.modified);
        if (child.isDirectory && child.isUnread) c["unread"] = true;
        if (child.isDirectory) c["dominant_kind"] = std::string(toString(child.kind));
        children.push_back(std::move(c));
    }
    // The full number of children, not limited as the list is. With 35 children and 20 listed,
    // children_truncated is true. That size is read before the list is moved, because entries in
    // braces are evaluated in order; keep "children" after it.
    const int total = index->childCount(*id);
    // A map dated later than the clock counts as age 0 instead of a negative duration.
    const double age = std::max(0.0, sources.clock->now() - index->builtAt());
    return {{"available", true},
            {"root", where.root.string()},
            {"map_date", isoDate(index->builtAt())},
            {"map_age", Format::duration(age)},
            {"path", index->url(*id).string()},
            {"is_directory", found->isDirectory},
            {"total_bytes", found->bytes},
            {"formatted_total", Format::storage(found->bytes)},
            {"file_count", found->fileCount},
            {"kinds", std::move(kindList)},
            {"children_total", total},
            {"children_truncated", static_cast<int>(children.size()) < total},
            {"children", std::move(children)}};
}

// Compares two stored scan summaries from the growth history and never loads the map itself, so it
// works from the history file alone.
json whatGrew(const json& args, const Sources& sources) {
    const auto root = mcpargs::text(args, "root");
    const auto where = location(root, sources);
    if (!where) return noMap(root, sources);
    const auto history = DiskGrowth::History::load(where->growthURL);
    // Besides answering early, this guarantees that front() in the message below has a summary to
    // read.
    if (history.summaries.empty()) return noMap(root, sources);
    std::optional<double> since;
    if (const auto text = mcpargs::text(args, "since")) since = mcpargs::isoDate(*text);
    const auto pair = DiskGrowth::pair(history.summaries, since);
    if (!pair)
        return {
            {"available", false},
            {"message", "Only one scan of this root so far (" + isoDate(history.summaries.front().date) +
                            "). Scan again in Korvista \u2192 Storage \u2192 Explore later, then this shows "
                            "what changed."}};
    const auto limit = mcpargs::integer(args, "limit", 8, 1, 30);
    // The argument counts millions of bytes, so 100 becomes 100,000,000. The cast comes before the
    // multiplication so that it is done in unsigned 64-bit arithmetic.
    const auto minBytes =
        static_cast<uint64_t>(mcpargs::integer(args, "min_mb", 100, 0, 100'000)) * 1'000'000;
    const auto changes =
        DiskGrowth::changes(pair->old, pair->current, minBytes, static_cast<std::size_t>(limit));
    const int64_t total = static_cast<int64_t>(capped(pair->current.totalBytes)) -
                          static_cast<int64_t>(capped(pair->old.totalBytes));

    json list = json::array();
    for (const auto& c : changes) {
        // A size missing from one scan counts as 0 for the difference but is sent as null. With no
        // old size and a new one of 300,000,000 the delta is 300,000,000, the direction "grew" and
        // the status "new_or_previously_small". The cap serves the subtraction only; old_bytes and
        // new_bytes carry the stored values.
        const int64_t before = static_cast<int64_t>(capped(c.oldBytes.value_or(0)));
        const int64_t after = static_cast<int64_t>(capped(c.newBytes.value_or(0)));
        const int64_t delta = after - before;
        list.push_back({{"path", c.path},
                        {"name", c.name()},
                        {"direction", after > before ? "grew" : "shrank"},
                        {"old_bytes", c.oldBytes ? json(*c.oldBytes) : json(nullptr)},
                        {"new_bytes", c.newBytes ? json(*c.newBytes) : json(nullptr)},
                        {"delta_bytes", delta},
                        {"formatted_delta", signedStorage(delta)},
                        {"status", !c.oldBytes   ? "new_or_previously_small"
                                   : !c.newBytes ? "gone_or_now_small"
                                                 : "changed"}});
    }
    return {{"available", true},
            {"root", pair->current.root},
            {"from", scanObject(pair->old)},
            {"to", scanObject(pair->current)},
            {"total_change_bytes", total},
            {"formatted_total_change", signedStorage(total)},
            {"scans_available", history.summaries.size()},
            {"changes", std::move(list)},
            {"note", "Paths are relative to the root and only folders of at least " +
                         Format::storage(pair->old.minBytes) + " down to 4 levels are tracked."}};
}

}  // namespace korvista::korv::McpTools
