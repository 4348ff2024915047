/*
 * Runs a duplicate search over a disk map in the background, keeps the groups it finds and passes
 * the ticked copies on to be trashed. Each start() makes a new StopFlag, which both cancels the
 * search and identifies it: results count only while flag_ still points to the same object. The
 * background task works on copies and on the shared map, and posts every change of the model to
 * the main thread. The flag is what both threads touch, so it carries its own lock.
 */
#include "Korvista/Models/Storage/DuplicatesModel.hpp"

#include <algorithm>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista {

void DuplicatesModel::StopFlag::set() {
    std::lock_guard guard(lock_);
    value_ = true;
}

bool DuplicatesModel::StopFlag::value() const {
    std::lock_guard guard(lock_);
    return value_;
}

DuplicatesModel::DuplicatesModel(Environment environment) : env_(std::move(environment)) {}

// A search may outlive the model. It is told to stop here, and whatever it still posts finds that
// alive_ can no longer be locked and returns before it touches a member.
DuplicatesModel::~DuplicatesModel() {
    *alive_ = false;
    if (flag_) flag_->set();
}

void DuplicatesModel::setState(State state) {
    // A repeated state, such as the same progress reported twice, does not wake the observers.
    if (state == state_) return;
    state_ = std::move(state);
    observers_.notify();
}

std::set<std::string> DuplicatesModel::skipSet(const std::string& home, const DiskIndexModel::ScanRoot& root,
                                               bool isCustomRoot) {
    // The folders a map build never enters (DiskIndex::skippedFolders), for this home.
    std::set<std::string> skip{home + "/Library/Containers", home + "/Library/Group Containers"};
    if (!(root.kind == DiskIndexModel::ScanRoot::Kind::home && isCustomRoot)) skip.insert(home + "/Library");
    return skip;
}

void DuplicatesModel::start(std::shared_ptr<const DiskIndex> index, int minMB,
                            const DiskIndexModel::ScanRoot& scanRoot, bool isCustomRoot) {
    if (!index) return;
    // The earlier search is told to stop but not waited for. Replacing flag_ makes its later
    // progress and results count as stale.
    if (flag_) flag_->set();
    flag_ = std::make_shared<StopFlag>();
    // Set directly rather than through setState, so that observers are notified once, after
    // groups, selection and root have changed too.
    state_ = State{State::Kind::searching, std::nullopt};
    groups_.clear();
    selection_.clear();
    rootPath_ = index->root().string();
    minMB_ = minMB;
    observers_.notify();

    // The floor at 0 comes before the cast, because a negative number would wrap to a huge
    // unsigned one. A minMB of 5 gives 5,000,000 bytes.
    const uint64_t minBytes = static_cast<uint64_t>(std::max(minMB, 0)) * 1'000'000ULL;
    const auto flag = flag_;
    // The task gets its own copy of the environment, since env_ disappears with the model.
    const auto env = env_;
    const std::weak_ptr<bool> alive = alive_;
    const auto skip = skipSet(env_.home, scanRoot, isCustomRoot);
    env_.background([this, env, flag, alive, index, minBytes, scanRoot, skip] {
        int32_t node = DiskIndex::rootID;
        // On a map of the whole disk only the home folder is compared.
        if (scanRoot.kind == DiskIndexModel::ScanRoot::Kind::startupDisk)
            node = index->id(env.home).value_or(DiskIndex::rootID);
        const auto paths = env.candidates(
            *index, node, minBytes, [&skip](const std::string& folder) { return skip.count(folder) != 0; });
        auto groups = env.find(
            paths, minBytes, workers, [flag] { return flag->value(); },
            [this, env, flag, alive](const DuplicateFinder::Progress& progress) {
                env.main([this, flag, alive, progress] {
                    // alive is tested first, as flag_ and state_ may be read only while the model
                    // exists. Progress that arrives after the end is dropped too, because flag_ is
                    // empty by then.
                    if (!alive.lock() || flag_ != flag || state_.kind != State::Kind::searching) return;
                    setState(State{State::Kind::searching, progress});
                });
            });
        // Read before posting, so a stop() that comes after this point no longer discards the
        // finished groups.
        const bool stopped = flag->value();
        env.main([this, env, flag, alive, stopped, groups = std::move(groups)]() mutable {
            // A newer search owns the model now.
            if (!alive.lock() || flag_ != flag) return;
            flag_.reset();
            if (stopped) {
                // A stopped search goes back to idle without groups, since start() already cleared
                // them. searchedAt_ keeps the time of the last completed search.
                state_ = State{};
                rootPath_.reset();
                observers_.notify();
                return;
            }
            groups_ = std::move(groups);
            searchedAt_ = env.now();
            state_ = State{State::Kind::done, std::nullopt};
            observers_.notify();
        });
    });
}

