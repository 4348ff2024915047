#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/HeldFiles.hpp"

// The folder and file reading shared by the storage walkers: getdents64 on an open folder (listEntries) and
// statx relative to it, so a walk never follows a symbolic link and never stats by full path; and the reads
// of the files whose contents a scan compares.
namespace korvista::platform::listing {

inline constexpr std::size_t kBufferSize = 128 * 1024;
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Calls `f(name, d_type)` for every entry of the open folder but "." and "..", in the order the file system
// lists them. `buffer` holds kBufferSize bytes. The entries of a listing that fails midway stay as given.
template <class F>
void forEachEntry(int folderFd, char* buffer, F&& f) {
    listEntries(folderFd, buffer, kBufferSize,
                [&](std::string_view name, unsigned char type) { f(name, type); });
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

// The one open of every folder walk and file read of the storage scans. Reading a folder or a file would
// mark it as opened now, and the next scan would no longer see it as stale: the kernel is asked to keep the
// access date, which it allows for the user's own entries; another user's entry is opened plainly.
inline int openKeepingAccessDate(int at, const char* path, int flags) {
    const int fd = ::openat(at, path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return ::openat(at, path, flags);
}

// The names in a folder in listing order, dot-names left out unless `withHidden`; empty when it cannot be
// listed.
inline std::vector<std::string> names(const std::string& folder, bool withHidden = false) {
    std::vector<std::string> out;
    const FileDescriptor fd(
        openKeepingAccessDate(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return out;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    forEachEntry(fd.get(), buffer.get(), [&](std::string_view name, unsigned char) {
        if (withHidden || name.front() != '.') out.emplace_back(name);
    });
    return out;
}

// Opens a regular file whose content a scan reads: never one this process holds open itself (`held`, from
// platform::filesHeldOpen), since closing the scan's descriptor would drop the process's locks on it; never
// waiting on a pipe; keeping its access date. -1 with errno set otherwise (EBUSY for a held file).
inline int openToRead(const char* path, const std::vector<FileIdentity>& held) {
    const auto isHeld = [&](uint64_t device, uint64_t inode) {
        return std::find(held.begin(), held.end(), FileIdentity{device, inode}) != held.end();
    };
    struct stat st {};
    if (::lstat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (isHeld(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
        errno = EBUSY;
        return -1;
    }
    FileDescriptor fd(
        openKeepingAccessDate(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return -1;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        fd.reset();
        errno = EAGAIN;  // replaced since it was looked at
        return -1;
    }
    return fd.release();
}

// What lstat (or stat, following a link, with `follow`) says of a path; nothing when it cannot be examined.
struct Facts {
    bool regular = false;
    bool folder = false;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    int64_t accessedSeconds = 0;
};

inline std::optional<Facts> factsOf(const char* path, bool follow = false) {
    struct stat st {};
    if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return std::nullopt;
    Facts f;
    f.regular = S_ISREG(st.st_mode);
    f.folder = S_ISDIR(st.st_mode);
    f.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    f.blocks = st.st_blocks > 0 ? static_cast<uint64_t>(st.st_blocks) : 0;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    f.modifiedSeconds = st.st_mtim.tv_sec;
    f.modifiedNanoseconds = st.st_mtim.tv_nsec;
    f.accessedSeconds = st.st_atim.tv_sec;
    return f;
}

// The device of an open file or folder; nothing when fstat fails.
inline std::optional<uint64_t> deviceOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
}

// The size of an open file; nothing when fstat fails.
inline std::optional<uint64_t> sizeOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// For callers that hold the number in a wrapper of their own.
inline void closeFile(int fd) {
    if (fd >= 0) ::close(fd);
}

// The file will be read from start to end: the kernel may read ahead further.
inline void readsInOrder(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Reads `length` bytes at `offset` completely, or fails (an error, or the end of the file first).
inline bool readAt(int fd, char* buffer, std::size_t length, uint64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The next bytes of the file from its position, up to `length`: 0 at its end, -1 on an error.
inline long readNext(int fd, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// True when the open file has no byte at `size` or after it.
inline bool endsAt(int fd, uint64_t size) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, &byte, 1, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

enum class Step { skip, enter, stop };

// One entry met by walkTree: the folder it is in, its name, its depth (1 for the root's own entries) and what
// statx said of it (absent when it cannot be examined).
struct WalkEntry {
    const std::string& folder;
    std::string_view name;
    int level;
    const std::optional<struct statx>& sx;
    std::string path() const {
        std::string p = folder;
        if (p.empty() || p.back() != '/') p += '/';
        p += name;
        return p;
    }
};

// Visits everything below `root` in pre-order (a folder, then its contents, then its next sibling), the way
// the desktop's enumerators go; dot-named entries are left out unless `withHidden`. `visit(entry)` says
// whether to enter a folder or to stop. No link is followed below the root.
template <class Visit>
void walkTree(const std::string& root, bool withHidden, Visit&& visit) {
    struct Frame {
        FileDescriptor fd;
        std::string path;
        int level = 0;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    std::vector<Frame> stack;
    const auto push = [&](FileDescriptor fd, std::string path, int level) {
        Frame frame{std::move(fd), std::move(path), level, {}, 0};
        forEachEntry(frame.fd.get(), buffer.get(), [&](std::string_view name, unsigned char) {
            if (withHidden || name.front() != '.') frame.names.emplace_back(name);
        });
        stack.push_back(std::move(frame));
    };
    FileDescriptor rootFd(openKeepingAccessDate(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return;
    push(std::move(rootFd), root, 1);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string name = std::move(top.names[top.next++]);
        const std::string folder = top.path;
        const int level = top.level;
        const int folderFd = top.fd.get();
        const auto sx = examine(folderFd, name.c_str());
        const WalkEntry entry{folder, name, level, sx};
        const Step step = visit(entry);
        if (step == Step::stop) break;
        if (step != Step::enter || !sx || !S_ISDIR(sx->stx_mode)) continue;
        const std::string path = entry.path();
        FileDescriptor fd(openKeepingAccessDate(folderFd, name.c_str(), kFolderFlags));
        if (!fd && (errno == EMFILE || errno == ENFILE))
            fd.reset(openKeepingAccessDate(AT_FDCWD, path.c_str(), kFolderFlags));
        if (fd) push(std::move(fd), path, level + 1);
    }
}

}  // namespace korvista::platform::listing
