#include "KorvistaCore/Sampling/EndedTimePlacement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/RecentEntries.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"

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
// What one process may spend after its exit record was sent (its memory and files torn down, its last
// slice): a reaper's gain beyond this per process is its own children's that no record tells.
constexpr double kEndLimit = 0.1e9;
// What an end takes at most beside a process whose own time the gain must give (ends take a few ms).
constexpr double kTypicalEnd = 0.01e9;
// How many calls a process whose time was estimated without its record is remembered, so that its record,
// coming later still, is not taken for another process's life.
constexpr int kGivenUpCalls = 8;
// How many calls the parent of a process found gone is remembered, for the reapers of its children read
// before it ended.
constexpr int kGoneParentCalls = 3;

// The share of an ended process's life that came after `since` (boot-time clock, ns), its time taken as
// spread evenly over it: 1 where it began after, or where its start cannot be put on that clock. A record
// read at the end (BPF) gives the start to the clock tick, a taskstats record in whole seconds: the latest
// it may have begun is taken.
double shareAfter(std::uint64_t since, const platform::ExitRecord& r, double bootWall) {
    if (bootWall <= 0 || r.endedAt <= since) return 1;
    const double began = (r.startTime + (r.withEnd ? 0.01 : 1.0) - bootWall) * 1e9;
    const double ended = static_cast<double>(r.endedAt);
    if (began >= static_cast<double>(since) || began >= ended) return 1;
    return (ended - static_cast<double>(since)) / (ended - began);
}

}  // namespace

EndedTimePlacement::ExecutablePrograms EndedTimePlacement::executablePrograms(const ProcessWalk& walk) {
    ExecutablePrograms programs;
    for (const auto* list : {&walk.current, &walk.last})
        for (const auto& k : *list) {
            if (k.exeInode == 0 || !k.path) continue;
            const auto name = platform::baseName(*k.path);
            if (!name.empty() && name != "/")
                programs.try_emplace({k.exeDevice, k.exeInode}, utf8::printable(name));
        }
    return programs;
}

const KeptProcess* EndedTimePlacement::keptFrom(const std::vector<KeptProcess>& walked, std::int32_t pid,
                                                double start) {
    // The walk's own list is in pid order (a reused pid may come twice).
    auto it =
        std::lower_bound(walked.begin(), walked.end(), pid,
                         [](const KeptProcess& k, std::int32_t wanted) { return k.key.first < wanted; });
    for (; it != walked.end() && it->key.first == pid; ++it)
        if (std::abs(it->key.second - start) < kStartSlack) return &*it;
    return nullptr;
}

