#include "korv/Mcp/McpServer.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "korv/Mcp/McpLiveTools.hpp"
#include "korv/Mcp/McpOwnTools.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpSamplingState.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv {

void runMcpServer() {
    // Both live for the whole process and are touched only on the sampling queue.
    auto* sampler = new SystemSampler();
    auto* projects = new ProjectScanner();
    auto* state = new McpSamplingState([sampler] { return sampler->sample(); },
                                       [projects](const std::vector<ProcessSample>& processes, double date) {
                                           projects->observe(processes, date);
                                       });
    // The own tools first (live, then the others), then the catalogue's; each listed only with its handler.
    auto list = McpLiveTools::definitions();
    for (auto& d : McpOwnTools::definitions()) list.push_back(std::move(d));
    for (auto& d : McpTools::definitions()) list.push_back(std::move(d));
    const auto definitions = std::make_shared<std::vector<nlohmann::json>>(std::move(list));
    const auto sources = std::make_shared<McpTools::Sources>(McpTools::Sources::system());
    // When the request being answered was read: find_duplicates' time budget counts from there.
    const auto requestStarted = std::make_shared<double>(McpTools::monotonicSeconds());
    sources->requestStarted = [requestStarted] { return *requestStarted; };
    sources->freshProcesses = [state] {
        std::vector<ProcessSample> processes;
        for (const auto& app : state->freshSample(1.0).apps)
            processes.insert(processes.end(), app.processes.begin(), app.processes.end());
        return processes;
    };
    sources->runningBundleIDs = [state] {
        std::set<std::string> ids;
        for (const auto& app : state->copy().latest.apps)
            if (app.bundleID && !app.bundleID->empty()) ids.insert(*app.bundleID);
        return ids;
    };

    McpProtocol protocol({
        [state, requestStarted] {
            *requestStarted = McpTools::monotonicSeconds();
            state->startSampling();
        },
        [definitions]() -> const std::vector<nlohmann::json>& { return *definitions; },
        [state, projects, sources](const std::string& name,
                                   const nlohmann::json& args) -> std::optional<nlohmann::json> {
            const auto copy = state->copy();
            if (name == "get_overview") return McpLiveTools::getOverview(copy.latest);
            if (name == "top_apps") return McpLiveTools::topApps(args, copy.latest);
            if (name == "app_processes") return McpLiveTools::appProcesses(args, copy.latest);
            if (name == "diagnose") return McpOwnTools::diagnose(copy.latest, copy.cpuSeries, copy.appSeries);
            if (name == "dev_servers") {
                std::vector<ProcessSample> processes;
                for (const auto& app : copy.latest.apps)
                    processes.insert(processes.end(), app.processes.begin(), app.processes.end());
                // The scanner's record of busy processes is written by the sampling ticks on this queue.
                const auto result = state->queue().sync([&] { return projects->scan(processes); });
                return McpOwnTools::devServers(result.projects, Clock::system().now());
            }
            if (name == "history") {
                HistoryStore store;
                return McpOwnTools::history(args, store, Clock::system().now());
            }
            if (name == "startup_items") return McpOwnTools::startupItems(sources->startupItems());
            return McpTools::call(name, args, *sources);
        },
    });
    // A client that hangs up must not kill us mid-write; serve() sees the failed write and stops.
    std::signal(SIGPIPE, SIG_IGN);
    state->startSampling();
    protocol.serve(STDIN_FILENO, STDOUT_FILENO);
    // End of input: leave at once, without waiting for a sample in progress.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace korvista::korv
