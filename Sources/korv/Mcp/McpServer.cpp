#include "korv/Mcp/McpServer.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "korv/Mcp/McpLiveTools.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpSamplingState.hpp"

namespace korvista::korv {

void runMcpServer() {
    // Both live for the whole process and are touched only on the sampling queue.
    auto* sampler = new SystemSampler();
    auto* projects = new ProjectScanner();
    auto* state = new McpSamplingState([sampler] { return sampler->sample(); },
                                       [projects](const std::vector<ProcessSample>& processes, double date) {
                                           projects->observe(processes, date);
                                       });
    const auto definitions = std::make_shared<std::vector<nlohmann::json>>(McpLiveTools::definitions());

    McpProtocol protocol({
        [state] { state->startSampling(); },
        [definitions]() -> const std::vector<nlohmann::json>& { return *definitions; },
        [state](const std::string& name, const nlohmann::json& args) -> std::optional<nlohmann::json> {
            const auto copy = state->copy();
            if (name == "get_overview") return McpLiveTools::getOverview(copy.latest);
            if (name == "top_apps") return McpLiveTools::topApps(args, copy.latest);
            if (name == "app_processes") return McpLiveTools::appProcesses(args, copy.latest);
            return std::nullopt;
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
