#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// User accounts from the password database, and this user's home and XDG base folders.
namespace korvista::platform {

// The account name of a user id; absent when the id is unknown or its name is empty.
std::optional<std::string> userName(std::uint32_t uid);

// The home folder of a user id; absent when the id is unknown or its home is empty.
std::optional<std::string> homeFolder(std::uint32_t uid);

// This user's home: $HOME when set and not empty, else the password database's; absent when neither says.
std::optional<std::filesystem::path> userHome();

// An XDG base folder: the variable's value when it is an absolute path (an empty or relative one counts as
// unset, as the XDG rules say), else `underHome` below userHome(); absent without a home.
std::optional<std::filesystem::path> xdgBaseFolder(const char* variable, std::string_view underHome);

}  // namespace korvista::platform
