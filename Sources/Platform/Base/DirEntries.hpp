#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace korvista::platform {

// Calls `fn(name)` for every entry of the open folder `dir` but "." and "..", straight from the kernel's
// listing (no DIR allocation, no descriptor checks), until `fn` returns false. False when it cannot be
// listed. For walks over /proc that run often, where every saved system call counts once per process.
template <typename Fn>
bool forEachName(int dir, Fn&& fn) {
    alignas(8) char buffer[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (!fn(name)) return true;
        }
    }
}

}  // namespace korvista::platform
