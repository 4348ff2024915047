#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/App/Published.hpp"
#include "Korvista/App/ServicesCommon.hpp"
#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "Korvista/Models/Storage/DuplicatesModel.hpp"
#include "Korvista/Models/Storage/SpeedTestModel.hpp"
#include "Korvista/Models/Storage/SystemDataModel.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;
class Defaults;
class MonitorReader;

// The storage pages' services: the disk map, the per-app storage list, the clean-up list, the duplicate
// search, the System Data measurement and the disk speed test. Each outlives the tabs that show it; its slow
// work runs on the background queue and comes back here. Main thread only.
class StorageServices final : public QObject {
    Q_OBJECT
public:
    template <class T>
    using Value = Published<T, StorageServices>;

    // What the storage models scan and measure with; each empty member means this machine's own.
    struct Engines {
        // The disk map's environment around the object's own main-thread and background runners; empty: this
        // process's variables, this user's folders and this machine's mounts.
        std::function<DiskIndexModel::Environment(std::function<void(DiskIndexModel::Task)> main,
                                                  std::function<void(DiskIndexModel::Task)> background)>
            diskIndexEnvironment;
        // A scanner for each per-app storage scan; empty: this machine's apps and this user's folders.
        std::function<std::shared_ptr<StorageScanner>()> makeStorageScanner;
        // The clean-up, duplicates, System Data and speed test models' engines; each may adjust the live one.
        std::function<void(CleanupModel::Environment&)> cleanupEnvironment;
        std::function<void(DuplicatesModel::Environment&)> duplicatesEnvironment;
        std::function<void(SystemDataModel::Environment&)> systemDataEnvironment;
        std::function<void(SpeedTestModel::Environment&)> speedTestEnvironment;
    };

    // The common part's history and alert log are this application's own stores, which no Move to Trash
    // takes.
    StorageServices(ServicesCommon common, Engines engines, BackgroundTasks& background);
    ~StorageServices() override;

    // The clean-up model follows the running apps of the monitor's snapshots.
    void attach(MonitorReader& monitor);
    // Before the application goes: long scans stop at their next check instead of holding up the quit.
    void stop();

    // The disk map: the one model of the mapped root, its cache and its Move to Trash. Mounts and unmounts
    // reach it through the mount table's change watch. Made on first use. `diskIndexChanges` counts its
    // changes.
    DiskIndexModel& diskIndex();
    Value<std::uint64_t> diskIndexChanges;
    // What every Move to Trash of the pages leaves where it is: the desktop's folders, keys and the Trash,
    // and this application's own stores (the history it records into, its alert log, ...).
    const TrashGuard& trashGuard() const { return *trashGuard_; }

    // Per-app storage: the last scan's list (each folder once, largest first), the progress while a scan runs
    // (absent otherwise), when the last one finished, and its scanner (the pages stop a scan through it).
    Value<std::vector<AppDiskUsage>> storage;
    Value<std::optional<std::pair<double, std::string>>> storageProgress;
    Value<std::optional<double>> storageScannedAt;
    const std::shared_ptr<StorageScanner>& storageScanner() const { return storageScanner_; }
    // Starts a scan unless one runs.
    void scanStorage();
    // After files were moved to the Trash: their places leave the list (apps left with none go too).
    void didTrash(const std::set<std::string>& paths);

    // The Storage page's clean-up list, duplicate search and System Data measurement, made on first use.
    CleanupModel& cleanup();
    DuplicatesModel& duplicates();
    SystemDataModel& systemData();
    // The disk page's speed test: its run outlives the card; a quit stops it, so its test file goes.
    SpeedTestModel& speedTest();
    // Told true when the speed test starts and false when it ended.
    void setDiskWork(std::function<void(bool running)> told) { diskWork_ = std::move(told); }

private:
    double now() const;
    // Adds this application's own stores, as the environment moves them, to what no Move to Trash takes.
    void addOwnStores(OwnStores& stores) const;
    void detached(std::function<void()> work);
    void onMain(std::function<void()> work);

    ServicesCommon common_;
    Engines engines_;
    BackgroundTasks& background_;
    MonitorReader* monitor_ = nullptr;
    std::optional<TrashGuard> trashGuard_;
    std::unique_ptr<DiskIndexModel> diskIndex_;
    std::unique_ptr<platform::MountTableWatch> mountWatch_;
    std::shared_ptr<StorageScanner> storageScanner_;
    std::unique_ptr<CleanupModel> cleanup_;
    std::unique_ptr<DuplicatesModel> duplicates_;
    std::unique_ptr<SystemDataModel> systemData_;
    std::unique_ptr<SpeedTestModel> speedTest_;
    std::function<void(bool)> diskWork_;
};

}  // namespace korvista
