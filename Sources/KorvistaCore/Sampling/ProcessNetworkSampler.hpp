#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvista {

class Clock;
namespace platform {
class ProcessSource;
}

// Beside every per-app network figure, wherever it is shown: the sockets' counters leave UDP out.
inline constexpr std::string_view appNetworkNote =
    "An app's rate counts its TCP traffic only: Linux keeps no byte counts for UDP sockets.";

// The network receive and send rate of every process that moved data since the previous successful run,
// from cumulative per-process byte counts: the kernel's TCP socket counters, or the `nettop` tool where a
// machine has it.
//
// Not thread-safe: called from the system sampler's serial context only.
class ProcessNetworkSampler {
public:
    // Bytes in and bytes out per pid, cumulative.
    using Counts = std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>>;
    // One reading of the counts; absent when the reading failed.
    using CountReader = std::function<std::optional<Counts>()>;

    struct Rates {
        double inRate = 0;   // bytes per second
        double outRate = 0;  // bytes per second
        friend bool operator==(const Rates&, const Rates&) = default;
    };

    // Reads through `reader` (empty: systemCounts()).
    explicit ProcessNetworkSampler(CountReader reader = {}, const Clock* clock = nullptr);

    // Rates since the previous successful reading; empty on the first one. A failed reading returns nothing
    // and changes nothing, so the next successful one measures from the last that worked.
    std::map<std::int32_t, Rates> sample();

    // The counts in `nettop -P -L 1 -x -n -J bytes_in,bytes_out` output: a header line, then
    // "<name>.<pid>,<bytes in>,<bytes out>,..." per process. Malformed lines are skipped.
    static Counts parse(std::string_view text);

    // The tool's counts, or absent when it cannot be started or prints no valid UTF-8. A tool that hangs is
    // ended after `timeLimit` seconds and counts as a failed reading.
    static std::optional<Counts> runTool(const std::string& program, double timeLimit);

    // This machine's reader: `nettop` when installed, else the kernel's per-socket TCP counters summed per
    // process (IPv4 and IPv6), kept so that a process's totals never fall when a socket closes. The sockets'
    // holders come from `processes`, a process table its owner lists (allPids()) before each reading; without
    // one the reader keeps a table of its own.
    static CountReader systemCounts(platform::ProcessSource* processes = nullptr);

    // Long enough for any healthy run of the tool on a loaded machine, short enough that a hung tool cannot
    // hold sampling up for good.
    static constexpr double kToolTimeLimit = 30.0;

private:
    CountReader reader_;
    const Clock& clock_;
    Counts previous_;
    std::uint64_t previousTime_ = 0;  // boot-time clock of the previous successful reading; 0 = none
};

}  // namespace korvista
