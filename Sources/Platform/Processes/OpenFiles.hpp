#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Which programs run and what they hold open, for telling whether a file or folder is in use.
namespace korvista::platform {

struct RunningProgram {
    std::int32_t pid = 0;
    // The kernel's short name, and the file names of the executable and of the first argument; each once.
    std::vector<std::string> names;
    // What its descriptors name that is a path ("/…", a trailing " (deleted)" cut), and its working folder.
    // Empty for another user's process, whose descriptors this user may not read.
    std::vector<std::string> openPaths;
    friend bool operator==(const RunningProgram&, const RunningProgram&) = default;
};

// The first process in /proc under `root`, lowest pid first and kernel threads aside, that holds open or
// works in something at or below one of `places`, or whose names `named` accepts (when given). Read now, one
// process at a time, and only until one is found, so each call sees what is open at that moment: its pid
// and names, and in `openPaths` the path it holds (none when it was found by name). Nothing when none is.
std::optional<RunningProgram> programUsing(const std::vector<std::string>& places,
                                           const std::function<bool(const std::string& name)>& named,
                                           const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
