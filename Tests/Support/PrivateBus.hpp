#pragma once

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
// `serviceFolders`. Tests skip when the machine has no dbus-daemon (`available()`).
class PrivateBus {
public:
    static bool available() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

    explicit PrivateBus(const std::vector<std::string>& serviceFolders = {}) {
        const auto dir = std::filesystem::path(homeDir()) /
                         ("bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir);
        const std::string socket = (dir / "bus").string();
        address_ = "unix:path=" + socket;
        std::string addressArg = "--address=" + address_;
        std::string configArg = "--config-file=" + privateBusConfig(dir / "bus.conf", serviceFolders);
        char* argv[] = {
            const_cast<char*>("/usr/bin/dbus-daemon"), configArg.data(),  const_cast<char*>("--nofork"),
            const_cast<char*>("--nopidfile"),          addressArg.data(), nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ready_ = std::filesystem::exists(socket);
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

private:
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
