#include "KorvistaCore/Projects/ProjectScanQueue.hpp"

namespace korvista {

ProjectScanQueue::ProjectScanQueue() : ProjectScanQueue(std::make_unique<ProjectScanner>()) {}

ProjectScanQueue::ProjectScanQueue(std::unique_ptr<ProjectScanner> scanner)
    : scanner_(std::move(scanner)), queue_("at.quorvel.korvista.projects") {}

ProjectScanQueue::~ProjectScanQueue() = default;

void ProjectScanQueue::observe(std::vector<ProcessSample> processes, double date) {
    queue_.async([this, processes = std::move(processes), date] { scanner_->observe(processes, date); });
}

void ProjectScanQueue::observe(SharedSnapshot snapshot) {
    if (!snapshot) return;
    // Every sample: the processes are read where they lie, not copied into a list.
    queue_.async([this, snapshot = std::move(snapshot)] {
        for (const auto& app : snapshot->apps)
            for (const auto& process : app.processes) scanner_->observe(process, snapshot->date);
    });
}

bool ProjectScanQueue::scanSnapshot(SharedSnapshot snapshot,
                                    std::function<void(ProjectScanner::Result)> done) {
    // The snapshot is immutable and shared: it is held for the scan and its processes are read in place.
    return start(
        [this, snapshot = std::move(snapshot)] {
            std::vector<const ProcessSample*> processes;
            if (snapshot)
                for (const auto& app : snapshot->apps)
                    for (const auto& process : app.processes) processes.push_back(&process);
            return scanner_->scan(processes);
        },
        std::move(done));
}

bool ProjectScanQueue::scan(std::vector<ProcessSample> processes,
                            std::function<void(ProjectScanner::Result)> done) {
    return start([this, processes = std::move(processes)] { return scanner_->scan(processes); },
                 std::move(done));
}

bool ProjectScanQueue::start(std::function<ProjectScanner::Result()> scan,
                             std::function<void(ProjectScanner::Result)> done) {
    bool expected = false;
    if (!scanning_.compare_exchange_strong(expected, true)) return false;
    queue_.async([this, scan = std::move(scan), done = std::move(done)] {
        // Cleared however the scan ends, or no scan would ever start again.
        struct Clear {
            std::atomic<bool>& flag;
            ~Clear() { flag.store(false); }
        } clear{scanning_};
        auto result = scan();
        if (done) done(std::move(result));
    });
    return true;
}

}  // namespace korvista
