#include "Korvista/Models/Processes/ProcessInspector.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Accounts.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Processes/ProcessTools.hpp"

namespace korvista {
namespace {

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

Identity describe(std::int32_t pid, Listing& listed, const ProcessInspector::Environment& env) {
    Identity id;
    if (const auto info = source(env).info(pid)) {
        id.ppid = info->ppid;
        id.uid = info->uid;
        id.path = source(env).path(pid);
        if (auto last = ProcessInspector::lastComponent(id.path))
            id.name = *last;
        else if (!info->name.empty())
            id.name = info->name;
        else
            id.name = "?";
        const double start = info->startTime();
        if (start > 1) id.start = start;
        return id;
    }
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
    if (!row.command.empty() && row.command.front() == '/') id.path = row.command;
    if (auto last = ProcessInspector::lastComponent(id.path))
        id.name = *last;
    else
        id.name = row.command.empty() ? "?" : row.command;
    if (env.psStart)
        if (const auto text = env.psStart(pid)) id.start = ProcessInspector::parsePsStart(*text);
    return id;
}

std::vector<ParentProcess> parentChain(std::int32_t ppid, std::int32_t origin, Listing& listed,
                                       const ProcessInspector::Environment& env) {
    std::vector<ParentProcess> chain;
    if (ppid <= 0) return chain;
    std::set<std::int32_t> visited{origin};
    std::int32_t current = ppid;
    while (true) {
        if (!visited.insert(current).second) break;
        if (chain.size() >= ProcessInspector::maxChain) break;
        const Identity id = describe(current, listed, env);
        chain.push_back({current, id.name});
        if (current == 1) break;
        current = id.ppid;
        if (current <= 0) break;
    }
    return chain;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

ProcessInspector::Environment ProcessInspector::Environment::system() {
    Environment env;
    env.lsof = [](const std::vector<std::string>& arguments) {
        return utf8::repair(platform::listOpenFiles(arguments));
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

std::optional<std::string> ProcessInspector::lastComponent(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto name = platform::baseName(*path);
    if (name.empty() || name == "/") return std::nullopt;
    return name;
}

ProcessDetails ProcessInspector::details(std::int32_t pid, const Environment& env) {
    ProcessDetails d;
    d.pid = pid;
    Listing listed;
    const Identity identity = describe(pid, listed, env);
    if (identity.path) d.signature = signature(*identity.path);
    d.arguments = ProjectScanner::arguments(pid, env.root);
    d.workingDirectory = ProjectScanner::workingDirectory(pid, env.root);
    d.parentChain = parentChain(identity.ppid, pid, listed, env);
    if (identity.uid) {
        std::optional<std::string> name;
        if (env.userName) name = env.userName(*identity.uid);
        d.user = name ? *name : std::to_string(*identity.uid);
    }
    d.startTime = identity.start;
    if (env.lsof) d.openFiles = parseOpenFiles(env.lsof({"-n", "-P", "-p", std::to_string(pid), "-F", "tn"}));
    d.connections = connections(pid, env);
    d.executable = identity.path;
    return d;
}

std::optional<CodeSignature> ProcessInspector::signature(const std::string&) {
    return std::nullopt;
}

std::vector<Connection> ProcessInspector::connections(std::int32_t pid, const Environment& env) {
    if (!env.lsof) return {};
    auto all =
        parseConnections(env.lsof({"-n", "-P", "-p", std::to_string(pid), "-a", "-i", "-F", "pPTnf"}), false);
    const auto it = all.find(pid);
    return it == all.end() ? std::vector<Connection>{} : it->second;
}

std::map<std::int32_t, std::vector<Connection>> ProcessInspector::connectionsByPID(const Environment& env) {
    if (!env.lsof) return {};
    return parseConnections(env.lsof({"-n", "-P", "-i", "-F", "pPTnf"}), true);
}

std::vector<std::string> ProcessInspector::parseOpenFiles(std::string_view text) {
    std::vector<std::string> files;
    std::string type;
    for (const auto& line : splitLines(text)) {
        const char field = line.front();
        const std::string_view value = std::string_view(line).substr(1);
        if (field == 't') {
            type = value;
        } else if (field == 'n') {
            if (type == "REG" && !value.empty() && value.substr(0, 4) != "/dev" &&
                files.size() < maxOpenFiles)
                files.emplace_back(value);
            type.clear();
        }
    }
    return files;
}

std::map<std::int32_t, std::vector<Connection>> ProcessInspector::parseConnections(std::string_view text,
                                                                                   bool establishedOnly) {
    std::map<std::int32_t, std::vector<Connection>> result;
    std::map<std::int32_t, int> kept;
    std::int32_t pid = -1;
    std::string proto, name, state;
    const auto flush = [&] {
        if (pid >= 1 && (proto == "TCP" || proto == "UDP") && !name.empty()) {
            std::string local = name;
            std::string remote;
            if (const auto arrow = name.find("->"); arrow != std::string::npos) {
                local = name.substr(0, arrow);
                remote = name.substr(arrow + 2);
                if (const auto next = remote.find("->"); next != std::string::npos) remote.resize(next);
            }
            bool keep = true;
            if (establishedOnly) {
                if (proto == "TCP" && state != "ESTABLISHED") keep = false;
                if (remote.empty() || remote == "*" || remote.rfind("*:", 0) == 0) keep = false;
            }
            if (keep) {
                const int n = kept[pid]++;
                Connection c;
                c.id = std::to_string(pid) + " " + proto + " " + local + " " + remote + " " + state + " " +
                       std::to_string(n);
                c.proto = proto;
                c.local = local;
                c.remote = remote;
                c.state = state;
                result[pid].push_back(std::move(c));
            }
        }
        proto.clear();
        name.clear();
        state.clear();
    };
    for (const auto& line : splitLines(text)) {
        const char field = line.front();
        const std::string value = line.substr(1);
        switch (field) {
            case 'p':
                flush();
                pid = parseInteger<std::int32_t>(value).value_or(-1);
                break;
            case 'f': flush(); break;
            case 'P': proto = value; break;
            case 'n': name = value; break;
            case 'T':
                if (value.rfind("ST=", 0) == 0) state = value.substr(3);
                break;
            default: break;
        }
    }
    flush();
    return result;
}

std::optional<double> ProcessInspector::parsePsStart(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty()) words.push_back(std::move(word));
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
    if (std::find(kDays.begin(), kDays.end(), words[0]) == kDays.end()) return std::nullopt;
    const auto month = std::find(kMonths.begin(), kMonths.end(), words[1]);
    if (month == kMonths.end()) return std::nullopt;
    const auto day = parseInteger<int>(words[2]);
    const auto year = parseInteger<int>(words[4]);
    const std::string& hms = words[3];
    if (!day || !year || *day < 1 || *day > 31 || hms.size() != 8 || hms[2] != ':' || hms[5] != ':')
        return std::nullopt;
    const auto hour = parseInteger<int>(std::string_view(hms).substr(0, 2));
    const auto minute = parseInteger<int>(std::string_view(hms).substr(3, 2));
    const auto second = parseInteger<int>(std::string_view(hms).substr(6, 2));
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(month - kMonths.begin());
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<double>(t);
}

bool ProcessInspector::hasAppleAnchor(std::string_view requirement) {
    constexpr std::string_view needle = "anchor apple";
    std::string_view rest = requirement;
    while (true) {
        const auto at = rest.find(needle);
        if (at == std::string_view::npos) return false;
        rest = rest.substr(at + needle.size());
        if (rest.substr(0, 8) != " generic") return true;
    }
}

}  // namespace korvista
