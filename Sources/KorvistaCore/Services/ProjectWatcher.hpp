#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "KorvistaCore/Model/SharedSnapshot.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class ProjectScanQueue;

// The development servers: every snapshot's processes go to the scanner, on the scanner's own queue, and a
// scan starts when one is due (`perf.devServers` on, and 5 s since the last while the main window or the tray
// panel shows, else 60 s). A scan asked for while one runs is dropped. Each result is published.
class ProjectWatcher {
public:
    ProjectWatcher(const PipelineContext& context, std::unique_ptr<ProjectScanner> scanner);
    ~ProjectWatcher();

    // Hands the snapshot's processes to the scanner's observation.
    void observe(const SharedSnapshot& snapshot);
    // Starts a scan of the snapshot when the setting allows it and one is due.
    void scanIfDue(const SharedSnapshot& snapshot);
    // Starts a scan of the snapshot unless one runs.
    void scan(const SharedSnapshot& snapshot);
    // What shows decides the pace of the scans.
    void setVisibility(bool windowVisible, bool panelVisible);
    // Waits for the scan in progress and ends the scanner's queue; a result still on its way is dropped.
    void stop();

    const ProjectScanner::Result& result() const { return result_; }
    // When the last result came.
    std::optional<double> scannedAt() const { return scannedAt_; }
    // The servers of the last result, every project's in turn.
    std::vector<DevServer> servers() const;
    double lastScan() const { return lastScan_; }
    bool scanning() const { return scanning_; }

private:
    const PipelineContext& ctx_;
    std::unique_ptr<ProjectScanQueue> scanQueue_;
    // Cleared by stop(): a result that comes back later finds nobody.
    std::shared_ptr<ProjectWatcher*> self_;
    ProjectScanner::Result result_;
    std::optional<double> scannedAt_;
    bool scanning_ = false;
    double lastScan_ = 0;  // the distant past
    bool windowVisible_ = false;
    bool panelVisible_ = false;
};

}  // namespace korvista
