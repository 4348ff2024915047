#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Base/Spawn.hpp"

namespace korvista::test {

// How long a test waits for something another process or thread does before it gives up: long enough for a
// machine that is crowded, loaded or pinned to a core or two, as the outcome must never hang on the machine's
// speed.
inline constexpr std::chrono::seconds kPatience{60};

// Waits until `done` holds, looking every few milliseconds; false if it still does not after `limit`.
template <typename Condition>
bool pollUntil(Condition&& done, std::chrono::milliseconds limit = kPatience) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A tool the test itself runs (a bus daemon, an X server, a tool to compare with), found on PATH wherever it
// is installed; empty when there is none. The program's own tools keep their fixed system paths.
inline std::string toolPath(std::string_view name) {
    return platform::findInSearchPath(name);
}

// Whether a Unix socket at `path` takes a connection now: its file exists once it is bound, a moment before
// it listens.
inline bool acceptsConnection(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Whether a child of the test has ended; it is left for its owner to reap.
inline bool hasEnded(pid_t child) {
    siginfo_t ended{};
    return ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           ended.si_pid != 0;
}

}  // namespace korvista::test
