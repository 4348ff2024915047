#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Network/SockDiag.hpp"
#include "Platform/Processes/ProcessTools.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Startup/PackageOwner.hpp"

namespace korvista {

struct ParentProcess {
    std::int32_t pid = 0;
    std::string name;
    friend bool operator==(const ParentProcess&, const ParentProcess&) = default;
};

// One TCP or UDP socket of a process: its ends as "address:port" ("*:5353", "[::1]:631"; the remote empty
// while it has none) and, for TCP, the state's name.
struct Connection {
    std::string id;  // pid, protocol, local, remote, state and a running number, joined by spaces
    std::string proto;
    std::string local;
    std::string remote;
    std::optional<std::string> remoteHost;  // never filled by the readers
    std::string state;
    friend bool operator==(const Connection&, const Connection&) = default;
};

// Everything the inspector shows about one process.
struct ProcessDetails {
    std::int32_t pid = 0;
    std::optional<std::string> executable;
    std::vector<std::string> arguments;
    std::optional<std::string> workingDirectory;
    std::vector<ParentProcess> parentChain;  // parent first, at most 32
    std::string user;                        // account name, else the uid, else empty
    std::optional<double> startTime;         // seconds since 1970
    // The package that installed the executable; none when that cannot be told (no executable path, no
    // package database).
    std::optional<platform::FileOwner> package;
    std::vector<std::string> openFiles;  // regular files, at most 200
    std::vector<Connection> connections;
    friend bool operator==(const ProcessDetails&, const ProcessDetails&) = default;
};

// Readers of one process's details. Blocking (ps runs without a time limit), so callers run them
// off the main thread. Nothing is cached between calls and nothing is raised: what cannot be read is absent.
class ProcessInspector {
public:
    ProcessInspector() = delete;

    // What the readers use of the machine; tests replace it.
    struct Environment {
        platform::ProcessSource* processes = nullptr;  // none: ProcessSource::system()
        platform::FsRoot root = platform::FsRoot::system();
        // The process's open descriptors, lowest first; absent when they may not be read.
        std::function<std::optional<std::vector<platform::OpenDescriptor>>(std::int32_t)> descriptors;
        // The files the process has mapped (its libraries), each once.
        std::function<std::vector<std::string>(std::int32_t)> mappedFiles;
        // The machine's TCP sockets in these states (a mask of 1 << state) and its UDP sockets, those with a
        // loopback other end as asked; absent when they cannot be asked for.
        std::function<std::optional<std::vector<platform::InetSocket>>(std::uint32_t, platform::Loopback)>
            sockets;
        // Which processes hold which of these sockets.
        std::function<std::vector<platform::ProcessSockets>(const std::vector<platform::TcpSocketBytes>&)>
            holders;
        // Runs `ps -p <pid> -o lstart=` in the C locale; its standard output, or none when it cannot run.
        std::function<std::optional<std::string>(std::int32_t)> psStart;
        std::function<std::vector<ProcessSampler::Listed>()> listProcesses;
        std::function<std::optional<std::string>(std::uint32_t)> userName;

        static Environment system();
    };

    static constexpr std::size_t maxChain = 32;
    static constexpr std::size_t maxOpenFiles = 200;

    static ProcessDetails details(std::int32_t pid, const Environment& env = Environment::system());
    // Every TCP and UDP socket of the process, in any state.
    static std::vector<Connection> connections(std::int32_t pid,
                                               const Environment& env = Environment::system());
    // Established connections of every process to another address than a loopback one, by pid.
    static std::map<std::int32_t, std::vector<Connection>> connectionsByPID(
        const Environment& env = Environment::system());

    // The regular files among what a process holds: its executable, then its mapped files, then its
    // descriptors' files outside /dev, at most maxOpenFiles.
    static std::vector<std::string> openFiles(const std::optional<std::string>& executable,
                                              const std::vector<std::string>& mapped,
                                              const std::vector<platform::OpenDescriptor>& descriptors);
    // The connections of `inodes` (one process's sockets, in its descriptors' order) among `sockets`;
    // with `establishedOnly` only established TCP ones and UDP ones with a remote end.
    static std::vector<Connection> describeConnections(std::int32_t pid,
                                                       const std::vector<std::uint64_t>& inodes,
                                                       const std::vector<platform::InetSocket>& sockets,
                                                       bool establishedOnly);
    // "Mon Jan  5 09:12:34 2026" in the current time zone; white space runs count as one space.
    static std::optional<double> parsePsStart(std::string_view text);
    // The last non-empty piece between "/" characters.
    static std::optional<std::string> lastComponent(const std::optional<std::string>& path);
};

}  // namespace korvista
