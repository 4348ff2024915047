/*
 * Turns the per-app disk scan into the texts shown for it and decides which places a clean-up or
 * an uninstall may take. The functions keep no state: the caller passes the app list, the ticked
 * paths or a trash result each time. Cleaning goes from ticked paths through selectedLocations to
 * the move, and the result of the move through trashOutcome and movedPaths. Uninstalling is gated
 * by canUninstall; uninstallLocations then picks the places, and uninstallMessage counts the same
 * selection for its question.
 */
#include "Korvista/Models/Storage/AppsRules.hpp"

#include <algorithm>
#include <filesystem>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista::AppsRules {

using Kind = StorageLocation::Kind;

// The switch has no default, so the compiler can warn when a new kind lacks a text; the return
// after it serves a value outside the enumerators.
std::string kindText(Kind kind) {
    switch (kind) {
        case Kind::bundle: return "App";
        case Kind::applicationSupport: return "App data";
        case Kind::caches: return "Caches";
        case Kind::containers: return "Container";
        case Kind::groupContainers: return "Shared container";
        case Kind::logs: return "Logs";
        case Kind::savedState: return "Saved window state";
        case Kind::preferences: return "Settings";
        case Kind::webData: return "Web data";
        case Kind::developer: return "Developer cache";
        case Kind::other: return "Other";
    }
    return "Other";
}

// The scan time alone decides which text is given: an empty list after a scan still reports totals
// of zero instead of the introduction.
std::string scanText(std::optional<double> scannedAt, const std::vector<AppDiskUsage>& apps) {
    if (!scannedAt)
        return "Finds how much space each app takes with everything it stores in your data, cache and "
               "config folders, plus developer caches. Nothing is removed without asking; removed files go "
               "to the Trash.";
    uint64_t total = 0;
    uint64_t cleanable = 0;
    for (const auto& a : apps) {
        total += a.totalBytes();
        cleanable += a.cleanableBytes();
    }
    return "Apps and their data use " + Format::storage(total) + ". " + Format::storage(cleanable) +
           " of it is caches and logs that apps rebuild on their own.";
}

std::string scanButton(std::optional<double> scannedAt) {
    return scannedAt ? "Scan again" : "Scan apps";
}

SecondLine secondLine(const AppDiskUsage& app) {
    const uint64_t cleanable = app.cleanableBytes();
    // Any cleanable byte wins over the location count. The limit itself is not green: 100,000,000
    // bytes give a plain line, 100,000,001 a green one.
    if (cleanable > 0) return {Format::storage(cleanable) + " cleanable", cleanable > greenAbove};
    return {Format::counted(static_cast<std::int64_t>(app.locations.size()), "location", "locations"), false};
}

// front() on an empty list is undefined behaviour, so an empty list gives 1, which also works as a
// divisor in barFraction.
uint64_t barTop(const std::vector<AppDiskUsage>& apps) {
    return apps.empty() ? 1 : apps.front().totalBytes();
}

// A top of 0 is raised to 1 to avoid dividing by zero: 50 of 200 bytes gives 0.25, 0 of 0 gives 0.
// The result is not clamped, so it passes 1 when bytes exceeds top.
double barFraction(uint64_t bytes, uint64_t top) {
    return static_cast<double>(bytes) / static_cast<double>(std::max<uint64_t>(top, 1));
}

// Walks the list and not the ticks, so a ticked path that a newer scan no longer lists drops out
// by itself.
std::vector<StorageLocation> selectedLocations(const std::vector<AppDiskUsage>& apps,
                                               const std::set<std::string>& selected) {
    std::vector<StorageLocation> out;
    for (const auto& a : apps)
        for (const auto& l : a.locations)
            if (selected.count(l.path) != 0) out.push_back(l);
    return out;
}

// The paths have the form that selectedLocations takes as ticks; being a set, it holds a path
// listed under two apps once.
std::set<std::string> allCaches(const std::vector<AppDiskUsage>& apps) {
    std::set<std::string> out;
    for (const auto& a : apps)
        for (const auto& l : a.locations)
            if (l.isSafeToClean) out.insert(l.path);
    return out;
}

uint64_t totalBytes(const std::vector<StorageLocation>& locations) {
    uint64_t sum = 0;
    for (const auto& l : locations) sum += l.bytes;
    return sum;
}

std::string moveButton(uint64_t bytes) {
    return "Move " + Format::storage(bytes) + " to Trash\u2026";
}

std::string confirmTitle(std::size_t count) {
    return "Move " + Format::counted(static_cast<std::int64_t>(count), "item", "items") + " to the Trash?";
}

std::string confirmMessage(uint64_t bytes) {
    return Format::storage(bytes) +
           " moves to the Trash. Quit the apps first so they do not recreate their caches right away. Empty "
           "the Trash to actually free the space.";
}

// The test for requested > 0 guards the empty case, where 0 failures out of 0 would read as a
// refusal. With 3 requested, 3 failures mean nothing moved and 2 mean a partial move.
bool movedNothing(const StorageScanner::TrashResult& result, std::size_t requested) {
    return requested > 0 && result.failures.size() >= requested;
}

