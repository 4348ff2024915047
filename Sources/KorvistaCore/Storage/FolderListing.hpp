#pragma once

// The storage walkers' folder and file reads live in the OS layer; this name stays for the scanners that
// include it.
#include "Platform/Base/FolderListing.hpp"

namespace korvista {
namespace listing = platform::listing;
}  // namespace korvista
