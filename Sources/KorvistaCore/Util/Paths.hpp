#pragma once

#include <filesystem>

namespace korvista {

// Where the program keeps its files. The folders follow the XDG base-directory rules, each variable falling
// back to its usual place under the home folder when it is unset, empty or not absolute; a KORVISTA_ variable
// overrides the one path it names. The functions only compute paths: call ensureFolder before writing.
class Paths {
public:
    // $HOME, else the password database's home of this user, else "/".
    static std::filesystem::path home();
    // $XDG_DATA_HOME/Korvista (default ~/.local/share/Korvista).
    static std::filesystem::path applicationSupport();
    // $XDG_CACHE_HOME/at.quorvel.korvista (default ~/.cache/at.quorvel.korvista).
    static std::filesystem::path caches();
    // $XDG_STATE_HOME/Korvista/Logs (default ~/.local/state/Korvista/Logs).
    static std::filesystem::path logs();
    // The folder shared with the widget program: $XDG_DATA_HOME/QK5V2N8T7W.at.quorvel.korvista.
    static std::filesystem::path appGroup();
    // $XDG_CONFIG_HOME/Korvista/Korvista.conf (default ~/.config/Korvista/Korvista.conf).
    static std::filesystem::path settingsFile();
    // $KORVISTA_HISTORY_DB when set and not empty, else applicationSupport()/history.sqlite.
    static std::filesystem::path historyDatabase();

    // Creates the folder and any missing parents with mode 0700. True when it exists as a folder afterwards
    // (an existing folder keeps its mode).
    static bool ensureFolder(const std::filesystem::path& path);

    // The XDG base folders themselves, with their defaults applied.
    static std::filesystem::path dataHome();
    static std::filesystem::path cacheHome();
    static std::filesystem::path stateHome();
    static std::filesystem::path configHome();
};

}  // namespace korvista
