#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Events/CrashReports.hpp"
#include "KorvistaCore/Model/StorageVocabulary.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"
#include "KorvistaCore/Status/PrivacyReader.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"
#include "KorvistaCore/Status/TimeMachineInfo.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexCache.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpSamplingState.hpp"

namespace korvista {
class Clock;
class HistoryStore;
}  // namespace korvista

// The MCP server's tools and their one registry. The own tools answer from the sampling state copied for the
// call; the storage and system tools give read-only answers from the disk-index cache, the storage scanners,
// the history database and the event readers. A source that cannot be read gives "available": false with a
// message, or empty lists with a note; a tool that fails all the same (it throws) is answered as that tool's
// failure, and the server goes on.
namespace korvista::korv::McpTools {

// What a startup scan is asked for.
struct StartupQuery {
    // The processes the sampler read last, a reading at most one interval old, whose executables tell which
    // may run an autostart entry's program; none: the scan lists /proc itself.
    const SystemSnapshot* processes = nullptr;
    bool leftoversOnly = false;  // whether only leftover entries need to know whether they run
};

// Where the tools read. system() reads this machine and this user's files.
struct Sources {
    std::filesystem::path cacheFolder;  // the disk-index cache folder
    platform::FsRoot fs = platform::FsRoot::system();
    // The crash and hang reports of the last 30 days before the time given.
    std::function<CrashReports::Scan(double now)> crashReports;
    // The history database for a call.
    std::function<std::shared_ptr<HistoryStore>()> openHistory;
    int cores = 1;  // online processors, for the fan spin-up rules
    const Clock* clock = nullptr;
    // The System Data groups, measured live.
    std::function<std::vector<SystemDataBreakdown::Group>()> measureSystemData;
    // The bundle ids of the apps running now.
    std::function<std::set<std::string>()> runningBundleIDs;
    // Whether find_duplicates' time is up, given the size bands it finished; empty: 55 s after
    // `requestStarted`, the moment the request line was read.
    std::function<bool(int finishedBands)> pastDeadline;
    std::function<double()> requestStarted;  // monotonic seconds
    // The status readers.
    std::function<StartupScan(const StartupQuery&)> startupItems;
    std::function<std::vector<SecurityCheck>()> security;
    std::function<TimeMachineInfo()> backup;
    std::function<std::vector<SpotlightStatus::Volume>()> indexedVolumes;
    std::function<bool()> indexerInstalled;  // none: taken as installed
    PrivacyReader::Sources privacy;
    // The development projects of these processes (the server's project scanner, which the sampling ticks
    // tell when processes were busy).
    std::function<std::vector<Project>(const std::vector<ProcessSample>&)> scanProjects;

    static constexpr double kDuplicateBudget = 55;

    static Sources system();
};

// The time of a call: the sources' clock, else the system's.
double callTime(const Sources& sources);

// What one tool call reads.
struct Call {
    const nlohmann::json& arguments;        // always an object
    const McpSamplingState::Copy& sampled;  // the sampling state, copied once for this call
    const Sources& sources;
};

// One entry of the registry: what "tools/list" shows and what "tools/call" runs.
struct Tool {
    using Handler = nlohmann::json (*)(const Call&);
    using SourcesHandler = nlohmann::json (*)(const nlohmann::json& arguments, const Sources&);
    using AnswerHandler = McpProtocol::ToolAnswer (*)(const Call&);

    Tool(nlohmann::json definition, Handler handler);
    // A tool that reads only its arguments and the sources.
    Tool(nlohmann::json definition, SourcesHandler handler);
    // A tool whose answer carries notes beside its value.
    Tool(nlohmann::json definition, AnswerHandler handler);

    nlohmann::json definition;
    std::function<McpProtocol::ToolAnswer(const Call&)> run;
};

// Every tool of the server, in the order "tools/list" gives them. A tool is listed exactly when it has a
// handler here, so the list and the dispatch cannot disagree.
const std::vector<Tool>& tools();
std::vector<nlohmann::json> definitions();
// Runs the tool of that name (exact, case-sensitive) on a copy of the sampling state; none when no tool has
// it. Arguments that are not an object count as an empty object. Whatever the tool throws comes back as its
// failure, never out of the call.
std::optional<McpProtocol::ToolAnswer> call(const std::string& name, const nlohmann::json& arguments,
                                            const McpSamplingState::Copy& sampled, const Sources& sources);

// The "root" argument's cache location: "home" (also empty or absent), "startup" or "/", the home folder, or
// the mount point of a mounted volume; none for anything else.
std::optional<DiskIndexCache::Location> location(const std::optional<std::string>& root,
                                                 const Sources& sources);
// The root's saved map, checked to describe that root.
std::optional<std::pair<DiskIndexCache::Location, std::shared_ptr<DiskIndex>>> loadMap(
    const std::optional<std::string>& root, const Sources& sources);
nlohmann::json noMap(const std::optional<std::string>& root, const Sources& sources);
// A folder of the map: empty or absent is the root; relative paths lie inside the root.
std::optional<int32_t> node(const DiskIndex& index, const std::optional<std::string>& path);

nlohmann::json storageMap(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json whatGrew(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json systemData(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json cleanupCandidates(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json findDuplicates(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json itemObject(const ReclaimableItem& item);
std::string_view safetyText(Safety safety);
nlohmann::json crashes(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json fanSpinUps(const nlohmann::json& arguments, const Sources& sources);
// The indexer's processes are measured in the newest sample of the running sampler: its rates already cover
// the last interval, so the call needs no sampling of its own.
nlohmann::json spotlightStatus(const Call& call);
// Only the leftovers are matched against the sampler's newest processes.
nlohmann::json leftoverItems(const Call& call);
nlohmann::json securityStatus(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json backupStatus(const nlohmann::json& arguments, const Sources& sources);
nlohmann::json privacyIndicators(const nlohmann::json& arguments, const Sources& sources);

// Monotonic seconds, as `requestStarted` counts them.
double monotonicSeconds();
// ISO 8601 in UTC to the second: 2025-03-01T08:15:00Z.
std::string isoDate(double date);
// "+" or "-" and the storage text of the absolute value.
std::string signedStorage(int64_t bytes);

}  // namespace korvista::korv::McpTools
