#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Helper/HelperSocket.hpp"
#include "Support/Waiting.hpp"

extern char** environ;

namespace korvista::test {

// The built helper program serving a socket of its own (`--socket`), as the test's user; ended with the
// object. `prefix` runs it under another program (setpriv, systemd-socket-activate...).
class HelperProcess {
public:
    static std::string program() { return std::string(KORVISTA_BINARY_DIR) + "/Sources/KorvistaHelper"; }

    explicit HelperProcess(std::string socket, std::vector<std::string> argv = {})
        : socket_(std::move(socket)) {
        if (argv.empty()) argv = {program(), "--socket", socket_};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        // The socket's file appears when it is bound, a moment before it listens: ready once it takes a
        // connection, never once the program has ended.
        pollUntil([&] { return (ready_ = accepts()) || hasEnded(pid_); });
    }
    ~HelperProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove(socket_, ec);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    pid_t pid() const { return pid_; }

private:
    bool accepts() const {
        const int fd = platform::connectUnixSocket(
            socket_, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }

    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace korvista::test
