// The tools that measure or search when called: system_data, cleanup_candidates and find_duplicates.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DuplicateFinder.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "korv/Mcp/McpArguments.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv::McpTools {

using nlohmann::json;

namespace {

// Decimal units, as in the min_mb arguments: 500 MB is 500,000,000 bytes.
constexpr uint64_t kLargeFileBytes = 500'000'000;
// Paths shown for one duplicate group; the rest are given as a count in "more_copies".
constexpr std::size_t kListedCopies = 6;
constexpr int kDuplicateWorkers = 4;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stable sort keeps entries with equal keys in the order they came in.
template <typename T, typename Key>
void sortLargestFirst(std::vector<T>& list, Key key) {
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

// The minimum sizes of the duplicate search, largest first, ending with the requested minimum.
std::vector<uint64_t> sizeBands(uint64_t minimum) {
    // A fixed size equal to the minimum is left out so that it does not appear twice. A minimum of
    // 100 MB gives 1 GB, 250 MB, 100 MB; one of 10 MB gives all five fixed sizes and then 10 MB.
    std::vector<uint64_t> bands;
    for (const uint64_t fixed :
         {1'000'000'000ull, 250'000'000ull, 100'000'000ull, 50'000'000ull, 25'000'000ull})
        if (fixed > minimum) bands.push_back(fixed);
    bands.push_back(minimum);
    return bands;
}

}  // namespace

// The starting point of this clock is arbitrary, so its values make sense just against each other.
// The request start used by findDuplicates() is compared with it and must come from the same
// clock.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A value outside the enum falls through to "look_first", the cautious answer. The views point at
// string literals, so they stay valid.
std::string_view safetyText(Safety safety) {
    switch (safety) {
        case Safety::safeToClear: return "safe_to_clear";
        case Safety::lookFirst: return "look_first";
        case Safety::managedByMacOS: return "managed_by_macos";
    }
    return "look_first";
}

// Optional keys are left out rather than set to null. With several paths, "path" is the first one
// and "path_count" tells how many there are; a single path has no count, and an empty bundle ID
// counts as none.
json itemObject(const ReclaimableItem& item) {
    json o = {{"id", item.id},
              {"title", item.title},
              {"location", item.location},
              {"bytes", item.bytes},
              {"formatted_bytes", Format::storage(item.bytes)},
              {"safety", std::string(safetyText(item.safety))},
              {"reason", item.reason}};
    if (!item.urls.empty()) o["path"] = item.urls.front().string();
    if (item.urls.size() >= 2) o["path_count"] = item.urls.size();
    if (item.bundleID && !item.bundleID->empty()) o["bundle_id"] = *item.bundleID;
    return o;
}

json systemData(const json& args, const Sources& sources) {
    // Out-of-range requests are pulled to the nearest limit, so 500 gives 50 and 0 gives 1. The
    // lower limit above zero also makes the cast to an unsigned type valid.
    const auto perGroup = static_cast<std::size_t>(mcpargs::integer(args, "items_per_group", 8, 1, 50));
    const auto start = std::chrono::steady_clock::now();
    auto groups = sources.measureSystemData();
    std::erase_if(groups, [](const auto& g) { return g.items.empty(); });
    sortLargestFirst(groups, [](const SystemDataBreakdown::Group& g) { return g.bytes(); });
    uint64_t total = 0;
    // The total uses distinctBytes() while a group reports bytes(), so the group figures need not
    // add up to it.
    for (const auto& g : groups) total += g.distinctBytes();
    json list = json::array();
    for (const auto& g : groups) {
        // A copy is sorted, which leaves the measured group as it was. "item_count" below still
        // counts all its items, including those past the limit.
        auto items = g.items;
        sortLargestFirst(items, [](const ReclaimableItem& i) { return i.bytes; });
        json listed = json::array();
        for (std::size_t i = 0; i < items.size() && i < perGroup; ++i) listed.push_back(itemObject(items[i]));
        list.push_back({{"id", g.id},
                        {"title", g.title},
                        {"safety", std::string(safetyText(g.safety))},
                        {"bytes", g.bytes()},
                        {"formatted_bytes", Format::storage(g.bytes())},
                        {"item_count", g.items.size()},
                        {"items", std::move(listed)}});
    }
    // The time is rounded to tenths by scaling: 3.27 s becomes 32.7, then 33, then 3.3.
    return {
        {"available", true},
        {"total_bytes", total},
        {"formatted_total", Format::storage(total)},
        {"note", "Local snapshots are listed without a size: Linux does not report how much each one takes."},
        {"measured_in_seconds", std::round(secondsSince(start) * 10) / 10},
        {"groups", std::move(list)}};
}

json cleanupCandidates(const json& args, const Sources& sources) {
    const auto limit = static_cast<std::size_t>(mcpargs::integer(args, "limit", 40, 1, 200));
    // The value is clamped to 0 or more before the unsigned cast, and its maximum of 100,000 MB is
    // 100,000,000,000 bytes, far within 64 bits.
    const auto minBytes = static_cast<uint64_t>(mcpargs::integer(args, "min_mb", 0, 0, 100'000)) * 1'000'000;

    auto joined = CleanupPlan::entries(sources.measureSystemData());
    json notes = json::array();
    // The home map is optional here: without it the system data entries are still returned, and a
    // note says what is lacking.
    if (const auto map = loadMap(std::string("home"), sources)) {
        LargeFilesScanner scanner(LargeFilesScanner::defaultRoots());
        // The map is older than the disk: what has gone since (moved to the Trash, deleted) is not offered,
        // as the app's own list leaves it out.
        for (auto& e : CleanupPlan::entries(scanner.scan(*map->second, kLargeFileBytes), Paths::home()))
            if (std::any_of(e.item.urls.begin(), e.item.urls.end(), [](const std::filesystem::path& url) {
                    // One remaining path is enough to keep an entry: with two of three gone it
                    // stays. An entry without paths is dropped, because any_of is false for an
                    // empty list.
                    return platform::linkInfo(url).has_value();
                }))
                joined.push_back(std::move(e));
        notes.push_back("Large and old files come from the home map of " + isoDate(map->second->builtAt()) +
                        ".");
    } else {
        notes.push_back(
            "No home map yet, so large and old files are missing. No map yet: open Korvista \u2192 Storage "
            "\u2192 "
            "Explore and scan once.");
    }
    notes.push_back("App caches are only listed after the app's own app scan and are not included here.");

    // Merging comes before the size filter, so min_mb is applied to the merged entries and not to
    // the separate parts.
    auto kept = CleanupPlan::merge(joined);
    std::erase_if(kept, [&](const CleanupEntry& e) { return e.item.bytes < minBytes; });
    // When the source is not set, no program counts as running by its bundle ID.
    const auto running = sources.runningBundleIDs ? sources.runningBundleIDs() : std::set<std::string>{};
    // What the app's Move to Trash would do now: it refuses what lies outside the clean-up's places and
    // leaves alone what a running program uses; the app's list ticks neither.
    const auto verdicts = CleanupPlan::verdicts(kept, CleanupPlan::guardFor(Paths::home()));
    std::map<std::string, CleanupPlan::Verdict> verdictOf;
    // Verdicts match `kept` by position, so `kept` must not be filtered or reordered between the
    // verdicts() call and defaultSelection(). Keying them by ID here lets the sorted list below
    // find its own.
    for (std::size_t i = 0; i < kept.size(); ++i) verdictOf[kept[i].id()] = verdicts.entries[i];
    const auto ticked = CleanupPlan::defaultSelection(kept, running, verdicts.entries);
    if (!verdicts.unchecked.empty()) {
        std::string names;
        for (const auto& n : verdicts.unchecked) names += (names.empty() ? "" : ", ") + n;
        notes.push_back("What these programs of yours hold open could not be read: " + names +
                        ". A place named after one of them is left alone.");
    }
    // Both totals cover all kept entries, including those that `limit` leaves out of the reply.
    uint64_t total = 0;
    for (const auto& e : kept) total += e.item.bytes;
    const uint64_t tickedBytes = CleanupPlan::totalBytes(kept, ticked);

    // Sorting a copy leaves `kept` in step with the verdicts.
    auto listed = kept;
    sortLargestFirst(listed, [](const CleanupEntry& e) { return e.item.bytes; });
    json entries = json::array();
    for (std::size_t i = 0; i < listed.size() && i < limit; ++i) {
        const auto& e = listed[i];
        json o = itemObject(e.item);
        o["section"] = std::string(title(e.section));
        o["ticked_by_default"] = ticked.count(e.item.id) != 0;
        const auto& verdict = verdictOf[e.item.id];
        // True for either reason: the entry is blocked by a running program, or its verdict found
        // something in use. "in_use_by" is added in the second case, so the flag can be true
        // without it.
        o["app_running"] = CleanupPlan::isBlocked(e, running) || !verdict.inUse.empty();
        if (!verdict.inUse.empty()) o["in_use_by"] = verdict.inUse;
        if (verdict.refusal) o["refused"] = *verdict.refusal;
        if (e.ownerName) o["app"] = *e.ownerName;
        entries.push_back(std::move(o));
    }
    // "truncated" compares the limit with the full count: with a limit of 40, 41 entries set it
    // and 40 do not.
    return {{"available", true},
            {"entry_count", kept.size()},
            {"total_bytes", total},
            {"formatted_total", Format::storage(total)},
            {"ticked_by_default_bytes", tickedBytes},
            {"formatted_ticked_by_default", Format::storage(tickedBytes)},
            {"notes", std::move(notes)},
            {"entries", std::move(entries)},
            {"truncated", limit < kept.size()}};
}

json findDuplicates(const json& args, const Sources& sources) {
    const auto root = mcpargs::text(args, "root");
    const auto map = loadMap(root, sources);
    // Unlike cleanupCandidates(), this search cannot work without a map, since its candidates come
    // from the index.
    if (!map) return noMap(root, sources);
    const auto& [where, index] = *map;
    const auto id = node(*index, mcpargs::text(args, "path"));
    // A path that is not in the map and one that names a file get the same answer, because the
    // search needs a folder to start from.
    const auto folder = id ? index->node(*id) : std::nullopt;
    if (!folder || !folder->isDirectory)
        return {{"available", false}, {"message", "That folder is not in the map."}};
    const auto minBytes = static_cast<uint64_t>(mcpargs::integer(args, "min_mb", 10, 1, 100'000)) * 1'000'000;
    const auto limit = static_cast<std::size_t>(mcpargs::integer(args, "limit", 30, 1, 100));

    // The budget counts from the moment the request was read, so the reply comes before a client's usual
    // 60-second request limit.
    const double started = sources.requestStarted ? sources.requestStarted() : monotonicSeconds();
    int finished = 0;
    // The count is captured by reference, so a replacement check sees how many bands are done at
    // the time of the call. It changes between searches, not while find() runs. A replacement
    // takes over entirely and the time budget is then not consulted.
    const auto pastDeadline = [&] {
        if (sources.pastDeadline) return sources.pastDeadline(finished);
        return monotonicSeconds() >= started + Sources::kDuplicateBudget;
    };
    // Paths already handed to a larger band. A 300 MB file is compared in the 250 MB band and
    // skipped in the 100 MB one. Files of equal size enter in the same band, so this does not
    // split a group.
    std::set<std::string> seen;
    std::vector<DuplicateFinder::Group> groups;
    std::optional<uint64_t> lastFinished;
    bool stopped = false;
    for (const uint64_t band : sizeBands(minBytes)) {
        // Checked before gathering candidates too, so that no new band begins once the time is up.
        if (pastDeadline()) {
            stopped = true;
            break;
        }
        std::vector<std::string> paths;
        for (auto& path : DuplicateFinder::candidates(*index, *id, band))
            if (seen.insert(path).second) paths.push_back(std::move(path));
        // The same check goes into the search, which lets it end in the middle of a band.
        auto found = DuplicateFinder::find(paths, band, kDuplicateWorkers, pastDeadline);
        // A search that ran past the deadline may be incomplete, so its groups are dropped and
        // `lastFinished` keeps the band before. With a minimum of 10 MB and time running out in
        // the 50 MB band, the reply covers files from 100 MB up.
        if (pastDeadline()) {
            stopped = true;
            break;
        }
        for (auto& g : found) groups.push_back(std::move(g));
        lastFinished = band;
        ++finished;
    }
    sortLargestFirst(groups, [](const DuplicateFinder::Group& g) { return g.wasted(); });
    // Summed over all groups found, before `limit` shortens the list.
    uint64_t wasted = 0;
    for (const auto& g : groups) wasted += g.wasted();
    json list = json::array();
    for (std::size_t i = 0; i < groups.size() && i < limit; ++i) {
        const auto& g = groups[i];
        json files = json::array();
        // The suggestion to keep follows position alone: the first file of a group gets it, so it
        // depends on the order in which find() returns the files.
        for (std::size_t f = 0; f < g.files.size() && f < kListedCopies; ++f)
            files.push_back({{"path", g.files[f].path},
                             {"modified", isoDate(g.files[f].modified)},
                             {"suggested_keep", f == 0}});
        // The size is tested before subtracting because the values are unsigned: 9 files give 3
        // more copies, while 4 files give 0 instead of wrapping round to a huge number.
        list.push_back(
            {{"size_bytes", g.size},
             {"formatted_size", Format::storage(g.size)},
             {"copies", g.copies()},
             {"wasted_bytes", g.wasted()},
             {"formatted_wasted", Format::storage(g.wasted())},
             {"files", std::move(files)},
             {"more_copies", g.files.size() > kListedCopies ? g.files.size() - kListedCopies : 0}});
    }
    json out = {
        {"available", true},
        {"root", where.root.string()},
        {"map_date", isoDate(index->builtAt())},
        {"min_bytes", minBytes},
        {"partial", stopped},
        {"group_count", groups.size()},
        {"wasted_bytes", wasted},
        {"formatted_wasted", Format::storage(wasted)},
        {"groups", std::move(list)},
        {"truncated", limit < groups.size()},
        {"note",
         "Content is compared byte for byte; hard links and files kept only in a cloud drive are skipped. "
         "Nothing is deleted."}};
    // When time ran out before the first band finished there is no covered size: the field is null
    // and the message says "no size".
    if (stopped) {
        out["complete_for_files_from_bytes"] = lastFinished ? json(*lastFinished) : json(nullptr);
        out["message"] =
            "Stopped after about 60 seconds. Files of " +
            (lastFinished ? Format::storage(*lastFinished) + " and larger" : std::string("no size")) +
            " are covered; raise min_mb or pass a smaller path for the rest.";
    }
    return out;
}

}  // namespace korvista::korv::McpTools
