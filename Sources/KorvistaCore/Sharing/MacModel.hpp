#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// The display name of a hardware model identifier by its prefix: "MacBookPro" gives "MacBook Pro",
// "MacBookAir" "MacBook Air", "Macmini" "Mac mini", "iMac" "iMac", "MacStudio" "Mac Studio", "MacPro"
// "Mac Pro"; anything else, also an empty identifier, "Computer".
std::string macModelName(std::string_view identifier);

// The display model name of this machine (platform::hardwareModelIdentifier), read anew on every call. The
// share card and the served summary show it.
std::string macModel(const platform::FsRoot& root = platform::FsRoot::system());

}  // namespace korvista
