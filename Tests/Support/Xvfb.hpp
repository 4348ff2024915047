#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Support/Waiting.hpp"

extern char** environ;

namespace korvista::test {

// A child process of the test, ended (SIGKILL) and reaped when the object goes. Its standard output is a pipe
// the test can wait on for a line.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        for (const auto& e : extraEnv) envStrings.push_back(e);
        std::vector<char*> env;
        for (auto& e : envStrings) env.push_back(e.data());
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The first line of output, waiting for it patiently; empty when none came.
    std::string readLine() {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char ch = 0;
            if (::read(out_, &ch, 1) != 1) break;
            if (ch == '\n') return line;
            line += ch;
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A virtual X server of the test's own on a display number it picks itself. It never resets: a server that
// resets when its last client leaves refuses or forgets the next client that comes in meanwhile.
class Xvfb {
public:
    static bool available() { return !toolPath("Xvfb").empty(); }

    Xvfb()
        : server_({toolPath("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset"}) {
        // The server writes its display number once it takes clients.
        const std::string number = server_.readLine();
        if (!number.empty()) display_ = ":" + number;
    }
    bool ready() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    pid_t pid() const { return server_.pid(); }

private:
    Child server_;
    std::string display_;
};

}  // namespace korvista::test
