/*
 * Keeps the list of startup items in step with changes made to them. Scans, switches and removals
 * work in the background, and their answers come back to this object's thread. A switch or removal
 * reports to its caller first and then starts a new scan, after a failure too, so the list shows
 * the state found rather than the one asked for.
 */
#include "Korvista/App/StartupItemsService.hpp"

#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <memory>

#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

namespace {
constexpr int kStartupSwitchLimitMs = 30'000;
}

StartupItemsService::StartupItemsService(BackgroundTasks& background, const Clock* clock)
    : list(background), background_(background), clock_(clock), folders_(platform::startupFolders()) {}

StartupItemsService::~StartupItemsService() = default;

void StartupItemsService::onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void StartupItemsService::scan() {
    list.refresh(
        [] {
            auto found = StartupItemsScanner::scanAll(StartupSources::system());
            StartupItemsList out;
            out.items = std::move(found.items);
            out.systemServicesListed = found.systemServicesListed;
            out.userServicesListed = found.userServicesListed;
            return out;
        },
        [this](StartupItemsList& answer) { answer.scannedAt = (clock_ ? *clock_ : Clock::system()).now(); });
}

void StartupItemsService::scanUnlessKnown() {
    // The time stamp, not an empty list, tells whether a scan was published, since a scan may find
    // no items.
    if (!list().scannedAt && !list.refreshing()) scan();
}

void StartupItemsService::setEnabled(const StartupItem& item, bool enabled, Done done) {
    // Shared by the time limit and the worker's answer; the first to set it reports and the other
    // returns. An answer after 5 s makes the timer's call at 30 s do nothing, and one after 40 s
    // is dropped because the timeout was already reported.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [this, answered, done](const std::optional<std::string>& error) {
        if (answered->exchange(true)) return;
        if (done) done(error);
        scan();
    };
    QTimer::singleShot(kStartupSwitchLimitMs, this, [finish] {
        finish(std::string("It did not answer within 30 seconds. Its state is shown as it is now."));
    });
    background_.async([this, item, enabled, finish] {
        const auto error = StartupItemsScanner::setEnabled(enabled, item, StartupSources::system());
        onMain([finish, error] { finish(error); });
    });
}

void StartupItemsService::trash(const StartupItem& item, Done done) {
    background_.async([this, item, done] {
        const auto error = OrphanedItems::trash(item, StartupSources::system());
        onMain([this, done, error] {
            if (done) done(error);
            scan();
        });
    });
}

}  // namespace korvista
