#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Support/TestEnv.hpp"

extern char** environ;

namespace korvista::test {

// A sound server of the test's own with a silent sink and a silent microphone ("mic"), on a private socket.
class PrivatePulse {
public:
    static bool available() {
        return std::filesystem::exists("/usr/bin/pulseaudio") && std::filesystem::exists("/usr/bin/parec");
    }

    PrivatePulse() {
        dir_ = std::filesystem::path(homeDir()) /
               ("pulse-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        const auto socket = (dir_ / "native").string();
        server_ = "unix:" + socket;
        pid_ =
            start({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                   "--use-pid-file=no", "--log-target=file:" + (dir_ / "log").string(), "-L",
                   "module-null-sink sink_name=null", "-L", "module-null-source source_name=mic", "-L",
                   "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"});
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ready_ = pid_ > 0 && std::filesystem::exists(socket);
    }
    ~PrivatePulse() { stop(pid_); }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool ready() const { return ready_; }
    const std::string& server() const { return server_; }

    // `parec` recording from the silent microphone; its pid.
    pid_t record() const {
        return start({"/usr/bin/parec", "--server=" + server_, "-d", "mic", "/dev/null"});
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

private:
    pid_t start(std::vector<std::string> args) const {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server keeps its state in the test's home, not the user's.
        std::string home = "HOME=" + dir_.string(), runtime = "XDG_RUNTIME_DIR=" + dir_.string();
        std::vector<char*> env{home.data(), runtime.data(), nullptr};
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static inline std::atomic<int> counter_{0};
    std::filesystem::path dir_;
    std::string server_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace korvista::test
