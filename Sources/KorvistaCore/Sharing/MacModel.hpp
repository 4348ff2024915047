#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// The display name of a model as the firmware names it: the name itself, or "Computer" when there is none.
std::string macModelName(std::string_view identifier);

// The display model name of this machine (platform::hardwareModelIdentifier), read anew on every call. The
// share card and the served summary show it.
std::string macModel(const platform::FsRoot& root = platform::FsRoot::system());

}  // namespace korvista