void DuplicatesModel::stop() {
    // Only asks for the stop. The state stays at searching until the task's final step on the main
    // thread.
    if (flag_) flag_->set();
}

void DuplicatesModel::setTicked(const std::string& path, bool on) {
    const bool changed = on ? selection_.insert(path).second : selection_.erase(path) != 0;
    if (changed) observers_.notify();
}

void DuplicatesModel::untickAll() {
    if (selection_.empty()) return;
    selection_.clear();
    observers_.notify();
}

// Starts at the second file of each group, so the first one stays unticked and every group keeps a
// copy. The result replaces the selection, including ticks set by hand.
void DuplicatesModel::tickAllExtraCopies(
    const std::function<std::optional<std::string>(const std::string& path)>& refusal) {
    std::set<std::string> chosen;
    for (const auto& g : groups_)
        for (std::size_t i = 1; i < g.files.size(); ++i)
            if (!refusal || !refusal(g.files[i].path)) chosen.insert(g.files[i].path);
    if (chosen == selection_) return;
    selection_ = std::move(chosen);
    observers_.notify();
}

// Groups left with fewer than two files are dropped, as a single file has no duplicate: of three
// copies with two trashed, the whole group goes.
void DuplicatesModel::didTrash(const std::set<std::string>& paths) {
    if (paths.empty()) return;
    for (const auto& p : paths) selection_.erase(p);
    std::vector<DuplicateFinder::Group> kept;
    for (auto g : groups_) {
        std::erase_if(g.files, [&](const DuplicateFinder::File& f) { return paths.count(f.path) != 0; });
        if (g.files.size() >= 2) kept.push_back(std::move(g));
    }
    groups_ = std::move(kept);
    observers_.notify();
}

std::string DuplicatesModel::trash(
    const std::function<DiskIndexModel::TrashResult(const std::vector<std::filesystem::path>&)>& trash) {
    std::vector<std::filesystem::path> urls;
    std::size_t skipped = 0;
    for (const auto& g : groups_) {
        std::vector<std::string> chosen;
        for (const auto& f : g.files)
            if (selection_.count(f.path) != 0) chosen.push_back(f.path);
        if (chosen.empty()) continue;
        // Checked per group, with the group itself at hand, right before the move, because files
        // may have changed since the search.
        const auto safe = env_.stillSafe(chosen, g);
        // The min keeps the unsigned subtraction from wrapping. With 3 chosen and 2 still safe, 1
        // counts as skipped.
        skipped += chosen.size() - std::min(chosen.size(), safe.size());
        for (const auto& p : safe) urls.emplace_back(p);
    }
    const auto result = trash(urls);
    std::set<std::string> moved;
    // Paths without a failure count as moved. Failed and skipped copies stay in their groups and
    // stay ticked.
    for (const auto& u : urls)
        if (result.failures.count(u.string()) == 0) moved.insert(u.string());
    didTrash(moved);
    std::string report =
        "Moved " + Format::counted(static_cast<std::int64_t>(moved.size()), "copy", "copies") + " (" +
        Format::storage(result.freed) + ") to the Trash. Empty the Trash to actually free the space.";
    if (skipped > 0)
        report += " " + Format::counted(static_cast<std::int64_t>(skipped), "copy was", "copies were") +
                  (skipped == 1 ? " skipped because it or its twins changed since the search."
                                : " skipped because they or their twins changed since the search.");
    if (!result.failures.empty())
        report += " " + std::to_string(result.failures.size()) + " could not be moved.";
    return report;
}

}  // namespace korvista
