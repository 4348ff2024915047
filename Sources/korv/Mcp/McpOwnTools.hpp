#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "KorvistaCore/Projects/DevServer.hpp"

namespace korvista {
class HistoryStore;
}

namespace korvista::korv::McpOwnTools {

// Definitions of the own tools after the live ones whose sources exist: dev_servers and history.
std::vector<nlohmann::json> definitions();

// dev_servers: the projects of a scan, each with its servers and their activity at `now`.
nlohmann::json devServers(const std::vector<Project>& projects, double now);
std::string activityText(const DevServer::Activity& activity);

// history: app totals over a span ranked by a metric, the processes behind the first five and today's
// totals; with a usable "around", the processes of the recorded window at that moment.
nlohmann::json history(const nlohmann::json& arguments, HistoryStore& store, double now);

}  // namespace korvista::korv::McpOwnTools
