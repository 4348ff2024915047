/*
 * Decides whether a file or folder may go to the Trash, answering with a reason to refuse or with
 * nothing. A guard is built from the home folders and a list of the program's own stores, whose
 * paths are expanded once into the spellings they are compared under. Each question expands the
 * asked path the same way, so the comparisons are plain text matches. The home and key rules run
 * over all spellings before the program's own data is considered, so their reasons win.
 */
#include "KorvistaCore/Storage/TrashGuard.hpp"

#include <climits>
#include <cstdlib>

#include "KorvistaCore/Alerts/AlertRecords.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Diagnosis/CheckUpService.hpp"
#include "KorvistaCore/Diagnosis/HangDetector.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "WidgetData/WidgetStore.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHistoryCompanions[] = {"-wal", "-shm", "-journal"};

// Equal, or below it.
bool isInside(std::string_view path, std::string_view folder) {
    // Root needs its own case: the test below wants a slash right after the folder's text, and in
    // "/etc" that position holds "e".
    if (folder == "/") return !path.empty() && path.front() == '/';
    // The slash check keeps "/a/bc" from counting as inside "/a/b".
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The path as given, standardized, and with the links of its folder resolved (the last component is the
// item itself, link or not); one form when both are the same.
std::vector<std::string> forms(const fs::path& path) {
    const std::string given = standardizedPath(path).string();
    std::vector<std::string> out{given};
    const auto slash = given.rfind('/');
    if (slash == std::string::npos || given == "/") return out;
    const std::string folder = slash == 0 ? "/" : given.substr(0, slash);
    // Only the parent is resolved: if /l links to /data, "/l/x" gives "/l/x" and "/data/x", while
    // "/l" stays itself.
    const auto real = platform::realPath(folder);
    if (!real) return out;
    std::string resolved = real->string();
    // Root already ends in a slash; a second one would give "//x", which equals no standardized
    // path.
    if (resolved != "/") resolved += '/';
    resolved += given.substr(slash + 1);
    if (resolved != given) out.push_back(std::move(resolved));
    return out;
}

void addForms(std::vector<std::string>& to, const fs::path& path) {
    for (auto& f : forms(path)) to.push_back(std::move(f));
}

}  // namespace

void OwnStores::addHistory(const fs::path& database) {
    files.push_back(database);
    // The suffix is joined as text, since the path operator / would put a separator before it.
    for (const auto suffix : kHistoryCompanions) files.push_back(database.string() + std::string(suffix));
}

OwnStores OwnStores::current() {
    OwnStores own;
    own.addHistory(Paths::historyDatabase());
    own.files.push_back(Paths::settingsFile());
    own.files.push_back(Paths::configHome() / "Korvista" / "KorvistaWidgets.conf");
    own.files.push_back(AlertLog::defaultPath());
    own.files.push_back(AlertFirings::pathBeside(AlertLog::defaultPath()));
    own.files.push_back(AutomationMemory::pathBeside(AlertLog::defaultPath()));
    own.files.push_back(HangDetector::defaultPath());
    own.files.push_back(CheckUpService::reportFile());
    if (const auto snapshot = WidgetStore::fileURL(WidgetStore::containerURL()))
        own.files.push_back(*snapshot);
    own.folders.push_back(Paths::applicationSupport() / "Secrets");
    if (const auto secrets = SecretStore::fileURL()) own.folders.push_back(secrets->parent_path());
    own.folders.push_back(DiskIndexCache::folder());
    return own;
}

// Links are resolved here once, so a guard keeps the stores' locations as they stood at
// construction.
TrashGuard::TrashGuard(HomeFolders home, OwnStores own) : home_(std::move(home)), own_(std::move(own)) {
    for (const auto& f : own_.files) addForms(ownFiles_, f);
    for (const auto& f : own_.folders) addForms(ownFolders_, f);
    addForms(keyFolders_, platform::homeTrash());
    addForms(keyFolders_, Paths::dataHome() / "keyrings");
}

TrashGuard TrashGuard::current() {
    return TrashGuard(HomeFolders::current(), OwnStores::current());
}

std::optional<std::string> TrashGuard::refusal(const fs::path& item) const {
    const auto paths = forms(item);
    for (const auto& path : paths) {
        if (const auto rel = home_.relative(path)) {
            if (home_.isNeeded(*rel)) return std::string(neededFolder);
            if (home_.holdsKeys(*rel)) return std::string(keysOrTrash);
            // What lies directly in ~/.local (share, state, bin, ...) is the desktop's own.
            const auto slash = rel->find('/');
            // ".local/share" has no slash after the first and is refused; ".local/share/x" has one
            // and goes on to the later rules.
            if (rel->starts_with(".local/") && rel->find('/', slash + 1) == std::string::npos)
                return std::string(neededFolder);
        }
        for (const auto& k : keyFolders_)
            if (isInside(path, k)) return std::string(keysOrTrash);
    }
    for (const auto& path : paths) {
        for (const auto& f : ownFiles_) {
            // Equality comes first because isInside also accepts equal paths, which would report
            // the file itself as a folder holding it.
            if (path == f) return std::string(ownData);
            if (isInside(f, path)) return std::string(holdsOwnData);
        }
        for (const auto& f : ownFolders_) {
            // Tested both ways: an item in the folder is own data, and a parent of the folder
            // would take it along.
            if (isInside(path, f)) return std::string(ownData);
            if (isInside(f, path)) return std::string(holdsOwnData);
        }
    }
    return std::nullopt;
}

}  // namespace korvista
