#pragma once

#include <cstdint>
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

// Every process in /proc under `root` except kernel threads, lowest pid first: the links of
// /proc/<pid>/fd, /proc/<pid>/cwd and /proc/<pid>/exe, /proc/<pid>/comm and /proc/<pid>/cmdline.
std::vector<RunningProgram> runningPrograms(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
