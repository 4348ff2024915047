#include "korv/Mcp/McpServer.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "HelperShared/HelperConnection.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "korv/Mcp/McpProtocol.hpp"
#include "korv/Mcp/McpSamplingState.hpp"
#include "korv/Mcp/McpTools.hpp"

namespace korvista::korv {

void runMcpServer() {
    // Both live for the whole process and are touched only on the sampling queue.
    auto* sampler = new SystemSampler();
    // Other users' storage counters come from the helper where its socket answers, as in the application.
    sampler->setPrivilegedUsage(helperUsage(ConnectionBox::Options::live()));
    // Processes that end between readings are placed from the kernel's record of each exit (as root, else
    // through the helper), from the first reading on.
    std::shared_ptr<platform::ExitRecordSource> exits = exitRecords(ConnectionBox::Options::live());
    sampler->setExitRecords([exits] { return exits->take(); });
    auto* projects = new ProjectScanner();
    auto* state = new McpSamplingState([sampler] { return sampler->sample(); },
                                       [projects](const SystemSnapshot& snapshot) {
                                           for (const auto& app : snapshot.apps)
                                               for (const auto& process : app.processes)
                                                   projects->observe(process, snapshot.date);
                                       });
    const auto definitions = std::make_shared<std::vector<nlohmann::json>>(McpTools::definitions());
    const auto sources = std::make_shared<McpTools::Sources>(McpTools::Sources::system());
    // When the request being answered was read: find_duplicates' time budget counts from there.
    const auto requestStarted = std::make_shared<double>(McpTools::monotonicSeconds());
    sources->requestStarted = [requestStarted] { return *requestStarted; };
    sources->runningBundleIDs = [state] {
        std::set<std::string> ids;
        for (const auto& app : state->copy().latest.apps)
            if (app.bundleID && !app.bundleID->empty()) ids.insert(*app.bundleID);
        return ids;
    };
    // The scanner's record of busy processes is written by the sampling ticks on the sampling queue.
    sources->scanProjects = [state, projects](const std::vector<ProcessSample>& processes) {
        return state->queue().sync([&] { return projects->scan(processes).projects; });
    };

    McpProtocol protocol({
        [state, requestStarted] {
            *requestStarted = McpTools::monotonicSeconds();
            state->startSampling();
        },
        [definitions]() -> const std::vector<nlohmann::json>& { return *definitions; },
        [state, sources](const std::string& name, const nlohmann::json& args) {
            return McpTools::call(name, args, state->copy(), *sources);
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
