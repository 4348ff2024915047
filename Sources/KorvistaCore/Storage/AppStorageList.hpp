#pragma once

#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/StorageScanner.hpp"

namespace korvista {

// The per-app storage list as the application publishes it.
namespace AppStorageList {

// One row per installed program (desktop entries of one program joined into the first's row), each folder
// counted once, for the first app that claims it (an app's program always stays), apps left without a place
// dropped, apps of one name told apart by their program's name or folder, largest first.
// `home` shortens folders to "~/…" (as a whole leading component only).
std::vector<AppDiskUsage> deduplicated(const std::vector<AppDiskUsage>& scanned, const std::string& home);

// The list after a Move to Trash: the moved places removed, apps left without any dropped, nothing re-sorted.
std::vector<AppDiskUsage> withoutTrashed(const std::vector<AppDiskUsage>& list,
                                         const std::set<std::string>& paths);

}  // namespace AppStorageList

}  // namespace korvista
