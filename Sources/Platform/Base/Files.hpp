#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The program's own files: reading one whole, replacing one atomically, making private folders, and the
// last component of a path. Every file the program writes goes through writeFileAtomically and every folder
// it makes through createFolders (saveFile does both).
namespace korvista::platform {

// The file's bytes, at most `limit` of them (a longer file is cut there); absent when it cannot be opened or
// read. With `followLink` false a symbolic link is not opened.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit,
                                    bool followLink = true);

// Replaces the file at `path` with the parts, one after another, so that a reader sees either the old file
// or the whole new one: the bytes go to a temporary file in the same folder, which gets `mode`, is flushed to
// disk and renamed over the old file. On any failure the temporary file is removed, the old file stays as it
// was, the result is false and errno says why. The folder must exist (createFolders).
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> parts,
                         mode_t mode = 0600);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// writeFileAtomically for a file whose folder may be missing: creates it first (createFolders).
bool saveFile(const std::filesystem::path& path, std::span<const std::string_view> parts, mode_t mode = 0600);
bool saveFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Creates the folder and any missing parents with mode 0700, whatever the umask; existing folders keep their
// mode. True when it exists as a folder afterwards; on false errno says why (ENOTDIR where a part is a file).
bool createFolders(const std::filesystem::path& folder);

// The last component of a path, trailing slashes aside: "/usr/bin/node" and "/usr/bin/" give "node" and
// "bin", "name" gives "name", "/" gives "/", "" gives "".
std::string baseName(std::string_view path);

}  // namespace korvista::platform
