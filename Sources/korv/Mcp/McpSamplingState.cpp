#include "korv/Mcp/McpSamplingState.hpp"

#include <chrono>
#include <thread>

namespace korvista::korv {

namespace {
void keepNewest(std::vector<double>& series) {
    if (series.size() > McpSamplingState::kSeriesLength)
        series.erase(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(
                                                          series.size() - McpSamplingState::kSeriesLength));
}
}  // namespace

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
    return queue_.sync([this] { return Copy{latest_, cpuSeries_, appSeries_}; });
}

SystemSnapshot McpSamplingState::freshSample(double gapSeconds) {
    queue_.sync([this] { sample_(); });
    std::this_thread::sleep_for(std::chrono::duration<double>(gapSeconds));
    return queue_.sync([this] {
        latest_ = sample_();
        return latest_;
    });
}

void McpSamplingState::tick() {
    latest_ = sample_();
    // A snapshot without an interval has no rates: its zeros would read as an idle machine.
    if (!(latest_.interval > 0)) return;
    cpuSeries_.push_back(latest_.cpu.total());
    keepNewest(cpuSeries_);
    for (const auto& app : latest_.apps) appSeries_[app.id].push_back(app.cpuPercent);
    for (auto& [id, series] : appSeries_) keepNewest(series);
    std::vector<ProcessSample> processes;
    for (const auto& app : latest_.apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    if (observe_) observe_(processes, latest_.date);
    std::lock_guard lock(mutex_);
    if (!hasRates_) {
        hasRates_ = true;
        measured_.notify_all();
    }
}

}  // namespace korvista::korv
