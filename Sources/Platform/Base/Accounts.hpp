#pragma once

#include <cstdint>
#include <optional>
#include <string>

// User accounts from the password database.
namespace korvista::platform {

// The account name of a user id; absent when the id is unknown or its name is empty.
std::optional<std::string> userName(std::uint32_t uid);

// The home folder of a user id; absent when the id is unknown or its home is empty.
std::optional<std::string> homeFolder(std::uint32_t uid);

}  // namespace korvista::platform