void EndedTimePlacement::restart(bool listening) {
    pendingExits_.clear();
    partlyBefore_.clear();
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

std::vector<const platform::ExitRecord*> EndedTimePlacement::recordsOf(const platform::ExitBatch& exits,
                                                                       std::vector<std::int32_t> pids) const {
    std::sort(pids.begin(), pids.end());
    std::vector<const platform::ExitRecord*> out;
    for (const auto* list : {&pendingExits_, &exits.records})
        for (const auto& r : *list)
            if (std::binary_search(pids.begin(), pids.end(), r.pid)) out.push_back(&r);
    return out;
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
    // The records of the processes found gone, waiting and in `exits`, in that order: a storm brings
    // thousands of records a call, and a few of them are these.
    std::vector<const platform::ExitRecord*> records;
    if (exits) {
        std::vector<std::int32_t> gonePids;
        for (const auto& k : walk.last)
            if (k.counters && k.counters->diskRead && k.counters->diskWritten && !present(k.key.first))
                gonePids.push_back(k.key.first);
        if (!gonePids.empty()) records = recordsOf(*exits, std::move(gonePids));
    }
    const auto recordOf = [&](const ProcessKey& key) -> const platform::ExitRecord* {
        for (const auto* r : records)
            if (r->pid == key.first && std::abs(r->startTime - key.second) < kStartSlack) return r;
        return nullptr;
    };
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
        if (const auto* r = exits && c.diskRead && c.diskWritten ? recordOf(k.key) : nullptr) {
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
            if (const auto up = gone.find(pid); up != gone.end()) {
                pid = up->second.ppid;
                continue;
            }
            const auto earlier = goneParents_.find(pid);
            if (earlier == goneParents_.end() || present(pid)) return pid;
            pid = earlier->second.first;
        }
        return 0;
    };
    for (auto it = goneParents_.begin(); it != goneParents_.end();)
        it = --it->second.second <= 0 ? goneParents_.erase(it) : std::next(it);
    for (const auto& [pid, g] : gone) goneParents_[pid] = {g.ppid, kGoneParentCalls};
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
    const auto indexOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return std::nullopt;
        const auto i = static_cast<std::size_t>(it - pids.begin());
        if (!walk.infos[i]) return std::nullopt;
        return i;
    };
    // The processes seen taking in another's children: the new parents of those whose parent changed since
    // their last reading (a parent that ended hands its children to the same reaper at once), now or at an
    // earlier call (a subreaper keeps taking in orphans, most of which no reading meets in between).
    // Both lists are in key order: one pass over them, as this runs at every call.
    std::vector<std::int32_t> adopters;
    auto last = walk.last.begin();
    for (std::size_t i = 0; i < pids.size() && last != walk.last.end(); ++i) {
        const auto& info = walk.infos[i];
        if (!info || info->ppid <= 0) continue;
        const ProcessKey key{pids[i], info->startTime()};
        while (last != walk.last.end() && last->key < key) ++last;
        if (last == walk.last.end() || last->key != key) continue;
        const auto* kept = &*last;
        if (!kept->counters || kept->counters->ppid == info->ppid) continue;
        adopters.push_back(info->ppid);
        if (const auto parent = indexOf(info->ppid))
            adopters_.insert(ProcessKey{info->ppid, walk.infos[*parent]->startTime()});
    }
    if (orphans.empty()) return;
    for (const auto& [pid, start] : adopters_) adopters.push_back(pid);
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
        // just these does: the orphans' time after their readings is then theirs, not the reaper's.
        std::optional<std::int32_t> nearest, adopter;
        std::vector<std::int32_t> candidates;
        std::int32_t pid = orphans[f.first].from;
        for (int step = 0; step < kMaxReapChain && pid > 0 && !adopter; ++step) {
            const auto i = indexOf(pid);
            if (!i) break;
            const auto& info = *walk.infos[*i];
            if (const auto left = room(*i, pid, f.totals)) {
                if (!nearest) nearest = pid;
                candidates.push_back(pid);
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
        if (!adopter && candidates.size() > 1) {
            Doubtful d;
            d.total = f.totals.cpuNanos;
            for (const auto c : candidates) d.owed[c] = f.totals.cpuNanos;
            if (d.total > 0) doubtful_.push_back(std::move(d));
            continue;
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

std::vector<EndedTime> EndedTimePlacement::fromRecords(const ProcessWalk& walk, platform::ExitBatch batch,
                                                       double sampleDt, bool covered,
                                                       platform::ExitLoss& lost) {
    const auto& pids = walk.pids;
    lost.add(batch.lost);
    // A storm of ends brings thousands of records a call: each container below is sized once for them.
    if (pendingExits_.empty()) {
        pendingExits_ = std::move(batch.records);
    } else {
        pendingExits_.reserve(pendingExits_.size() + batch.records.size());
        for (auto& r : batch.records) pendingExits_.push_back(std::move(r));
    }
    // The records by pid, for the lookups below: only those of processes a reading met (the last walk's and
    // those awaited), a few among the storm's thousands that no reading met.
    std::vector<std::int32_t> wanted;
    wanted.reserve(walk.last.size() + awaited_.size());
    for (const auto& k : walk.last) wanted.push_back(k.key.first);
    for (const auto& k : awaited_) wanted.push_back(k.key.first);
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::pair<std::int32_t, std::size_t>> byPid;
    for (std::size_t i = 0; i < pendingExits_.size(); ++i)
        if (std::binary_search(wanted.begin(), wanted.end(), pendingExits_[i].pid))
            byPid.emplace_back(pendingExits_[i].pid, i);
    std::sort(byPid.begin(), byPid.end());
    std::vector<bool> used(pendingExits_.size(), false);
    // The unused record of this process (pid and start), the nearest start first; none without one.
    const auto recordOf = [&](const ProcessKey& key) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (auto it = std::lower_bound(byPid.begin(), byPid.end(), std::pair{key.first, std::size_t{0}});
             it != byPid.end() && it->first == key.first; ++it) {
            const double off = std::abs(pendingExits_[it->second].startTime - key.second);
            if (used[it->second] || off >= kStartSlack) continue;
            if (!best || off < std::abs(pendingExits_[*best].startTime - key.second)) best = it->second;
        }
        return best;
    };
    // This walk's place of a pid; none where the walk did not meet it.
    const auto placeOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return std::nullopt;
        return static_cast<std::size_t>(it - pids.begin());
    };
    const auto stillThere = [&](std::int32_t pid, double start) {
        const auto i = placeOf(pid);
        if (!i) return false;
        const auto& info = walk.infos[*i];
        if (!info) return walk.listed(pid);
        return std::abs(info->startTime() - start) < kStartSlack;
    };

    const double perCent = sampleDt > 0 ? 100 / (sampleDt * 1e9) : 0;
    // (Kept from call to call: a storm's lists of thousands would take fresh memory every call.)
    auto& members = members_;
    members.clear();
    members.reserve(awaited_.size() + 2 * pendingExits_.size());
    // What each one placed: after its last reading (or its whole life), and its end.
    auto& placed = placed_;
    placed.amounts.clear();
    placed.names.clear();
    placed.amounts.reserve(members.capacity());
    placed.names.reserve(pendingExits_.size());
    // Made once a call, on the first record no reading met: a storm brings thousands of them.
    std::optional<ExecutablePrograms> programs;
    // (A storm's records name a few executables, mostly the last one again.)
    std::pair<std::uint64_t, std::uint64_t> lastExe{0, 0};
    const std::string* lastProgram = nullptr;
    // The program of a record's executable that a reading met; none where no reading met it.
    const auto programOf = [&](const platform::ExitRecord& r) -> const std::string* {
        if (r.exeInode == 0) return nullptr;
        if (!programs) programs = executablePrograms(walk);
        const std::pair exe{r.exeDevice, r.exeInode};
        if (exe != lastExe) {
            const auto it = programs->find(exe);
            lastExe = exe;
            lastProgram = it != programs->end() ? &it->second : nullptr;
        }
        return lastProgram;
    };
    const auto unmetOf = [&](platform::ExitRecord& r, EndedTime::Unmet& out) {
        out.ppid = r.ppid;
        out.uid = r.uid;
        out.command = std::move(r.command);
        if (const auto* program = programOf(r)) out.program = *program;
    };
    // (Each record is done with once placed: its name moves. Its member is made in place: a storm's thousands
    // would each be moved in whole.)
    const auto addFromRecord = [&](platform::ExitRecord& r, const KeptProcess* k) {
        auto& m = members.emplace_back();
        m.key = k ? k->key : ProcessKey{r.pid, r.startTime};
        m.ppid = r.ppid;
        m.whole = r.whole;
        m.withEnd = r.withEnd;
        m.share = !r.withEnd;
        m.endedAt = r.endedAt;
        const double record = static_cast<double>(r.cpuNanos);
        if (k && k->counters) {
            const auto& c = *k->counters;
            // Its record holds its whole life, of which its readings showed what it had used by the last.
            m.known = std::max(record, c.cpuNanos) + c.childNanos.value_or(0);
            m.share = m.share && !k->zombie;
            // Ended with another executable than its reading's: it ran another program since (a shell's
            // child read between its fork and its exec), whose time after the reading is. Where either
            // executable is unknown (another user's process hides it), the kernel's short names tell.
            std::optional<EndedTime::Unmet> ran;
            const bool ranAnother =
                k->exeInode != 0 && r.exeInode != 0
                    ? k->exeDevice != r.exeDevice || k->exeInode != r.exeInode
                    : !k->shortName.empty() && !r.command.empty() && k->shortName != r.command;
            if (ranAnother) {
                ran = EndedTime::Unmet{};
                unmetOf(r, *ran);
                // Its name goes with its share of its reaper's gain too, where it takes one.
                if (m.share) m.unmet = ran;
            }
            if ((record > c.cpuNanos && perCent > 0) || ran)
                placed.add(m.key, record > c.cpuNanos && perCent > 0 ? record - c.cpuNanos : 0,
                           std::move(ran));
        } else if (k) {
            // Read only in the listing, whose figure its last reading showed: its end alone is placed.
            m.known = record;
        } else {
            m.known = record;
            double own = record;
            for (const auto& [key, share] : partlyBefore_)
                if (key == m.key) own = record * share;
            auto& unmet = placed.addNamed(m.key, perCent > 0 ? own : 0);
            unmetOf(r, unmet);
            if (m.share) m.unmet = unmet;
        }
    };
    const auto fromReading = [&](const KeptProcess& k) {
        Member m;
        m.key = k.key;
        m.ppid = k.counters->ppid;
        m.known = k.counters->cpuNanos + k.counters->childNanos.value_or(0);
        return m;
    };

    std::uint64_t missing = 0;
    // A process without its record: its time after its reading is estimated (and remembered, so a record
    // that still comes is no second life).
    const auto estimate = [&](const KeptProcess& k) {
        auto m = fromReading(k);
        m.missing = true;
        const std::uint64_t now = walk.readAt.empty() ? k.counters->at : walk.readAt.back();
        m.cap = k.pace * static_cast<double>(now > k.counters->at ? now - k.counters->at : 0) + kTickSlack;
        members.push_back(m);
        givenUp_.emplace_back(k.key, kGivenUpCalls);
    };
    std::vector<KeptProcess> awaited;
    // Each process the last call met and this one found gone: its record gives what it used after that
    // reading. One read already ended (a zombie) needs none: its reading is its whole life. One without a
    // record yet waits a take, as its record may come after the walk that found it gone.
    for (const auto& k : walk.last) {
        if (stillThere(k.key.first, k.key.second)) continue;
        if (const auto r = recordOf(k.key)) {
            used[*r] = true;
            addFromRecord(pendingExits_[*r], &k);
        } else if (k.counters && k.zombie) {
            auto m = fromReading(k);
            m.share = false;
            members.push_back(m);
        } else if (k.counters && !covered) {
            // It may have ended before anything listened: no record is owed, and the interval is told as
            // estimated already.
            estimate(k);
        } else if (k.counters) {
            // Without counters of its own the last reading showed the listing's figure: nothing is missing.
            awaited.push_back(k);
        }
    }
    // Those that waited a take: a record that came late is that process's end; without one, it is missing,
    // and its time after its reading is estimated from its reaper's gain.
    for (const auto& k : awaited_) {
        if (const auto r = recordOf(k.key)) {
            used[*r] = true;
            addFromRecord(pendingExits_[*r], &k);
            continue;
        }
        ++missing;
        estimate(k);
    }
    awaited_ = std::move(awaited);
    // The rest: a process this walk still found waits for the call that finds it gone; one no reading met
    // counts its whole life. The first reading counts none: they ended before it.
    std::vector<platform::ExitRecord> waiting;
    for (std::size_t i = 0; i < pendingExits_.size(); ++i) {
        if (used[i]) continue;
        auto& r = pendingExits_[i];
        if (stillThere(r.pid, r.startTime)) {
            waiting.push_back(std::move(r));
            continue;
        }
        // A late record of a process whose time was estimated: never a second life.
        const bool estimated = std::any_of(givenUp_.begin(), givenUp_.end(), [&](const auto& g) {
            return g.first.first == r.pid && std::abs(g.first.second - r.startTime) < kStartSlack;
        });
        if (estimated) continue;
        if (perCent <= 0) {
            // Heard after the first walk began: it ended in the first interval.
            if (r.endedAt != 0 && !walk.readAt.empty() && r.endedAt > walk.readAt.front()) {
                if (const auto share = shareAfter(walk.readAt.front(), r, walk.bootWall); share < 1)
                    partlyBefore_.emplace_back(ProcessKey{r.pid, r.startTime}, share);
                waiting.push_back(std::move(r));
            }
            continue;
        }
        addFromRecord(r, nullptr);
    }
    pendingExits_ = std::move(waiting);
    // (Those the first call found partly before it are placed by now.)
    if (perCent > 0) partlyBefore_.clear();
    // A process this walk read alive or as a zombie and whose record came by the take may have been reaped
    // before its reaper's reading (every child comes before its parent once the pid counter wraps): its whole
    // life is in this gain, not in the next. When it was heard tells (the reaper's gain is read at its
    // reading).
    for (const auto& r : pendingExits_) {
        if (r.endedAt == 0 || perCent <= 0) continue;
        const auto* k = keptFrom(walk.current, r.pid, r.startTime);
        if (!k || !k->counters) continue;
        auto m = fromReading(*k);
        m.known = std::max(static_cast<double>(r.cpuNanos), k->counters->cpuNanos) +
                  k->counters->childNanos.value_or(0);
        m.ppid = r.ppid;
        m.whole = r.whole;
        m.withEnd = r.withEnd;
        // A zombie's reading holds its end.
        m.share = !r.withEnd && !k->zombie;
        m.endedAt = r.endedAt;
        m.early = true;
        m.readAt = k->counters->at;
        members.push_back(m);
    }
    for (auto& g : givenUp_) --g.second;
    std::erase_if(givenUp_, [](const auto& g) { return g.second <= 0; });
    lost.records += missing;

    if (perCent > 0) shareEnds(walk, members, sampleDt, placed);

    // Each process's amounts summed in the order they were found, its name kept from the last that gave one.
    const auto& amounts = placed.amounts;
    std::vector<std::pair<ProcessKey, std::uint32_t>> order;
    order.reserve(amounts.size());
    for (std::size_t i = 0; i < amounts.size(); ++i)
        order.emplace_back(amounts[i].key, static_cast<std::uint32_t>(i));
    // (Spelled out: the pairs' own ordering goes through a three-way comparison per field that a storm's
    // thousands a call pay for in calls.)
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (a.first.first != b.first.first) return a.first.first < b.first.first;
        if (a.first.second != b.first.second) return a.first.second < b.first.second;
        return a.second < b.second;
    });
    std::vector<EndedTime> ended;
    ended.reserve(order.size());
    for (std::size_t first = 0; first < order.size();) {
        const ProcessKey key = order[first].first;
        double nanos = 0;
        std::uint32_t name = kNoName;
        bool reaper = false;
        for (; first < order.size() && order[first].first == key; ++first) {
            const auto& add = amounts[order[first].second];
            nanos += add.nanos;
            if (add.name != kNoName) name = add.name;
            reaper = reaper || add.reaper;
        }
        if (!(nanos > 0)) continue;
        auto& e = ended.emplace_back();
        e.pid = key.first;
        e.startTime = key.second;
        e.cpuPercent = nanos * perCent;
        if (reaper) continue;
        if (name != kNoName)
            e.unmet = std::move(placed.names[name]);
        else
            e.owners.push_back(EndedTime::Owner{key.first, key.second, 1.0});
    }
    return ended;
}