std::string trashOutcome(const StorageScanner::TrashResult& result, std::size_t requested) {
    if (movedNothing(result, requested)) {
        std::string text = "Nothing was moved to the Trash";
        // movedNothing has just proved that there is at least one failure, so begin() is valid
        // here. The reason is given for a single place; for several only their count is.
        if (requested == 1) return text + ": " + result.failures.begin()->second;
        return text + ": " + std::to_string(result.failures.size()) + " items could not be moved.";
    }
    std::string text = "Moved " + Format::storage(result.freed) + " to the Trash.";
    if (!result.failures.empty())
        text += " " + std::to_string(result.failures.size()) + " item(s) could not be moved.";
    return text;
}

// A place counts as moved when its path has no entry among the failures. The locations must
// therefore be the ones the move was asked for, as any other would be reported as moved.
std::set<std::string> movedPaths(const std::vector<StorageLocation>& locations,
                                 const StorageScanner::TrashResult& result) {
    std::set<std::string> out;
    for (const auto& l : locations)
        if (result.failures.count(l.path) == 0) out.insert(l.path);
    return out;
}

namespace {

// compare stops at the end of a text shorter than the prefix and then finds them different, so no
// length check is needed.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool canUninstall(const AppDiskUsage& app, const std::optional<std::string>& ownID, const std::string& home) {
    if (!app.bundlePath) return false;
    const std::string& path = *app.bundlePath;
    if (startsWith(path, "/System/")) return false;
    // Both sides are optional and two empty ones compare equal, so while the own id is unknown an
    // app without an id is refused too.
    if (app.bundleID == ownID) return false;
    if (app.bundleID && startsWith(*app.bundleID, "com.apple.")) return false;
    // The trailing slash keeps look-alike folders out: /Applications/X passes, /ApplicationsOld/X
    // does not.
    return startsWith(path, "/Applications/") || startsWith(path, home + "/Applications/");
}

std::string uninstallHelp(const std::string& name) {
    return "Moves " + name + " and everything it keeps in your data, cache and config folders to the Trash";
}

std::vector<StorageLocation> uninstallLocations(const AppDiskUsage& app,
                                                const std::vector<AppDiskUsage>& among) {
    std::vector<StorageLocation> out;
    // Taking the data along would strip the copy that stays. Entries without an id never count as
    // copies of each other, because app.bundleID has to be present first.
    const bool secondCopy =
        app.bundleID && std::any_of(among.begin(), among.end(), [&](const AppDiskUsage& o) {
            return o.id != app.id && o.bundleID == app.bundleID;
        });
    if (secondCopy) {
        for (const auto& l : app.locations)
            if (l.kind == Kind::bundle) out.push_back(l);
        return out;
    }
    // Programs of other apps are left out of this set, so only their data places can hold a
    // location back. If the app lists /a, /b and a shared container, and another app lists /b as
    // data, only /a moves.
    std::set<std::string> othersData;
    for (const auto& o : among)
        if (o.id != app.id)
            for (const auto& l : o.locations)
                if (l.kind != Kind::bundle) othersData.insert(l.path);
    for (const auto& l : app.locations)
        if (l.kind != Kind::groupContainers && othersData.count(l.path) == 0) out.push_back(l);
    return out;
}

std::string uninstallTitle(const std::string& name) {
    return "Uninstall " + name + "?";
}

std::string uninstallMessage(const AppDiskUsage& app, const std::vector<AppDiskUsage>& among) {
    const auto moving = uninstallLocations(app, among);
    // The program itself is not counted among the folders.
    const std::size_t folders = moving.empty() ? 0 : moving.size() - 1;
    std::string text = app.name + " and " +
                       Format::counted(static_cast<std::int64_t>(folders), "folder", "folders") +
                       " with its settings, caches and data (" + Format::storage(totalBytes(moving)) +
                       ") move to the Trash.";
    // uninstallLocations returns a subset of app.locations, so this cannot wrap below zero. With 5
    // locations of which 3 move, program included, the text names 2 folders that move and 2 that
    // stay.
    const std::size_t staying = app.locations.size() - moving.size();
    if (staying >= 1)
        text += " " + std::to_string(staying) + " shared folder(s) stay, because other apps use them too.";
    text +=
        " If it is running, it is asked to quit first. You can put it back from the Trash until you empty "
        "it.";
    return text;
}

std::string stillRunning(const std::string& name) {
    return name + " is still running. Quit it and try again.";
}

// A single failure is enough for the second text, which gives both the freed size and the number
// of failures.
std::string uninstallOutcome(const std::string& name, const StorageScanner::TrashResult& result) {
    if (result.failures.empty())
        return "Uninstalled " + name + ": " + Format::storage(result.freed) + " moved to the Trash.";
    return name + ": " + Format::storage(result.freed) + " moved to the Trash, " +
           std::to_string(result.failures.size()) +
           " item(s) could not be moved (they may belong to another user or need an administrator).";
}

std::vector<AppGroup> runningCopies(const AppDiskUsage& app, const std::vector<AppGroup>& groups) {
    std::vector<AppGroup> out;
    if (!app.bundleID || !app.bundlePath) return out;
    // app.id is used as a path here, while bundlePath is only required to be present. Both sides
    // are standardized so that two spellings of one path still match.
    const auto entry = standardizedPath(app.id);
    for (const auto& g : groups)
        if (g.bundleID == app.bundleID && g.bundlePath && standardizedPath(*g.bundlePath) == entry)
            out.push_back(g);
    return out;
}

std::string locationPath(const std::string& path, const std::string& home) {
    return tildePath(path, home);
}

}  // namespace korvista::AppsRules
