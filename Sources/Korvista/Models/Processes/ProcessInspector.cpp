/*
 * Gathers what can be told about one process and, machine-wide, the remote connections by pid.
 * details() first describes the pid, and the rest hangs on that identity: its path leads to the
 * package and heads the open files, its parent pid starts the chain. Sockets are matched by inode:
 * descriptors or holders name the inodes, the machine's socket list gives the ends, and
 * describeConnections() joins the two. The callbacks of the Environment stand between this code
 * and the machine, and one that is not set counts as having nothing to report.
 */
#include "Korvista/Models/Processes/ProcessInspector.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>
#include <unordered_map>

#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Processes/ProcessTools.hpp"

namespace korvista {
namespace {

// What describe() learned of a pid. An empty optional means it could not be told, and a ppid left
// at 0 ends the walk in parentChain().
struct Identity {
    std::int32_t ppid = 0;
    std::optional<std::uint32_t> uid;
    std::string name;
    std::optional<std::string> path;
    std::optional<double> start;
};

using Listing = std::optional<std::map<std::int32_t, ProcessSampler::Listed>>;

platform::ProcessSource& source(const ProcessInspector::Environment& env) {
    return env.processes != nullptr ? *env.processes : platform::ProcessSource::system();
}

// Asks the process source first and falls back to the process listing and ps only when that has no
// information. `listed` belongs to the caller, so that a whole parent chain shares one listing.
Identity describe(std::int32_t pid, Listing& listed, const ProcessInspector::Environment& env) {
    Identity id;
    if (const auto info = source(env).info(pid)) {
        id.ppid = info->ppid;
        id.uid = info->uid;
        id.path = source(env).path(pid);
        // The file name of the path wins over the name the source reports; "?" comes last, so the
        // name is never empty.
        if (auto last = ProcessInspector::lastComponent(id.path))
            id.name = *last;
        else if (!info->name.empty())
            id.name = info->name;
        else
            id.name = "?";
        const double start = info->startTime();
        // A start of 1 or less counts as unknown and stays absent, instead of showing as a moment
        // in 1970.
        if (start > 1) id.start = start;
        return id;
    }
    // Filled on the first miss only. It is engaged before the rows arrive, so an empty listing is
    // not asked for again.
    if (!listed) {
        listed.emplace();
        if (env.listProcesses)
            for (auto& row : env.listProcesses()) (*listed)[row.pid] = row;
    }
    const auto it = listed->find(pid);
    if (it == listed->end()) {
        id.name = "?";
        return id;
    }
    const auto& row = it->second;
    id.ppid = row.ppid;
    id.uid = row.uid;
    // Only a command that begins with "/" is taken for a path. A bare "node" still gives the name,
    // but no executable and so no package.
    if (!row.command.empty() && row.command.front() == '/') id.path = row.command;
    if (auto last = ProcessInspector::lastComponent(id.path))
        id.name = *last;
    else
        id.name = row.command.empty() ? "?" : row.command;
    if (env.psStart)
        if (const auto text = env.psStart(pid)) id.start = ProcessInspector::parsePsStart(*text);
    return id;
}

// Walks from `ppid` upwards, nearest parent first, describing each ancestor in turn.
std::vector<ParentProcess> parentChain(std::int32_t ppid, std::int32_t origin, Listing& listed,
                                       const ProcessInspector::Environment& env) {
    std::vector<ParentProcess> chain;
    if (ppid <= 0) return chain;
    // Parents are read one after another while processes come and go, so the links may form a
    // loop. With the origin already in the set, origin 50 with parent 40, whose parent reads as
    // 50, gives just 40.
    std::set<std::int32_t> visited{origin};
    std::int32_t current = ppid;
    while (true) {
        if (!visited.insert(current).second) break;
        // Tested before describe(), so a full chain costs no further lookup.
        if (chain.size() >= ProcessInspector::maxChain) break;
        const Identity id = describe(current, listed, env);
        chain.push_back({current, id.name});
        // Pid 1 is listed and ends the chain; pid 0 is never listed.
        if (current == 1) break;
        current = id.ppid;
        if (current <= 0) break;
    }
    return chain;
}

// The process's sockets, in its descriptors' order, among every TCP and UDP socket of the machine.
std::vector<Connection> connectionsOf(std::int32_t pid,
                                      const std::vector<platform::OpenDescriptor>& descriptors,
                                      const ProcessInspector::Environment& env) {
    std::vector<std::uint64_t> inodes;
    for (const auto& d : descriptors)
        if (const auto inode = platform::socketInode(d.target)) inodes.push_back(*inode);
    // Without a socket among the descriptors, the machine-wide socket query is spared.
    if (inodes.empty() || !env.sockets) return {};
    const auto sockets = env.sockets(platform::kAllTcpStates, platform::Loopback::included);
    if (!sockets) return {};
    return ProcessInspector::describeConnections(pid, inodes, *sockets, false);
}

}  // namespace

// `processes` stays null here, which source() reads as the system's own process source.
ProcessInspector::Environment ProcessInspector::Environment::system() {
    Environment env;
    env.descriptors = [](std::int32_t pid) { return platform::processDescriptors(pid); };
    env.mappedFiles = [](std::int32_t pid) { return platform::processMappedFiles(pid); };
    env.sockets = [](std::uint32_t tcpStates, platform::Loopback loopback) {
        return platform::inetSockets(tcpStates, true, loopback);
    };
    env.holders = [](const std::vector<platform::TcpSocketBytes>& sockets) {
        return platform::socketHolders(sockets);
    };
    env.psStart = [](std::int32_t pid) -> std::optional<std::string> {
        auto out = platform::processStartText(pid);
        if (!out) return std::nullopt;
        return utf8::repair(*out);
    };
    env.listProcesses = [] { return ProcessSampler::listProcesses(); };
    env.userName = [](std::uint32_t uid) { return platform::userName(uid); };
    return env;
}

// Gives none for a missing or empty path and for "/", so that describe() moves on to its next
// choice of name.
std::optional<std::string> ProcessInspector::lastComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto name = platform::baseName(*path);
    if (name.empty() || name == "/") return std::nullopt;
    return name;
}

