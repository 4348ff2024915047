// The Storage page's long-lived models: the clean-up list, the duplicate search and the System Data
// measurement, over this machine's engines.

#include <cstdlib>

#include "Korvista/App/MonitorReader.hpp"
#include "Korvista/App/StorageServices.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/Paths.hpp"
#include "Platform/Base/FileInfo.hpp"

namespace korvista {

namespace {

// Only the variable's presence counts: KORVISTA_SNAPSHOTS=0 or an empty value turns the mode on as
// well.
bool snapshotMode() {
    return std::getenv("KORVISTA_SNAPSHOTS") != nullptr;
}

// The large-files scanner of one gathering over the user's folders.
class LiveLargeFiles final : public CleanupModel::LargeFiles {
public:
    LiveLargeFiles() : scanner_(LargeFilesScanner::defaultRoots()) {}
    void cancel() override { scanner_.cancel(); }
    std::vector<CleanupCandidate> scan(const DiskIndex* map, uint64_t minimumBytes,
                                       const LargeFilesScanner::Progress& progress) override {
        // A null map is a normal case, as homeMap below can return one; the scan then goes by the
        // scanner's own roots.
        return map ? scanner_.scan(*map, minimumBytes, progress) : scanner_.scan(minimumBytes, progress);
    }

private:
    LargeFilesScanner scanner_;
};

// Apps without a bundle ID, or with an empty one, are left out, and repeats collapse: the IDs "a",
// "a", "" and none give just {"a"}.
std::set<std::string> runningIDs(const SystemSnapshot& snapshot) {
    std::set<std::string> ids;
    for (const auto& app : snapshot.apps)
        if (app.bundleID && !app.bundleID->empty()) ids.insert(*app.bundleID);
    return ids;
}

}  // namespace

// Builds the clean-up model on the first call and returns the same one afterwards. The environment
// is filled with live engines first and the hook from engines_ runs last, so it can replace any of
// them before the model is constructed. A monitor has to be attached before that first call: later
// calls return early and never look for one.
CleanupModel& StorageServices::cleanup() {
    if (cleanup_) return *cleanup_;
    const auto home = standardizedPath(Paths::home());
    CleanupModel::Environment env;
    env.main = [this](CleanupModel::Task task) { onMain(std::move(task)); };
    env.background = [this](CleanupModel::Task task) { detached(std::move(task)); };
    env.measure = [](const SystemDataBreakdown::IsCancelled& cancelled,
                     const SystemDataBreakdown::Progress& p) {
        return SystemDataBreakdown::measure(cancelled, p);
    };
    env.makeLargeFiles = [] { return std::make_shared<LiveLargeFiles>(); };
    // The guard and home are copied into the closure, so it needs nothing from this object when it
    // runs. The refusal and holders checks below copy the same guard, which keeps what the list
    // reports in line with what the move is given.
    env.trash = [home, guard = *trashGuard_](const std::vector<CleanupEntry>& entries,
                                             const std::function<std::set<std::string>()>& running) {
        return CleanupPlan::trash(entries, guard, running, CleanupPlan::defaultMover(home));
    };
    env.exists = [](const std::filesystem::path& url) { return platform::linkInfo(url).has_value(); };
    env.refusal = [guard = *trashGuard_](const std::filesystem::path& url) {
        return CleanupPlan::refusal(url, guard);
    };
    env.holders = [guard = *trashGuard_](const std::vector<CleanupEntry>& entries) {
        return CleanupPlan::verdicts(entries, guard);
    };
    // Reads the per-app list at the time of the call, not a copy from when the model was made.
    // didTrash closes the loop: paths trashed through the clean-up also leave that list.
    env.appStorage = [this] { return storage(); };
    env.didTrash = [this](const std::set<std::string>& paths) { didTrash(paths); };
    env.homeMap = [this]() -> std::shared_ptr<const DiskIndex> {
        // The disk map's model is made on first use: without it no map is loaded.
        if (!diskIndex_ || diskIndex_->isCustomRoot()) return nullptr;
        return diskIndex_->index();
    };
    env.home = home;
    env.snapshotMode = snapshotMode();
    if (engines_.cleanupEnvironment) engines_.cleanupEnvironment(env);
    // Starts with the apps of the current snapshot, so the model need not wait for the next
    // reading; without a monitor the set starts empty. The connection is made after this
    // assignment because its handler dereferences cleanup_.
    cleanup_ = std::make_unique<CleanupModel>(
        env, monitor_ ? runningIDs(monitor_->snapshot()) : std::set<std::string>{});
    // The counterpart of launch and quit notices: the apps of each reading.
    if (monitor_)
        connect(monitor_, &MonitorReader::snapshotChanged, this,
                [this] { cleanup_->setRunning(runningIDs(monitor_->snapshot())); });
    return *cleanup_;
}

// Same build order as cleanup(): defaults, hook, then model. The three finder functions capture
// nothing and work only on their arguments, while main, background and now go through this object.
DuplicatesModel& StorageServices::duplicates() {
    if (duplicates_) return *duplicates_;
    DuplicatesModel::Environment env;
    env.main = [this](DuplicatesModel::Task task) { onMain(std::move(task)); };
    env.background = [this](DuplicatesModel::Task task) { detached(std::move(task)); };
    env.candidates = [](const DiskIndex& index, int32_t node, uint64_t minBytes,
                        const DuplicateFinder::Skip& skip) {
        return DuplicateFinder::candidates(index, node, minBytes, skip);
    };
    env.find = [](const std::vector<std::string>& paths, uint64_t minBytes, int workers,
                  const DuplicateFinder::IsCancelled& cancelled,
                  const DuplicateFinder::ProgressHandler& progress) {
        return DuplicateFinder::find(paths, minBytes, workers, cancelled, progress);
    };
    env.stillSafe = [](const std::vector<std::string>& paths, const DuplicateFinder::Group& group) {
        return DuplicateFinder::stillSafe(paths, group);
    };
    // Goes through now(), so a clock given in common_ also sets the time this model sees.
    env.now = [this] { return now(); };
    env.home = standardizedPath(Paths::home()).string();
    if (engines_.duplicatesEnvironment) engines_.duplicatesEnvironment(env);
    duplicates_ = std::make_unique<DuplicatesModel>(env);
    return *duplicates_;
}

// Uses the same measurement function as the clean-up model but in a model of its own, so stop has
// to end each of them separately.
SystemDataModel& StorageServices::systemData() {
    if (systemData_) return *systemData_;
    SystemDataModel::Environment env;
    env.main = [this](SystemDataModel::Task task) { onMain(std::move(task)); };
    env.background = [this](SystemDataModel::Task task) { detached(std::move(task)); };
    env.measure = [](const SystemDataBreakdown::IsCancelled& cancelled,
                     const SystemDataBreakdown::Progress& p) {
        return SystemDataBreakdown::measure(cancelled, p);
    };
    env.now = [this] { return now(); };
    if (engines_.systemDataEnvironment) engines_.systemDataEnvironment(env);
    systemData_ = std::make_unique<SystemDataModel>(env);
    return *systemData_;
}

// The model keeps its results through the load and save functions below, which makes
// common_.defaults necessary as soon as either is called.
SpeedTestModel& StorageServices::speedTest() {
    if (speedTest_) return *speedTest_;
    SpeedTestModel::Environment env;
    env.main = [this](SpeedTestModel::Task task) { onMain(std::move(task)); };
    env.background = [this](SpeedTestModel::Task task) { detached(std::move(task)); };
    // Each call makes a new benchmark, so no state carries over from an earlier one.
    env.makeBenchmark = [] { return std::make_shared<DiskBenchmark>(); };
    // Load and save must use the same key, or stored results would not be found again.
    env.load = [this] { return common_.defaults->getData("speedTestResults"); };
    env.save = [this](const std::string& bytes) { common_.defaults->setData("speedTestResults", bytes); };
    env.diskWork = [this](bool running) {
        // Looks up diskWork_ at each call, so setDiskWork may come after the model is made; while
        // nothing is set, the report is dropped.
        if (diskWork_) diskWork_(running);
    };
    if (engines_.speedTestEnvironment) engines_.speedTestEnvironment(env);
    speedTest_ = std::make_unique<SpeedTestModel>(env);
    return *speedTest_;
}

}  // namespace korvista
