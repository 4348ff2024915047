#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

extern char** environ;

namespace korvista::test {

// A sound server of the test's own with a silent sink ("null") on a private socket: pulseaudio, with a silent
// microphone ("mic") as well, or PipeWire with its session manager and its PulseAudio service, on a private
// session bus.
class PrivatePulse {
public:
    enum class Kind { pulseaudio, pipewire };

    static bool available(Kind kind = Kind::pulseaudio) {
        const auto installed = [](std::initializer_list<const char*> tools) {
            return std::all_of(tools.begin(), tools.end(),
                               [](const char* t) { return !toolPath(t).empty(); });
        };
        if (kind == Kind::pipewire)
            return installed({"pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon", "pactl"});
        return installed({"pulseaudio", "parec"});
    }

    // In a folder of its own, or in `dir` (a server started again there takes over the same socket).
    explicit PrivatePulse(std::filesystem::path dir = {}) : PrivatePulse(Kind::pulseaudio, std::move(dir)) {}
    explicit PrivatePulse(Kind kind, std::filesystem::path dir = {}) {
        dir_ = !dir.empty() ? std::move(dir)
                            : std::filesystem::path(homeDir()) /
                                  ("pulse-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        if (kind == Kind::pipewire) {
            startPipeWire();
            return;
        }
        const auto socket = (dir_ / "native").string();
        server_ = "unix:" + socket;
        pids_.push_back(
            start({toolPath("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                   "--use-pid-file=no", "--log-target=file:" + (dir_ / "log").string(), "-L",
                   "module-null-sink sink_name=null", "-L", "module-null-source source_name=mic", "-L",
                   "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"}));
        ready_ = pids_.back() > 0 && accepting(socket);
    }
    ~PrivatePulse() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop(*it);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool ready() const { return ready_; }
    const std::string& server() const { return server_; }

    // `parec` recording from the silent microphone; its pid.
    pid_t record() const {
        return start({toolPath("parec"), "--server=" + server_, "-d", "mic", "/dev/null"});
    }
    // `paplay` playing silence to the silent sink until stopped; its pid. Endless rather than a sound file: a
    // server with no clock to keep (a loaded machine's PipeWire, seen) can drain a file in a moment.
    pid_t play() const {
        return start({toolPath("paplay"), "--server=" + server_, "-d", "null", "--raw", "--format=s16le",
                      "--rate=44100", "--channels=2", "/dev/zero"});
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

private:
    // Ready once its socket takes a connection (its file appears a moment before), or never when the server
    // that should make it has ended.
    bool accepting(const std::string& socket) const {
        bool accepted = false;
        pollUntil([&] { return (accepted = acceptsConnection(socket)) || hasEnded(pids_.back()); });
        return accepted;
    }

    // The bus, the graph, the session manager (which keeps per-app volumes, as on a desktop) and the
    // PulseAudio service, then a silent sink made the default output through that service.
    void startPipeWire() {
        bus_ = std::make_unique<PrivateBus>(std::vector<std::string>{}, dir_);
        if (!bus_->ready()) return;
        pids_.push_back(start({toolPath("pipewire")}));
        if (!accepting((dir_ / "pipewire-0").string())) return;
        pids_.push_back(start({toolPath("wireplumber")}));
        pids_.push_back(start({toolPath("pipewire-pulse")}));
        const auto socket = (dir_ / "pulse" / "native").string();
        server_ = "unix:" + socket;
        if (!accepting(socket)) return;
        const pid_t load = start(
            {toolPath("pactl"), "--server=" + server_, "load-module", "module-null-sink", "sink_name=null"});
        int status = 0;
        ready_ =
            load > 0 && ::waitpid(load, &status, 0) == load && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    pid_t start(std::vector<std::string> args) const {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server keeps its state in the test's home, not the user's.
        std::vector<std::string> vars{"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(),
                                      "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                      "XDG_STATE_HOME=" + (dir_ / "state").string(),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "bus").string()};
        std::vector<char*> env;
        for (auto& v : vars) env.push_back(v.data());
        env.push_back(nullptr);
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
    std::unique_ptr<PrivateBus> bus_;  // PipeWire's; ended after the servers on it
    std::string server_;
    std::vector<pid_t> pids_;
    bool ready_ = false;
};

}  // namespace korvista::test
