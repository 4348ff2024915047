#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"

// The Apps tab of the Storage page: every app's disk use with its folders, removal of caches and
// uninstalling, apart from the widgets that draw it.
namespace korvista::AppsRules {

std::string kindText(StorageLocation::Kind kind);

// The scan card's text and button, before the first scan and after one.
std::string scanText(std::optional<double> scannedAt, const std::vector<AppDiskUsage>& apps);
std::string scanButton(std::optional<double> scannedAt);

// The line under an app's name: what can be cleaned, else how many places it has; green above 100 MB.
inline constexpr uint64_t greenAbove = 100'000'000;
struct SecondLine {
    std::string text;
    bool green = false;
    friend bool operator==(const SecondLine&, const SecondLine&) = default;
};
SecondLine secondLine(const AppDiskUsage& app);

// The bars are scaled to the first app of the list, which is published largest first.
uint64_t barTop(const std::vector<AppDiskUsage>& apps);
double barFraction(uint64_t bytes, uint64_t top);

// The ticked places that the list still holds, in list order.
std::vector<StorageLocation> selectedLocations(const std::vector<AppDiskUsage>& apps,
                                               const std::set<std::string>& selected);
// Every place that is safe to clean, whatever its kind.
std::set<std::string> allCaches(const std::vector<AppDiskUsage>& apps);
uint64_t totalBytes(const std::vector<StorageLocation>& locations);

std::string moveButton(uint64_t bytes);
std::string confirmTitle(std::size_t count);
std::string confirmMessage(uint64_t bytes);
// The outcome of a Move to Trash, and the paths that did move.
// What a move of `requested` places did; when none of them moved, that refusal.
std::string trashOutcome(const StorageScanner::TrashResult& result, std::size_t requested);
bool movedNothing(const StorageScanner::TrashResult& result, std::size_t requested);
std::set<std::string> movedPaths(const std::vector<StorageLocation>& locations,
                                 const StorageScanner::TrashResult& result);

// Only an app the user installed in an applications folder of the machine or of the home folder, and never
// this application itself (`ownID`: its desktop id).
bool canUninstall(const AppDiskUsage& app, const std::optional<std::string>& ownID, const std::string& home);
std::string uninstallHelp(const std::string& name);

// What an uninstall moves: a second copy of the app (same id) moves only its program, which shares its data;
// otherwise everything but shared containers and places another app lists too.
std::vector<StorageLocation> uninstallLocations(const AppDiskUsage& app,
                                                const std::vector<AppDiskUsage>& among);
std::string uninstallTitle(const std::string& name);
std::string uninstallMessage(const AppDiskUsage& app, const std::vector<AppDiskUsage>& among);
std::string stillRunning(const std::string& name);
std::string uninstallOutcome(const std::string& name, const StorageScanner::TrashResult& result);

// The running copies of an app: the groups of the latest reading launched from the same desktop entry with
// the same id. None without an id or a program.
std::vector<AppGroup> runningCopies(const AppDiskUsage& app, const std::vector<AppGroup>& groups);

// A place as its row shows it: the home folder as "~" when it leads the path.
std::string locationPath(const std::string& path, const std::string& home);
inline constexpr const char* lockHelp = "App data or settings \u2014 not removed by Korvista";

}  // namespace korvista::AppsRules
