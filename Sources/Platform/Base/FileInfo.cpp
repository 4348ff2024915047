/*
 * Asks the system about paths and open descriptors and turns the answers into plain values. The
 * three info lookups differ only in the stat call they make; infoOf then converts the result, so a
 * FileInfo means the same whichever one filled it. The remaining functions resolve paths, list a
 * folder, read a bounded file, and create or test things by path. No state is kept between calls,
 * so an answer by path can be out of date as soon as it is returned.
 */
#include "Platform/Base/FileInfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/FolderListing.hpp"

namespace korvista::platform {

namespace {

// Joins both fields into one number: 5 s and 250000000 ns give 5.25. A double cannot hold full
// nanosecond precision for present-day dates, so very close times may compare equal.
double seconds(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Pipes, sockets and devices match none of the three tests and keep the default type, other.
FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode))
        info.type = FileInfo::Type::regular;
    else if (S_ISDIR(st.st_mode))
        info.type = FileInfo::Type::folder;
    else if (S_ISLNK(st.st_mode))
        info.type = FileInfo::Type::link;
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // st_blocks counts units of 512 bytes whatever the file system's own block size, so 8 blocks
    // give 4096 bytes. A sparse file can therefore have allocated well below size.
    info.allocated = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    info.accessed = seconds(st.st_atim);
    info.modified = seconds(st.st_mtim);
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = static_cast<std::uint32_t>(st.st_uid);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

}  // namespace

std::optional<FileInfo> linkInfo(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

std::optional<FileInfo> fileInfo(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

// A negative descriptor is refused before fstat, so errno is not set in that case.
std::optional<FileInfo> descriptorInfo(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return infoOf(st);
}

std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

std::optional<std::filesystem::path> realPath(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result with malloc, which is why it is released
    // with free once the path has copied it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::vector<std::string>> folderNames(const std::filesystem::path& folder) {
    const FileDescriptor fd(
        listing::openKeepingAccessDate(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::vector<std::string> out;
    // The listing code reads entries into this buffer; it is on the heap and lives until the walk
    // ends.
    const std::unique_ptr<char[]> buffer(new char[listing::kBufferSize]);
    listing::forEachEntry(fd.get(), buffer.get(),
                          [&](std::string_view name, unsigned char) { out.emplace_back(name); });
    return out;
}

// The limit is tested on the size the file system reports, before any memory is taken for the
// contents. At most that many bytes are read, so a file growing meanwhile is cut at the size seen
// by fstat.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::uint64_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    // Looked at again through the descriptor: the path may have been replaced since.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    std::string out;
    // Sized up front so that read can fill the string in place; got marks how much of it is real
    // data.
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Drops the zero bytes left at the end when the file turned out shorter than its reported
    // size.
    out.resize(got);
    return out;
}

bool createPrivateFile(const std::filesystem::path& path) {
    // O_EXCL makes the call fail if the name exists, so an existing file is not opened or emptied.
    // The temporary descriptor closes as the statement ends, leaving just the file.
    return FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
        .valid();
}

bool setPermissions(const std::filesystem::path& path, std::uint32_t permissions) {
    return ::chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0;
}

bool keepsAccessDates(const std::filesystem::path& path) {
    struct statvfs st {};
    // A failed query counts as keeping dates; otherwise the mount's noatime flag decides.
    return ::statvfs(path.c_str(), &st) != 0 || (st.f_flag & ST_NOATIME) == 0;
}

bool onReadOnlyFileSystem(const std::filesystem::path& path) {
    // errno is looked at only after access has failed; a failure for another reason, such as
    // EACCES or ENOENT, gives false.
    return ::access(path.c_str(), W_OK) != 0 && errno == EROFS;
}

}  // namespace korvista::platform
