/*
 * Describes a home folder as lists of relative paths and tests other paths against them.
 * HomeFolders::current collects this user's folders and leaves the building to HomeFolders::of. An
 * absolute path first goes through relative, whose result suits the three tests; these compare
 * text and don't touch the disk.
 */
#include "KorvistaCore/Storage/HomeFolders.hpp"

#include <algorithm>

#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Desktop/UserDirs.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

// Equal, or below it.
bool within(std::string_view path, std::string_view folder) {
    // The slash check keeps whole components: "snap/x" is within "snap", "snapshots" is not.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace

HomeFolders HomeFolders::of(const fs::path& home, const std::vector<fs::path>& named) {
    HomeFolders h;
    // Must be set before the loop, because relative reads it. A named folder that is the home
    // itself or lies outside it yields no value and is dropped.
    h.home = standardizedPath(home).string();
    for (const auto& folder : named)
        if (const auto rel = h.relative(standardizedPath(folder).string()))
            if (std::find(h.needed.begin(), h.needed.end(), *rel) == h.needed.end()) h.needed.push_back(*rel);
    for (const char* name : {"Applications", ".config", ".cache", ".local"})
        if (std::find(h.needed.begin(), h.needed.end(), name) == h.needed.end()) h.needed.emplace_back(name);
    h.keys = {".ssh", ".gnupg", ".pki", ".Trash", ".local/share/keyrings", ".local/share/Trash"};
    h.sandboxes = {".var/app", "snap"};
    return h;
}

HomeFolders HomeFolders::current() {
    const fs::path home = Paths::home();
    const auto dirs = platform::readUserDirs(standardizedPath(home).string(), Paths::configHome().string());
    return of(home, {dirs.desktop, dirs.download, dirs.documents, dirs.music, dirs.pictures, dirs.publicShare,
                     dirs.templates, dirs.videos});
}

std::optional<std::string> HomeFolders::relative(std::string_view path) const {
    // A home of "/" already ends in a slash; adding another would make "//", which "/etc" doesn't
    // match.
    const std::string base = home == "/" ? "/" : home + "/";
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return std::nullopt;
    std::string rel(path.substr(base.size()));
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    // With home "/home/al", "/home/al/Docs/" gives "Docs", while "/home/al//" trims to nothing and
    // counts as the home itself.
    if (rel.empty()) return std::nullopt;
    return rel;
}

bool HomeFolders::isNeeded(std::string_view relativePath) const {
    // Exact match only: a folder below a needed one isn't needed, unlike in the two tests that
    // follow.
    return std::find(needed.begin(), needed.end(), relativePath) != needed.end();
}

bool HomeFolders::holdsKeys(std::string_view relativePath) const {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& k) { return within(relativePath, k); });
}

bool HomeFolders::isInSandbox(std::string_view relativePath) const {
    return std::any_of(sandboxes.begin(), sandboxes.end(),
                       [&](const std::string& s) { return within(relativePath, s); });
}

std::string tildePath(std::string_view path, std::string_view home) {
    if (path == home) return "~";
    // Without the check for an empty home, "/etc" would turn into "~/etc".
    if (!home.empty() && home != "/" && path.size() > home.size() &&
        path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

}  // namespace korvista
