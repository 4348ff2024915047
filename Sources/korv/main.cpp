// korv: one report per run, or the MCP server with "mcp". Every path ends with status 0.
#include <cstdio>

#include "korv/Arguments.hpp"
#include "korv/DiskMapReport.hpp"

int main(int argc, char** argv) {
    const korvista::korv::Arguments args(argc, argv);
    // Reports are tested in a fixed order; the first one given wins.
    if (args.has("--diskmap")) return korvista::korv::runDiskMapReport(args.words());
    std::fflush(stdout);
    return 0;
}
