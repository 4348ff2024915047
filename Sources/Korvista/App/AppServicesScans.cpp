
/*
 * Collects the processes of the apps in a snapshot, hands them to the scan queue and takes the
 * found projects back on the main thread. scanning_ lets one scan run at a time; a call made
 * meanwhile is dropped, not queued.
 */
#include "Korvista/App/AppServices.hpp"
#include "Korvista/App/Monitor.hpp"

namespace korvista {

void AppServices::scanProjects(const std::optional<SystemSnapshot>& snapshot) {
    if (scanning_) return;
    scanning_ = true;
    lastScan_ = now();
    const SystemSnapshot& source =
        snapshot ? *snapshot : (monitor_ ? monitor_->snapshot() : SystemSnapshot{});
    std::vector<ProcessSample> processes;
    for (const auto& app : source.apps)
        processes.insert(processes.end(), app.processes.begin(), app.processes.end());
    const bool queued = scanQueue_->scan(std::move(processes), [this](ProjectScanner::Result result) {
        // On the scanner's queue: the result goes to the main thread.
        onMain([this, result = std::move(result)]() mutable {
            projects_ = std::move(result);
            projectsScannedAt_ = now();
            scanning_ = false;
            emit projectsChanged();
        });
    });
    // A refused scan brings no result to clear the flag, and a flag left set would block later
    // scans.
    if (!queued) scanning_ = false;
}

}  // namespace korvista
