#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The outside tools that describe processes, run through the spawn helper. They run without a time limit
// (the tools take as long as the machine's open files need), so callers run them off the main thread. The
// output is handed back as the tool wrote it, not checked for UTF-8.
namespace korvista::platform {

// The open-file lister (the system's /usr/sbin/lsof) with these arguments: its standard output, or empty
// when the tool is missing or cannot be started.
std::string listOpenFiles(const std::vector<std::string>& arguments);

// The start time of a process as the process-status tool prints it (`ps -p <pid> -o lstart=` in the C
// locale); absent when the tool is missing or cannot be started.
std::optional<std::string> processStartText(std::int32_t pid);

}  // namespace korvista::platform
