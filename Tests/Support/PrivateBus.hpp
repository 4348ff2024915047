#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

extern char** environ;

namespace korvista::test {

// The configuration file of a private bus: a session bus on which anyone may own and call any name, that
// starts only the services of `serviceFolders`. A bus started with the session's own configuration would
// start what the machine has installed (a desktop's notification daemon or keyring among them), so a test of
// "no such service" would find one.
inline std::string privateBusConfig(const std::filesystem::path& file,
                                    const std::vector<std::string>& serviceFolders = {}) {
    std::ofstream out(file);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir=/tmp</listen>\n"
           "  <auth>EXTERNAL</auth>\n";
    for (const auto& folder : serviceFolders) out << "  <servicedir>" << folder << "</servicedir>\n";
    out << "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    return file.string();
}

// A private message bus of the test's own, started and ended by the test; it starts no service but those of
// `serviceFolders`. Its socket lies in `folder` (none: a fresh one in the test home). Tests skip when the
// machine has no dbus-daemon (`available()`).
class PrivateBus {
public:
    static bool available() { return !toolPath("dbus-daemon").empty(); }

    explicit PrivateBus(const std::vector<std::string>& serviceFolders = {},
                        std::filesystem::path folder = {}) {
        const auto dir = !folder.empty()
                             ? std::move(folder)
                             : std::filesystem::path(homeDir()) /
                                   ("bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir);
        address_ = "unix:path=" + (dir / "bus").string();
        const std::string program = toolPath("dbus-daemon");
        int printed[2];
        if (program.empty() || ::pipe2(printed, O_CLOEXEC) != 0) return;
        std::string addressArg = "--address=" + address_;
        std::string configArg = "--config-file=" + privateBusConfig(dir / "bus.conf", serviceFolders);
        // The daemon prints its address once it listens: the pipe's line is the handshake, where the socket's
        // file appears a moment before anyone can connect.
        std::string printArg = "--print-address=3";
        char* argv[] = {const_cast<char*>(program.c_str()),
                        configArg.data(),
                        const_cast<char*>("--nofork"),
                        const_cast<char*>("--nopidfile"),
                        addressArg.data(),
                        printArg.data(),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, printed[1], 3);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(printed[1]);
        if (pid_ > 0) ready_ = !firstLine(printed[0]).empty();
        ::close(printed[0]);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // The bus daemon's process.
    pid_t pid() const { return pid_; }

private:
    // The first line written to `fd`, waiting for it patiently; empty when the writer ends without one.
    static std::string firstLine(int fd) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(fd, &c, 1) != 1) return {};
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

    static inline std::atomic<int> counter_{0};
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string address_;
};

// One connection to a bus that serves a fake service: objects are added to `bus()`, then `serve(name)` takes
// the well-known name and answers calls on a thread of its own until the object goes. `hold()` keeps the
// thread out while a test reads or changes the service's state.
class BusService {
public:
    explicit BusService(const std::string& address) {
        if (sd_bus_new(&bus_) < 0) return;
        sd_bus_set_address(bus_, address.c_str());
        sd_bus_set_bus_client(bus_, 1);
        connected_ = sd_bus_start(bus_) >= 0;
    }
    ~BusService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    sd_bus* bus() const { return bus_; }

    bool serve(const char* name) {
        if (!connected_ || sd_bus_request_name(bus_, name, 0) < 0) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                std::unique_lock lock(mutex_);
                const int r = sd_bus_process(bus_, nullptr);
                lock.unlock();
                if (r == 0) sd_bus_wait(bus_, 50'000);
            }
        });
        return true;
    }

    std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

private:
    sd_bus* bus_ = nullptr;
    bool connected_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
};

}  // namespace korvista::test
