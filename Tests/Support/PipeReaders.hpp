#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>
#include <vector>

namespace korvista::test {

// Gives each pipe a writer that closes at once: a reader waiting to open one, or to read from one that no
// one else holds, goes on (and reads its end).
inline void passWriters(const std::vector<std::filesystem::path>& pipes) {
    for (const auto& pipe : pipes) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
}

// Runs `read` on a thread of its own and waits for its result up to `bound`. A reader still waiting then is
// stuck on a pipe: `free` is called until it ends (passWriters, and closing whatever writer the test holds),
// so the test ends either way. The result, and whether it came without that help.
template <class Read>
auto readWithoutWaiting(Read read, const std::function<void()>& free,
                        std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto result = std::async(std::launch::async, std::move(read));
    const bool prompt = result.wait_for(bound) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) free();
    return std::pair{result.get(), prompt};
}

}  // namespace korvista::test
