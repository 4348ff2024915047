/*
 * Builds the new content under a temporary name and makes the rename the last step that can fail,
 * so the target is touched only once the bytes are complete and flushed. writeFileAtomically runs
 * the steps in order, writeAll carries on after partial writes, and syncFolder then asks the disk
 * to keep the new name too.
 */
#include "KorvistaCore/Util/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvista {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    if (path.empty() || !path.has_filename()) return false;
    const auto folder = path.parent_path();
    // A hidden name beside the target keeps the rename on one file system; mkostemp makes it unique.
    std::string templ = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Only for use while fd is open: once close has been tried, the later steps unlink by
    // themselves, since a second close could hit a descriptor another thread was just given.
    const auto fail = [&] {
        ::close(fd);
        ::unlink(name.data());
        return false;
    };
    if (::fchmod(fd, mode) != 0) return fail();
    if (!writeAll(fd, bytes)) return fail();
    if (::fsync(fd) != 0) return fail();
    if (::close(fd) != 0) {
        ::unlink(name.data());
        return false;
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    // The new file is already in place, so a folder that cannot be synced does not make the result
    // false.
    syncFolder(folder);
    return true;
}

}  // namespace korvista
