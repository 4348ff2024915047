/*
 * Builds one list of things to clean from measured groups, large files and the app scan, and moves
 * the ticked ones to the Trash. gather starts background work that ends in publish on the main
 * thread; publish calls rebuild, which merges the sources, drops vanished places and settles the
 * ticks, and askHolders fills in who uses the entries not yet checked. moveTickedToTrash takes the
 * ticked entries, then rebuilds and gathers again. Lists, ticks and verdicts are changed on the
 * main thread without a lock; the cancel flag and the copy of the running ids are shared with
 * background work and have their own.
 */
#include "Korvista/Models/Storage/CleanupModel.hpp"

#include <algorithm>

namespace korvista {

// The stored token is next_ before it is advanced, so the value returned is the one that remove
// looks for, and tokens are not reused after a removal.
ModelObservers::Token ModelObservers::add(std::function<void()> observer) {
    observers_.emplace_back(next_, std::move(observer));
    return next_++;
}

void ModelObservers::remove(Token token) {
    std::erase_if(observers_, [token](const auto& o) { return o.first == token; });
}

void ModelObservers::notify() const {
    // An observer may add or remove observers while it runs.
    const auto copy = observers_;
    // An observer removed during this pass is still called from the copy, and one added during it
    // first runs at the next notify.
    for (const auto& [token, observer] : copy) observer();
}

bool CleanupModel::GatherCancel::isSet() const {
    std::lock_guard guard(lock_);
    return flag_;
}

// stop may come before the scanner exists. The flag is therefore read under the same lock that
// stores the scanner: either stop finds the scanner, or this call finds the flag and cancels it at
// once.
void CleanupModel::GatherCancel::attach(std::shared_ptr<LargeFiles> scanner) {
    bool stopped = false;
    {
        std::lock_guard guard(lock_);
        scanner_ = scanner;
        stopped = flag_;
    }
    if (stopped && scanner) scanner->cancel();
}

// cancel is called after the lock is released, so a scanner that asks isSet meanwhile does not
// deadlock. The local pointer keeps the scanner alive for the call.
void CleanupModel::GatherCancel::stop() {
    std::shared_ptr<LargeFiles> scanner;
    {
        std::lock_guard guard(lock_);
        flag_ = true;
        scanner = scanner_;
    }
    if (scanner) scanner->cancel();
}

CleanupModel::CleanupModel(Environment environment, std::set<std::string> running)
    : env_(std::move(environment)), running_(std::move(running)) {
    // Background work cannot read running_, which belongs to the main thread, so the ids are also
    // kept in a locked copy that has to follow each change.
    std::lock_guard guard(runningCopy_->lock);
    runningCopy_->ids = running_;
}

CleanupModel::~CleanupModel() {
    *alive_ = false;
    // Work already in the background runs on with its own copies of the environment and the cancel
    // object. Its main-thread tasks find the weak pointer expired and return before they touch the
    // model.
    if (cancel_) cancel_->stop();
}

// The one gate for ticks: toggle, setAll, tickedEntries and rebuild rely on it, so a new reason to
// block belongs here.
bool CleanupModel::isBlocked(const CleanupEntry& entry) const {
    return CleanupPlan::isBlocked(entry, running_) || refusal(entry).has_value() || allInUse(entry);
}

// An entry without a verdict counts as free, so it is not blocked while its holders are still
// being asked.
bool CleanupModel::allInUse(const CleanupEntry& entry) const {
    const auto it = uses_.find(entry.id());
    return it != uses_.end() && it->second.allInUse;
}

std::vector<std::string> CleanupModel::inUse(const CleanupEntry& entry) const {
    const auto it = uses_.find(entry.id());
    return it == uses_.end() ? std::vector<std::string>{} : it->second.inUse;
}

// The map also holds empty reasons, for entries that were checked and allowed; those and entries
// not checked yet look the same to the caller.
std::optional<std::string> CleanupModel::refusal(const CleanupEntry& entry) const {
    const auto it = refusals_.find(entry.id());
    return it == refusals_.end() ? std::nullopt : it->second;
}

// Drops the ticks of entries that the new set of running apps blocks, and of entries no longer
// listed. It adds none, so a tick lost because an app started does not return here when that app
// quits.
void CleanupModel::setRunning(std::set<std::string> running) {
    if (running == running_) return;
    running_ = std::move(running);
    {
        std::lock_guard guard(runningCopy_->lock);
        runningCopy_->ids = running_;
    }
    std::set<std::string> kept;
    for (const auto& id : selected_) {
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const CleanupEntry& e) { return e.id() == id; });
        if (it != entries_.end() && !isBlocked(*it)) kept.insert(id);
    }
    selected_ = std::move(kept);
    observers_.notify();
}

