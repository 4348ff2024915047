#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KorvistaCore/Storage/CleanupPlan.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/LargeFilesScanner.hpp"
#include "KorvistaCore/Storage/StorageScanner.hpp"
#include "KorvistaCore/Storage/SystemDataBreakdown.hpp"

namespace korvista {

// Observers of a main-thread model: each is called after a change it should redraw for.
class ModelObservers {
public:
    using Token = int;
    Token add(std::function<void()> observer);
    void remove(Token token);
    void notify() const;

private:
    std::vector<std::pair<Token, std::function<void()>>> observers_;
    Token next_ = 1;
};

// The clean-up list: System Data items, large and old files and the apps' caches, gathered off
// the main thread, with the ticks, the running apps that block their entries and the Move to Trash. Every
// member is for the main thread; the work runs through the environment's background runner and comes back
// through its main runner.
class CleanupModel {
public:
    using Task = std::function<void()>;

    struct Progress {
        double fraction = 0;
        std::string item;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct Summary {
        uint64_t freed = 0;
        std::size_t count = 0;
        std::vector<CleanupTrashOutcome::Failure> failures;
        std::vector<std::string> skipped;
        std::vector<std::string> unchecked;  // programs whose holds the move could not read
        friend bool operator==(const Summary&, const Summary&) = default;
    };

    // The large-files phase of a gathering, cancellable from the main thread.
    class LargeFiles {
    public:
        virtual ~LargeFiles() = default;
        virtual void cancel() = 0;
        // With a map of the home folder its files are read from it; without, the disk is walked.
        virtual std::vector<CleanupCandidate> scan(const DiskIndex* map, uint64_t minimumBytes,
                                                   const LargeFilesScanner::Progress& progress) = 0;
    };

    // The stop switch of one gathering, shared with its task.
    class GatherCancel {
    public:
        bool isSet() const;
        // Keeps the scanner; a switch already stopped cancels it at once.
        void attach(std::shared_ptr<LargeFiles> scanner);
        void stop();

    private:
        mutable std::mutex lock_;
        bool flag_ = false;
        std::shared_ptr<LargeFiles> scanner_;
    };

    struct Environment {
        std::function<void(Task)> main;        // queues a task on the owning thread
        std::function<void(Task)> background;  // runs a task off it
        std::function<std::vector<SystemDataBreakdown::Group>(const SystemDataBreakdown::IsCancelled&,
                                                              const SystemDataBreakdown::Progress&)>
            measure;
        std::function<std::shared_ptr<LargeFiles>()> makeLargeFiles;
        // Moves the entries; `running` is asked before each one.
        std::function<CleanupTrashOutcome(const std::vector<CleanupEntry>&,
                                          const std::function<std::set<std::string>()>& running)>
            trash;
        std::function<bool(const std::filesystem::path&)> exists;  // without following a final link
        // Why the Move to Trash would refuse the place, or nothing; absent: it refuses none.
        std::function<std::optional<std::string>(const std::filesystem::path&)> refusal;
        // Which running programs use the entries' places now, read off the main thread; absent: none does.
        std::function<CleanupPlan::Verdicts(const std::vector<CleanupEntry>&)> holders;
        std::function<std::vector<AppDiskUsage>()> appStorage;  // the services' per-app list now
        std::function<void(const std::set<std::string>&)> didTrash;
        // The loaded map of the home folder, when the mapped root is the home folder itself.
        std::function<std::shared_ptr<const DiskIndex>()> homeMap;
        std::filesystem::path home;
        bool snapshotMode = false;
    };

    static constexpr uint64_t largeFileMinimum = 500'000'000;
    static constexpr uint64_t appEntryMinimum = 1'000'000;

    explicit CleanupModel(Environment environment, std::set<std::string> running = {});

    const std::vector<CleanupEntry>& entries() const { return entries_; }
    const std::set<std::string>& running() const { return running_; }
    const std::optional<Progress>& progress() const { return progress_; }
    bool hasGathered() const { return hasGathered_; }
    bool isTrashing() const { return isTrashing_; }
    const std::optional<Summary>& summary() const { return summary_; }
    const std::set<std::string>& selected() const { return selected_; }
    const std::shared_ptr<GatherCancel>& cancel() const { return cancel_; }
    ModelObservers& observers() { return observers_; }

    // The running apps' ids (from the latest reading); ticks of entries they now block are dropped.
    void setRunning(std::set<std::string> running);
    void gather(const std::vector<AppDiskUsage>& appStorage);
    void rebuild(const std::vector<AppDiskUsage>& appStorage);
    void stop();
    // Neither tickable nor moved: its app is open, the move would refuse one of its places, or running
    // programs use all of them.
    bool isBlocked(const CleanupEntry& entry) const;
    // "program (~/place)" for each of the entry's places a running program used when it was listed.
    std::vector<std::string> inUse(const CleanupEntry& entry) const;
    // The programs of this user whose holds could not be read when the list was made.
    const std::vector<std::string>& unchecked() const { return unchecked_; }
    // Why the move would refuse the entry (the first of its places it refuses), or nothing.
    std::optional<std::string> refusal(const CleanupEntry& entry) const;
    std::vector<CleanupEntry> tickedEntries() const;
    uint64_t tickedBytes() const;
    void toggle(const CleanupEntry& entry, bool on);
    void setAll(CleanupSection section, bool on);
    void moveTickedToTrash();
    void dismissSummary();

private:
    void startGathering();
    void publish(std::vector<CleanupEntry> system, std::vector<CleanupEntry> large,
                 std::map<std::string, CleanupPlan::Verdict> uses, std::vector<std::string> unchecked);
    void askHolders(const std::vector<CleanupEntry>& entries);
    bool allInUse(const CleanupEntry& entry) const;

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<CleanupEntry> entries_;
    std::set<std::string> running_;
    // What the Move to Trash reads off the main thread: the running ids as last published.
    struct RunningCopy {
        std::mutex lock;
        std::set<std::string> ids;
    };
    std::shared_ptr<RunningCopy> runningCopy_ = std::make_shared<RunningCopy>();
    std::optional<Progress> progress_;
    bool hasGathered_ = false;
    bool isTrashing_ = false;
    std::optional<Summary> summary_;
    std::set<std::string> selected_;
    std::vector<CleanupEntry> systemEntries_;
    std::vector<CleanupEntry> largeEntries_;
    std::set<std::string> known_;
    // The move's refusal of each entry listed since the last gathering, by id.
    std::map<std::string, std::optional<std::string>> refusals_;
    // Who used each entry's places when it was listed, by id; an entry not yet asked about has none here.
    std::map<std::string, CleanupPlan::Verdict> uses_;
    std::vector<std::string> unchecked_;
    std::set<std::string> asking_;    // ids whose holders are being read
    std::set<std::string> awaiting_;  // new ids ticked by default once their holders are known, if free
    std::shared_ptr<GatherCancel> cancel_;
    ModelObservers observers_;

public:
    ~CleanupModel();
    CleanupModel(const CleanupModel&) = delete;
    CleanupModel& operator=(const CleanupModel&) = delete;
};

}  // namespace korvista
