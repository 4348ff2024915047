/*
 * Works in two passes: it collects the descriptor numbers, closes the listing, then asks fstat for
 * each one's device and inode. A file open through two descriptors appears twice in the result.
 */
#include "Platform/Base/HeldFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "Platform/Base/DirEntries.hpp"
#include "Platform/Base/FileDescriptor.hpp"

namespace korvista::platform {

std::vector<FileIdentity> filesHeldOpen() {
    std::vector<FileIdentity> out;
    std::vector<int> fds;
    {
        const FileDescriptor dir(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return out;
        forEachName(dir.get(), [&](const char* name) {
            int fd = -1;
            const auto [end, ec] = std::from_chars(name, name + std::strlen(name), fd);
            // The whole name must be a number, which drops "." and "..". The listing's own
            // descriptor is skipped because it is closed before the second pass.
            if (ec == std::errc() && *end == '\0' && fd != dir.get()) fds.push_back(fd);
            return true;
        });
    }
    // fstat of the process's own descriptors opens nothing; one closed meanwhile simply fails.
    for (const int fd : fds) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            out.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    }
    return out;
}

}  // namespace korvista::platform
