#include "KorvistaCore/Sampling/ProcessSampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "KorvistaCore/Model/Sys.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

namespace {

// The listing runs on the sampler's queue; a tool that hangs must not hold it for good.
constexpr double kListTimeLimit = 60;
// How many ended generations one interval may hold (a shell, its subshell, a writer); a cycle in the data
// ends the walk.
constexpr int kMaxReapChain = 32;
// An exit record gives its start in whole seconds of the wall clock, the process files in ticks after boot:
// the same process differs by less than this.
constexpr double kStartSlack = 2.0;
// Half of the kernel's clock tick (a hundredth of a second): processor times are counted in whole ticks.
constexpr double kTickSlack = 5e6;

// The last "/"-separated component that is not empty; absent when there is none.
// A path's file name; absent for a path of nothing but slashes.
std::optional<std::string> lastComponent(std::string_view path) {
    auto name = platform::baseName(path);
    if (name.empty() || name == "/") return std::nullopt;
    return name;
}

double decimalOrZero(std::string_view text) {
    return parseDouble(text).value_or(0);
}

// A start time for a process known only from the listing: stable while its command stays the same.
double syntheticStart(const std::string& command) {
    const auto h = static_cast<std::int64_t>(std::hash<std::string>{}(command));
    const std::int64_t r = h % 1'000'000'000;
    return static_cast<double>(r < 0 ? -r : r);
}

}  // namespace

ProcessSampler::ProcessSampler()
    : ProcessSampler(platform::ProcessSource::system(), Clock::system(), {}, platform::ownUserId()) {}

ProcessSampler::ProcessSampler(platform::ProcessSource& processes, const Clock& clock, ListFn list,
                               uid_t ownUid)
    : processes_(processes),
      clock_(clock),
      list_(std::move(list)),
      ownUid_(ownUid),
      clockTicks_(std::max<std::uint64_t>(platform::clockTicksPerSecond(), 1)),
      processors_(static_cast<double>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L))) {}

ProcessSampler::~ProcessSampler() = default;

void ProcessSampler::setExitRecords(ExitRecordsFn fn) {
    exitRecords_ = std::move(fn);
    pendingExits_.clear();
    listenedLastTake_ = false;
    // Asked now, so that it listens (or has the helper listen) before the first reading: what ends after
    // that reading is then all in the next take.
    if (exitRecords_) listenedLastTake_ = exitRecords_().listening;
}

std::string ProcessSampler::name(const platform::ProcessInfo* bsd, const std::optional<std::string>& path,
                                 std::string_view command) {
    // Names are the process's own choice: what is shown is kept on one line and in UTF-8.
    if (path) {
        if (auto last = lastComponent(*path)) return utf8::printable(*last);
    }
    if (!command.empty()) {
        // The listing shows the kernel's short name here, which may itself hold a "/" ("kworker/0:1"); only
        // a full path is cut to its file name.
        if (command.front() != '/') return utf8::printable(command);
        if (auto last = lastComponent(command)) return utf8::printable(*last);
    }
    if (bsd && !bsd->name.empty()) return utf8::printable(bsd->name);
    return "?";
}

std::optional<std::string> ProcessSampler::nameFromArguments(std::string_view shortName,
                                                             const std::vector<std::string>& arguments) {
    if (shortName.size() != kCommLength || arguments.empty()) return std::nullopt;
    // A program that rewrote its title may have put spaces and options in its first argument.
    const std::string_view first = std::string_view(arguments.front()).substr(0, arguments.front().find(' '));
    auto full = lastComponent(first);
    if (!full || full->size() <= shortName.size() || !full->starts_with(shortName)) return std::nullopt;
    return full;
}

void ProcessSampler::refreshListed(std::uint64_t now) {
    const auto rows = list_ ? list_() : listProcesses();
    const double gap = listedAt_ != 0 && now > listedAt_ ? static_cast<double>(now - listedAt_) / 1e9 : 0;
    std::map<std::int32_t, Listed> next;
    std::map<std::int32_t, double> cpu;
    for (const auto& row : rows) {
        next[row.pid] = row;
        if (gap <= 0) continue;
        const auto old = listed_.find(row.pid);
        if (old != listed_.end() && old->second.command == row.command &&
            old->second.cpuSeconds <= row.cpuSeconds)
            cpu[row.pid] = (row.cpuSeconds - old->second.cpuSeconds) / gap * 100;
        else
            cpu.erase(row.pid);
    }
    listed_ = std::move(next);
    listedCPU_ = std::move(cpu);
    listedAt_ = now;
}

