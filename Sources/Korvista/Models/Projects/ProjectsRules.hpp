#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Processes/AppListRules.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"

// What the Projects page shows: counts, the status of a server, its links and the stop's question and
// answer.
namespace korvista::ProjectsRules {

// The servers of every project, project after project.
std::vector<DevServer> servers(const std::vector<Project>& projects);
std::size_t idleCount(const std::vector<DevServer>& servers, double now);
std::string headerTitle(std::size_t servers);  // "1 dev server", "3 dev servers"
// Of `servers` running, `idle` idle: "1 idle for a while — it still holds memory and ports.", "All of them
// are doing something.", "None is running right now."
std::string headerSubtitle(std::size_t servers, std::size_t idle);

// The command as shown: secret-looking values masked, as the history's short command does.
std::string command(const DevServer& server);
// "{name} · working", "{name} · idle 45m", "{name} · up 2d 3h, barely used".
std::string statusText(const DevServer& server, double now);
NamedColor statusTint(const DevServer& server, double now);
// The ports that get a link: the first three.
std::vector<int> linkedPorts(const DevServer& server);
std::string portAddress(int port);  // "http://localhost:{port}"
// The project folder with the home folder written "~".
std::string rootText(const std::string& root, const std::string& home);

std::string portsText(const std::vector<int>& ports);  // "3000, 3001"
AppListRules::Confirmation stopConfirmation(const DevServer& server);

// The message after a stop, and whether it is a failure (shown in orange with a warning) and goes after 6 s.
struct Toast {
    std::string text;
    bool failed = false;
    friend bool operator==(const Toast&, const Toast&) = default;
};
Toast stopToast(const DevServer& server, bool stopped);
inline constexpr double toastSeconds = 6.0;
inline constexpr double rescanAfterStopSeconds = 1.0;

inline constexpr const char* emptyTitle = "No dev servers running";
inline constexpr const char* emptyDescription =
    "Servers you start from a project folder (node, python, go, rails…) appear here with their ports.";
std::string otherPortsTitle(std::size_t count);  // "Other open ports (4)"

}  // namespace korvista::ProjectsRules
