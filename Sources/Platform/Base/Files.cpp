#include "Platform/Base/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace korvista::platform {

namespace {

// Writes every part, resuming after short writes and interruptions.
bool writeAll(int fd, std::span<const std::string_view> parts) {
    std::vector<iovec> pending;
    for (const auto part : parts)
        if (!part.empty()) pending.push_back(iovec{const_cast<char*>(part.data()), part.size()});
    std::size_t first = 0;
    while (first < pending.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, pending.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Step over what was written; a short write leaves the rest of a part for the next call.
        auto left = static_cast<std::size_t>(n);
        while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
        if (first < pending.size()) {
            pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit, bool followLink) {
    // Plain read(2): procfs files report size 0, so the size cannot be asked first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> parts,
                         mode_t mode) {
    if (path.empty() || !path.has_filename()) {
        errno = EINVAL;
        return false;
    }
    const auto folder = path.parent_path();
    // A hidden name beside the target keeps the rename on one file system; mkostemp makes it unique.
    std::string name = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const auto fail = [&] {
        const int saved = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
        return false;
    };
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, parts) || ::fsync(fd) != 0) return fail();
    if (::close(fd) != 0 || ::rename(name.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(name.c_str());
        errno = saved;
        return false;
    }
    syncFolder(folder);
    return true;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::string_view parts[] = {bytes};
    return writeFileAtomically(path, parts, mode);
}

bool saveFile(const std::filesystem::path& path, std::span<const std::string_view> parts, mode_t mode) {
    const auto folder = path.parent_path();
    if (!folder.empty() && !createFolders(folder)) return false;
    return writeFileAtomically(path, parts, mode);
}

bool saveFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::string_view parts[] = {bytes};
    return saveFile(path, parts, mode);
}

bool createFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    // Walk down from the first missing ancestor so every folder made here gets 0700, whatever the umask.
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (::mkdir(current.c_str(), 0700) != 0) {
            if (errno != EEXIST) return false;
            if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        ::chmod(current.c_str(), 0700);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string baseName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace korvista::platform
