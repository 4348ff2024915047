#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// What one process holds open, read from /proc, and the outside tool that tells its start time, run through
// the spawn helper without a time limit, so callers run it off the main thread. Its output is handed back as
// the tool wrote it, not checked for UTF-8.
namespace korvista::platform {

// One open descriptor of a process: its number, what its link in /proc/<pid>/fd names ("/home/u/a.db",
// "socket:[4711]", "pipe:[12]"), and whether that is a regular file.
struct OpenDescriptor {
    int fd = 0;
    std::string target;
    bool regularFile = false;
    friend bool operator==(const OpenDescriptor&, const OpenDescriptor&) = default;
};

// A process's open descriptors, lowest number first; absent when they may not be read (another user's
// process) or the process is gone.
std::optional<std::vector<OpenDescriptor>> processDescriptors(std::int32_t pid,
                                                              const FsRoot& root = FsRoot::system());

// The files a process has mapped into its memory (its libraries and the like), each once, in the order of
// /proc/<pid>/maps: paths only, no anonymous or device mappings, a trailing " (deleted)" cut.
std::vector<std::string> processMappedFiles(std::int32_t pid, const FsRoot& root = FsRoot::system());

// The socket inode a descriptor's link names ("socket:[4711]"), if it names one.
std::optional<std::uint64_t> socketInode(std::string_view target);

// The start time of a process as the process-status tool prints it (`ps -p <pid> -o lstart=` in the C
// locale); absent when the tool is missing or cannot be started.
std::optional<std::string> processStartText(std::int32_t pid);

}  // namespace korvista::platform
