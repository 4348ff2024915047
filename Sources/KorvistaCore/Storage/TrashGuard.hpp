#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Storage/HomeFolders.hpp"

namespace korvista {

// The program's own stores: moved away while the program runs, they are lost or written into files no one
// sees again.
struct OwnStores {
    // Files, each with the companions it needs listed beside it (the history's -wal, -shm, -journal).
    std::vector<std::filesystem::path> files;
    // Folders that are the program's own with everything in them (the disk map's caches, the secrets).
    std::vector<std::filesystem::path> folders;

    // Where this process keeps them: the history (KORVISTA_HISTORY_DB or its usual place) and its
    // companions, the settings and the widgets' settings, the alert log and the automations' memory beside
    // it, the hangs and the check-up, the widget snapshot, the secrets and the disk map's caches.
    static OwnStores current();
    // The history and its companions at `database`.
    void addHistory(const std::filesystem::path& database);
};

// The one rule of what may go to the Trash, asked by every path that moves files there (the disk map and
// its biggest files, the clean-up, duplicates, apps' caches, startup leftovers) after its own rules of scope:
// never the folders the desktop needs at the top of the home folder, never what holds keys or the Trash,
// never the program's own stores nor a folder that holds one.
class TrashGuard {
public:
    static constexpr std::string_view neededFolder = "A folder Linux needs.";
    static constexpr std::string_view keysOrTrash = "Holds keys or the Trash itself.";
    static constexpr std::string_view ownData = "Korvista's own data, in use.";
    static constexpr std::string_view holdsOwnData = "Holds Korvista's own data, in use.";

    TrashGuard(HomeFolders home, OwnStores own);
    // This user's home folder and the program's stores where this process keeps them.
    static TrashGuard current();

    const HomeFolders& home() const { return home_; }
    const OwnStores& own() const { return own_; }

    // Why the item must stay, or nothing. Paths are compared as given (standardized) and with the links of
    // their folder resolved, so a linked home folder or store folder is still recognised.
    std::optional<std::string> refusal(const std::filesystem::path& item) const;

private:
    HomeFolders home_;
    OwnStores own_;
    std::vector<std::string> ownFiles_;    // each store in both forms
    std::vector<std::string> ownFolders_;  // likewise
    std::vector<std::string> keyFolders_;  // absolute: the Trash and the keyrings wherever the data folder is
};

}  // namespace korvista
