#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace korvista::platform {

// The one getdents64 loop of the program. Calls `fn(name, type)` for every entry of the open folder `dir`
// but "." and "..", in the order the file system lists them, `type` being the entry's d_type (DT_UNKNOWN
// where the file system does not say). `fn` may return false to stop early. `buffer` holds `size` bytes.
// False when the folder cannot be listed (the entries met before a failure midway stay as given).
template <typename Fn>
bool listEntries(int dir, char* buffer, std::size_t size, Fn&& fn) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::string_view view(name, std::strlen(name));
            if constexpr (std::is_void_v<decltype(fn(view, entry->d_type))>) {
                fn(view, entry->d_type);
            } else if (!fn(view, entry->d_type)) {
                return true;
            }
        }
    }
}

// Calls `fn(name)` for every entry of the open folder `dir` but "." and "..", straight from the kernel's
// listing (no DIR allocation, no descriptor checks), until `fn` returns false. False when it cannot be
// listed. For walks over /proc that run often, where every saved system call counts once per process.
template <typename Fn>
bool forEachName(int dir, Fn&& fn) {
    alignas(8) char buffer[8192];
    return listEntries(dir, buffer, sizeof buffer, [&](std::string_view name, unsigned char) {
        return static_cast<bool>(fn(name.data()));
    });
}

}  // namespace korvista::platform