ProcessSampler::Result ProcessSampler::sample(bool countersOnly) {
    const std::uint64_t now = clock_.monotonicNanos();

    Result result;
    const auto pids = processes_.allPids();
    // A failed pid list is skipped: the last counters stay the reference, so the next good reading
    // measures across the gap instead of giving every process a first reading again.
    if (pids.empty()) return result;

    const bool denied = readProcesses(pids);
    // After the walk: whatever it found gone ended before this, so its record is in the take (or an
    // earlier one).
    std::optional<platform::ExitBatch> exits;
    if (exitRecords_) exits = exitRecords_();
    updateListing(denied, now);
    const auto helper = helperUsage(pids);

    const double sampleDt =
        previousTime_ != 0 && now > previousTime_ ? static_cast<double>(now - previousTime_) / 1e9 : 0;
    lastCallTime_ = previousTime_;
    previousTime_ = now;

    noteReaped(pids, exits ? &*exits : nullptr, sampleDt, result);
    noteEarlierChildren(pids);

    nextKept_.clear();
    nextKept_.reserve(pids.size());
    result.samples.reserve(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        if (auto s = sampleProcess(i, pids[i], helper, countersOnly, sampleDt, result))
            result.samples.push_back(std::move(*s));
    }
    // Without any count the helper reported none, and no process's power is known; with one, a process
    // without a figure used no energy between the readings.
    for (auto& s : result.samples)
        s.powerWatts = result.energyCounted ? std::optional(s.powerWatts.value_or(0)) : std::nullopt;
    if (exits) {
        // A source that cannot listen (another user without the helper) has lost nothing: it never had any.
        const bool listening = exits->listening;
        platform::ExitLoss lost;
        auto exact = endedFromRecords(pids, std::move(*exits), sampleDt, lost);
        if (sampleDt > 0 && listening) result.endedExact = exact.has_value();
        if (exact) {
            // Nothing of the reapers' counters is used: what the estimate held is in the records.
            result.ended = std::move(*exact);
            held_.clear();
        } else if (sampleDt > 0 && listening) {
            result.exitLoss = lost;
        }
    }
    keepForNextCall();
    lastPids_ = pids;
    return result;
}

bool ProcessSampler::readProcesses(const std::vector<std::int32_t>& pids) {
    // Every process's own files first. Each reading keeps its own time: the walk itself takes a while,
    // longest on the first call (every folder opened, every status read), and a rate over the wrong interval
    // reads low.
    infos_.resize(pids.size());
    readAt_.resize(pids.size());
    bool denied = false;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        infos_[i] = processes_.info(pids[i]);
        readAt_[i] = clock_.monotonicNanos();
        if (!infos_[i] && processes_.infoDenied()) denied = true;
    }
    return denied;
}

void ProcessSampler::updateListing(bool denied, std::uint64_t now) {
    // The process listing covers only what the process's own files cannot tell: it runs when some process is
    // there but may not be read (/proc mounted with hidepid), at its interval.
    if (!denied) {
        listed_.clear();
        listedCPU_.clear();
        listedAt_ = 0;
    } else if (listedAt_ == 0 ||
               (now >= listedAt_ && static_cast<double>(now - listedAt_) / 1e9 >= listInterval_)) {
        refreshListed(now);
    }
}

std::map<std::int32_t, PrivilegedUsage> ProcessSampler::helperUsage(
    const std::vector<std::int32_t>& pids) const {
    if (!privilegedUsage_) return {};
    // Other users' processes whose storage counters (and path) the kernel keeps from this user, as the walk
    // or the listing knows them.
    std::vector<std::int32_t> others;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = infos_[i];
        const auto row = listed_.find(pids[i]);
        const auto uid = info                   ? std::optional<std::uint32_t>(info->uid)
                         : row != listed_.end() ? std::optional<std::uint32_t>(row->second.uid)
                                                : std::nullopt;
        const bool readable = info && info->readBytes && info->writtenBytes;
        if (uid && *uid != ownUid_ && !readable) others.push_back(pids[i]);
    }
    return privilegedUsage_(others);
}

