#pragma once

#include <string>
#include <string_view>

// The user's named folders (Desktop, Downloads, ...) as the desktop's user-dirs.dirs file places them.
namespace korvista::platform {

struct UserDirs {
    std::string desktop;
    std::string download;
    std::string documents;
    std::string music;
    std::string pictures;
    std::string publicShare;
    std::string templates;
    std::string videos;
    friend bool operator==(const UserDirs&, const UserDirs&) = default;
};

// The folders a user-dirs.dirs text names, for the given home folder. Values are "$HOME/…" or absolute
// paths; a folder the text does not name (or names with a relative path) keeps its usual English name under
// the home folder ("Desktop", "Downloads", "Documents", "Music", "Pictures", "Public", "Templates",
// "Videos"). A folder set to the home folder itself stays the home folder, as the desktop means it.
UserDirs parseUserDirs(std::string_view text, const std::string& home);

// This user's folders: $configHome/user-dirs.dirs read and parsed; the usual names when it is missing.
UserDirs readUserDirs(const std::string& home, const std::string& configHome);

}  // namespace korvista::platform
