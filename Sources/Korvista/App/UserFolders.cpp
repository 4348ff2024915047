/*
 * Finds the download folder from the home and configuration folders, falling back to /tmp for the
 * first and .config below home for the second.
 */
#include "Korvista/App/UserFolders.hpp"

#include "Platform/Base/Accounts.hpp"
#include "Platform/Desktop/UserDirs.hpp"

namespace korvista::UserFolders {

std::string downloads() {
    const std::string home = platform::userHome().value_or("/tmp").string();
    const std::string config =
        platform::xdgBaseFolder("XDG_CONFIG_HOME", ".config").value_or(home + "/.config").string();
    return platform::readUserDirs(home, config).download;
}

}  // namespace korvista::UserFolders
