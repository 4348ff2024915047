#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"

namespace korvista {

namespace platform {
class FsRoot;
}

// The graphics time of every process that holds a graphics client, read from the DRM clients' fdinfo.
namespace GPUClientTime {

struct Client {
    std::int32_t pid = 0;
    std::string name;               // /proc/<pid>/comm; may be empty
    std::uint64_t nanoseconds = 0;  // engine time so far, summed over the process's clients
    friend bool operator==(const Client&, const Client&) = default;
};
using Snapshot = std::map<std::int32_t, Client>;

// Empty when nothing can be read.
Snapshot snapshot();
Snapshot snapshot(const platform::FsRoot& root);
// The pid's busy share between two snapshots, 0 to 100; 0 when it is missing from `to`, the counter did not
// grow or `seconds` is not above 0.
double percent(std::int32_t pid, const Snapshot& from, const Snapshot& to, double seconds);

}  // namespace GPUClientTime

// Judges the hide-each-app experiment: how much the compositor's graphics load fell while each app was
// hidden, against the noise of the readings.
struct GPUCauseAnalysis {
    struct Step {
        std::string name;
        std::optional<std::string> bundleID;
        double before = 0;
        double hidden = 0;
        double shownAgain = 0;
        friend bool operator==(const Step&, const Step&) = default;
    };
    struct Cause {
        std::string name;
        std::optional<std::string> bundleID;
        double hiddenPercent = 0;
        double contribution = 0;
        bool isMeasurable = false;
        bool quieterAfterShown = false;

        const std::string& id() const { return bundleID ? *bundleID : name; }
        friend bool operator==(const Cause&, const Cause&) = default;
    };

    static constexpr double minimumThreshold = 2.0;
    static constexpr double relativeThreshold = 0.1;
    static constexpr double noiseFactor = 3.0;

    double baseline = 0;
    std::optional<double> floor;
    std::vector<Cause> causes;  // largest contribution first
    double noise = 0;

    GPUCauseAnalysis() = default;
    GPUCauseAnalysis(const std::vector<Step>& steps, std::optional<double> floor);
    friend bool operator==(const GPUCauseAnalysis&, const GPUCauseAnalysis&) = default;
};

// The process that answers for another: the main process of the pid's app, so helper processes' windows
// count for the app that owns them. None for the system's own processes and for a pid in no app.
namespace ProcessOwner {
std::optional<std::int32_t> responsiblePID(std::int32_t pid, const std::vector<AppGroup>& apps);
// Groups this machine's processes first.
std::optional<std::int32_t> responsiblePID(std::int32_t pid);
}  // namespace ProcessOwner

}  // namespace korvista
