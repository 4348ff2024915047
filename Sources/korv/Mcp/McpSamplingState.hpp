#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KorvistaCore/Model/LiveHistory.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista::korv {

// The processes of all app groups of a snapshot, group after group, each group's in its order.
std::vector<ProcessSample> allProcesses(const SystemSnapshot& snapshot);

// The MCP server's background reading of the machine: one snapshot every interval on its own serial
// queue, the newest snapshot and two minutes of total and per-app processor load (an app's series ends with
// the app, as the app's live charts do). Everything here is touched only on `queue()`; callers get copies.
// Rates need two readings: the first snapshot only sets the sampler's reference counters, so it goes into no
// series and tells the project scanner nothing, and a copy asked for before the second snapshot waits for it
// (one interval at most).
class McpSamplingState {
public:
    static constexpr std::int64_t kSeriesLength = 60;

    struct Copy {
        SystemSnapshot latest;
        std::vector<double> cpuSeries;
        std::map<std::string, std::vector<double>> appSeries;
    };

    using SampleFn = std::function<SystemSnapshot()>;
    // Told of each snapshot with rates, whose processes and date feed the project scanner's record of busy
    // processes. The snapshot is lent for the call only: read it in place, keep nothing of it.
    using ObserveFn = std::function<void(const SystemSnapshot&)>;

    McpSamplingState(SampleFn sample, ObserveFn observe, double intervalSeconds = 2.0);
    ~McpSamplingState();

    // Starts sampling once: takes the first sample before returning, then samples every interval.
    void startSampling();
    // The state once a snapshot with rates is there (at once when sampling has not started).
    Copy copy();
    SerialQueue& queue() { return queue_; }

private:
    void tick();

    SampleFn sample_;
    ObserveFn observe_;
    double interval_;
    bool started_ = false;
    std::mutex mutex_;  // guards the two flags below, which copies wait on
    std::condition_variable measured_;
    bool sampling_ = false;
    bool hasRates_ = false;
    SystemSnapshot latest_;
    Series cpuSeries_{kSeriesLength};
    std::map<std::string, Series> appSeries_;
    SerialQueue queue_{"korvista.mcp.sampler"};
};

}  // namespace korvista::korv
