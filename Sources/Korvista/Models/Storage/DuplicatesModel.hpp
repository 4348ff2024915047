#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/CleanupModel.hpp"
#include "KorvistaCore/Storage/DiskIndex.hpp"
#include "KorvistaCore/Storage/DiskIndexModel.hpp"
#include "KorvistaCore/Storage/DuplicateFinder.hpp"

namespace korvista {

// The duplicate search over the disk map: one search at a time off the main thread, its groups, the ticked
// copies and their Move to Trash after a last check. Every member is for the main thread.
class DuplicatesModel {
public:
    using Task = std::function<void()>;

    struct State {
        enum class Kind { idle, searching, done };
        Kind kind = Kind::idle;
        std::optional<DuplicateFinder::Progress> progress;  // while searching, once the finder reported
        friend bool operator==(const State&, const State&) = default;
    };

    // The stop flag of one search; never reset.
    class StopFlag {
    public:
        void set();
        bool value() const;

    private:
        mutable std::mutex lock_;
        bool value_ = false;
    };

    struct Environment {
        std::function<void(Task)> main;
        std::function<void(Task)> background;
        std::function<std::vector<std::string>(const DiskIndex&, int32_t node, uint64_t minBytes,
                                               const DuplicateFinder::Skip&)>
            candidates;
        std::function<std::vector<DuplicateFinder::Group>(const std::vector<std::string>&, uint64_t minBytes,
                                                          int workers, const DuplicateFinder::IsCancelled&,
                                                          const DuplicateFinder::ProgressHandler&)>
            find;
        std::function<std::vector<std::string>(const std::vector<std::string>&,
                                               const DuplicateFinder::Group&)>
            stillSafe;
        std::function<double()> now;
        std::string home;  // standardised
    };

    static constexpr int workers = 4;

    explicit DuplicatesModel(Environment environment);
    ~DuplicatesModel();
    DuplicatesModel(const DuplicatesModel&) = delete;
    DuplicatesModel& operator=(const DuplicatesModel&) = delete;

    const State& state() const { return state_; }
    const std::vector<DuplicateFinder::Group>& groups() const { return groups_; }
    const std::optional<std::string>& rootPath() const { return rootPath_; }
    int minMB() const { return minMB_; }
    const std::optional<double>& searchedAt() const { return searchedAt_; }
    const std::set<std::string>& selection() const { return selection_; }
    const std::shared_ptr<StopFlag>& flag() const { return flag_; }
    ModelObservers& observers() { return observers_; }

    void start(std::shared_ptr<const DiskIndex> index, int minMB, const DiskIndexModel::ScanRoot& scanRoot,
               bool isCustomRoot);
    void stop();
    void setTicked(const std::string& path, bool on);
    void untickAll();
    // Every extra copy of every group, but those the map model refuses to move.
    void tickAllExtraCopies(
        const std::function<std::optional<std::string>(const std::string& path)>& refusal);
    void didTrash(const std::set<std::string>& paths);

    // The ticked copies still checked safe go to `trash` (the map model's Move to Trash); the report line.
    std::string trash(
        const std::function<DiskIndexModel::TrashResult(const std::vector<std::filesystem::path>&)>& trash);

    // What a search skips: the map's skipped folders, and the home folder's Library unless a custom home
    // root is searched.
    static std::set<std::string> skipSet(const std::string& home, const DiskIndexModel::ScanRoot& root,
                                         bool isCustomRoot);

private:
    void setState(State state);

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    State state_;
    std::vector<DuplicateFinder::Group> groups_;
    std::optional<std::string> rootPath_;
    int minMB_ = 1;
    std::optional<double> searchedAt_;
    std::set<std::string> selection_;
    std::shared_ptr<StopFlag> flag_;
    ModelObservers observers_;
};

}  // namespace korvista
