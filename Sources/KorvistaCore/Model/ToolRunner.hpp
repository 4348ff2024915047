#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvista::ToolRunner {

// What one run of a tool gave.
struct Result {
    // The exit code, or the number of the signal that ended the tool (15 after the time limit's terminate
    // request, 9 when it had to be killed); -1 when the tool could not be started.
    std::int32_t status = -1;
    // Standard output and standard error merged in the order written, as UTF-8 with every ill-formed part
    // replaced by U+FFFD; when the tool could not be started, the reason.
    std::string output;
    // The tool printed more than kOutputLimit bytes: `output` holds the first ones.
    bool truncated = false;

    bool succeeded() const { return status == 0; }
};

// Far above the several megabytes a system tool prints, yet a bound on what a runaway tool can cost.
inline constexpr std::size_t kOutputLimit = std::size_t{64} << 20;
// Between the terminate request and the forced kill of a tool that outlives its time limit.
inline constexpr double kKillGraceSeconds = 2.0;

// Runs the tool at `path` (the system's path; this machine's copy is found through the OS layer) with
// `arguments`, no shell, standard input /dev/null, and blocks until the tool and everything that holds its
// output are done. `timeout` counts from the start: then the tool's process group is asked to terminate and,
// after kKillGraceSeconds, killed. Never throws.
Result run(const std::string& path, const std::vector<std::string>& arguments, double timeout);

}  // namespace korvista::ToolRunner
