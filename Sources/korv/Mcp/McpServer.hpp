#pragma once

namespace korvista::korv {

// Runs `korv mcp`: samples the machine in the background and answers JSON-RPC lines on standard input
// until it ends, then ends the process with status 0.
[[noreturn]] void runMcpServer();

}  // namespace korvista::korv
