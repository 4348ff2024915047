#pragma once

#include <cstdint>
#include <vector>

namespace korvista::platform {

// Which file a descriptor or a path stands for.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The regular files this process holds open (from /proc/self/fd), read without opening any of them. A scan
// must not open and close one of these: closing any descriptor of a file drops every POSIX lock the process
// holds on it, SQLite's among them.
std::vector<FileIdentity> filesHeldOpen();

}  // namespace korvista::platform
