#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvista::test {

// How many POSIX record locks the process holds on the file, from /proc/locks. The file is only looked at
// (stat), never opened: opening and closing it would drop those very locks.
inline int posixLocksHeld(const std::filesystem::path& file, pid_t pid = ::getpid()) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    std::ostringstream id;
    id << std::hex;
    id.width(2);
    id.fill('0');
    id << major(st.st_dev) << ':';
    id.width(2);
    id << minor(st.st_dev) << ':' << std::dec << st.st_ino;
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, owner, where;
        fields >> number >> kind;
        if (kind == "->") fields >> kind;  // a waiter
        fields >> advisory >> mode >> owner >> where;
        if (kind == "POSIX" && owner == std::to_string(pid) && where == id.str()) ++count;
    }
    return count;
}

}  // namespace korvista::test
