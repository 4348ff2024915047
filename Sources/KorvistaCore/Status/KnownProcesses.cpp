/*
 * Compares process and app names with fixed lists, the indexers mostly by prefix and the browsers
 * by whole name.
 */
#include "KorvistaCore/Status/KnownProcesses.hpp"

#include <array>

namespace korvista::KnownProcesses {

bool isSearchIndexer(std::string_view name) {
    // `substr` stops at the name's end, so a name shorter than the prefix simply doesn't match.
    // Folders are not cut off here, unlike in `indexerName`.
    for (std::string_view prefix : {"mds", "mdworker", "baloo_file"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return name == "tracker-miner-fs-3" || name == "tracker-extract-3";
}

std::string_view indexerName(std::string_view name) {
    // "/usr/libexec/tracker-miner-fs-3" is cut to its last component and gives "Tracker".
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.starts_with("tracker")) return "Tracker";
    if (name.starts_with("baloo")) return "Baloo";
    return {};
}

bool isBrowser(std::string_view appName) {
    static constexpr std::array<std::string_view, 12> kBrowsers{
        "Google Chrome", "Arc",     "Safari", "Firefox",     "Microsoft Edge", "Brave Browser",
        "Zen",           "Vivaldi", "Opera",  "Firefox ESR", "Chromium",       "Brave Web Browser"};
    for (const auto b : kBrowsers)
        if (appName == b) return true;
    return false;
}

}  // namespace korvista::KnownProcesses
