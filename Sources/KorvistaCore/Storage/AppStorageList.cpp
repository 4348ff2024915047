/*
 * Turns raw per-app scan results into the rows that are shown: programs are joined first, then
 * folders are claimed, then names are told apart and the rows sorted. The order matters, since
 * names are counted and folders claimed on joined rows. After a move to the Trash the list is
 * filtered instead of built again.
 */
#include "KorvistaCore/Storage/AppStorageList.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista::AppStorageList {

std::vector<AppDiskUsage> deduplicated(const std::vector<AppDiskUsage>& scanned, const std::string& home) {
    // One row per installed program: desktop entries that start the same program (a second entry for a
    // private window, a renamed copy) join the first one's row, and the program counts once.
    std::vector<AppDiskUsage> merged;
    // Holds positions in `merged`, not pointers, because the vector may reallocate while it grows.
    std::map<std::string, std::size_t> rowOfProgram;
    for (const auto& a : scanned) {
        const auto row = a.bundlePath ? rowOfProgram.find(*a.bundlePath) : rowOfProgram.end();
        if (row == rowOfProgram.end()) {
            if (a.bundlePath) rowOfProgram.emplace(*a.bundlePath, merged.size());
            merged.push_back(a);
            continue;
        }
        auto& into = merged[row->second];
        for (const auto& l : a.locations)
            if (l.kind != StorageLocation::Kind::bundle) into.locations.push_back(l);
    }
    std::map<std::string, int> names;
    for (const auto& a : merged) ++names[a.name];
    // Paths of non-bundle locations already given to a row. Bundle locations skip this set and
    // neither claim a path nor lose one.
    std::set<std::string> claimed;
    std::vector<AppDiskUsage> out;
    for (const auto& a : merged) {
        AppDiskUsage entry = a;
        entry.locations.clear();
        for (const auto& l : a.locations)
            if (l.kind == StorageLocation::Kind::bundle || claimed.insert(l.path).second)
                entry.locations.push_back(l);
        if (entry.locations.empty()) continue;
        if (names[a.name] > 1 && a.bundlePath) {
            const std::filesystem::path bundle(*a.bundlePath);
            const std::string base = bundle.stem().string();
            const std::string folder = tildePath(bundle.parent_path().string(), home);
            // Two rows named "Editor" with the programs /opt/a/editor-beta and /opt/b/Editor
            // become "editor-beta" and "Editor (/opt/b)".
            entry.name = base == a.name ? a.name + " (" + folder + ")" : base;
        }
        out.push_back(std::move(entry));
    }
    // Runs last because dropped locations change the totals; rows of equal size keep their scan
    // order.
    std::stable_sort(out.begin(), out.end(), [](const AppDiskUsage& x, const AppDiskUsage& y) {
        return x.totalBytes() > y.totalBytes();
    });
    return out;
}

std::vector<AppDiskUsage> withoutTrashed(const std::vector<AppDiskUsage>& list,
                                         const std::set<std::string>& paths) {
    std::vector<AppDiskUsage> out;
    for (const auto& a : list) {
        AppDiskUsage entry = a;
        std::erase_if(entry.locations, [&](const StorageLocation& l) { return paths.count(l.path) != 0; });
        if (!entry.locations.empty()) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace korvista::AppStorageList
