#include "KorvistaCore/Storage/AppStorageList.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista::AppStorageList {

std::vector<AppDiskUsage> deduplicated(const std::vector<AppDiskUsage>& scanned, const std::string& home) {
    std::map<std::string, int> names;
    for (const auto& a : scanned) ++names[a.name];
    std::set<std::string> claimed;
    std::vector<AppDiskUsage> out;
    for (const auto& a : scanned) {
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
            entry.name = base == a.name ? a.name + " (" + folder + ")" : base;
        }
        out.push_back(std::move(entry));
    }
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
