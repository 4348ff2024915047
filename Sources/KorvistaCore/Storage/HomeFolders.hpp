#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// The user's home folder as the Move to Trash rules see it on this desktop: the folders the desktop needs at
// its top, the folders that hold keys or the Trash, and the per-app sandboxes.
struct HomeFolders {
    std::string home;  // standardized, no trailing slash
    // Paths relative to the home folder: the named folders of user-dirs.dirs that lie inside it,
    // "Applications", ".config", ".cache" and ".local".
    std::vector<std::string> needed;
    // Relative paths that hold keys or the Trash, with everything below them.
    std::vector<std::string> keys;
    // Relative paths of the per-app sandboxes (Flatpak's and snap's), with everything below them.
    std::vector<std::string> sandboxes;

    // This user's, from $HOME and user-dirs.dirs.
    static HomeFolders current();
    // For a given home folder and its named folders (absolute paths).
    static HomeFolders of(const std::filesystem::path& home, const std::vector<std::filesystem::path>& named);

    // The path below the home folder without a leading slash; absent unless the path lies strictly inside.
    std::optional<std::string> relative(std::string_view path) const;
    bool isNeeded(std::string_view relativePath) const;
    bool holdsKeys(std::string_view relativePath) const;
    bool isInSandbox(std::string_view relativePath) const;
};

// "~" for the home folder itself, "~/…" for what lies inside it, any other path unchanged. Only a whole
// leading component is replaced: "/home/al" does not shorten "/home/alice".
std::string tildePath(std::string_view path, std::string_view home);

}  // namespace korvista
