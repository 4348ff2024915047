#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// Call-graph samples of a frozen app's main thread: the stack is read at most every 100 ms with eu-stack
// (gdb where eu-stack is missing; either may take far longer per read), merged into a text report in the
// freezes folder, and reduced to the heaviest path without the frames every idle app shows.
namespace FreezeSample {

struct Report {
    std::filesystem::path url;                // the text report
    std::vector<std::string> mainThreadPath;  // outermost first, idle and event-loop frames left out
    std::optional<std::string> binary;        // the app's own executable's file name

    // The innermost frame of the app's own executable; none without one.
    std::optional<std::string> ownFrame() const;
    friend bool operator==(const Report&, const Report&) = default;
};

// One frame of a stack as the sampling tool prints it.
struct StackFrame {
    std::uint64_t pc = 0;
    std::string function;  // empty when the tool names none
    std::string module;    // the file the code lies in, as a path; empty when unknown
    friend bool operator==(const StackFrame&, const StackFrame&) = default;
};

// One stack of the main thread, innermost frame first.
struct Stack {
    std::int32_t tid = 0;
    std::vector<StackFrame> frames;
};

// The reports folder: Paths::logs()/Freezes.
std::filesystem::path folder();
// "<name with / as -> <UTC time with - for :>.txt": "Editor 2024-05-01T08-11-12Z.txt".
std::string fileName(std::string_view name, double now);

// Samples the process for `seconds` on the caller's thread (the application's background queue). None when no
// stack could be read (the process is gone, tracing it is refused, no sampling tool is installed) or the
// report cannot be written.
std::optional<Report> captureNow(std::int32_t pid, std::string_view name, double seconds);

// Moves every report but the newest `keep` (by modification time) to the Trash. Regular ".txt" files only.
void prune(int keep);

// The main thread's heaviest path of a report, cleaned and filtered; a frame of the program's own file
// without a readable name, and the start-up code, read "the program's own code (<file>)".
std::vector<std::string> mainThreadPath(std::string_view report);
// The last component of the report's "Path:" line.
std::optional<std::string> binaryName(std::string_view report);

// eu-stack's output for one thread ("TID n:" then "#k  0x… function - /module" lines); none when it holds
// no frame. gdb's "bt" output ("#k  0x… in function (…) from /module") is read by parseGdb.
std::optional<Stack> parseEuStack(std::string_view output);
std::optional<Stack> parseGdb(std::string_view output);

// The report text for merged stacks: header lines (the first says how many samples were read over `seconds`,
// the time the sampling took, and how far apart they were on average), the main thread's line (its name as
// Linux gives it, `threadName`, when known) and the call tree with counts. `bases` gives each module's load
// address, for the offsets.
std::string reportText(std::string_view name, std::int32_t pid, std::string_view path, double start,
                       double seconds, const std::vector<Stack>& stacks, int failed,
                       const std::vector<std::pair<std::string, std::uint64_t>>& bases,
                       std::string_view threadName = {});

}  // namespace FreezeSample

}  // namespace korvista
