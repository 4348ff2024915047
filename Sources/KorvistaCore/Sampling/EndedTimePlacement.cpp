#include "KorvistaCore/Sampling/EndedTimePlacement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "KorvistaCore/Model/Sys.hpp"

namespace korvista {

namespace {

// How many ended generations one interval may hold (a shell, its subshell, a writer); a cycle in the data
// ends the walk.
constexpr int kMaxReapChain = 32;
// An exit record gives its start in whole seconds of the wall clock, the process files in ticks after boot:
// the same process differs by less than this.
constexpr double kStartSlack = 2.0;
// Half of the kernel's clock tick (a hundredth of a second): processor times are counted in whole ticks.
constexpr double kTickSlack = 5e6;

}  // namespace

void EndedTimePlacement::restart(bool listening) {
    pendingExits_.clear();
    listenedLastTake_ = listening;
}

const KeptProcess* EndedTimePlacement::keptFrom(const std::vector<KeptProcess>& kept, const ProcessKey& key) {
    const auto it =
        std::lower_bound(kept.begin(), kept.end(), key,
                         [](const KeptProcess& k, const ProcessKey& wanted) { return k.key < wanted; });
    return it != kept.end() && it->key == key ? &*it : nullptr;
}

bool EndedTimePlacement::bornSinceLastCall(const ProcessWalk& walk, std::int32_t pid) {
    if (!std::binary_search(walk.lastPids.begin(), walk.lastPids.end(), pid)) return true;
    const auto it =
        std::lower_bound(walk.last.begin(), walk.last.end(), pid,
                         [](const KeptProcess& k, std::int32_t wanted) { return k.key.first < wanted; });
    return it != walk.last.end() && it->key.first == pid;
}

const platform::ExitRecord* EndedTimePlacement::recordOf(const platform::ExitBatch& exits,
                                                         const ProcessKey& key) const {
    const auto same = [&](const platform::ExitRecord& r) {
        return r.pid == key.first && std::abs(r.startTime - key.second) < kStartSlack;
    };
    for (const auto& r : pendingExits_)
        if (same(r)) return &r;
    for (const auto& r : exits.records)
        if (same(r)) return &r;
    return nullptr;
}

void EndedTimePlacement::begin(const ProcessWalk& walk, const platform::ExitBatch* exits, double sampleDt,
                               std::vector<EndedDisk>& endedDisk) {
    const auto& pids = walk.pids;
    // Processes that ended since the last call (unlisted, or found gone by the walk): their reapers'
    // counters take in their totals, which the ended processes' own rates already showed.
    const auto present = [&](std::int32_t pid) {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return false;
        return walk.infos[static_cast<std::size_t>(it - pids.begin())].has_value() || walk.listed(pid);
    };
    struct Gone {
        std::int32_t ppid = 0;
        Reaped totals;
    };
    std::map<std::int32_t, Gone> gone;
    for (const auto& k : walk.last) {
        if (!k.counters) continue;
        const auto& c = *k.counters;
        if (present(k.key.first) || c.ppid <= 0) continue;
        Gone g;
        g.ppid = c.ppid;
        g.totals.read = c.diskRead.value_or(0);
        g.totals.written = c.diskWritten.value_or(0);
        // Its record's bytes beyond its last reading are its own (the reading held its reaped children's
        // too, so this never counts more than it did): they go to it, and come out of its reaper's deltas.
        if (const auto* r = exits && c.diskRead && c.diskWritten ? recordOf(*exits, k.key) : nullptr) {
            const auto after = [](std::uint64_t total, std::uint64_t read) {
                return total > read ? total - read : 0;
            };
            const std::uint64_t read = after(r->readBytes, *c.diskRead);
            const std::uint64_t written = after(r->writtenBytes, *c.diskWritten);
            g.totals.read += read;
            g.totals.written += written;
            if (sampleDt > 0 && (read > 0 || written > 0))
                endedDisk.push_back(EndedDisk{k.key.first, k.key.second, static_cast<double>(read) / sampleDt,
                                              static_cast<double>(written) / sampleDt});
        }
        g.totals.cpuNanos = c.cpuNanos + c.childNanos.value_or(0);
        g.totals.owners.push_back(Owner{k.key, k.pace, c.at});
        gone[k.key.first] = std::move(g);
    }
    // The first process still running up the recorded parents; none when the line ends or loops.
    const auto firstRunning = [&](std::int32_t pid) {
        for (int step = 0; step < kMaxReapChain && pid > 0; ++step) {
            const auto up = gone.find(pid);
            if (up == gone.end()) return pid;
            pid = up->second.ppid;
        }
        return 0;
    };
    std::vector<Orphan> orphans;
    for (auto& [pid, g] : gone) {
        auto& totals = g.totals;
        // What the ended process had still to take from its own deltas (children it reaped) is in its
        // totals too, which its reaper takes in now.
        if (const auto pending = reaped_.find(pid); pending != reaped_.end()) {
            totals.add(pending->second);
            reaped_.erase(pending);
        }
        const std::int32_t target = firstRunning(g.ppid);
        if (target <= 0) continue;
        if (target == g.ppid) {
            // Its parent still runs, so its parent reaps it. It may be read just before the reaping: its next
            // call still takes it.
            auto& r = reaped_[target];
            r.add(totals);
            r.samplesLeft = 2;
        } else {
            totals.samplesLeft = 2;
            orphans.push_back(Orphan{g.ppid, target, std::move(totals)});
        }
    }
    // Those still waiting from the last call: a process they waited at may have ended since.
    for (auto& o : orphans_) {
        o.from = firstRunning(o.from);
        if (o.from > 0) orphans.push_back(std::move(o));
    }
    orphans_.clear();
    placeOrphans(walk, std::move(orphans));
    noteEarlierChildren(walk);
}

EndedTimePlacement::Gained EndedTimePlacement::gainedSinceLastCall(const ProcessWalk& walk, std::size_t i,
                                                                   std::int32_t pid) const {
    const auto& info = walk.infos[i];
    if (!info) return {};
    const double child =
        Sys::nanosPerTick() * static_cast<double>(info->childUserNanos + info->childSystemNanos);
    const auto since = [](const std::optional<std::uint64_t>& now,
                          const std::optional<std::uint64_t>& before) -> std::optional<std::uint64_t> {
        if (!now || !before) return std::nullopt;
        return *now > *before ? *now - *before : 0;
    };
    if (const auto* kept = keptFrom(walk.last, ProcessKey{pid, info->startTime()})) {
        if (!kept->counters) return {};
        const auto& c = *kept->counters;
        Gained g;
        if (c.childNanos) g.childNanos = child - *c.childNanos;
        g.read = since(info->readBytes, c.diskRead);
        g.written = since(info->writtenBytes, c.diskWritten);
        return g;
    }
    if (!bornSinceLastCall(walk, pid)) return {};
    return Gained{child, info->readBytes, info->writtenBytes};
}

void EndedTimePlacement::placeOrphans(const ProcessWalk& walk, std::vector<Orphan> orphans) {
    const auto& pids = walk.pids;
    if (orphans.empty()) return;
    const auto indexOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return std::nullopt;
        const auto i = static_cast<std::size_t>(it - pids.begin());
        if (!walk.infos[i]) return std::nullopt;
        return i;
    };
    // The processes seen taking in another's children: the new parents of those whose parent changed since
    // their last reading (a parent that ended hands its children to the same reaper at once).
    std::vector<std::int32_t> adopters;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = walk.infos[i];
        if (!info || info->ppid <= 0) continue;
        const auto* kept = keptFrom(walk.last, ProcessKey{pids[i], info->startTime()});
        if (kept && kept->counters && kept->counters->ppid != info->ppid) adopters.push_back(info->ppid);
    }
    std::sort(adopters.begin(), adopters.end());

    // Those a parent left, together; the largest first.
    std::stable_sort(orphans.begin(), orphans.end(),
                     [](const Orphan& a, const Orphan& b) { return a.parent < b.parent; });
    struct Family {
        std::size_t first = 0, last = 0;  // in `orphans`
        Reaped totals;
    };
    std::vector<Family> families;
    for (std::size_t i = 0; i < orphans.size(); ++i) {
        if (families.empty() || orphans[families.back().first].parent != orphans[i].parent)
            families.push_back(Family{i, i, {}});
        auto& f = families.back();
        f.last = i + 1;
        f.totals.read += orphans[i].totals.read;
        f.totals.written += orphans[i].totals.written;
        f.totals.cpuNanos += orphans[i].totals.cpuNanos;
    }
    std::stable_sort(families.begin(), families.end(),
                     [](const Family& a, const Family& b) { return a.totals.cpuNanos > b.totals.cpuNanos; });

    constexpr double slack = kTickSlack;
    std::map<std::int32_t, Gained> gains;
    // A reaper's counter must have grown by at least what is still owed to it and the family's total, where
    // it can be read.
    const auto fits = [](const std::optional<std::uint64_t>& gained, std::uint64_t owed,
                         std::uint64_t total) {
        return !gained || (*gained >= owed && *gained - owed >= total);
    };
    // What a candidate's children's time grew by and is not yet owed to others; none where unknown.
    const auto room = [&](std::size_t i, std::int32_t pid, const Reaped& family) -> std::optional<double> {
        auto [gain, fresh] = gains.try_emplace(pid);
        if (fresh) gain->second = gainedSinceLastCall(walk, i, pid);
        const auto& g = gain->second;
        const auto owedIt = reaped_.find(pid);
        const Reaped* owed = owedIt == reaped_.end() ? nullptr : &owedIt->second;
        if (!g.childNanos || !fits(g.read, owed ? owed->read : 0, family.read) ||
            !fits(g.written, owed ? owed->written : 0, family.written))
            return std::nullopt;
        const double left = *g.childNanos - (owed ? owed->cpuNanos : 0) + slack - family.cpuNanos;
        if (left < 0) return std::nullopt;
        return left;
    };
    const auto place = [&](std::int32_t pid, const Orphan& o) {
        auto& r = reaped_[pid];
        r.add(o.totals);
        r.samplesLeft = std::max(r.samplesLeft, 1);
    };
    for (const auto& f : families) {
        // Up the line from the first running process: the first whose gain can hold them all, its parent
        // having reaped them before it ended; unless one seen taking in orphans (or the line's top, init)
        // holds them all with no more left over than they could have used since, as a reaper that took in
        // just these does.
        std::optional<std::int32_t> nearest, adopter;
        std::int32_t pid = orphans[f.first].from;
        for (int step = 0; step < kMaxReapChain && pid > 0 && !adopter; ++step) {
            const auto i = indexOf(pid);
            if (!i) break;
            const auto& info = *walk.infos[*i];
            if (const auto left = room(*i, pid, f.totals)) {
                if (!nearest) nearest = pid;
                const bool adopts =
                    info.ppid <= 0 || std::binary_search(adopters.begin(), adopters.end(), pid);
                if (adopts && pid != *nearest) {
                    double could = 2 * slack;
                    for (std::size_t k = f.first; k < f.last; ++k)
                        for (const auto& owner : orphans[k].totals.owners)
                            could += owner.pace * static_cast<double>(walk.readAt[*i] > owner.at
                                                                          ? walk.readAt[*i] - owner.at
                                                                          : 0);
                    if (*left <= could) adopter = pid;
                }
            }
            pid = info.ppid;
        }
        if (const auto reaper = adopter ? adopter : nearest) {
            for (std::size_t k = f.first; k < f.last; ++k) place(*reaper, orphans[k]);
            continue;
        }
        // No one reaper took them all in: the parent reaped some before it ended, and the rest went up the
        // line. Each to the first that can hold it, the largest first.
        std::vector<std::size_t> order;
        for (std::size_t k = f.first; k < f.last; ++k) order.push_back(k);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return orphans[a].totals.cpuNanos > orphans[b].totals.cpuNanos;
        });
        for (const auto k : order) {
            auto& o = orphans[k];
            bool placed = false;
            for (std::int32_t up = o.from, step = 0; step < kMaxReapChain && up > 0 && !placed; ++step) {
                const auto i = indexOf(up);
                if (!i) break;
                if (room(*i, up, o.totals)) {
                    place(up, o);
                    placed = true;
                }
                up = walk.infos[*i]->ppid;
            }
            if (!placed && --o.totals.samplesLeft > 0) orphans_.push_back(std::move(o));
        }
    }
}

