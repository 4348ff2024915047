#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/DiskGrowth.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/HomeFolders.hpp"
#include "KorvistaCore/Storage/TrashGuard.hpp"
#include "Platform/Desktop/Trash.hpp"
#include "Platform/Storage/Volumes.hpp"

namespace korvista {

class Defaults;

// The application's one owner of the disk map: which folder the user maps (the home folder, the whole disk
// or a mounted drive), where that root's index and growth files lie, loading them and scanning afresh in
// the background, the drives that can be chosen, and the Move to Trash from the map with its refusals.
//
// Confined to the thread that owns it (the application's main thread): every operation returns at once;
// slow work runs through the environment's `background` and its result comes back through `main`. Observers
// are told after each change of the observable state.
class DiskIndexModel {
public:
    struct State {
        enum class Kind { idle, scanning, ready, failed };
        Kind kind = Kind::idle;
        double fraction = 0;  // scanning
        std::string item;     // scanning: what the build is reading
        std::string message;  // failed
        static State scanning(double fraction, std::string item) {
            return {Kind::scanning, fraction, std::move(item), {}};
        }
        friend bool operator==(const State&, const State&) = default;
    };

    struct ScanRoot {
        enum class Kind { home, volume, startupDisk };
        Kind kind = Kind::home;
        std::string mountPath;  // volume
        static ScanRoot home() { return {}; }
        static ScanRoot startupDisk() { return {Kind::startupDisk, {}}; }
        static ScanRoot volume(std::string path) { return {Kind::volume, std::move(path)}; }
        friend bool operator==(const ScanRoot&, const ScanRoot&) = default;
    };

    struct Volume {
        std::string path;
        std::string name;
        bool isRemovable = false;
        bool isInternal = false;
        std::optional<std::string> uuid;
        friend bool operator==(const Volume&, const Volume&) = default;
    };

    struct TrashResult {
        uint64_t freed = 0;
        std::map<std::string, std::string> failures;  // standardized path -> message
    };

    using Task = std::function<void()>;
    using Builder = std::function<std::shared_ptr<DiskIndex>(
        const std::filesystem::path& root, std::optional<std::size_t> expectedEntries,
        const DiskIndex::ScanOptions& options, const DiskIndex::IsCancelled& isCancelled,
        const DiskIndex::Progress& progress)>;
    using Mover = std::function<platform::TrashOutcome(const std::filesystem::path& base,
                                                       const std::filesystem::path& item)>;

    struct Environment {
        Defaults* defaults = nullptr;
        std::function<void(Task)> main;        // queues a task on the owning thread
        std::function<void(Task)> background;  // runs a task off it
        platform::VolumeSource* volumes = nullptr;
        Builder build;                                    // DiskIndex::build when empty
        Mover mover;                                      // the Trash beneath a checked folder when empty
        std::filesystem::path caches;                     // DiskIndexCache::folder()
        std::filesystem::path home;                       // the user's home, standardized
        std::optional<std::filesystem::path> customHome;  // KORVISTA_DISK_ROOT
        bool snapshotRunner = false;                      // KORVISTA_SNAPSHOTS is set
        HomeFolders homeFolders;
        OwnStores ownStores;  // the program's stores; the files of the root in use are added to them
        // This process's: its environment variables, this user's folders and mounts.
        static Environment live(Defaults& defaults, std::function<void(Task)> main,
                                std::function<void(Task)> background);
    };

    explicit DiskIndexModel(Environment environment);
    ~DiskIndexModel();
    DiskIndexModel(const DiskIndexModel&) = delete;
    DiskIndexModel& operator=(const DiskIndexModel&) = delete;

    void addObserver(std::function<void()> observer);

    const State& state() const { return state_; }
    const std::shared_ptr<DiskIndex>& index() const { return index_; }
    int64_t generation() const { return generation_; }
    const ScanRoot& selection() const { return selection_; }
    const std::vector<Volume>& volumes() const { return volumes_; }
    const std::vector<DiskGrowth::Summary>& growth() const { return growth_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& cacheURL() const { return cacheURL_; }
    const std::filesystem::path& growthURL() const { return growthURL_; }
    const std::optional<std::filesystem::path>& customHome() const { return env_.customHome; }
    bool isCustomRoot() const {
        return env_.customHome.has_value() || selection_.kind != ScanRoot::Kind::home;
    }

    void loadCachedIfNeeded();
    void refreshVolumes();
    std::string title(const ScanRoot& root) const;
    std::string symbol(const ScanRoot& root) const;
    void select(const ScanRoot& root);
    void scan();
    void cancel();

    TrashResult trash(const std::vector<std::filesystem::path>& urls);
    std::optional<std::string> refusal(const std::filesystem::path& url) const;
    std::optional<std::string> homeRefusal(const std::string& path) const;
    static std::optional<std::string> volumeRefusal(const std::string& path, const std::string& volume);
    // The listed drive that holds the path (the drive's own folder included).
    std::optional<std::string> otherVolume(const std::string& path) const;

    // The drives that can be chosen: mounts of block devices that are not the system's, by name.
    static std::vector<Volume> readVolumes(platform::VolumeSource& source);

private:
    struct CancelFlag {
        std::mutex lock;
        bool value = false;
        void set() {
            std::lock_guard guard(lock);
            value = true;
        }
        bool get() {
            std::lock_guard guard(lock);
            return value;
        }
    };

    void locate(const ScanRoot& root);
    std::optional<std::string> scopeRefusal(const std::filesystem::path& url) const;
    void changed();
    void saveChoice(const ScanRoot& root);

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::function<void()>> observers_;
    State state_;
    std::shared_ptr<DiskIndex> index_;
    int64_t generation_ = 0;
    ScanRoot selection_;
    std::vector<Volume> volumes_;
    std::vector<DiskGrowth::Summary> growth_;
    bool loadStarted_ = false;
    std::shared_ptr<CancelFlag> cancelFlag_;
    std::filesystem::path root_;
    std::filesystem::path cacheURL_;
    std::filesystem::path growthURL_;
    std::optional<TrashGuard> guard_;  // over the stores and the files of the root in use
};

void to_json(nlohmann::json& j, const DiskIndexModel::ScanRoot& root);
void from_json(const nlohmann::json& j,
               DiskIndexModel::ScanRoot& root);  // throws unless exactly one known key

}  // namespace korvista
