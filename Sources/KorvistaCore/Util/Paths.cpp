#include "KorvistaCore/Util/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvista {
namespace fs = std::filesystem;

namespace {

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// The XDG rules ignore a relative value as if it were unset.
fs::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = nonEmptyEnv(variable); value != nullptr && value[0] == '/')
        return fs::path(value);
    return Paths::home() / fallbackUnderHome;
}

}  // namespace

fs::path Paths::home() {
    if (const char* value = nonEmptyEnv("HOME")) return fs::path(value);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return fs::path("/");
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
    if (const char* value = nonEmptyEnv("KORVISTA_HISTORY_DB")) return fs::path(value);
    return applicationSupport() / "history.sqlite";
}

bool Paths::ensureFolder(const fs::path& path) {
    if (path.empty()) return false;
    // Walk down from the first missing ancestor so every folder made here gets 0700, whatever the umask.
    fs::path current;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0) {
            if (errno != EEXIST) return false;
            if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
            continue;
        }
        ::chmod(current.c_str(), 0700);
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace korvista
