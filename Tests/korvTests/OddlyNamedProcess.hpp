#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

namespace korvista::test {

// A running copy of sleep named `name`, run below a shell so that it counts as a tool of someone's session.
// Ended at destruction.
class SessionTool {
public:
    explicit SessionTool(const std::string& name) {
        static std::atomic<int> made{0};
        folder_ = std::filesystem::path(homeDir()) /
                  ("tool-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
        std::filesystem::create_directories(folder_);
        program_ = folder_ / name;
        std::filesystem::copy_file("/bin/sleep", program_, std::filesystem::copy_options::overwrite_existing);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            // The command after it keeps the shell waiting as its parent.
            ::execl("/bin/sh", "sh", "-c", "\"$0\" 60; :", program_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the shell has started the copy, the name is not in /proc yet.
        pollUntil([&] { return running(); });
    }
    ~SessionTool() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SessionTool(const SessionTool&) = delete;
    SessionTool& operator=(const SessionTool&) = delete;

    // The copy's path, which tells this run's process from those of other test runs on the machine.
    const std::filesystem::path& program() const { return program_; }

    bool running() const { return copyPid() > 0; }

    // The copy's pid (the shell's child), 0 while it is not running.
    pid_t copyPid() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == program_)
                return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        }
        return 0;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path program_;
    pid_t pid_ = -1;
};

// A session tool whose name and executable path hold bytes that are not UTF-8 ("odd\xFF\xFEname").
class OddlyNamedProcess : public SessionTool {
public:
    static constexpr const char* kName = "odd\xFF\xFEname";
    static constexpr const char* kShownName = "odd\uFFFD\uFFFDname";  // as a JSON writer repairs it

    OddlyNamedProcess() : SessionTool(kName) {}
};

}  // namespace korvista::test
