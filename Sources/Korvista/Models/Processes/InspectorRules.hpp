#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Processes/ProcessInspector.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// The texts of the process inspector sheet.
namespace korvista::InspectorRules {

inline constexpr std::string_view resolveHostNamesKey = "resolveHostNames";

struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
};

// The process in the snapshot: the first member with that pid, searching every app in order.
std::optional<ProcessSample> live(const SystemSnapshot& snapshot, std::int32_t pid);

// The "Right now" rows; empty when the process is not sampled or was read without details.
std::vector<Row> liveRows(const std::optional<ProcessSample>& live);
// "73 % on performance cores, 27 % on efficiency cores".
std::string coresText(double share);

// The argument vector as one line with secret-looking values masked as the history's short command does
// (a secret-named option's value, secret-named assignments, passwords in URLs, long token-like words), but
// whole: nothing is shortened.
std::string commandLine(const std::vector<std::string>& arguments);

// The path with the home folder written "~" when the path lies in it: the home folder as a whole leading
// component only, so "/home/ann2/x" stays as it is for the home "/home/ann".
std::string homeShortened(const std::string& path, const std::string& home);

// "Terminal (611)  ›  launchd (1)".
std::string chainText(const std::vector<ParentProcess>& chain);

// The Identity rows: executable (en dash when absent), user, and, when present, folder and command line.
// The start date is shown by the view in the user's locale, so it is not among these rows.
std::vector<Row> identityRows(const ProcessDetails& details);

// The Package rows: the package that installed the executable and its architecture, or that no package
// did; empty when that cannot be told.
std::vector<Row> packageRows(const std::optional<platform::FileOwner>& owner);
inline constexpr std::string_view notInstalledByPackage = "Not installed by a package";

std::string connectionsTitle(std::size_t count);  // "Network connections (3)"
std::string openFilesTitle(std::size_t count);    // "Open files (12)"
inline constexpr std::string_view noConnections = "None right now.";
inline constexpr std::string_view noOpenFiles = "None visible (other users' processes hide this).";
inline constexpr std::string_view lookUpHostNames = "Look up host names (sends DNS queries)";

// The remote text of a connection row: the host name found for it, else the remote address.
std::string remoteText(const Connection& connection, const std::map<std::string, std::string>& hosts);

}  // namespace korvista::InspectorRules