void EndedTimePlacement::shareEnds(const ProcessWalk& walk, std::vector<Member>& members, double sampleDt,
                                   Placements& placed) {
    // The kernel sends a process's taskstats record early in its exit: what it spends after (tearing down its
    // memory and files, its last slice) is in no record, but its reaper's children's time holds it. A
    // reaper's gain less what the records and readings of the processes it reaped (and they reaped in turn)
    // account for is their ends: each reaped process takes a share, those whose record is not whole or
    // missing the rest. A record read at the process's end (withEnd) already holds its end and takes none.
    std::map<ProcessKey, Carried> carried = std::move(carried_);
    carried_.clear();
    const auto& pids = walk.pids;
    const auto placeOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid || !walk.infos[static_cast<std::size_t>(it - pids.begin())])
            return std::nullopt;
        return static_cast<std::size_t>(it - pids.begin());
    };
    // Processes reaped after their reaper's reading wait for its next gain. Where that reaper has ended
    // since, its own reaper's gain holds them (in its children's time): they join this call's ended
    // processes and find that reaper up their line, or their time would count again as its own children's.
    for (auto it = carried.begin(); it != carried.end();) {
        const auto i = placeOf(it->first.first);
        if (i && std::abs(walk.infos[*i]->startTime() - it->first.second) < 1e-9) {
            ++it;
            continue;
        }
        for (auto& m : it->second.members) members.push_back(std::move(m));
        it = carried.erase(it);
    }
    // Each member's reaper among the running processes: its parent when that runs, else its parent's.
    // By pid, the first member of a pid first: only those some member names as its parent, as the walk up
    // a line looks for no other (a storm's thousands of ended processes have a handful of parents).
    std::vector<std::int32_t> parents;
    parents.reserve(members.size());
    for (const auto& m : members) parents.push_back(m.ppid);
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    std::vector<std::pair<std::int32_t, std::size_t>> byPid;
    for (std::size_t m = 0; m < members.size(); ++m)
        if (std::binary_search(parents.begin(), parents.end(), members[m].key.first))
            byPid.emplace_back(members[m].key.first, m);
    std::sort(byPid.begin(), byPid.end());
    const auto memberOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(byPid.begin(), byPid.end(), std::pair{pid, std::size_t{0}});
        if (it == byPid.end() || it->first != pid) return std::nullopt;
        return it->second;
    };
    struct Family {
        std::size_t place = 0;  // the reaper's in the walk
        std::vector<std::size_t> members;
    };
    std::map<ProcessKey, Family> families;
    // A storm's ended processes come from a few reapers, interleaved as their children end: each one's
    // place, family and carried list are found once and kept among the last few met (map nodes stay put).
    struct Reaper {
        std::int32_t pid = 0;
        std::optional<std::size_t> place;
        Family* family = nullptr;
        Carried* carried = nullptr;
    };
    RecentEntries<Reaper, 16> recent;
    const auto reaperOf = [&](std::int32_t pid) -> Reaper& {
        if (auto* seen = recent.find([&](const Reaper& r) { return r.pid == pid; })) return *seen;
        const auto place = placeOf(pid);
        return recent.add(
            Reaper{pid, place, place ? &families[ProcessKey{pid, walk.infos[*place]->startTime()}] : nullptr,
                   nullptr});
    };
    for (std::size_t m = 0; m < members.size(); ++m) {
        std::int32_t up = members[m].ppid;
        std::size_t top = m;
        for (int step = 0; step < kMaxReapChain; ++step) {
            const auto it = memberOf(up);
            if (!it || *it == top) break;
            // Reaped by a process this walk read after the reaping: in the children's time that reading
            // showed, so that process's gain is its reaper (and the process counts it in its own part of its
            // reaper's gain). One the walk still found after that reading was not reaped by then.
            const auto& above = members[*it];
            const auto& below = members[top];
            if (above.early && below.endedAt != 0 && below.endedAt <= above.readAt &&
                (!below.early || below.readAt < above.readAt))
                break;
            top = *it;
            up = members[top].ppid;
        }
        auto& reaper = reaperOf(up);
        const auto i = reaper.place;
        // (A subreaper may have begun after the orphans it reaps.)
        if (!i) continue;
        auto& f = *reaper.family;
        f.place = *i;
        // The running reaper's gain shows the line when the one it reaps ends, its own end whatever.
        members[m].reapedAt = members[top].endedAt;
        // A process reaped after its reaper's reading is in its next gain. One still read counts when found
        // gone, its reading holding what it reaped before; what it reaped after waits with the gain.
        if (members[m].reapedAt != 0 && members[m].reapedAt > walk.readAt[*i]) {
            if (members[m].early) continue;
            if (!reaper.carried) reaper.carried = &carried_[ProcessKey{up, walk.infos[*i]->startTime()}];
            reaper.carried->members.push_back(std::move(members[m]));
            continue;
        }
        f.members.push_back(m);
    }
    // A reaper of a process still waiting for its record holds its gain until the record comes.
    for (const auto& k : awaited_) {
        const auto i = k.counters ? placeOf(k.counters->ppid) : std::nullopt;
        if (i) families[ProcessKey{k.counters->ppid, walk.infos[*i]->startTime()}].place = *i;
    }
    std::size_t carriedMembers = 0;
    for (const auto& [key, c] : carried) carriedMembers += c.members.size();
    members.reserve(members.size() + carriedMembers);
    for (auto& [key, c] : carried) {
        if (!placeOf(key.first)) continue;
        auto& f = families[key];
        f.place = *placeOf(key.first);
        for (auto& m : c.members) {
            members.push_back(std::move(m));
            f.members.push_back(members.size() - 1);
        }
    }
    for (auto& entry : families) {
        // (Named, not bound: a lambda below takes the key.)
        const ProcessKey& key = entry.first;
        auto& f = entry.second;
        const auto& info = *walk.infos[f.place];
        if (std::abs(info.startTime() - key.second) >= 1e-9) continue;
        const auto gained = gainedSinceLastCall(walk, f.place, key.first).childNanos;
        if (!gained) continue;
        const auto prev = carried.find(key);
        double gain = *gained + (prev != carried.end() ? prev->second.gain : 0);
        const KeptProcess* before = keptFrom(walk.last, key);
        const std::uint64_t since = before && before->counters ? before->counters->at : 0;
        // A reaped child still waiting for its record: the gain waits with it.
        const bool waits = std::any_of(awaited_.begin(), awaited_.end(), [&](const KeptProcess& k) {
            return k.counters && k.counters->ppid == key.first;
        });
        if (waits) {
            auto& c = carried_[key];
            c.gain += gain;
            for (const auto m : f.members) c.members.push_back(std::move(members[m]));
            continue;
        }
        std::vector<Member*> family;
        for (const auto m : f.members) {
            // Reaped before the reaper's last reading (read alive just before): in that reading already.
            if (members[m].reapedAt != 0 && since != 0 && members[m].reapedAt <= since) continue;
            family.push_back(&members[m]);
            gain -= members[m].known;
        }
        if (gain < 0) {
            // Counted in ticks, read at other moments: what is short now comes with the next gain.
            carried_[key].gain += gain;
            continue;
        }
        std::size_t sharers = 0;
        bool exact = false;
        for (const auto* m : family) {
            if (m->share) ++sharers;
            exact = exact || m->withEnd;
        }
        // A record read at the end holds it: beside such records alone, the gain beyond them is the
        // reaper's own children's.
        if (sharers == 0 && !exact) continue;
        const double even = sharers > 0 ? gain / static_cast<double>(sharers) : 0;
        double left = gain;
        // What the records leave out of a process's threads, or of a process without its record.
        std::size_t rest = 0;
        for (const auto* m : family)
            if (m->share && (!m->whole || m->missing)) ++rest;
        // Beside those, a whole record's process takes no more than an end takes.
        const double limit = rest > 0 ? kTypicalEnd : kEndLimit;
        for (auto* m : family) {
            if (!m->share || !m->whole || m->missing) continue;
            const double end = std::min(even, limit);
            // (Its member is done with: no later step reads the name.)
            placed.add(m->key, end, std::move(m->unmet));
            left -= end;
        }
        for (auto* m : family) {
            if (!m->share || (m->whole && !m->missing) || left <= 0) continue;
            double part = left / static_cast<double>(rest--);
            if (m->missing) part = std::min(part, m->cap);
            placed.add(m->key, part);
            left -= part;
        }
        // Beyond every share: its own children's that no record tells, within what the processors could run.
        left = std::min(left, processors_ * sampleDt * 1e9);
        if (left > 0) {
            placed.add(key, left, true);
        }
    }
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
    std::vector<Owner> heldOwners;
    if (const auto h = held_.find(key); h != held_.end()) {
        released = h->second.nanos;
        heldOwners = std::move(h->second.owners);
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
        if (keep > 0) {
            held_[key] = Held{keep, ownersOf(key.first, {})};
            if (lastCall_) heldAt_[key] = {dt, at};
        }
        gained = released - fromReleased;
    }
    // Orphans it may have reaped, or another up their line: taken out here as in each of those, and what all
    // of them gave beyond the orphans' time is unplaced.
    double unplaced = 0;
    for (auto& d : doubtful_) {
        const auto owes = d.owed.find(key.first);
        if (owes == d.owed.end() || gained <= 0) continue;
        const double take = std::min(gained, owes->second);
        owes->second -= take;
        gained -= take;
        unplaced += std::max(d.taken + take - d.total, 0.0) - std::max(d.taken - d.total, 0.0);
        d.taken += take;
    }
    if (unplaced > 0) ended.push_back(EndedTime{0, 0, unplaced / (dt * 1e9) * 100, {}, std::nullopt});
    // Children no reading met lived inside this interval (and the held one's): more than the processors
    // could run in it is no child's, and is not counted.
    const double span = (released > 0 ? 2 * dt : dt) * 1e9;
    gained = std::min(gained, processors_ * span + 2 * kTickSlack * processors_);
    std::vector<EndedTime::Owner> owners;
    if (gained > 0) owners = split(gained, ownersOf(key.first, std::move(heldOwners)), at);
    if (gained > 0)
        ended.push_back(
            EndedTime{key.first, key.second, gained / (dt * 1e9) * 100, std::move(owners), std::nullopt});
}