const platform::ExitRecord* ProcessSampler::recordOf(const platform::ExitBatch& exits, const Key& key) const {
    const auto same = [&](const platform::ExitRecord& r) {
        return r.pid == key.first && std::abs(r.startTime - key.second) < kStartSlack;
    };
    for (const auto& r : pendingExits_)
        if (same(r)) return &r;
    for (const auto& r : exits.records)
        if (same(r)) return &r;
    return nullptr;
}

void ProcessSampler::noteReaped(const std::vector<std::int32_t>& pids, const platform::ExitBatch* exits,
                                double sampleDt, Result& result) {
    // Processes that ended since the last call (unlisted, or found gone by the walk): their reapers'
    // counters take in their totals, which the ended processes' own rates already showed.
    const auto present = [&](std::int32_t pid) {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return false;
        return infos_[static_cast<std::size_t>(it - pids.begin())].has_value() || listed_.contains(pid);
    };
    struct Gone {
        std::int32_t ppid = 0;
        Reaped totals;
    };
    std::map<std::int32_t, Gone> gone;
    for (const auto& k : kept_) {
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
                result.endedDisk.push_back(EndedDisk{k.key.first, k.key.second,
                                                     static_cast<double>(read) / sampleDt,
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
    placeOrphans(pids, std::move(orphans));
}

ProcessSampler::Gained ProcessSampler::gainedSinceLastCall(std::size_t i, std::int32_t pid) const {
    const auto& info = infos_[i];
    if (!info) return {};
    const double child =
        Sys::nanosPerTick() * static_cast<double>(info->childUserNanos + info->childSystemNanos);
    const auto since = [](const std::optional<std::uint64_t>& now,
                          const std::optional<std::uint64_t>& before) -> std::optional<std::uint64_t> {
        if (!now || !before) return std::nullopt;
        return *now > *before ? *now - *before : 0;
    };
    if (const auto* kept = keptFrom(Key{pid, info->startTime()})) {
        if (!kept->counters) return {};
        const auto& c = *kept->counters;
        Gained g;
        if (c.childNanos) g.childNanos = child - *c.childNanos;
        g.read = since(info->readBytes, c.diskRead);
        g.written = since(info->writtenBytes, c.diskWritten);
        return g;
    }
    if (!bornSinceLastCall(pid)) return {};
    return Gained{child, info->readBytes, info->writtenBytes};
}

void ProcessSampler::placeOrphans(const std::vector<std::int32_t>& pids, std::vector<Orphan> orphans) {
    if (orphans.empty()) return;
    const auto indexOf = [&](std::int32_t pid) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(pids.begin(), pids.end(), pid);
        if (it == pids.end() || *it != pid) return std::nullopt;
        const auto i = static_cast<std::size_t>(it - pids.begin());
        if (!infos_[i]) return std::nullopt;
        return i;
    };
    // The processes seen taking in another's children: the new parents of those whose parent changed since
    // their last reading (a parent that ended hands its children to the same reaper at once).
    std::vector<std::int32_t> adopters;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = infos_[i];
        if (!info || info->ppid <= 0) continue;
        const auto* kept = keptFrom(Key{pids[i], info->startTime()});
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

    // Half of the kernel's clock tick (a hundredth of a second): processor times are counted in whole ticks.
    constexpr double slack = 5e6;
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
        if (fresh) gain->second = gainedSinceLastCall(i, pid);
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
            const auto& info = *infos_[*i];
            if (const auto left = room(*i, pid, f.totals)) {
                if (!nearest) nearest = pid;
                const bool adopts =
                    info.ppid <= 0 || std::binary_search(adopters.begin(), adopters.end(), pid);
                if (adopts && pid != *nearest) {
                    double could = 2 * slack;
                    for (std::size_t k = f.first; k < f.last; ++k)
                        for (const auto& owner : orphans[k].totals.owners)
                            could += owner.pace *
                                     static_cast<double>(readAt_[*i] > owner.at ? readAt_[*i] - owner.at : 0);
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
                up = infos_[*i]->ppid;
            }
            if (!placed && --o.totals.samplesLeft > 0) orphans_.push_back(std::move(o));
        }
    }
}

ProcessSampler::Kept* ProcessSampler::keptFrom(const Key& key) {
    return const_cast<Kept*>(std::as_const(*this).keptFrom(key));
}

const ProcessSampler::Kept* ProcessSampler::keptFrom(const Key& key) const {
    const auto it = std::lower_bound(kept_.begin(), kept_.end(), key,
                                     [](const Kept& k, const Key& wanted) { return k.key < wanted; });
    return it != kept_.end() && it->key == key ? &*it : nullptr;
}

void ProcessSampler::identify(Kept& kept, Kept* before, std::int32_t pid, const platform::ProcessInfo* bsd,
                              const PrivilegedUsage* usage, const Listed* row, bool countersOnly) {
    kept.shortName = bsd ? bsd->name : std::string();
    if (before && before->pathRead && before->shortName == kept.shortName) {
        kept.path = std::move(before->path);
        kept.fullName = std::move(before->fullName);
        kept.pathRead = true;
        return;
    }
    if (countersOnly) return;
    kept.pathRead = true;
    // A kernel thread runs no program (and its name follows its work, so this comes often).
    if (auto own = bsd && bsd->isKernelThread ? std::nullopt : processes_.path(pid)) {
        kept.path = std::move(own);
    } else if (usage && usage->path) {
        kept.path = usage->path;
    } else if (row && !row->command.empty() && row->command.front() == '/') {
        kept.path = row->command;
    }
    // Another user's program: its path is hidden, but its command line is readable by everyone.
    if (!kept.path && bsd && !bsd->isKernelThread && bsd->name.size() == kCommLength)
        kept.fullName = nameFromArguments(bsd->name, processes_.arguments(pid));
}

std::optional<ProcessSampler::Counters> ProcessSampler::countersOf(const platform::ProcessInfo* bsd,
                                                                   const PrivilegedUsage* usage, double start,
                                                                   std::uint64_t at, Result& result) {
    // The kernel's per-process files give processor time and memory for every process; storage counters
    // only for this user's own.
    const double nanosPerTick = Sys::nanosPerTick();
    Counters c;
    if (bsd) {
        c.cpuNanos = nanosPerTick * static_cast<double>(bsd->userNanos + bsd->systemNanos);
        c.childNanos = nanosPerTick * static_cast<double>(bsd->childUserNanos + bsd->childSystemNanos);
        c.diskRead = bsd->readBytes;
        c.diskWritten = bsd->writtenBytes;
        if ((!c.diskRead || !c.diskWritten) && usage) {
            c.diskRead = usage->diskRead;
            c.diskWritten = usage->diskWritten;
        }
        c.footprint = bsd->footprintBytes;
        c.at = at;
        c.ppid = bsd->ppid;
        return c;
    }
    if (usage && std::abs(start - usage->startTime) < 0.001) {
        c.cpuNanos = nanosPerTick * static_cast<double>(usage->cpuTicks);
        c.diskRead = usage->diskRead;
        c.diskWritten = usage->diskWritten;
        c.energyNJ = usage->energyNJ;
        if (c.energyNJ > 0) result.energyCounted = true;
        c.footprint = usage->footprint;
        c.at = at;
        return c;
    }
    return std::nullopt;
}

std::vector<ProcessSampler::EndedTime::Owner> ProcessSampler::split(double gained,
                                                                    const std::vector<Owner>& owners,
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

void ProcessSampler::noteEarlierChildren(const std::vector<std::int32_t>& pids) {
    earlierChildren_.clear();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto& info = infos_[i];
        if (info && info->ppid > pids[i]) earlierChildren_.push_back(info->ppid);
    }
    std::sort(earlierChildren_.begin(), earlierChildren_.end());
    earlierChildren_.erase(std::unique(earlierChildren_.begin(), earlierChildren_.end()),
                           earlierChildren_.end());
}

std::optional<std::vector<ProcessSampler::EndedTime>> ProcessSampler::endedFromRecords(
    const std::vector<std::int32_t>& pids, platform::ExitBatch batch, double sampleDt,
    platform::ExitLoss& lost) {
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
        const auto& info = infos_[static_cast<std::size_t>(it - pids.begin())];
        if (info) return info->startTime();
        if (listed_.contains(pid)) return std::numeric_limits<double>::quiet_NaN();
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
    for (const auto& k : kept_) {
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

bool ProcessSampler::bornSinceLastCall(std::int32_t pid) const {
    if (!std::binary_search(lastPids_.begin(), lastPids_.end(), pid)) return true;
    const auto it = std::lower_bound(kept_.begin(), kept_.end(), pid,
                                     [](const Kept& k, std::int32_t wanted) { return k.key.first < wanted; });
    return it != kept_.end() && it->key.first == pid;
}

void ProcessSampler::measureRates(ProcessSample& s, const Counters& c, const Counters& prev, double sampleDt,
                                  Result& result) {
    // The interval between this process's own two readings.
    const double dt = c.at > prev.at ? static_cast<double>(c.at - prev.at) / 1e9 : sampleDt;
    const double d = c.cpuNanos - prev.cpuNanos;
    s.cpuPercent = std::max(d / (dt * 1e9) * 100, 0.0);
    // Storage bytes of its own: what reaped children brought into the counters is taken out.
    const auto reaped = reaped_.find(s.pid);
    const auto own = [&](const std::optional<std::uint64_t>& now, const std::optional<std::uint64_t>& before,
                         std::uint64_t Reaped::*field) {
        std::uint64_t delta = *now > *before ? *now - *before : 0;
        if (reaped != reaped_.end()) {
            const auto taken = std::min(delta, reaped->second.*field);
            delta -= taken;
            reaped->second.*field -= taken;
        }
        return static_cast<double>(delta) / dt;
    };
    if (c.diskRead && prev.diskRead) s.diskReadRate = own(c.diskRead, prev.diskRead, &Reaped::read);
    if (c.diskWritten && prev.diskWritten)
        s.diskWriteRate = own(c.diskWritten, prev.diskWritten, &Reaped::written);
    // The children's time: what ended children used after their last reading, and children no reading met.
    // What the last call held comes back now that the children read before it are known gone or running.
    const Key key{s.pid, s.startTime};
    double released = 0;
    if (const auto h = held_.find(key); h != held_.end()) {
        released = h->second;
        held_.erase(h);
    }
    const double fresh = c.childNanos && prev.childNanos && *c.childNanos > *prev.childNanos
                             ? *c.childNanos - *prev.childNanos
                             : 0;
    if (released > 0 || fresh > 0) {
        double owed = 0;
        if (reaped != reaped_.end()) {
            owed = std::min(released + fresh, reaped->second.cpuNanos);
            reaped->second.cpuNanos -= owed;
        }
        double gained = released + fresh - owed;
        // A child this walk read before its parent may have been reaped in between: its whole life may be in
        // this call's gain, which only the next call, finding it gone, can take out. The gain waits a call.
        if (fresh > 0 && std::binary_search(earlierChildren_.begin(), earlierChildren_.end(), s.pid)) {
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
        if (reaped != reaped_.end() && gained > 0) owners = split(gained, reaped->second.owners, c.at);
        if (gained > 0)
            result.ended.push_back(
                EndedTime{s.pid, s.startTime, gained / (dt * 1e9) * 100, std::move(owners), std::nullopt});
    }
    if (c.energyNJ >= prev.energyNJ)
        s.powerWatts = static_cast<double>(c.energyNJ - prev.energyNJ) / 1e9 / dt;
    if (c.instructions != 0) {
        s.cpuNanosRate = std::max(d, 0.0) / dt;
        s.pCoreNanosRate = std::max(c.pCoreNanos - prev.pCoreNanos, 0.0) / dt;
        if (c.instructions >= prev.instructions && c.cycles >= prev.cycles) {
            s.instructionRate = static_cast<double>(c.instructions - prev.instructions) / dt;
            s.cycleRate = static_cast<double>(c.cycles - prev.cycles) / dt;
        }
    }
}

std::optional<ProcessSample> ProcessSampler::sampleProcess(
    std::size_t i, std::int32_t pid, const std::map<std::int32_t, PrivilegedUsage>& helper, bool countersOnly,
    double sampleDt, Result& result) {
    const auto& info = infos_[i];
    const platform::ProcessInfo* bsd = info ? &*info : nullptr;
    const auto rowIt = listed_.find(pid);
    const Listed* row = rowIt == listed_.end() ? nullptr : &rowIt->second;
    if (!bsd && !row) return std::nullopt;
    const auto usageIt = helper.find(pid);
    const PrivilegedUsage* usage = usageIt == helper.end() ? nullptr : &usageIt->second;

    const double start = bsd ? bsd->startTime() : usage ? usage->startTime : syntheticStart(row->command);
    const Key key{pid, start};
    // The helper's figures count only for the process this sample describes: the pid may have been reused
    // between the two readings.
    if (usage && bsd && std::abs(start - usage->startTime) >= 0.001) usage = nullptr;

    // What this call meets is carried into the next list; what it does not meet is dropped with the last.
    Kept* const before = keptFrom(key);
    auto& kept = nextKept_.emplace_back();
    kept.key = key;
    identify(kept, before, pid, bsd, usage, row, countersOnly);

    ProcessSample s(pid, bsd ? bsd->ppid : row->ppid, bsd ? bsd->uid : row->uid,
                    kept.fullName ? utf8::printable(*kept.fullName)
                                  : name(bsd, kept.path, row ? std::string_view(row->command) : ""),
                    kept.path, start);
    s.hasDetails = true;
    s.isPaused = bsd && bsd->status == platform::kProcessStopped;

    const auto counters = countersOf(bsd, usage, start, readAt_[i], result);
    // Restricted: no storage counters from the kernel or the helper.
    if (!counters || !counters->diskRead || !counters->diskWritten) ++result.restricted;
    // The io file passes the same access check as the descriptors: its absence tells they are hidden.
    if (!bsd || !bsd->readBytes) result.unreadable.push_back(pid);
    if (!counters) {
        s.memory = row ? row->residentBytes : 0;
        const auto cpu = listedCPU_.find(pid);
        s.cpuPercent = cpu == listedCPU_.end() ? 0 : cpu->second;
        s.cpuTime = row ? row->cpuSeconds : 0;
        s.hasDetails = false;
        return s;
    }
    const auto& c = *counters;
    s.memory = c.footprint;
    s.cpuTime = c.cpuNanos / 1e9;
    // Storage is measured where its counters were read (from the kernel or the helper), at both ends of the
    // interval once there was an earlier reading; else it is unknown.
    const Counters* const earlier = before && before->counters ? &*before->counters : nullptr;
    if (c.diskRead && (!earlier || earlier->diskRead)) s.diskReadRate = 0;
    if (c.diskWritten && (!earlier || earlier->diskWritten)) s.diskWriteRate = 0;
    if (sampleDt > 0 && earlier) {
        measureRates(s, c, *earlier, sampleDt, result);
    } else if (sampleDt > 0 && !before && bornSinceLastCall(pid)) {
        // Begun since the last call: all it did since its start falls within this interval, as its
        // counters began at zero.
        Counters start;
        start.at = lastCallTime_;
        const double tick = 1e9 / static_cast<double>(clockTicks_);
        const double born = bsd ? static_cast<double>(bsd->startTicks) * tick : 0;
        if (born > 0 && born + tick <= static_cast<double>(lastCallTime_) && c.at > lastCallTime_) {
            // Begun before the last call, which did not list it (a pid handed out below the listing's
            // range): only what its threads could run since that call falls within this interval; how much
            // of its storage and children's counts came since cannot be told, and they are left out.
            const double threads = bsd->threads > 0 ? bsd->threads : processors_;
            start.cpuNanos = std::max(c.cpuNanos - threads * static_cast<double>(c.at - lastCallTime_), 0.0);
        } else {
            if (c.diskRead) start.diskRead = 0;
            if (c.diskWritten) start.diskWritten = 0;
            if (c.childNanos) start.childNanos = 0;
        }
        measureRates(s, c, start, sampleDt, result);
    }
    kept.counters = c;
    // Its pace: over the last interval, or over its life where this is its first reading (a compiler begun
    // just before it is at full speed, not at the share of the interval it lived).
    kept.pace = s.cpuPercent / 100;
    if (!earlier && bsd) {
        const double born = static_cast<double>(bsd->startTicks) * 1e9 / static_cast<double>(clockTicks_);
        const double life = static_cast<double>(c.at) - born;
        if (life > 0) kept.pace = c.cpuNanos / std::max(life, 1e9 / static_cast<double>(clockTicks_));
    }
    return s;
}

void ProcessSampler::keepForNextCall() {
    // The walk goes in pid order, so the list is ordered already unless a pid was reused within it.
    const auto byKey = [](const Kept& a, const Kept& b) { return a.key < b.key; };
    if (!std::is_sorted(nextKept_.begin(), nextKept_.end(), byKey))
        std::stable_sort(nextKept_.begin(), nextKept_.end(), byKey);
    std::swap(kept_, nextKept_);
    // A held gain whose reaper this call did not meet goes with it.
    std::erase_if(held_, [&](const auto& entry) { return keptFrom(entry.first) == nullptr; });
    for (auto it = reaped_.begin(); it != reaped_.end();) {
        auto& r = it->second;
        it = --r.samplesLeft <= 0 || (r.read == 0 && r.written == 0 && r.cpuNanos <= 0) ? reaped_.erase(it)
                                                                                        : std::next(it);
    }
}

std::vector<ProcessSampler::Listed> ProcessSampler::listProcesses() {
    const auto tool = platform::resolveTool("/bin/ps");
    if (!tool.empty()) {
        platform::SpawnOptions options;
        options.timeoutSeconds = kListTimeLimit;
        const auto run = platform::spawn({tool, "-axo", "pid=,ppid=,uid=,time=,rss=,comm="}, options);
        if (run.started) return parsePS(utf8::repair(run.output));
    }
    std::vector<Listed> rows;
    for (const auto pid : allPIDs()) {
        Listed row;
        row.pid = pid;
        rows.push_back(row);
    }
    return rows;
}

std::vector<ProcessSampler::Listed> ProcessSampler::parsePS(std::string_view text) {
    std::vector<Listed> rows;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty()) continue;

        std::string_view pieces[6];
        std::size_t count = 0;
        std::size_t i = 0;
        while (count < 5) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i >= line.size()) break;
            const auto end = line.find(' ', i);
            pieces[count++] =
                line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            if (end == std::string_view::npos) {
                i = line.size();
                break;
            }
            i = end + 1;
        }
        if (count == 5 && i < line.size()) pieces[count++] = line.substr(i);
        if (count != 6) continue;

        const auto pid = platform::text::integer<std::int32_t>(pieces[0]);
        const auto ppid = platform::text::integer<std::int32_t>(pieces[1]);
        const auto uid = platform::text::integer<std::uint32_t>(pieces[2]);
        const auto kib = platform::text::integer<std::uint64_t>(pieces[4]);
        if (!pid || !ppid || !uid || !kib) continue;
        Listed row;
        row.pid = *pid;
        row.ppid = *ppid;
        row.uid = *uid;
        row.cpuSeconds = parseCPUTime(pieces[3]);
        row.residentBytes = *kib * 1024;
        row.command = std::string(pieces[5]);
        rows.push_back(std::move(row));
    }
    return rows;
}

double ProcessSampler::parseCPUTime(std::string_view text) {
    double days = 0;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        days = decimalOrZero(text.substr(0, dash)) * 86'400;
        text.remove_prefix(dash + 1);
    }
    std::vector<std::string_view> pieces;
    for (std::string_view rest = text; !rest.empty();) {
        const auto colon = rest.find(':');
        if (const auto piece = rest.substr(0, colon); !piece.empty()) pieces.push_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    double seconds = 0, factor = 1;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        seconds += decimalOrZero(*it) * factor;
        factor *= 60;
    }
    return days + seconds;
}

std::vector<std::int32_t> ProcessSampler::allPIDs() {
    return platform::ProcessSource::system().allPids();
}

std::optional<std::string> ProcessSampler::path(std::int32_t pid) {
    return platform::ProcessSource::system().path(pid);
}

}  // namespace korvista
