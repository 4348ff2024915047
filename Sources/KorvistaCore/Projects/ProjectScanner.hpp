#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Projects/DevServer.hpp"
#include "Platform/Base/FsRoot.hpp"

namespace korvista {

struct ProcessSample;
namespace platform {
struct ListeningSocket;
}

// Finds the user's local development servers (processes listening on TCP ports that run a development
// runtime or work inside the home folder), groups them by project folder and reports every other listening
// socket. Not safe for concurrent use: call scan and observe from one serial queue (ProjectScanQueue does);
// the static readers and stop may be called from any thread.
class ProjectScanner {
public:
    // One listening socket as the socket listing reports it.
    struct Socket {
        std::string address;  // without the port; "all interfaces" for the wildcard
        int port = 0;

        friend bool operator==(const Socket&, const Socket&) = default;
        friend auto operator<=>(const Socket&, const Socket&) = default;
    };
    using SocketMap = std::map<int32_t, std::vector<Socket>>;

    // One scan's outcome.
    struct Result {
        std::vector<Project> projects;     // by name, case-insensitive
        std::vector<OpenPort> otherPorts;  // by port

        friend bool operator==(const Result&, const Result&) = default;
    };

    // Where a scanner reads the machine. The defaults read this machine; tests hand a captured tree and a
    // recorded socket listing.
    struct Environment {
        std::string home;                             // the user's home folder
        platform::FsRoot root;                        // /proc and the project folders
        std::function<SocketMap()> listeningSockets;  // empty: run the socket listing tool
    };

    // Names of processes that are development runtimes (compared lower-cased).
    static const std::array<std::string_view, 30> devRuntimes;
    // Files or folders that mark a project folder, in the order they are looked for.
    static const std::array<std::string_view, 14> projectMarkers;

    ProjectScanner();
    explicit ProjectScanner(Environment environment);

    // Lists the listening sockets and turns the listeners found in `processes` into projects and other ports.
    // Blocks for as long as the listing takes (bounded by its time limit).
    Result scan(const std::vector<ProcessSample>& processes);
    // The same over processes that stay where they lie (a shared snapshot's), for the scan's duration.
    Result scan(const std::vector<const ProcessSample*>& processes);
    // Records the processes that are busy now (over 1 % of a core, or over 2,000 B/s of network).
    void observe(const std::vector<ProcessSample>& processes, double date);
    // The same for one process, so a sample's processes need not be gathered into a list first.
    void observe(const ProcessSample& process, double date);

    // Sends SIGTERM to the server's processes that still are the ones recorded: same user, same start time.
    // True when at least one was signalled. Uses no scanner state.
    static bool stop(const DevServer& server);

    // The process's argument vector, program first; empty when it cannot be read.
    static std::vector<std::string> arguments(int32_t pid,
                                              const platform::FsRoot& root = platform::FsRoot::system());
    // The process's working folder; absent when unreadable, empty or "/".
    static std::optional<std::string> workingDirectory(
        int32_t pid, const platform::FsRoot& root = platform::FsRoot::system());
    // A short readable command (at most 60 characters) from the arguments; `fallback` when there are none.
    static std::string shortCommand(int32_t pid, std::string_view fallback,
                                    const platform::FsRoot& root = platform::FsRoot::system());
    // The same from an argument vector already read.
    static std::string shortCommand(const std::vector<std::string>& arguments, std::string_view fallback);

    // This machine's listening TCP sockets of the user's processes, from the kernel's socket diagnostics and
    // the processes' descriptors (no tool runs).
    static SocketMap listeningSockets();
    // The OS layer's listening sockets in the same shape.
    static SocketMap socketMap(const std::vector<platform::ListeningSocket>& listening);
    // One socket as the listing names it: "*" is "all interfaces".
    static Socket socket(std::string_view address, int port);
    // Whether a listener looks like a development server, from its sample and working folder.
    static bool looksLikeDevProcess(const ProcessSample& process, const std::optional<std::string>& cwd,
                                    std::string_view home);
    // The processes below `pid`, depth first, at most 200.
    static std::vector<ProcessSample> descendants(int32_t pid, const std::vector<ProcessSample>& processes);
    static std::vector<const ProcessSample*> descendants(int32_t pid,
                                                         const std::vector<const ProcessSample*>& processes);
    // Where each process of the list lies, in its order.
    static std::vector<const ProcessSample*> pointersTo(const std::vector<ProcessSample>& processes);
    // The project folder of a working folder, remembered for the scanner's life.
    std::optional<std::string> projectRoot(const std::string& cwd);

private:
    struct Activity {
        double start = 0;
        double date = 0;
    };

    std::map<int32_t, Activity> lastActive_;
    std::string home_;
    std::map<std::string, std::optional<std::string>> rootCache_;
    platform::FsRoot root_;
    std::function<SocketMap()> listSockets_;
};

}  // namespace korvista
