#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista::korv {

// The MCP server's background reading of the machine: one snapshot every interval on its own serial
// queue, the newest snapshot and two minutes of total and per-app processor load. Everything here is
// touched only on `queue()`; callers get copies.
class McpSamplingState {
public:
    static constexpr std::size_t kSeriesLength = 60;

    struct Copy {
        SystemSnapshot latest;
        std::vector<double> cpuSeries;
        std::map<std::string, std::vector<double>> appSeries;
    };

    using SampleFn = std::function<SystemSnapshot()>;
    // Told which processes were seen and when (the project scanner's record of busy processes).
    using ObserveFn = std::function<void(const std::vector<ProcessSample>&, double date)>;

    McpSamplingState(SampleFn sample, ObserveFn observe, double intervalSeconds = 2.0);
    ~McpSamplingState();

    // Starts sampling once: takes the first sample before returning, then samples every interval.
    void startSampling();
    Copy copy();
    // Two samples `gapSeconds` apart, the queue left free in between; the second becomes the newest, so its
    // rates cover that gap.
    SystemSnapshot freshSample(double gapSeconds);
    SerialQueue& queue() { return queue_; }

private:
    void tick();

    SampleFn sample_;
    ObserveFn observe_;
    double interval_;
    bool started_ = false;
    SystemSnapshot latest_;
    std::vector<double> cpuSeries_;
    std::map<std::string, std::vector<double>> appSeries_;
    SerialQueue queue_{"korvista.mcp.sampler"};
};

}  // namespace korvista::korv
