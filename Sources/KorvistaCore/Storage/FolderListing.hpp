#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

// The folder reading shared by the storage walkers: getdents64 on an open folder and statx relative to it,
// so a walk never builds a full path per entry and never follows a symbolic link.
namespace korvista::listing {

inline constexpr std::size_t kBufferSize = 128 * 1024;
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Calls `f(name, d_type)` for every entry of the open folder but "." and "..", in the order the file system
// lists them. `buffer` holds kBufferSize bytes. The entries of a listing that fails midway stay as given.
template <class F>
void forEachEntry(int folderFd, char* buffer, F&& f) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, folderFd, buffer, kBufferSize);
        if (n <= 0) return;
        for (long offset = 0; offset < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buffer + offset);
            offset += d->reclen;
            const char* name = d->name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            f(std::string_view(name, std::strlen(name)), d->type);
        }
    }
}

// What the walkers read of one entry: type, allocated size, times, identity. Nothing when it cannot be
// examined (gone since the listing, or no permission).
inline std::optional<struct statx> examine(int folderFd, const char* name) {
    struct statx sx {};
    if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_NLINK | STATX_INO | STATX_ATIME | STATX_MTIME | STATX_BLOCKS, &sx) != 0)
        return std::nullopt;
    return sx;
}

// Allocated bytes of an examined entry.
inline uint64_t allocated(const struct statx& sx) {
    return (sx.stx_mask & STATX_BLOCKS) ? sx.stx_blocks * 512ULL : 0;
}

// Lower-case ASCII, for the extension and name tables the walkers compare with.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace korvista::listing
