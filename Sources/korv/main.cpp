// korv: one report per run, or the MCP server with "mcp". A report ends with status 0; one that cannot be
// made prints one line on standard error and ends with status 1.
#include <cstdio>
#include <memory>
#include <utility>

#include "HelperShared/HelperConnection.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "Platform/Processes/Processes.hpp"
#include "korv/Arguments.hpp"
#include "korv/BenchReport.hpp"
#include "korv/DiskMapReport.hpp"
#include "korv/EventReports.hpp"
#include "korv/HardwareReport.hpp"
#include "korv/Mcp/McpServer.hpp"
#include "korv/SpeedTestReport.hpp"
#include "korv/SummaryReport.hpp"

int main(int argc, char** argv) {
    const korvista::korv::Arguments args(argc, argv);
    if (args.has("mcp")) korvista::korv::runMcpServer();
    // Every report but the MCP server reads through this one sampler. A report reads each process twice, 2 s
    // apart: keeping every process's folder and files open (the descriptor limit raised to hold them) costs
    // more to open and to close at the end than it saves on the second read, so they are read by path.
    const auto processes = korvista::platform::makeLinuxProcessTable(korvista::platform::FsRoot::system(), 0);
    korvista::SystemSampler::Environment environment;
    environment.processes = processes.get();
    korvista::SystemSampler sampler(std::move(environment));
    // Other users' storage counters come from the helper where its socket answers, as in the application.
    sampler.setPrivilegedUsage(korvista::helperUsage(korvista::ConnectionBox::Options::live()));
    // Processes that end between the two readings are placed from the kernel's record of each exit: heard
    // here as root, else through the helper; from before the first reading on.
    std::shared_ptr<korvista::platform::ExitRecordSource> exits =
        korvista::exitRecords(korvista::ConnectionBox::Options::live());
    sampler.setExitRecords([exits] { return exits->take(); });
    // Reports are tested in a fixed order; the first one given wins.
    if (args.has("--speedtest")) {
        korvista::DiskBenchmark benchmark;
        return korvista::korv::runSpeedTestReport(benchmark);
    }
    if (args.has("--hardware")) return korvista::korv::runHardwareReport(sampler, args);
    if (args.has("--bench")) return korvista::korv::runBenchReport(sampler);
    // One branch for both: the wakes report first, then the app stops.
    if (args.has("--wakes") || args.has("--stops"))
        return korvista::korv::runEventReports(args.has("--wakes"), args.has("--stops"));
    if (args.has("--diskmap")) return korvista::korv::runDiskMapReport(args.words());
    // Without a report flag: the summary as text, a process list or JSON.
    return korvista::korv::runSummary(sampler, args, korvista::korv::BatteryTexts::standard());
}
