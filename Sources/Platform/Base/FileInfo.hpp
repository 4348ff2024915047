#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Looking at files the program does not own: what is at a path, the names in a folder, a whole report file.
// The code above asks these instead of calling stat and opendir itself, so every such look is in one place.
namespace korvista::platform {

struct FileInfo {
    enum class Type { regular, folder, link, other };
    Type type = Type::other;
    std::uint64_t size = 0;         // bytes
    std::uint64_t allocated = 0;    // bytes the file system holds for it
    double accessed = 0;            // seconds since 1970
    double modified = 0;            // seconds since 1970
    std::uint32_t permissions = 0;  // the mode's lower twelve bits
    std::uint32_t owner = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool isRegular() const { return type == Type::regular; }
    bool isFolder() const { return type == Type::folder; }
    bool isLink() const { return type == Type::link; }
};

// What is at the path itself, a final symbolic link not followed; none when nothing can be looked at there
// (errno says why).
std::optional<FileInfo> linkInfo(const std::filesystem::path& path);
// The same through a final symbolic link.
std::optional<FileInfo> fileInfo(const std::filesystem::path& path);
// What an open descriptor refers to; none when it cannot be asked (a closed descriptor).
std::optional<FileInfo> descriptorInfo(int fd);
// The path with every link and "." or ".." that exists resolved, the rest appended as written; none when a
// part that exists cannot be resolved.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);
// The path with every link, "." and ".." resolved (realpath); none when a part does not exist or cannot be
// resolved.
std::optional<std::filesystem::path> realPath(const std::filesystem::path& path);

// The names in a folder but "." and "..", in the order the file system lists them; none when it cannot be
// opened (an unreadable folder is not an empty one). The folder keeps its access date where the kernel
// allows it.
std::optional<std::vector<std::string>> folderNames(const std::filesystem::path& folder);

// The whole file through links when it is a regular file of at most `limit` bytes; none otherwise. Opened
// without waiting, so a pipe or a device that took a file's name cannot hold the caller.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uint64_t limit);

// Makes an empty file with mode 0600, never through a link. False, errno set, when it cannot be made (EEXIST:
// something is at the path already).
bool createPrivateFile(const std::filesystem::path& path);
// Sets the permission bits by path, without opening the file: for a file the process may hold open, whose
// locks would go with any descriptor closed. False, errno set, on failure.
bool setPermissions(const std::filesystem::path& path, std::uint32_t permissions);
// False when the file system holding the path is mounted without access dates (noatime); true otherwise,
// also when it cannot be asked.
bool keepsAccessDates(const std::filesystem::path& path);
// True when the file system holding the path is mounted read-only.
bool onReadOnlyFileSystem(const std::filesystem::path& path);

}  // namespace korvista::platform