std::vector<EndedTime::Owner> EndedTimePlacement::split(double gained, const std::vector<Owner>& owners,
                                                        std::uint64_t at) {
    // A wrapper that idled gets little, a compiler at full speed its tail; an owner that used nothing at its
    // last reading could not have used this, nor could one take more than its pace allows since: that much
    // stays with the reaper, as its children's that no reading met (thousands started and ended between two
    // readings must not become the time of the one process read beside them).
    struct Share {
        const Owner* owner;
        double cap;  // ns
    };
    std::vector<Share> shares;
    double paces = 0;
    for (const auto& o : owners) {
        if (!(o.pace > 0)) continue;
        shares.push_back(Share{&o, o.pace * static_cast<double>(at > o.at ? at - o.at : 0)});
        paces += o.pace;
    }
    // Those that reach their cap first, first: each takes its cap, the rest is shared among the others.
    std::sort(shares.begin(), shares.end(),
              [](const Share& a, const Share& b) { return a.cap * b.owner->pace < b.cap * a.owner->pace; });
    std::vector<EndedTime::Owner> out;
    double left = gained;
    for (std::size_t i = 0; i < shares.size() && left > 0 && paces > 0; ++i) {
        const auto& [o, cap] = shares[i];
        const double even = left * o->pace / paces;
        if (even > cap) {
            if (cap > 0) out.push_back(EndedTime::Owner{o->key.first, o->key.second, cap / gained});
            left -= cap;
            paces -= o->pace;
            continue;
        }
        for (std::size_t j = i; j < shares.size(); ++j)
            out.push_back(EndedTime::Owner{shares[j].owner->key.first, shares[j].owner->key.second,
                                           left * shares[j].owner->pace / paces / gained});
        break;
    }
    return out;
}

