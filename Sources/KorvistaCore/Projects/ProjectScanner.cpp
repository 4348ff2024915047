/*
 * Turns a list of process samples and a listing of listening sockets into development servers
 * grouped by project folder, with the other sockets listed beside them. A scan joins the two by
 * pid, tests each listener, walks up from its working folder to find the project and adds up the
 * figures of the processes below it. Observations made between scans leave activity times in a map
 * that the next scan reads and then prunes. That map and the folder cache are changed without a
 * lock, so calls on one scanner must not overlap.
 */
#include "KorvistaCore/Projects/ProjectScanner.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Projects/CommandText.hpp"
#include "KorvistaCore/Util/IcuText.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Network/SockDiag.hpp"

namespace korvista {
namespace {

constexpr std::size_t kMaxDescendants = 200;
constexpr double kActiveCPUPercent = 1;
constexpr double kActiveNetworkRate = 2'000;  // bytes per second, in and out together

// Trims "/home/u/" to "/home/u" but leaves "/" whole. The home folder needs this form because it
// is compared with walked folders and has "/" appended for prefix tests.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Goes up one level by text alone: "/a/b" gives "/a", "/a" gives "/", and a path without a slash
// gives "", which ends the walk in projectRoot.
std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Project names sort as people expect in their language, letter case ignored ("api" before "App").
void sortByName(std::vector<Project>& projects) {
    // Making a collator loads the language's collation data: not worth it for nothing to order.
    if (projects.size() < 2) return;
    const auto collator = icutext::nameCollator();
    if (!collator) {
        std::stable_sort(projects.begin(), projects.end(), [](const Project& a, const Project& b) {
            return commandtext::lowercased(a.name) < commandtext::lowercased(b.name);
        });
        return;
    }
    std::stable_sort(projects.begin(), projects.end(), [&](const Project& a, const Project& b) {
        // A fresh status for each comparison: ICU calls do nothing when handed a status that
        // already holds a failure.
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(icu::StringPiece(a.name), icu::StringPiece(b.name), s) == UCOL_LESS;
    });
}

// The front is the lowest because scan sorts the ports before storing them. A server without ports
// counts as 0 and sorts first.
int lowestPort(const DevServer& s) {
    return s.ports.empty() ? 0 : s.ports.front();
}

}  // namespace

const std::array<std::string_view, 30> ProjectScanner::devRuntimes{
    "node",    "bun",    "deno",         "python",   "python3",   "ruby",   "php",    "java",
    "go",      "dotnet", "beam.smp",     "uvicorn",  "gunicorn",  "rails",  "puma",   "hugo",
    "caddy",   "nginx",  "redis-server", "postgres", "mysqld",    "mongod", "ollama", "vite",
    "esbuild", "cargo",  "air",          "flask",    "streamlit", "jupyter"};

const std::array<std::string_view, 14> ProjectScanner::projectMarkers{
    ".git",    "package.json", "pyproject.toml", "requirements.txt",  "Cargo.toml",
    "go.mod",  "Gemfile",      "composer.json",  "deno.json",         "Package.swift",
    "pom.xml", "build.gradle", "mix.exs",        "docker-compose.yml"};

ProjectScanner::ProjectScanner() : ProjectScanner(Environment{Paths::home().string(), {}, {}}) {}

ProjectScanner::ProjectScanner(Environment environment)
    : home_(withoutTrailingSlash(std::move(environment.home))),
      root_(std::move(environment.root)),
      listSockets_(std::move(environment.listeningSockets)) {}

ProjectScanner::Socket ProjectScanner::socket(std::string_view address, int port) {
    return Socket{address == "*" ? std::string("all interfaces") : std::string(address), port};
}

// Collects each pid's sockets in a set, which drops exact repeats and orders them by address, then
// port. The same port on two addresses stays as two sockets here; scan merges the port numbers
// later.
ProjectScanner::SocketMap ProjectScanner::socketMap(const std::vector<platform::ListeningSocket>& listening) {
    std::map<int32_t, std::set<Socket>> sockets;
    for (const auto& l : listening) sockets[l.pid].insert(socket(l.address, l.port));
    SocketMap out;
    for (auto& [p, set] : sockets) out[p] = std::vector<Socket>(set.begin(), set.end());
    return out;
}

// The order of the tests decides. A listed runtime passes the bundle test but is still refused
// under the system folders, so "nginx" run from /usr/sbin/ is no development server. "python3.12"
// is not in the list and gets in by its prefix, though not from inside a bundle. Other programs
// count only when they work below the home folder and outside its Library folder.
bool ProjectScanner::looksLikeDevProcess(const ProcessSample& process, const std::optional<std::string>& cwd,
                                         std::string_view home) {
    const std::string name = commandtext::lowercased(process.name);
    const std::string_view path = process.path ? std::string_view(*process.path) : std::string_view();
    const bool runtime = std::find(devRuntimes.begin(), devRuntimes.end(), name) != devRuntimes.end();
    // Programs inside application bundles and system daemons are not what the user is developing.
    if (path.find(".app/") != std::string_view::npos && !runtime) return false;
    if (path.starts_with("/System/") || path.starts_with("/usr/libexec/") || path.starts_with("/usr/sbin/"))
        return false;
    if (runtime || name.starts_with("python") || name.starts_with("node")) return true;
    if (!cwd) return false;
    // The added slash keeps "/home/user2" from passing as a folder inside "/home/user".
    const std::string inside = std::string(home) + "/";
    if (!cwd->starts_with(inside)) return false;
    return !cwd->starts_with(inside + "Library/");
}

std::vector<ProcessSample> ProjectScanner::descendants(int32_t pid,
                                                       const std::vector<ProcessSample>& processes) {
    std::vector<ProcessSample> found;
    for (const ProcessSample* p : descendants(pid, pointersTo(processes))) found.push_back(*p);
    return found;
}

// The pointers hold only while the vector is alive and unchanged.
std::vector<const ProcessSample*> ProjectScanner::pointersTo(const std::vector<ProcessSample>& processes) {
    std::vector<const ProcessSample*> out;
    out.reserve(processes.size());
    for (const auto& p : processes) out.push_back(&p);
    return out;
}

// Indexes the list by parent pid, then walks it with a stack, so the child listed last is visited
// first. The process `pid` itself is not added as the starting point; callers that want it add it
// themselves.
std::vector<const ProcessSample*> ProjectScanner::descendants(
    int32_t pid, const std::vector<const ProcessSample*>& processes) {
    std::unordered_map<int32_t, std::vector<const ProcessSample*>> children;
    for (const ProcessSample* p : processes) children[p->ppid].push_back(p);
    std::vector<const ProcessSample*> found;
    std::vector<const ProcessSample*> stack;
    if (const auto it = children.find(pid); it != children.end()) stack = it->second;
    // No visited set: the cap ends any loop in the parent links.
    while (!stack.empty()) {
        const ProcessSample* p = stack.back();
        stack.pop_back();
        if (found.size() >= kMaxDescendants) break;
        found.push_back(p);
        if (const auto it = children.find(p->pid); it != children.end())
            stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return found;
}

std::optional<std::string> ProjectScanner::projectRoot(const std::string& cwd) {
    // Absent results are remembered too, so a marker created later in a folder already looked up
    // is not noticed by this scanner.
    if (const auto it = rootCache_.find(cwd); it != rootCache_.end()) return it->second;
    std::optional<std::string> gitRoot;
    std::optional<std::string> markerRoot;
    // The outermost repository wins (a package inside a monorepo belongs to the monorepo); without one the
    // innermost other marker does. The home folder itself and "/" are never a project.
    for (std::string current = cwd; current.size() > 1 && current != home_; current = parentFolder(current)) {
        // With .git in /home/u/mono and package.json in both mono/pkg and mono/pkg/web, a start in
        // web sets markerRoot to web and keeps it, while gitRoot is overwritten at each higher
        // repository and ends as mono, which wins. Without the .git the answer is web.
        for (const auto marker : projectMarkers) {
            const bool isGit = marker == ".git";
            if (!isGit && markerRoot) continue;
            if (!root_.exists(current + "/" + std::string(marker))) continue;
            if (isGit)
                gitRoot = current;
            else
                markerRoot = current;
        }
    }
    std::optional<std::string> found = gitRoot ? gitRoot : markerRoot;
    // A folder below home with no marker above it is its own project; one outside home yields
    // nothing, and its sockets become other ports.
    if (!found && cwd.starts_with(home_ + "/")) found = cwd;
    rootCache_.emplace(cwd, found);
    return found;
}

void ProjectScanner::observe(const std::vector<ProcessSample>& processes, double date) {
    for (const auto& p : processes) observe(p, date);
}

void ProjectScanner::observe(const ProcessSample& p, double date) {
    // Both limits are strict, and a missing network rate counts as 0. The start time is stored
    // with the date so that scan can tell a reused pid from the process seen here.
    if (p.cpuPercent > kActiveCPUPercent || p.networkRate().value_or(0) > kActiveNetworkRate)
        lastActive_[p.pid] = Activity{p.startTime, date};
}

ProjectScanner::Result ProjectScanner::scan(const std::vector<ProcessSample>& processes) {
    return scan(pointersTo(processes));
}

ProjectScanner::Result ProjectScanner::scan(const std::vector<const ProcessSample*>& processes) {
    std::unordered_map<int32_t, const ProcessSample*> byPid;
    // emplace keeps the first sample of a pid listed twice.
    for (const ProcessSample* p : processes) byPid.emplace(p->pid, p);

    const SocketMap sockets = listSockets_ ? listSockets_() : listeningSockets();
    const uid_t uid = platform::ownUserId();
    std::vector<std::string> rootOrder;
    std::map<std::string, std::vector<DevServer>> groups;
    Result result;

    for (const auto& [pid, pidSockets] : sockets) {
        const auto found = byPid.find(pid);
        // A listener without a sample is left out of the result altogether, other ports included.
        if (found == byPid.end()) continue;
        const ProcessSample& sample = *found->second;

        std::vector<int> ports;
        for (const auto& s : pidSockets) ports.push_back(s.port);
        // Sorted first because unique removes only neighbours: 5173, 3000, 5173 becomes 3000,
        // 5173.
        std::sort(ports.begin(), ports.end());
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

        const auto cwd = workingDirectory(pid, root_);
        std::optional<std::string> projectFolder;
        // A runtime can pass the test without a readable working folder, so `cwd` is checked again
        // before it is dereferenced.
        if (sample.uid == uid && looksLikeDevProcess(sample, cwd, home_) && cwd)
            projectFolder = projectRoot(*cwd);
        if (!projectFolder) {
            for (const auto& s : pidSockets)
                result.otherPorts.push_back(OpenPort{s.port, s.address, pid, sample.name});
            continue;
        }

        std::vector<const ProcessSample*> members = descendants(pid, processes);
        // The listener joins its descendants, so memory, CPU and activity cover the whole tree,
        // and its pid is among those stop may signal.
        members.push_back(&sample);
        DevServer server;
        server.pid = pid;
        server.name = sample.name;
        server.command = shortCommand(pid, sample.name, root_);
        server.ports = std::move(ports);
        server.directory = cwd;
        server.startTime = sample.startTime;
        for (const ProcessSample* member : members) {
            const ProcessSample& m = *member;
            server.memory += m.memory;
            server.cpuPercent += m.cpuPercent;
            server.cpuTime += m.cpuTime;
            // Activity counts only for the same incarnation: a reused pid inherits nothing.
            if (const auto a = lastActive_.find(m.pid);
                a != lastActive_.end() && a->second.start == m.startTime)
                if (!server.lastActive || a->second.date > *server.lastActive)
                    server.lastActive = a->second.date;
            server.pids.push_back(m.pid);
            server.startTimes.emplace(m.pid, m.startTime);
        }
        auto [group, inserted] = groups.try_emplace(*projectFolder);
        // Sockets are visited in ascending pid order, so folders are noted in the order of their
        // lowest server pid. The stable sort by name keeps that order for projects whose names
        // compare equal.
        if (inserted) rootOrder.push_back(*projectFolder);
        group->second.push_back(std::move(server));
    }

    for (const auto& folder : rootOrder) {
        // Each folder stands in rootOrder once, so its server list can be moved out of the map.
        Project project{folder, platform::baseName(folder), std::move(groups[folder])};
        std::stable_sort(
            project.servers.begin(), project.servers.end(),
            [](const DevServer& a, const DevServer& b) { return lowestPort(a) < lowestPort(b); });
        result.projects.push_back(std::move(project));
    }
    sortByName(result.projects);
    std::stable_sort(result.otherPorts.begin(), result.otherPorts.end(),
                     [](const OpenPort& a, const OpenPort& b) { return a.port < b.port; });

    // Forgets pids missing from this scan's list, which keeps the map from growing. It follows
    // that a scan over a partial list also drops the activity of the processes left out.
    std::erase_if(lastActive_, [&](const auto& entry) { return !byPid.contains(entry.first); });
    return result;
}

}  // namespace korvista
