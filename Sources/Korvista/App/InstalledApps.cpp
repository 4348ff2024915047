/*
 * Serves a shared desktop entry list, refreshed on each request, and reads icons straight from
 * single entry files.
 */
#include "Korvista/App/InstalledApps.hpp"

#include "Korvista/App/MainThread.hpp"
#include "Platform/Base/FsRoot.hpp"

namespace korvista::InstalledApps {

platform::AppEntries& entries() {
    KORVISTA_ASSERT_MAIN_THREAD();
    // Every caller gets this same object, so a later call refreshes it under references already
    // held.
    static platform::AppEntries list;
    list.refresh();
    return list;
}

std::string iconOfEntryFile(const std::string& desktopFile) {
    const auto text = platform::FsRoot::system().read(desktopFile);
    if (!text) return {};
    const auto entry = platform::parseDesktopEntry(*text);
    if (!entry || !entry->icon) return {};
    return *entry->icon;
}

}  // namespace korvista::InstalledApps
