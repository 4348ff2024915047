#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvista {

// One process's sums in one app's five-minute window; made at the first sample in which the process counts
// and dropped with the window.
struct ProcessAccumulator {
    std::int32_t pid = 0;
    double start = 0;  // the process's start time, seconds since 1970; with pid it identifies the process
    std::string name;
    double cpu = 0;               // plain sum of the samples' percent of one core
    double memoryPeak = 0;        // bytes
    double diskBytes = 0;         // read and written, rate × interval
    double netBytes = 0;          // received and sent, rate × interval
    bool diskUnmeasured = false;  // some sample of the window did not measure the storage
    bool netUnmeasured = false;   // nor the network

    friend bool operator==(const ProcessAccumulator&, const ProcessAccumulator&) = default;
};

// One process of an app over a period, as the history views show it.
struct ProcessTotal {
    std::string appID;
    std::string appName;
    std::int32_t pid = 0;
    std::string name;
    std::string command;  // shortened and masked, or the name when no command line was read
    double averageCPU = 0;
    double peakMemory = 0;
    std::optional<double> diskBytes;     // none where no window of the period measured it
    std::optional<double> networkBytes;  // as storage

    std::string id() const { return appID + "|" + name + "|" + command; }
    friend bool operator==(const ProcessTotal&, const ProcessTotal&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::ProcessTotal> {
    std::size_t operator()(const korvista::ProcessTotal& v) const noexcept;
};
