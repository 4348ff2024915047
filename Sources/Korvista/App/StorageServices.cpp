/*
 * Owns the storage models and gives them their threading: detached hands slow work to the shared
 * background queue, and onMain queues results back to this object's thread. The constructor builds
 * the trash guard before any model exists, diskIndex makes its model once and ties it to mount
 * changes, and stop ends the work of whichever models were made, once more from the destructor.
 */
#include "Korvista/App/StorageServices.hpp"

#include <QMetaObject>
#include <QSocketNotifier>

#include "Korvista/App/MainThread.hpp"
#include "KorvistaCore/Alerts/AutomationMemory.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"

namespace korvista {

StorageServices::StorageServices(ServicesCommon common, Engines engines, BackgroundTasks& background)
    : common_(std::move(common)), engines_(std::move(engines)), background_(background) {
    // The stores where the application keeps them, which tests and a KORVISTA_ variable may move.
    OwnStores own = OwnStores::current();
    // Must come before the guard is built, which is handed the list as it stands here.
    addOwnStores(own);
    trashGuard_.emplace(HomeFolders::current(), own);
}

void StorageServices::addOwnStores(OwnStores& stores) const {
    if (common_.historyURL) stores.addHistory(*common_.historyURL);
    // Without an alert log there is no automation memory to add either, as its path is derived
    // from the log's.
    if (common_.alertLogPath.empty()) return;
    stores.files.push_back(common_.alertLogPath);
    stores.files.push_back(AutomationMemory::pathBeside(common_.alertLogPath));
}

DiskIndexModel& StorageServices::diskIndex() {
    KORVISTA_ASSERT_MAIN_THREAD();
    // Made on first need: reading the mounts and ordering their names costs a hidden start for nothing.
    if (diskIndex_) return *diskIndex_;
    const auto main = [this](DiskIndexModel::Task task) { onMain(std::move(task)); };
    const auto work = [this](DiskIndexModel::Task task) { detached(std::move(task)); };
    auto diskEnvironment = engines_.diskIndexEnvironment
                               ? engines_.diskIndexEnvironment(main, work)
                               : DiskIndexModel::Environment::live(*common_.defaults, main, work);
    // Added after the environment is chosen, so one supplied through engines_ gets these stores
    // too.
    addOwnStores(diskEnvironment.ownStores);
    diskIndex_ = std::make_unique<DiskIndexModel>(std::move(diskEnvironment));
    diskIndex_->addObserver([this] { diskIndexChanges.publish(diskIndexChanges() + 1); });
    // The kernel marks the mount table on every mount and unmount; the drive list is read again then.
    mountWatch_ = std::make_unique<platform::MountTableWatch>();
    // A negative descriptor leaves the model usable but without re-reads on mounts. The kernel
    // reports a mount table change as an exceptional condition, not as readable data, hence the
    // Exception notifier.
    if (mountWatch_->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(mountWatch_->descriptor(), QSocketNotifier::Exception, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] { diskIndex_->refreshVolumes(); });
    }
    return *diskIndex_;
}

StorageServices::~StorageServices() {
    stop();
}

void StorageServices::stop() {
    if (diskIndex_) diskIndex_->cancel();
    if (storageScanner_) storageScanner_->cancel();
    if (cleanup_) cleanup_->stop();
    if (duplicates_) duplicates_->stop();
    if (systemData_) systemData_->stop();
    if (speedTest_) speedTest_->cancel();
}

void StorageServices::attach(MonitorReader& monitor) {
    KORVISTA_ASSERT_MAIN_THREAD();
    monitor_ = &monitor;
}

double StorageServices::now() const {
    return (common_.clock ? *common_.clock : Clock::system()).now();
}

void StorageServices::detached(std::function<void()> work) {
    background_.async(std::move(work));
}

void StorageServices::onMain(std::function<void()> work) {
    // Queued even when called on the main thread, so the work never runs inside its caller; Qt
    // drops it if this object is destroyed first.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

}  // namespace korvista
