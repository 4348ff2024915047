/*
 * Computes each path afresh from the environment and the user's home: four XDG base folders come
 * first, and the program's own folders and files are built on them. Apart from ensureFolder,
 * nothing here creates anything on disk.
 */
#include "KorvistaCore/Util/Paths.hpp"

#include <cstdlib>
#include <string_view>

#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista {
namespace fs = std::filesystem;

namespace {

fs::path xdgFolder(const char* variable, std::string_view underHome) {
    // With no base folder to be had, the default hangs off the root: ".cache" gives "/.cache".
    return platform::xdgBaseFolder(variable, underHome).value_or(fs::path("/") / underHome);
}

}  // namespace

fs::path Paths::home() {
    return platform::userHome().value_or(fs::path("/"));
}

fs::path Paths::dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
fs::path Paths::cacheHome() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}
fs::path Paths::stateHome() {
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}
fs::path Paths::configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

fs::path Paths::applicationSupport() {
    return dataHome() / "Korvista";
}
fs::path Paths::caches() {
    return cacheHome() / "at.quorvel.korvista";
}
fs::path Paths::logs() {
    return stateHome() / "Korvista" / "Logs";
}
fs::path Paths::appGroup() {
    return dataHome() / "QK5V2N8T7W.at.quorvel.korvista";
}
fs::path Paths::settingsFile() {
    return configHome() / "Korvista" / "Korvista.conf";
}

fs::path Paths::historyDatabase() {
    // The value is taken as it stands, so a relative one is resolved against the working
    // directory, unlike the XDG variables.
    if (const char* value = std::getenv("KORVISTA_HISTORY_DB"); value != nullptr && *value != '\0')
        return fs::path(value);
    return applicationSupport() / "history.sqlite";
}

bool Paths::ensureFolder(const fs::path& path) {
    return platform::createFolders(path);
}

}  // namespace korvista
