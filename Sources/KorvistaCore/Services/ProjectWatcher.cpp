/*
 * Decides when projects are scanned and keeps the latest result. Snapshots go to a scan queue of
 * its own; scanIfDue() starts a scan when the interval for the current visibility has passed, and
 * the result returns to the pipeline's queue to be kept and published. A shared pointer to the
 * watcher, cleared by stop(), lets late results notice that nobody is waiting.
 */
#include "KorvistaCore/Services/ProjectWatcher.hpp"

#include "KorvistaCore/Projects/ProjectScanQueue.hpp"
#include "KorvistaCore/Services/ServicesRules.hpp"
#include "KorvistaCore/Settings/Performance.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "KorvistaCore/Util/ThreadChecks.hpp"

namespace korvista {

ProjectWatcher::ProjectWatcher(const PipelineContext& context, std::unique_ptr<ProjectScanner> scanner)
    : ctx_(context),
      scanQueue_(std::make_unique<ProjectScanQueue>(scanner ? std::move(scanner)
                                                            : std::make_unique<ProjectScanner>())),
      self_(std::make_shared<ProjectWatcher*>(this)) {}

ProjectWatcher::~ProjectWatcher() {
    stop();
}

void ProjectWatcher::observe(const SharedSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // After stop() the scan queue is gone, and snapshots are ignored.
    if (scanQueue_) scanQueue_->observe(snapshot);
}

void ProjectWatcher::scanIfDue(const SharedSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    // The interval is worked out anew for each snapshot, so a change of visibility counts from the
    // next one.
    const double interval = ServicesRules::projectScanInterval(windowVisible_, panelVisible_);
    if (Performance::flag(ctx_.defaults, Performance::devServers) && ctx_.clock.now() - lastScan_ >= interval)
        scan(snapshot);
}

void ProjectWatcher::scan(const SharedSnapshot& snapshot) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    if (scanning_ || !scanQueue_) return;
    scanning_ = true;
    // Taken at the start, so the interval runs from one start to the next, however long a scan
    // takes.
    lastScan_ = ctx_.clock.now();
    // The callback holds neither the watcher nor a bare pointer to it, because it may run after
    // the watcher has stopped.
    std::weak_ptr<ProjectWatcher*> weak = self_;
    TaskQueue* queue = &ctx_.queue;
    const bool queued = scanQueue_->scanSnapshot(snapshot, [weak, queue](ProjectScanner::Result result) {
        // On the scanner's queue: the result comes back to the pipeline's.
        queue->async([weak, result = std::move(result)]() mutable {
            const auto self = weak.lock();
            // The lock fails once the watcher is destroyed; the null pointer covers one that was
            // stopped but still exists.
            if (!self || *self == nullptr) return;
            ProjectWatcher& watcher = **self;
            watcher.result_ = std::move(result);
            watcher.scannedAt_ = watcher.ctx_.clock.now();
            // Cleared before publishing, so a receiver that asks for another scan from the
            // callback is not turned away.
            watcher.scanning_ = false;
            if (watcher.ctx_.outputs.projects)
                watcher.ctx_.outputs.projects(watcher.result_, *watcher.scannedAt_);
        });
    });
    // No callback will come for a scan that was not queued, so the flag is cleared here.
    if (!queued) scanning_ = false;
}

void ProjectWatcher::setVisibility(bool windowVisible, bool panelVisible) {
    KORVISTA_ASSERT_ON(ctx_.queue);
    windowVisible_ = windowVisible;
    panelVisible_ = panelVisible;
}

void ProjectWatcher::stop() {
    // The scanner's queue finishes the scan in progress before it goes; what it hands back then finds nobody.
    scanQueue_.reset();
    *self_ = nullptr;
}

// Copies the servers project by project from the last result; the list is empty until a scan has
// found some.
std::vector<DevServer> ProjectWatcher::servers() const {
    std::vector<DevServer> out;
    for (const auto& project : result_.projects)
        out.insert(out.end(), project.servers.begin(), project.servers.end());
    return out;
}

}  // namespace korvista
