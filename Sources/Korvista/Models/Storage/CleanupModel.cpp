#include "Korvista/Models/Storage/CleanupModel.hpp"

#include <algorithm>

namespace korvista {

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
    for (const auto& [token, observer] : copy) observer();
}

bool CleanupModel::GatherCancel::isSet() const {
    std::lock_guard guard(lock_);
    return flag_;
}

void CleanupModel::GatherCancel::attach(std::shared_ptr<LargeFiles> scanner) {
    bool stopped = false;
    {
        std::lock_guard guard(lock_);
        scanner_ = scanner;
        stopped = flag_;
    }
    if (stopped && scanner) scanner->cancel();
}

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
    std::lock_guard guard(runningCopy_->lock);
    runningCopy_->ids = running_;
}

CleanupModel::~CleanupModel() {
    *alive_ = false;
    if (cancel_) cancel_->stop();
}

bool CleanupModel::isBlocked(const CleanupEntry& entry) const {
    return CleanupPlan::isBlocked(entry, running_) || refusal(entry).has_value();
}

std::optional<std::string> CleanupModel::refusal(const CleanupEntry& entry) const {
    const auto it = refusals_.find(entry.id());
    return it == refusals_.end() ? std::nullopt : it->second;
}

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

void CleanupModel::gather(const std::vector<AppDiskUsage>& appStorage) {
    (void)appStorage;  // the list is read again when the gathering ends, so a scan finished meanwhile counts
    if (progress_) return;
    summary_.reset();
    startGathering();
}

void CleanupModel::startGathering() {
    cancel_ = std::make_shared<GatherCancel>();
    progress_ = Progress{};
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
            progress_ = Progress{std::min(fraction, 0.99), item};
            observers_.notify();
        });
    };
    env_.background([this, env, cancel, map, skipLarge, alive, report] {
        const auto groups =
            env.measure([cancel] { return cancel->isSet(); },
                        [report](double f, const std::string& item) { report(f * 0.55, item); });
        auto system = CleanupPlan::entries(groups);
        std::vector<CleanupEntry> large;
        if (!skipLarge && !cancel->isSet()) {
            auto scanner = env.makeLargeFiles();
            cancel->attach(scanner);
            const auto found =
                scanner->scan(map.get(), largeFileMinimum,
                              [report](double f, const std::string& item) { report(0.55 + f * 0.45, item); });
            large = CleanupPlan::entries(found, env.home);
        }
        env.main([this, alive, system = std::move(system), large = std::move(large)]() mutable {
            if (!alive.lock()) return;
            publish(std::move(system), std::move(large));
        });
    });
}

void CleanupModel::publish(std::vector<CleanupEntry> system, std::vector<CleanupEntry> large) {
    systemEntries_ = std::move(system);
    largeEntries_ = std::move(large);
    refusals_.clear();  // an entry of a new gathering may name other places under the same id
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
    for (auto& e : CleanupPlan::merge(joined))
        if (std::any_of(e.item.urls.begin(), e.item.urls.end(),
                        [this](const std::filesystem::path& url) { return env_.exists(url); }))
            kept.push_back(std::move(e));
    bool refusalsChanged = false;
    for (const auto& e : kept) {
        if (refusals_.count(e.id()) != 0) continue;
        std::optional<std::string> reason;
        if (env_.refusal)
            for (const auto& url : e.item.urls)
                if ((reason = env_.refusal(url))) break;
        refusals_.emplace(e.id(), std::move(reason));
        refusalsChanged = true;
    }
    std::set<std::string> ids;
    std::vector<CleanupEntry> fresh;
    for (const auto& e : kept) {
        ids.insert(e.id());
        if (known_.count(e.id()) == 0 && !refusal(e)) fresh.push_back(e);
    }
    known_.insert(ids.begin(), ids.end());
    std::set<std::string> selected;
    for (const auto& id : selected_)
        if (ids.count(id) != 0 && !refusals_.at(id)) selected.insert(id);
    const auto ticks = CleanupPlan::defaultSelection(fresh, running_);
    selected.insert(ticks.begin(), ticks.end());
    const bool changed = kept != entries_ || selected != selected_ || refusalsChanged;
    entries_ = std::move(kept);
    selected_ = std::move(selected);
    if (changed) observers_.notify();
}

void CleanupModel::stop() {
    if (cancel_) cancel_->stop();
}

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
            summary_ =
                Summary{outcome.freed, outcome.movedIDs.size(), outcome.failures, outcome.skippedRunning};
            observers_.notify();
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
