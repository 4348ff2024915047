#include "korv/Mcp/McpSamplingState.hpp"

#include <chrono>

namespace korvista::korv {

std::vector<ProcessSample> allProcesses(const SystemSnapshot& snapshot) {
    std::vector<ProcessSample> processes;
    for (const auto& app : snapshot.apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    return processes;
}

McpSamplingState::McpSamplingState(SampleFn sample, ObserveFn observe, double intervalSeconds)
    : sample_(std::move(sample)), observe_(std::move(observe)), interval_(intervalSeconds) {}

McpSamplingState::~McpSamplingState() = default;

void McpSamplingState::startSampling() {
    queue_.sync([this] {
        if (started_) return;
        started_ = true;
        {
            std::lock_guard lock(mutex_);
            sampling_ = true;
        }
        tick();
        queue_.every(
            interval_, [this] { tick(); }, interval_);
    });
}

McpSamplingState::Copy McpSamplingState::copy() {
    {
        // The second snapshot comes one interval after the first; the limit only guards against a sampler
        // that never gives one.
        std::unique_lock lock(mutex_);
        measured_.wait_for(lock, std::chrono::duration<double>(interval_ * 3 + 5),
                           [this] { return hasRates_ || !sampling_; });
    }
    return queue_.sync([this] {
        Copy copy{latest_, cpuSeries_.history, {}};
        for (const auto& [id, series] : appSeries_) copy.appSeries.emplace(id, series.history);
        return copy;
    });
}

void McpSamplingState::tick() {
    latest_ = sample_();
    // A snapshot without an interval has no rates: its zeros would read as an idle machine.
    if (!(latest_.interval > 0)) return;
    cpuSeries_.append(latest_.cpu.total());
    appendPerApp(
        appSeries_, latest_.apps, [](const AppGroup& app) { return app.cpuPercent; }, kSeriesLength);
    if (observe_) observe_(latest_);
    std::lock_guard lock(mutex_);
    if (!hasRates_) {
        hasRates_ = true;
        measured_.notify_all();
    }
}

}  // namespace korvista::korv
