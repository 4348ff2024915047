#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the project scanner finds: development servers grouped by project folder, and the other listening
// ports. Plain values kept in memory only; dates are seconds since 1970.
namespace korvista {

// One development server: a listening process of the user, with its descendant processes.
struct DevServer {
    // How a server has been used lately.
    struct Activity {
        enum class Kind { idle, barelyUsed, working };

        Kind kind = Kind::working;
        // idle: seconds since the last activity; barelyUsed: seconds of uptime; working: unused.
        double seconds = 0;

        static Activity idle(double since) { return {Kind::idle, since}; }
        static Activity barelyUsed(double uptime) { return {Kind::barelyUsed, uptime}; }
        static Activity working() { return {Kind::working, 0}; }

        friend bool operator==(const Activity& a, const Activity& b) {
            return a.kind == b.kind && (a.kind == Kind::working || a.seconds == b.seconds);
        }
    };

    int32_t pid = 0;                       // the listening process; also the identity
    std::string name;                      // its sampled name
    std::string command;                   // its short command, the name when unreadable
    std::vector<int> ports;                // distinct TCP ports it listens on itself, ascending
    std::optional<std::string> directory;  // its working folder, never empty and never "/"
    double startTime = 0;                  // start of the listening process
    uint64_t memory = 0;                   // bytes, summed over the process group
    double cpuPercent = 0;                 // percent of one core, summed over the group
    double cpuTime = 0;                    // processor seconds since start, summed over the group
    std::optional<double> lastActive;      // latest activity of any member incarnation
    std::vector<int32_t> pids;             // descendants in the order found, the listening pid last
    std::map<int32_t, double> startTimes;  // start time of every pid in `pids`, so a reused pid is refused

    int32_t id() const { return pid; }

    // Working when active (or started) less than 120 s ago; barely used when up more than a day with
    // under 0.002 processor seconds per second; otherwise idle since the last activity or the start.
    Activity activity(double now) const;
    // Barely used, or idle for more than 30 minutes.
    bool isIdle(double now) const;

    friend bool operator==(const DevServer&, const DevServer&) = default;
};

// One project folder and its servers.
struct Project {
    std::string root;                // absolute path; also the identity
    std::string name;                // the last path component of `root`
    std::vector<DevServer> servers;  // by lowest port, ascending

    const std::string& id() const { return root; }

    friend bool operator==(const Project&, const Project&) = default;
};

// A listening socket of a process that is not a development server.
struct OpenPort {
    int port = 0;
    std::string address;  // IPv4, bracketed IPv6, or "all interfaces"
    int32_t pid = 0;
    std::string processName;

    // "{pid}:{address}:{port}"
    std::string id() const;

    friend bool operator==(const OpenPort&, const OpenPort&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::DevServer::Activity> {
    std::size_t operator()(const korvista::DevServer::Activity& a) const noexcept;
};
template <>
struct std::hash<korvista::DevServer> {
    std::size_t operator()(const korvista::DevServer& s) const noexcept;
};
template <>
struct std::hash<korvista::Project> {
    std::size_t operator()(const korvista::Project& p) const noexcept;
};
template <>
struct std::hash<korvista::OpenPort> {
    std::size_t operator()(const korvista::OpenPort& p) const noexcept;
};