std::vector<EndedTimePlacement::Owner> EndedTimePlacement::ownersOf(std::int32_t reaper,
                                                                    std::vector<Owner> held) const {
    const auto reaped = reaped_.find(reaper);
    if (reaped == reaped_.end()) return held;
    // A storm's reaper holds thousands of both: the held ones' keys, sorted, for the look-ups.
    std::vector<ProcessKey> heldKeys;
    heldKeys.reserve(held.size());
    for (const auto& h : held) heldKeys.push_back(h.key);
    std::sort(heldKeys.begin(), heldKeys.end());
    for (const auto& o : reaped->second.owners)
        if (!std::binary_search(heldKeys.begin(), heldKeys.end(), o.key)) held.push_back(o);
    return held;
}

void EndedTimePlacement::finish(const ProcessWalk& walk, std::optional<platform::ExitBatch> exits,
                                double sampleDt, std::vector<EndedTime>& ended,
                                std::optional<bool>& endedExact, platform::ExitLoss& exitLoss) {
    // A source that cannot listen (another user without the helper) has lost nothing: it never had any, and
    // the reapers' counters estimate the interval.
    const auto last = std::exchange(lastCall_, nullptr);
    if (!exits || !exits->listening) {
        if (exits) listenedLastTake_ = false;
        if (last) {
            lastCall_ = last;
            releaseHeld(walk, ended);
            lastCall_ = nullptr;
        }
        return;
    }
    // Since a take that could not listen, what ended before this one listened is in no record; one that
    // began listening covers neither this interval nor what ends before it in the next.
    const bool covered = listenedLastTake_ && !exits->began;
    listenedLastTake_ = !exits->began;
    platform::ExitLoss lost;
    // The records replace the estimate: each ended process is placed from its own record, and only those
    // without one are estimated, from their reapers' gains.
    ended = fromRecords(walk, std::move(*exits), sampleDt, covered, lost);
    held_.clear();
    if (sampleDt > 0) {
        endedExact = covered && !lost.any();
        exitLoss = lost;
    }
}

