#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Base/FileDescriptor.hpp"

// The program's own files: reading one whole, replacing one atomically, making private folders, and the
// last component of a path. Every file the program writes goes through writeFileAtomically and every folder
// it makes through createFolders (saveFile does both).
namespace korvista::platform {

// The file's bytes, at most `limit` of them (a longer file is cut there); absent when it cannot be opened or
// read, or is no regular file. For files of the system (/proc, /sys, /etc); the program's own files are read
// with readOwnedFile.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit);

// Opens a file of the system (or of a captured copy of its trees) to read, never waiting: it is opened
// without blocking and kept only when it is a regular file, as every file of /proc, /sys and /etc is, so a
// pipe or a device found in its place reads as absent instead of holding the reader. Closed on exec; not
// valid (errno set, EINVAL for what is no regular file) when it cannot be had.
FileDescriptor openSystemFile(const char* path);

// Why one of the program's own files gave no bytes.
enum class ReadError {
    missing,   // nothing at the path
    notAFile,  // a folder, a pipe, a device, a socket or a symbolic link
    denied,    // no permission
    tooLarge,  // above the reader's bound
    failed,    // the read itself failed
};
std::string_view toString(ReadError error);

// The whole file, or why it could not be had.
struct OwnedFile {
    std::string bytes;
    std::optional<ReadError> error;  // none: `bytes` holds the whole file
    explicit operator bool() const { return !error; }
};

// Reads one of the program's own files (stores, logs, caches, the widget snapshot, secrets). It never
// blocks and never throws: the file is opened without following a symbolic link and without waiting for a
// pipe's writer, only a regular file is read (by fstat), and a file above `limit` bytes is refused.
OwnedFile readOwnedFile(const std::filesystem::path& path, std::size_t limit) noexcept;

// The same opening for a file read in place (an index read by offsets): the descriptor and the file's size,
// or why not.
struct OwnedDescriptor {
    FileDescriptor fd;
    std::uint64_t size = 0;
    std::optional<ReadError> error;  // none: `fd` is open
};
OwnedDescriptor openOwnedFile(const std::filesystem::path& path, std::uint64_t limit) noexcept;

// Moves a stored file that cannot be read or decoded out of the way, so that the next write does not replace
// it: it becomes "<name>.damaged-<UTC date and time>" in the same folder, mode 0600 (a folder 0700), and
// each companion (a suffix such as "-wal") present beside it moves along under the new name. Of the copies
// kept aside for one name, the three newest stay. `why` goes into the one log line this writes. The new path;
// none when nothing is at the path or it cannot be moved (errno says why).
std::optional<std::filesystem::path> keepDamagedFile(const std::filesystem::path& path, std::string_view why,
                                                     std::span<const std::string_view> companions = {});

// The same for a stored value held elsewhere (a setting, an item of the secret store) that does not decode:
// its bytes become the file "<path>.damaged-<UTC date and time>", mode 0600, in a folder made by
// createFolders, and `what` names the value in the log line. The owner removes the value afterwards, so the
// next write does not replace what it held. The new path; none when it cannot be written.
std::optional<std::filesystem::path> keepDamagedBytes(const std::filesystem::path& path,
                                                      std::string_view bytes, std::string_view what,
                                                      std::string_view why);

// How many copies keepDamagedFile and keepDamagedBytes keep for one name.
inline constexpr std::size_t keptDamagedCopies = 3;

// Reads one of the program's stored files through `decode`, which takes the bytes and gives an optional
// value, none when the bytes do not decode as a whole. A missing file gives none quietly; a file that
// cannot be read, or that `decode` refuses, is kept aside (keepDamagedFile) and gives none, so the next
// write starts afresh without losing it.
template <class Decode>
auto loadStoredFile(const std::filesystem::path& path, std::size_t limit, Decode&& decode)
    -> decltype(decode(std::string_view{})) {
    auto read = readOwnedFile(path, limit);
    if (read) {
        if (auto value = decode(std::string_view(read.bytes))) return value;
        keepDamagedFile(path, "it does not decode");
        return {};
    }
    if (*read.error != ReadError::missing) keepDamagedFile(path, toString(*read.error));
    return {};
}

// Replaces the file at `path` with the parts, one after another, so that a reader sees either the old file
// or the whole new one: the bytes go to a temporary file in the same folder, which gets `mode`, is flushed to
// disk and renamed over the old file. On any failure the temporary file is removed, the old file stays as it
// was, the result is false and errno says why. The folder must exist (createFolders).
bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> parts,
                         mode_t mode = 0600);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Writes every part to an open file from its current offset, resuming after short writes and interruptions.
// False on a failure, errno says why.
bool writeParts(int fd, std::span<const std::string_view> parts);

// Reads exactly `length` bytes at `offset` of an open file, resuming after short reads and interruptions.
// False when the file ends first or a read fails.
bool readAt(int fd, void* into, std::uint64_t length, std::uint64_t offset);

// writeFileAtomically for a file whose folder may be missing: creates it first (createFolders).
bool saveFile(const std::filesystem::path& path, std::span<const std::string_view> parts, mode_t mode = 0600);
bool saveFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// For a file that another writer replaces in place and that takes the old file's mode (QSettings does): a
// missing file is created empty with mode 0600 and an existing regular file is set to 0600, so every copy
// written afterwards is private too. A link, a folder or a pipe at the path is left alone. False when the
// path is not a regular file afterwards or its mode cannot be set; errno says why.
bool makePrivateFile(const std::filesystem::path& path);

// A file with no name in `folder` (O_TMPFILE), open to read and write, mode 0600, closed on exec: gone with
// its last descriptor, however the process ends. -1, errno set, where the file system cannot make one.
int openUnnamedFile(const std::filesystem::path& folder);

// Creates the folder and any missing parents with mode 0700, whatever the umask; existing folders keep their
// mode. True when it exists as a folder afterwards; on false errno says why (ENOTDIR where a part is a file).
bool createFolders(const std::filesystem::path& folder);

// The last component of a path, trailing slashes aside: "/usr/bin/node" and "/usr/bin/" give "node" and
// "bin", "name" gives "name", "/" gives "/", "" gives "".
std::string baseName(std::string_view path);

}  // namespace korvista::platform
