#include "Platform/Base/HeldFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "Platform/Base/DirEntries.hpp"

namespace korvista::platform {

std::vector<FileIdentity> filesHeldOpen() {
    std::vector<FileIdentity> out;
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return out;
    std::vector<int> fds;
    forEachName(dir, [&](const char* name) {
        int fd = -1;
        const auto [end, ec] = std::from_chars(name, name + std::strlen(name), fd);
        if (ec == std::errc() && *end == '\0' && fd != dir) fds.push_back(fd);
        return true;
    });
    ::close(dir);
    // fstat of the process's own descriptors opens nothing; one closed meanwhile simply fails.
    for (const int fd : fds) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            out.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    }
    return out;
}

}  // namespace korvista::platform
