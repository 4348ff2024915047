#pragma once

#include <cstdint>
#include <string_view>

// Pieces of the disk-index build that are worth checking on their own.
namespace korvista::diskindex {

inline constexpr uint8_t otherKind = 8;

// The kind number of a file name by its extension (the text after the last dot, at most 16 bytes, not a
// leading or trailing dot); `other` when there is none or it is not known.
uint8_t kindOfName(std::string_view name);

// The kind a folder's own name gives everything below it ("Caches", "node_modules", ".git", ...), or `other`.
uint8_t folderKind(std::string_view name);

// Folders of kernel and runtime file systems that a build never enters, wherever the walk starts.
bool isPseudoFileSystemPath(std::string_view path);

}  // namespace korvista::diskindex
