#pragma once

#include <string>

// The user's named folders as the pages offer them, so no page reads the desktop's files itself.
namespace korvista::UserFolders {

// The Downloads folder of user-dirs.dirs below this user's home folder (its usual place when unnamed).
std::string downloads();

}  // namespace korvista::UserFolders