ProcessDetails ProcessInspector::details(std::int32_t pid, const Environment& env) {
    ProcessDetails d;
    d.pid = pid;
    // Shared by describe() and parentChain() below, so the fallback listing is read at most once
    // per call.
    Listing listed;
    const Identity identity = describe(pid, listed, env);
    // Asked once per opening: the lists are read whole for it.
    if (identity.path) d.package = platform::packageOwner(*identity.path, env.root);
    d.arguments = ProjectScanner::arguments(pid, env.root);
    d.workingDirectory = ProjectScanner::workingDirectory(pid, env.root);
    d.parentChain = parentChain(identity.ppid, pid, listed, env);
    // Without a uid the user stays empty; a uid without an account name is shown as its number.
    if (identity.uid) {
        std::optional<std::string> name;
        if (env.userName) name = env.userName(*identity.uid);
        d.user = name ? *name : std::to_string(*identity.uid);
    }
    d.startTime = identity.start;
    // One reading of the descriptors serves both the files and the sockets.
    std::optional<std::vector<platform::OpenDescriptor>> descriptors;
    if (env.descriptors) descriptors = env.descriptors(pid);
    // Another user's process, whose descriptors may not be read, shows none of what it holds.
    if (descriptors) {
        d.openFiles = openFiles(
            identity.path, env.mappedFiles ? env.mappedFiles(pid) : std::vector<std::string>{}, *descriptors);
        d.connections = connectionsOf(pid, *descriptors, env);
    }
    d.executable = identity.path;
    return d;
}

// An unreadable process and one without sockets both give an empty list; callers cannot tell them
// apart here.
std::vector<Connection> ProcessInspector::connections(std::int32_t pid, const Environment& env) {
    if (!env.descriptors) return {};
    const auto descriptors = env.descriptors(pid);
    return descriptors ? connectionsOf(pid, *descriptors, env) : std::vector<Connection>{};
}

// Works the other way round from connections(): the sockets are read first, then their holders are
// looked up.
std::map<std::int32_t, std::vector<Connection>> ProcessInspector::connectionsByPID(const Environment& env) {
    if (!env.sockets || !env.holders) return {};
    // Only what the list shows is asked for: established TCP, and UDP, with a remote end that is not a
    // loopback address (the list leaves local traffic out). Thousands of local connections then cost
    // neither a reply each nor a search for their holder.
    const auto sockets = env.sockets(1u << 1, platform::Loopback::leftOut);
    if (!sockets) return {};
    std::vector<platform::TcpSocketBytes> shown;
    // A remote port of 0 means no peer. Such sockets would be dropped by describeConnections()
    // anyway; leaving them out here keeps them from the search for holders.
    for (const auto& s : *sockets)
        if (s.ends.remotePort != 0) shown.push_back(s.ends);
    std::map<std::int32_t, std::vector<Connection>> result;
    for (const auto& holder : env.holders(shown)) {
        auto connections = describeConnections(holder.pid, holder.inodes, *sockets, true);
        // A pid is entered only when something is left to show, so no entry has an empty list.
        if (!connections.empty()) result[holder.pid] = std::move(connections);
    }
    return result;
}