void EndedTimePlacement::noteEarlierChildren(const ProcessWalk& walk) {
    const auto& pids = walk.pids;
    earlierChildren_.clear();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = walk.infos[i];
        if (info && info->ppid > pids[i]) earlierChildren_.push_back(info->ppid);
    }
    std::sort(earlierChildren_.begin(), earlierChildren_.end());
    earlierChildren_.erase(std::unique(earlierChildren_.begin(), earlierChildren_.end()),
                           earlierChildren_.end());
}

std::optional<std::vector<EndedTime>> EndedTimePlacement::endedFromRecords(const ProcessWalk& walk,
                                                                           platform::ExitBatch batch,
                                                                           double sampleDt,
                                                                           platform::ExitLoss& lost) {
    const auto& pids = walk.pids;
    const bool covered = listenedLastTake_ && batch.listening;
    listenedLastTake_ = batch.listening;
    lost = batch.lost;
    for (auto& r : batch.records) pendingExits_.push_back(std::move(r));
    // The records by pid, for the lookups below.
    std::vector<std::pair<std::int32_t, std::size_t>> byPid;
    byPid.reserve(pendingExits_.size());
    for (std::size_t i = 0; i < pendingExits_.size(); ++i) byPid.emplace_back(pendingExits_[i].pid, i);
    std::sort(byPid.begin(), byPid.end());
    std::vector<bool> used(pendingExits_.size(), false);
    // The unused record of this process (pid and start), the nearest start first; none without one.
    const auto recordOf = [&](std::int32_t pid, double start) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (auto it = std::lower_bound(byPid.begin(), byPid.end(), std::pair{pid, std::size_t{0}});
             it != byPid.end() && it->first == pid; ++it) {
            const double off = std::abs(pendingExits_[it->second].startTime - start);
            if (used[it->second] || off >= kStartSlack) continue;
            if (!best || off < std::abs(pendingExits_[*best].startTime - start)) best = it->second;
        }
        return best;
    };
    // This walk's start of a pid: NaN where only the listing knows it, none where the walk did not meet it.
    const auto walked = [&](std::int32_t pid) -> std::optional<double> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return std::nullopt;
        const auto& info = walk.infos[static_cast<std::size_t>(it - pids.begin())];
        if (info) return info->startTime();
        if (walk.listed(pid)) return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    };
    const auto stillThere = [&](std::int32_t pid, double start) {
        const auto now = walked(pid);
        return now && (std::isnan(*now) || std::abs(*now - start) < kStartSlack);
    };

    std::vector<EndedTime> ended;
    const double perCent = sampleDt > 0 ? 100 / (sampleDt * 1e9) : 0;
    std::uint64_t missing = 0;
    // What each process the last call met and this one found gone used after that reading.
    for (const auto& k : walk.last) {
        if (stillThere(k.key.first, k.key.second)) continue;
        const auto r = recordOf(k.key.first, k.key.second);
        if (!r) {
            // Without counters of its own the last reading showed the listing's figure: nothing is missing.
            if (k.counters) ++missing;
            continue;
        }
        used[*r] = true;
        if (!k.counters || perCent <= 0) continue;
        const double after = static_cast<double>(pendingExits_[*r].cpuNanos) - k.counters->cpuNanos;
        if (after > 0)
            ended.push_back(EndedTime{k.key.first,
                                      k.key.second,
                                      after * perCent,
                                      {EndedTime::Owner{k.key.first, k.key.second, 1.0}},
                                      std::nullopt});
    }
    // The rest: a process this walk still found waits for the call that finds it gone; one no reading met
    // counts its whole life, unless this is the first reading (it ended before it).
    std::vector<platform::ExitRecord> waiting;
    for (std::size_t i = 0; i < pendingExits_.size(); ++i) {
        if (used[i]) continue;
        auto& r = pendingExits_[i];
        if (stillThere(r.pid, r.startTime)) {
            waiting.push_back(std::move(r));
            continue;
        }
        if (perCent <= 0 || r.cpuNanos == 0) continue;
        ended.push_back(EndedTime{r.pid,
                                  r.startTime,
                                  static_cast<double>(r.cpuNanos) * perCent,
                                  {},
                                  EndedTime::Unmet{r.ppid, r.uid, std::move(r.command)}});
    }
    pendingExits_ = std::move(waiting);
    lost.records += missing;
    if (!covered || lost.any()) return std::nullopt;
    return ended;
}

