#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Util/SerialQueue.hpp"

namespace korvista {

// A project scanner with its own serial queue ("at.quorvel.korvista.projects"): observations and scans run
// one after another on it, so the scanner needs no lock, and a scan asked for while one is running is
// dropped rather than queued. Methods may be called from any thread.
class ProjectScanQueue {
public:
    ProjectScanQueue();
    explicit ProjectScanQueue(std::unique_ptr<ProjectScanner> scanner);
    ~ProjectScanQueue();
    ProjectScanQueue(const ProjectScanQueue&) = delete;
    ProjectScanQueue& operator=(const ProjectScanQueue&) = delete;

    // Hands a sample's processes and date to the scanner's observation, after any work already queued.
    void observe(std::vector<ProcessSample> processes, double date);

    // Starts a scan of `processes` unless one is running. `done` gets the result on the scanner's queue (hop
    // to the caller's own thread from there). False when the request was dropped.
    bool scan(std::vector<ProcessSample> processes, std::function<void(ProjectScanner::Result)> done);

    // The same over a snapshot's processes, read in place on the scanner's queue while it holds the snapshot.
    void observe(SharedSnapshot snapshot);
    bool scanSnapshot(SharedSnapshot snapshot, std::function<void(ProjectScanner::Result)> done);

    bool isScanningForTests() const { return scanning_.load(); }

    // Sends the termination signal to a server's processes; see ProjectScanner::stop.
    static bool stop(const DevServer& server) { return ProjectScanner::stop(server); }

private:
    // Runs `scan` on the queue unless a scan is running.
    bool start(std::function<ProjectScanner::Result()> scan,
               std::function<void(ProjectScanner::Result)> done);

    std::unique_ptr<ProjectScanner> scanner_;
    std::atomic<bool> scanning_{false};
    // Last member: destroyed first, so queued work finishes while the scanner still exists.
    SerialQueue queue_;
};

}  // namespace korvista