void EndedTimePlacement::releaseHeld(const ProcessWalk& walk, std::vector<EndedTime>& ended) {
    // No later reading takes out what a child read earlier in the walk brought in: a child still there after
    // the walk was not reaped before its reaper's reading, and one gone may have been, its life in the gain.
    for (const auto& [key, held] : held_) {
        const double nanos = held.nanos;
        const auto at = heldAt_.find(key);
        if (at == heldAt_.end() || !(at->second.first > 0)) continue;
        const auto [dt, readAt] = at->second;
        std::vector<double> gone;  // the lives of its children read before it and found gone
        for (const auto& k : walk.current)
            if (k.counters && k.counters->ppid == key.first && k.key.first < key.first &&
                !lastCall_(k.key).has_value())
                gone.push_back(k.counters->cpuNanos + k.counters->childNanos.value_or(0));
        // Read again after those checks, the reaper's children's time holds every child found gone; what it
        // grew by since its reading came from children reaped after it, whose lives the held gain never had.
        double after = 0;
        const auto* read = keptFrom(walk.current, key.first, key.second);
        if (!gone.empty() && read && read->counters && read->counters->childNanos)
            if (const auto now = lastCall_(key)) after = std::max(*now - *read->counters->childNanos, 0.0);
        double doubt = 0;
        for (const double life : gone) {
            if (after >= life - kTickSlack) {
                after -= life;
                continue;
            }
            doubt += life;
        }
        const double placed = std::min(nanos - doubt, processors_ * (dt * 1e9 + 2 * kTickSlack));
        if (!(placed > 0)) continue;
        auto owners = split(placed, ownersOf(key.first, held.owners), readAt);
        ended.push_back(
            EndedTime{key.first, key.second, placed / (dt * 1e9) * 100, std::move(owners), std::nullopt});
    }
    held_.clear();
    heldAt_.clear();
}

void EndedTimePlacement::age(const std::vector<KeptProcess>& kept) {
    std::erase_if(adopters_, [&](const ProcessKey& key) { return keptFrom(kept, key) == nullptr; });
    std::erase_if(doubtful_, [](Doubtful& d) { return --d.samplesLeft <= 0; });
    // A held gain whose reaper this call did not meet goes with it.
    std::erase_if(held_, [&](const auto& entry) { return keptFrom(kept, entry.first) == nullptr; });
    for (auto it = reaped_.begin(); it != reaped_.end();) {
        auto& r = it->second;
        it = --r.samplesLeft <= 0 || (r.read == 0 && r.written == 0 && r.cpuNanos <= 0) ? reaped_.erase(it)
                                                                                        : std::next(it);
    }
}

}  // namespace korvista