std::uint64_t EndedTimePlacement::own(std::int32_t pid, std::uint64_t delta, std::uint64_t Reaped::*field) {
    // Storage bytes of its own: what reaped children brought into the counters is taken out.
    const auto reaped = reaped_.find(pid);
    if (reaped != reaped_.end()) {
        const auto taken = std::min(delta, reaped->second.*field);
        delta -= taken;
        reaped->second.*field -= taken;
    }
    return delta;
}

void EndedTimePlacement::reaperGained(const ProcessKey& key, double fresh, double dt, std::uint64_t at,
                                      std::vector<EndedTime>& ended) {
    // The children's time: what ended children used after their last reading, and children no reading met.
    // What the last call held comes back now that the children read before it are known gone or running.
    double released = 0;
    if (const auto h = held_.find(key); h != held_.end()) {
        released = h->second;
        held_.erase(h);
    }
    if (released <= 0 && fresh <= 0) return;
    const auto reaped = reaped_.find(key.first);
    double owed = 0;
    if (reaped != reaped_.end()) {
        owed = std::min(released + fresh, reaped->second.cpuNanos);
        reaped->second.cpuNanos -= owed;
    }
    double gained = released + fresh - owed;
    // A child this walk read before its parent may have been reaped in between: its whole life may be in
    // this call's gain, which only the next call, finding it gone, can take out. The gain waits a call.
    if (fresh > 0 && std::binary_search(earlierChildren_.begin(), earlierChildren_.end(), key.first)) {
        const double fromReleased = std::min(released, owed);
        const double keep = fresh - (owed - fromReleased);
        if (keep > 0) held_[key] = keep;
        gained = released - fromReleased;
    }
    // Children no reading met lived inside this interval (and the held one's): more than the processors
    // could run in it is no child's, and is not counted.
    const double span = (released > 0 ? 2 * dt : dt) * 1e9;
    gained = std::min(gained, processors_ * span + 2 * kTickSlack * processors_);
    std::vector<EndedTime::Owner> owners;
    if (reaped != reaped_.end() && gained > 0) owners = split(gained, reaped->second.owners, at);
    if (gained > 0)
        ended.push_back(
            EndedTime{key.first, key.second, gained / (dt * 1e9) * 100, std::move(owners), std::nullopt});
}

