#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// The display name of a hardware model identifier by its prefix: "MacBookPro" gives "MacBook Pro",
// "MacBookAir" "MacBook Air", "Macmini" "Mac mini", "iMac" "iMac", "MacStudio" "Mac Studio", "MacPro"
// "Mac Pro"; anything else, also an empty identifier, "Mac".
std::string macModelName(std::string_view identifier);

// This machine's model identifier: the firmware's product name (/sys/class/dmi/id/product_name) when the
// vendor is Apple, else the device tree's model without its "Apple " prefix and spaces
// ("Apple Mac mini (M1, 2020)" reads "Macmini(M1,2020)"); empty when neither says.
std::string hardwareModelIdentifier(const platform::FsRoot& root = platform::FsRoot::system());

// The display model name of this machine, read anew on every call. The share card and the served summary
// show it.
std::string macModel(const platform::FsRoot& root = platform::FsRoot::system());

}  // namespace korvista