// A call during a gathering does nothing. The summary is cleared here and not in startGathering,
// because the gathering after a move has to leave it in place.
void CleanupModel::gather(const std::vector<AppDiskUsage>& appStorage) {
    (void)appStorage;  // the list is read again when the gathering ends, so a scan finished meanwhile counts
    if (progress_) return;
    summary_.reset();
    startGathering();
}

void CleanupModel::startGathering() {
    cancel_ = std::make_shared<GatherCancel>();
    progress_ = Progress{};
    // The map is fetched before the background work starts, and the shared pointer captured below
    // keeps it alive for the whole scan, which is handed only a raw pointer.
    std::shared_ptr<const DiskIndex> map = env_.homeMap ? env_.homeMap() : nullptr;
    const bool skipLarge = !map && env_.snapshotMode;
    observers_.notify();

    const auto cancel = cancel_;
    const auto env = env_;
    const std::weak_ptr<bool> alive = alive_;
    // Reports arrive on the engines' threads, one main-thread task each; only a gathering still running
    // applies them, so a late one cannot bring the progress back.
    const auto report = [this, env, alive](double fraction, const std::string& item) {
        env.main([this, alive, fraction, item] {
            if (!alive.lock() || !progress_) return;
            // Capped at 0.99 so that the bar cannot look complete before publish has delivered the
            // list.
            progress_ = Progress{std::min(fraction, 0.99), item};
            observers_.notify();
        });
    };
    env_.background([this, env, cancel, map, skipLarge, alive, report] {
        // Measuring fills the first 0.55 of the bar and the large-file scan the rest: halfway
        // through that scan the bar stands at 0.55 + 0.5 * 0.45 = 0.775.
        const auto groups =
            env.measure([cancel] { return cancel->isSet(); },
                        [report](double f, const std::string& item) { report(f * 0.55, item); });
        auto system = CleanupPlan::entries(groups);
        std::vector<CleanupEntry> large;
        // After a stop the large-file scan is skipped, but the work still runs on to publish,
        // which is what ends the progress.
        if (!skipLarge && !cancel->isSet()) {
            auto scanner = env.makeLargeFiles();
            // Attached before the scan begins, so that a stop during the scan reaches it.
            cancel->attach(scanner);
            const auto found =
                scanner->scan(map.get(), largeFileMinimum,
                              [report](double f, const std::string& item) { report(0.55 + f * 0.45, item); });
            large = CleanupPlan::entries(found, env.home);
        }
        // Who uses each place, read now with the list, so what is ticked and its total are what the move
        // would take.
        std::map<std::string, CleanupPlan::Verdict> uses;
        std::vector<std::string> unchecked;
        if (env.holders) {
            auto joined = system;
            joined.insert(joined.end(), large.begin(), large.end());
            auto verdicts = env.holders(joined);
            // Verdicts match entries by position. An entry beyond the end of the answer stays out
            // of uses, and rebuild then asks for it again.
            for (std::size_t i = 0; i < joined.size() && i < verdicts.entries.size(); ++i)
                uses[joined[i].id()] = std::move(verdicts.entries[i]);
            unchecked = std::move(verdicts.unchecked);
        }
        env.main([this, alive, system = std::move(system), large = std::move(large), uses = std::move(uses),
                  unchecked = std::move(unchecked)]() mutable {
            if (!alive.lock()) return;
            publish(std::move(system), std::move(large), std::move(uses), std::move(unchecked));
        });
    });
}