std::vector<std::string> ProcessInspector::openFiles(
    const std::optional<std::string>& executable, const std::vector<std::string>& mapped,
    const std::vector<platform::OpenDescriptor>& descriptors) {
    std::vector<std::string> files;
    // Holds views, not copies, so only strings that outlive the set may go in: `executable` and
    // the elements of `mapped`. Descriptor paths can be temporaries and are added with `once`
    // false, which never reaches the insert.
    std::set<std::string_view> seen;
    const auto add = [&](const std::string& path, bool once) {
        // Targets that are not absolute paths are dropped along with /dev, and once the limit is
        // reached further paths are ignored.
        if (files.size() >= maxOpenFiles || path.empty() || path.front() != '/' || path.starts_with("/dev/"))
            return;
        if (once && !seen.insert(path).second) return;
        files.push_back(utf8::repair(path));
    };
    if (executable) add(*executable, true);
    for (const auto& path : mapped) add(path, true);
    // Descriptors are not made unique: a file opened twice is listed twice. The suffix "
    // (deleted)" is 10 characters long, so "/tmp/a.log (deleted)" (20) is cut to its first 10,
    // "/tmp/a.log".
    for (const auto& d : descriptors)
        if (d.regularFile)
            add(d.target.ends_with(" (deleted)") ? d.target.substr(0, d.target.size() - 10) : d.target,
                false);
    return files;
}

std::vector<Connection> ProcessInspector::describeConnections(
    std::int32_t pid, const std::vector<std::uint64_t>& inodes,
    const std::vector<platform::InetSocket>& sockets, bool establishedOnly) {
    // Points into `sockets`, which must stay unchanged while the map is in use. If an inode occurs
    // twice, emplace keeps the first.
    std::unordered_map<std::uint64_t, const platform::InetSocket*> byInode;
    byInode.reserve(sockets.size());
    for (const auto& s : sockets) byInode.emplace(s.ends.inode, &s);
    std::vector<Connection> out;
    for (const auto inode : inodes) {
        const auto it = byInode.find(inode);
        // An inode may be absent because it is another kind of socket, such as a Unix one, or was
        // opened or closed between the two readings.
        if (it == byInode.end()) continue;
        const auto& socket = *it->second;
        const auto& e = socket.ends;
        // A socket without a peer (listening, or UDP not connected) has no remote end.
        const bool hasRemote = e.remotePort != 0;
        // State 1 is established TCP. The state of a UDP socket is not looked at; a remote end is
        // enough.
        if (establishedOnly && (!hasRemote || (!socket.udp && e.state != 1))) continue;
        Connection c;
        c.proto = socket.udp ? "UDP" : "TCP";
        c.local = platform::endText(e.localAddress, e.ipv6, e.localPort);
        if (hasRemote) c.remote = platform::endText(e.remoteAddress, e.ipv6, e.remotePort);
        if (!socket.udp) c.state = platform::tcpStateName(e.state);
        // The running number counts the connections kept so far, from 0. It keeps ids distinct
        // when two descriptors share one socket and all the other parts are equal.
        c.id = std::to_string(pid) + " " + c.proto + " " + c.local + " " + c.remote + " " + c.state + " " +
               std::to_string(out.size());
        out.push_back(std::move(c));
    }
    return out;
}

// Expects five words: weekday, month, day, time, year. Anything else gives none, including the
// empty output for a process that is gone.
std::optional<double> ProcessInspector::parsePsStart(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is built.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.size() != 5) return std::nullopt;
    static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday must be a known name but is not compared with the date.
    if (std::find(kDays.begin(), kDays.end(), words[0]) == kDays.end()) return std::nullopt;
    const auto month = std::find(kMonths.begin(), kMonths.end(), words[1]);
    if (month == kMonths.end()) return std::nullopt;
    const auto day = parseInteger<int>(words[2]);
    const auto year = parseInteger<int>(words[4]);
    const std::string& hms = words[3];
    // The length is tested before the colons are, so the indexes 2 and 5 and the substrings below
    // stay within the text.
    if (!day || !year || *day < 1 || *day > 31 || hms.size() != 8 || hms[2] != ':' || hms[5] != ':')
        return std::nullopt;
    const auto hour = parseInteger<int>(std::string_view(hms).substr(0, 2));
    const auto minute = parseInteger<int>(std::string_view(hms).substr(3, 2));
    const auto second = parseInteger<int>(std::string_view(hms).substr(6, 2));
    // Second 60 is let through for a leap second.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so January 2026 becomes 126 and 0.
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(month - kMonths.begin());
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // -1 lets mktime find out whether daylight saving time applied at that moment; a fixed 0 would
    // shift summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is how mktime reports failure, so the last second before 1970 also reads as absent.
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

}  // namespace korvista
