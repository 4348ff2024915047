/*
 * Turns scanned projects and dev servers into the texts, counts and tints of a page. The functions
 * keep no state, and those that depend on time take `now` from the caller, so one value should
 * serve a whole refresh if counts, texts and tints are to agree. A command reaches the user
 * through command(), which the stop question reuses, so its masking applies there too.
 */
#include "Korvista/Models/Projects/ProjectsRules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/Files.hpp"

namespace korvista::ProjectsRules {

std::vector<DevServer> servers(const std::vector<Project>& projects) {
    std::vector<DevServer> out;
    for (const auto& p : projects) out.insert(out.end(), p.servers.begin(), p.servers.end());
    return out;
}

// Uses the same isIdle() test as statusTint(), so for one `now` the count equals the number of
// orange servers.
std::size_t idleCount(const std::vector<DevServer>& servers, double now) {
    std::size_t n = 0;
    for (const auto& s : servers) n += s.isIdle(now) ? 1 : 0;
    return n;
}

std::string headerTitle(std::size_t servers) {
    return servers == 1 ? "1 dev server" : fmt::format("{} dev servers", servers);
}

// The order of the tests matters: idle servers take precedence over the number running. 3 servers
// with 1 idle give the "1 idle" text; 3 with 0 idle fall through to "All of them".
std::string headerSubtitle(std::size_t servers, std::size_t idle) {
    if (servers == 0) return "None is running right now.";
    if (idle == 1) return "1 idle for a while \u2014 it still holds memory and ports.";
    if (idle > 1) return fmt::format("{} idle for a while \u2014 they still hold memory and ports.", idle);
    return servers == 1 ? "It is doing something." : "All of them are doing something.";
}

std::string command(const DevServer& server) {
    // The scanner's short command is joined with spaces; split again so the secret rules see the words.
    std::vector<std::string> words;
    std::size_t at = 0;
    // `<=` lets an empty command or a trailing space still yield a last, empty word: "npm run "
    // becomes "npm", "run" and "". For "node a.js" the first cut is at 4 and the second takes the
    // rest up to 9.
    while (at <= server.command.size()) {
        const auto space = server.command.find(' ', at);
        const auto end = space == std::string::npos ? server.command.size() : space;
        words.push_back(server.command.substr(at, end - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return InspectorRules::commandLine(words);
}

std::string statusText(const DevServer& server, double now) {
    const auto a = server.activity(now);
    switch (a.kind) {
        case DevServer::Activity::Kind::working: return server.name + " \u00b7 working";
        case DevServer::Activity::Kind::idle:
            return server.name + " \u00b7 idle " + Format::duration(a.seconds);
        case DevServer::Activity::Kind::barelyUsed:
            return server.name + " \u00b7 up " + Format::duration(a.seconds) + ", barely used";
    }
    // Reached only by a kind outside the three above; the switch has no default, so a compiler can
    // warn when a kind is added.
    return server.name;
}

NamedColor statusTint(const DevServer& server, double now) {
    return server.isIdle(now) ? NamedColor::orange : NamedColor::secondary;
}

// The minimum keeps the end iterator inside the vector: 2 ports give 2 links, 5 give the first 3,
// in the server's own order.
std::vector<int> linkedPorts(const DevServer& server) {
    return {server.ports.begin(), server.ports.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min<std::size_t>(server.ports.size(), 3))};
}

std::string portAddress(int port) {
    return fmt::format("http://localhost:{}", port);
}

std::string rootText(const std::string& root, const std::string& home) {
    return InspectorRules::homeShortened(root, home);
}

// An empty list gives an empty text.
std::string portsText(const std::vector<int>& ports) {
    return fmt::format("{}", fmt::join(ports, ", "));
}

// The title shows the masked command rather than the raw one, so a secret on the command line does
// not appear in the question.
AppListRules::Confirmation stopConfirmation(const DevServer& server) {
    return AppListRules::confirmation(
        fmt::format("Stop {}?", command(server)),
        fmt::format("{} will be asked to stop. Port {} will be freed.",
                    Format::counted(static_cast<std::int64_t>(server.pids.size()), "process", "processes"),
                    portsText(server.ports)),
        "Stop");
}

// Memory and ports are those of the server value passed in, not measured after the stop, so the
// caller has to keep that value until the outcome is known.
Toast stopToast(const DevServer& server, bool stopped) {
    if (!stopped) return {fmt::format("Linux did not allow stopping {}.", server.name), true};
    // The folder's last part is preferred as the label, so "/home/me/shop" reads "shop stopped.";
    // a server without a directory goes by its name.
    const std::string label = server.directory ? platform::baseName(*server.directory) : server.name;
    return {fmt::format("{} stopped. {} and port {} are free.", label, Format::memory(server.memory),
                        portsText(server.ports)),
            false};
}

std::string otherPortsTitle(std::size_t count) {
    return fmt::format("Other open ports ({})", count);
}

}  // namespace korvista::ProjectsRules
