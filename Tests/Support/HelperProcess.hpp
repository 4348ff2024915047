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
        for (int i = 0; i < 400 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready_ = std::filesystem::exists(socket_);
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
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace korvista::test