// All results are stored before rebuild, which reads them. The app entries are not among the
// verdicts passed in, so rebuild has those asked separately. The notify ahead of it reports the
// end of the progress even if the list turns out unchanged.
void CleanupModel::publish(std::vector<CleanupEntry> system, std::vector<CleanupEntry> large,
                           std::map<std::string, CleanupPlan::Verdict> uses,
                           std::vector<std::string> unchecked) {
    systemEntries_ = std::move(system);
    largeEntries_ = std::move(large);
    refusals_.clear();  // an entry of a new gathering may name other places under the same id
    uses_ = std::move(uses);
    unchecked_ = std::move(unchecked);
    progress_.reset();
    hasGathered_ = true;
    observers_.notify();
    rebuild(env_.appStorage ? env_.appStorage() : std::vector<AppDiskUsage>{});
}

void CleanupModel::rebuild(const std::vector<AppDiskUsage>& appStorage) {
    auto joined = systemEntries_;
    for (auto& e : CleanupPlan::entries(appStorage, appEntryMinimum, env_.home))
        joined.push_back(std::move(e));
    joined.insert(joined.end(), largeEntries_.begin(), largeEntries_.end());
    std::vector<CleanupEntry> kept;
    // An entry stays while at least one of its places still exists.
    for (auto& e : CleanupPlan::merge(joined))
        if (std::any_of(e.item.urls.begin(), e.item.urls.end(),
                        [this](const std::filesystem::path& url) { return env_.exists(url); }))
            kept.push_back(std::move(e));
    const auto before = entries_;
    bool refusalsChanged = false;
    for (const auto& e : kept) {
        if (refusals_.count(e.id()) != 0) continue;
        // The first refused place refuses the whole entry. An empty reason is stored too, so an
        // entry is asked once per gathering and not at each rebuild.
        std::optional<std::string> reason;
        if (env_.refusal)
            for (const auto& url : e.item.urls)
                if ((reason = env_.refusal(url))) break;
        refusals_.emplace(e.id(), std::move(reason));
        refusalsChanged = true;
    }
    std::set<std::string> ids;
    std::vector<CleanupEntry> fresh;
    std::vector<CleanupEntry> unasked;
    for (const auto& e : kept) {
        ids.insert(e.id());
        const bool known = !env_.holders || uses_.count(e.id()) != 0;
        // asking_ keeps an entry whose question is still under way from being asked twice when
        // rebuilds follow each other closely.
        if (!known && asking_.count(e.id()) == 0) unasked.push_back(e);
        if (known_.count(e.id()) != 0 || refusal(e)) continue;
        // A new entry whose holders are not read yet is ticked, if free, once they are.
        if (known)
            fresh.push_back(e);
        else
            awaiting_.insert(e.id());
    }
    // This set only grows, refused entries included. It is what stops a later rebuild from ticking
    // again something the user has unticked.
    known_.insert(ids.begin(), ids.end());
    entries_ = std::move(kept);
    std::set<std::string> selected;
    for (const auto& e : entries_)
        if (selected_.count(e.id()) != 0 && !isBlocked(e)) selected.insert(e.id());
    // Refused entries never reach fresh, so only use by others and the default rule, which knows
    // the running apps, are left to test.
    for (const auto& e : fresh)
        if (!allInUse(e) && CleanupPlan::defaultSelection({e}, running_).count(e.id()) != 0)
            selected.insert(e.id());
    // Compared before selected_ is overwritten, so that a rebuild without any effect does not wake
    // the observers.
    const bool changed = entries_ != before || selected != selected_ || refusalsChanged;
    selected_ = std::move(selected);
    if (!unasked.empty()) askHolders(unasked);
    if (changed) observers_.notify();
}

