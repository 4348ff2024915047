#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Diagnosis/Diagnosis.hpp"
#include "KorvistaCore/Projects/DevServer.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"

namespace korvista {
class HistoryStore;
}

namespace korvista::korv::McpOwnTools {

// diagnose: the slowness verdict of the newest snapshot and the last two minutes of processor load.
nlohmann::json diagnose(const SystemSnapshot& latest, const std::vector<double>& cpuSeries,
                        const std::map<std::string, std::vector<double>>& appSeries);
nlohmann::json diagnosisObject(const Diagnosis& diagnosis);

// dev_servers: the projects of a scan, each with its servers and their activity at `now`.
nlohmann::json devServers(const std::vector<Project>& projects, double now);
std::string activityText(const DevServer::Activity& activity);

// history: app totals over a span ranked by a metric, the processes behind the first five and today's
// totals; with a usable "around", the processes of the recorded window at that moment.
nlohmann::json history(const nlohmann::json& arguments, HistoryStore& store, double now);

// startup_items: the scanned items that are not the system's own, as a bare array.
nlohmann::json startupItems(const std::vector<StartupItem>& items);
// Which service manager did not answer the scan, so that its services are missing; none when both did.
std::optional<std::string> servicesNote(const StartupScan& scan);

}  // namespace korvista::korv::McpOwnTools