void EndedTimePlacement::finish(const ProcessWalk& walk, std::optional<platform::ExitBatch> exits,
                                double sampleDt, std::vector<EndedTime>& ended,
                                std::optional<bool>& endedExact, platform::ExitLoss& exitLoss) {
    if (!exits) return;
    // A source that cannot listen (another user without the helper) has lost nothing: it never had any.
    const bool listening = exits->listening;
    platform::ExitLoss lost;
    auto exact = endedFromRecords(walk, std::move(*exits), sampleDt, lost);
    if (sampleDt > 0 && listening) endedExact = exact.has_value();
    if (exact) {
        // Nothing of the reapers' counters is used: what the estimate held is in the records.
        ended = std::move(*exact);
        held_.clear();
    } else if (sampleDt > 0 && listening) {
        exitLoss = lost;
    }
}

void EndedTimePlacement::age(const std::vector<KeptProcess>& kept) {
    // A held gain whose reaper this call did not meet goes with it.
    std::erase_if(held_, [&](const auto& entry) { return keptFrom(kept, entry.first) == nullptr; });
    for (auto it = reaped_.begin(); it != reaped_.end();) {
        auto& r = it->second;
        it = --r.samplesLeft <= 0 || (r.read == 0 && r.written == 0 && r.cpuNanos <= 0) ? reaped_.erase(it)
                                                                                        : std::next(it);
    }
}

}  // namespace korvista