void CleanupModel::askHolders(const std::vector<CleanupEntry>& entries) {
    for (const auto& e : entries) asking_.insert(e.id());
    const auto env = env_;
    const std::weak_ptr<bool> alive = alive_;
    env_.background([this, env, alive, entries] {
        auto verdicts = env.holders(entries);
        env.main([this, alive, entries, verdicts = std::move(verdicts)]() mutable {
            if (!alive.lock()) return;
            // The id leaves asking_ even when no verdict came for it, so a later rebuild can ask
            // again.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                asking_.erase(entries[i].id());
                if (i < verdicts.entries.size()) uses_[entries[i].id()] = std::move(verdicts.entries[i]);
            }
            for (auto& name : verdicts.unchecked)
                if (std::find(unchecked_.begin(), unchecked_.end(), name) == unchecked_.end())
                    unchecked_.push_back(std::move(name));
            std::set<std::string> selected;
            for (const auto& e : entries_) {
                const bool waited = awaiting_.erase(e.id()) != 0 && uses_.count(e.id()) != 0;
                // A tick set while the answer was pending is kept, unless the new verdict blocks
                // the entry.
                const bool ticked = selected_.count(e.id()) != 0 ||
                                    (waited && CleanupPlan::defaultSelection({e}, running_).count(e.id()));
                if (ticked && !isBlocked(e)) selected.insert(e.id());
            }
            selected_ = std::move(selected);
            observers_.notify();
        });
    });
}

// Only asks the work to end early; the progress stays set until publish clears it.
void CleanupModel::stop() {
    if (cancel_) cancel_->stop();
}

// Blocked entries are filtered again here, because a refusal or verdict may have come in after the
// tick. tickedBytes sums this same list, so the total shown matches what a move would take.
std::vector<CleanupEntry> CleanupModel::tickedEntries() const {
    std::vector<CleanupEntry> out;
    for (const auto& e : entries_)
        if (selected_.count(e.id()) != 0 && !isBlocked(e)) out.push_back(e);
    return out;
}

uint64_t CleanupModel::tickedBytes() const {
    uint64_t sum = 0;
    for (const auto& e : tickedEntries()) sum += e.item.bytes;
    return sum;
}

void CleanupModel::toggle(const CleanupEntry& entry, bool on) {
    if (isBlocked(entry)) return;
    if (on)
        selected_.insert(entry.id());
    else
        selected_.erase(entry.id());
    observers_.notify();
}

void CleanupModel::setAll(CleanupSection section, bool on) {
    for (const auto& e : entries_) {
        if (e.section != section || isBlocked(e)) continue;
        if (on)
            selected_.insert(e.id());
        else
            selected_.erase(e.id());
    }
    observers_.notify();
}

void CleanupModel::moveTickedToTrash() {
    auto ticked = tickedEntries();
    // isTrashing_ stays set until the outcome is back on the main thread, so a second press cannot
    // send the same entries twice.
    if (ticked.empty() || isTrashing_) return;
    isTrashing_ = true;
    observers_.notify();
    const auto env = env_;
    const auto copy = runningCopy_;
    const std::weak_ptr<bool> alive = alive_;
    env_.background([this, env, copy, alive, ticked = std::move(ticked)] {
        // The running apps are read from the copy the main thread keeps current, never by waiting for it.
        const auto outcome = env.trash(ticked, [copy] {
            std::lock_guard guard(copy->lock);
            return copy->ids;
        });
        env.main([this, alive, outcome] {
            if (!alive.lock()) return;
            isTrashing_ = false;
            summary_ = Summary{outcome.freed, outcome.movedIDs.size(), outcome.failures,
                               outcome.skippedRunning, outcome.unchecked};
            observers_.notify();
            // didTrash hears of the moved paths before the app list is read again, so an owner
            // that updates its list there has the change included in the rebuild.
            if (env_.didTrash) env_.didTrash(outcome.movedPaths);
            rebuild(env_.appStorage ? env_.appStorage() : std::vector<AppDiskUsage>{});
            // The sizes listed were measured before the move: what stayed (held, refused, partly moved) is
            // measured again, and the summary stays beside the new list.
            if (!progress_) startGathering();
        });
    });
}

void CleanupModel::dismissSummary() {
    summary_.reset();
    observers_.notify();
}

}  // namespace korvista
