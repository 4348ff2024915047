#pragma once

#include <string>

#include "Platform/Desktop/AppEntries.hpp"

// The installed apps' desktop entries as the pages name and draw them: one list for the program, read again
// only when an application folder changed, so a page that rebuilds does not read every entry again. Main
// thread only.
namespace korvista::InstalledApps {

// The list, brought up to date first.
platform::AppEntries& entries();

// The Icon= value of one desktop entry file; empty when it has none or cannot be read.
std::string iconOfEntryFile(const std::string& desktopFile);

}  // namespace korvista::InstalledApps
