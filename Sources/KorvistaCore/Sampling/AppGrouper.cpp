#include "KorvistaCore/Sampling/AppGrouper.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/RecentEntries.hpp"
#include "KorvistaCore/Util/Utf8.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Desktop/AppEntries.hpp"
#include "Platform/Processes/Processes.hpp"

namespace korvista {

namespace {
constexpr int kParentSteps = 32;
// How many calls an ended process's place is kept for the time its reaper takes in later.
constexpr std::uint64_t kEndedCalls = 4;
}  // namespace

std::optional<std::string> unattributedTimeNote(double percentOfOneCore, const platform::ExitLoss& lost) {
    std::string note;
    if (percentOfOneCore >= 0.05)
        note =
            "processes that ended used " + Format::percent(percentOfOneCore, 1) +
            " of one core that could not be given to an app (no reading placed them in one); no app's figure "
            "includes it.";
    // One reason, the plainest: a restart or silence explains any count that came with it.
    std::string why;
    if (lost.restarted)
        why = "the helper restarted: this reading is estimated.";
    else if (lost.unanswered)
        why = "the helper did not answer in time: this reading is estimated.";
    else if (lost.records > 0)
        why = std::string(lost.records == 1
                              ? "the exit record of 1 process was"
                              : "the exit records of " + std::to_string(lost.records) + " processes were") +
              " lost, so the time of processes that ended is estimated for this reading.";
    else if (lost.uncounted)
        why =
            "some exit records were lost, so the time of processes that ended is estimated for this reading.";
    if (!why.empty()) {
        if (!note.empty()) {
            why.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(why.front())));
            note += " " + why;
        } else {
            note = why;
        }
    }
    if (note.empty()) return std::nullopt;
    return note;
}

AppGrouper::AppGrouper()
    : AppGrouper(platform::ProcessSource::system(), std::make_shared<platform::AppEntries>()) {}

AppGrouper::AppGrouper(platform::ProcessSource& processes, std::shared_ptr<platform::AppEntries> entries)
    : processes_(processes), entries_(std::move(entries)) {}

AppGrouper::~AppGrouper() = default;

bool AppGrouper::resolverAvailable() {
    static const bool available = [] {
        return platform::ProcessSource::system().cgroup(platform::ownProcessId()).has_value();
    }();
    return available;
}

namespace {

bool isKernelThread(const ProcessSample& sample) {
    return sample.pid == 2 || sample.ppid == 2;  // kthreadd and the threads it starts
}

bool isSystemUser(std::uint32_t uid) {
    return uid < AppGrouper::kFirstUserUID || uid >= AppGrouper::kLastUserUID;
}

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool AppGrouper::isShell(std::string_view program) {
    static constexpr std::array<std::string_view, 15> kShells{"sh",   "bash",  "dash", "zsh",    "ksh",
                                                              "mksh", "ksh93", "tcsh", "csh",    "fish",
                                                              "ash",  "yash",  "nu",   "elvish", "pwsh"};
    return std::find(kShells.begin(), kShells.end(), baseName(program)) != kShells.end();
}

// A login shell (its name starts with "-", as login and sshd start it), or a shell that something other than
// init started: a terminal's, a remote command's, a script's. Init's own children are the system's services
// and scripts, even when they are shells. Only a shell can be a login shell, so no other program's arguments
// are read: the parent walks meet every process, and reading each one's arguments cost more than the rest
// of its grouping.
bool AppGrouper::isSessionShell(const ProcessSample& sample) {
    if (sample.pid <= 1) return false;
    const bool shell = isShell(sample.name) || (sample.path && isShell(*sample.path));
    if (!shell) return false;
    if (sample.ppid != 1) return true;
    auto& check = logins_[Key{sample.pid, sample.startTime}];
    if (check.call == 0 || check.name != sample.name || check.path != sample.path) {
        const auto args = processes_.arguments(sample.pid);
        check.login = !args.empty() && args.front().starts_with('-') && args.front().size() > 1;
        check.name = sample.name;
        check.path = sample.path;
    }
    check.call = calls_;
    return check.login;
}

bool AppGrouper::belowSessionShell(const ProcessSample& sample, const ByPID& byPID,
                                   std::map<std::int32_t, bool>& shells) {
    const ProcessSample* current = &sample;
    for (int step = 0; step <= kParentSteps; ++step) {
        auto [it, fresh] = shells.try_emplace(current->pid, false);
        if (fresh) it->second = isSessionShell(*current);
        if (it->second) return true;
        if (current->ppid <= 1) return false;
        const auto* parent = byPID.find(current->ppid);
        if (!parent) return false;
        current = parent;
    }
    return false;
}

bool AppGrouper::isSystemProcess(const ProcessSample& sample, const std::optional<std::string>& cgroup,
                                 const ByPID& byPID, std::map<std::int32_t, bool>& shells) {
    if (isKernelThread(sample)) return true;
    // Where systemd runs, the cgroup tells a user's session from the system's services.
    if (cgroup) {
        if (platform::isUserSessionCgroup(*cgroup)) return false;
        if (platform::isSystemCgroup(*cgroup)) return true;
    }
    // Without it (no systemd, a container): a controlling terminal, or a shell up the parent chain, marks
    // what a person started. Init's direct children with a terminal are its gettys and logins.
    const auto kind = processes_.kind(sample.pid);
    if (kind) {
        if (kind->kernelThread) return true;
        if (kind->terminal != 0 && sample.pid > 1 && sample.ppid != 1) return false;
    }
    if (belowSessionShell(sample, byPID, shells)) return false;
    if (kind && inPersonsSession(sample, kind->session, byPID, shells)) return false;
    return isSystemUser(sample.uid);
}

// A background job whose shell has ended, or one detached from its shell, is now init's child, yet it still
// belongs to the session it was started in: one whose leader is gone (a daemon begins a session of its own
// and outlives nothing it started), or one a person's shell began. Init's own session and the kernel's
// (0 and 1) tell nothing.
bool AppGrouper::inPersonsSession(const ProcessSample& sample, std::int32_t session, const ByPID& byPID,
                                  std::map<std::int32_t, bool>& shells) {
    if (session <= 1 || session == sample.pid) return false;
    const auto* leader = byPID.find(session);
    if (!leader) return true;
    auto [it, fresh] = shells.try_emplace(session, false);
    if (fresh) it->second = isSessionShell(*leader);
    return it->second;
}

platform::AppEntries& AppGrouper::currentEntries() {
    if (!entriesChecked_) {
        entries_->refresh();
        entriesChecked_ = true;
    }
    return *entries_;
}

AppGrouper::Bundle AppGrouper::bundleOf(const platform::DesktopEntry& entry) {
    if (const auto it = bundleCache_.find(entry.path); it != bundleCache_.end()) return it->second;
    Bundle b;
    b.path = entry.path;
    b.name = utf8::printable(entry.name);
    b.identifier = entry.id;
    b.isSystem = false;
    b.icon = entry.icon;
    b.executable = entry.executable;
    return bundleCache_.emplace(entry.path, std::move(b)).first->second;
}

std::optional<AppGrouper::Bundle> AppGrouper::bundleForExecutable(
    const std::optional<std::string>& executable) {
    if (!executable || executable->empty()) return std::nullopt;
    if (const auto* entry = currentEntries().byExecutable(*executable)) return bundleOf(*entry);
    return std::nullopt;
}

std::optional<AppGrouper::Bundle> AppGrouper::bundleForUnit(std::string_view cgroupPath) {
    for (const auto& id : platform::scopeDesktopIds(cgroupPath)) {
        if (const auto* entry = currentEntries().byId(id)) return bundleOf(*entry);
    }
    return std::nullopt;
}

std::optional<AppGrouper::Bundle> AppGrouper::owningBundle(const ProcessSample& sample,
                                                           const std::optional<std::string>& cgroup,
                                                           const ByPID& byPID) {
    // The unit the desktop started the app in holds every process the app starts, whatever it runs.
    if (cgroup) {
        if (auto b = bundleForUnit(*cgroup)) return b;
    }
    if (auto b = bundleForExecutable(sample.path)) return b;
    const ProcessSample* current = &sample;
    for (int step = 0; step < kParentSteps && current->ppid > 1; ++step) {
        const auto* parent = byPID.find(current->ppid);
        if (!parent) break;
        current = parent;
        if (auto b = bundleForExecutable(current->path)) return b;
    }
    return std::nullopt;
}

std::optional<std::int32_t> AppGrouper::mainProcess(const std::vector<ProcessSample>& members,
                                                    const std::optional<Bundle>& bundle) {
    const ProcessSample* best = nullptr;
    if (bundle && !bundle->executable.empty()) {
        for (const auto& m : members) {
            if (m.path && *m.path == bundle->executable && (!best || m.pid < best->pid)) best = &m;
        }
    }
    if (!best) {
        for (const auto& m : members) {
            if (!best || m.pid < best->pid) best = &m;
        }
    }
    if (!best) return std::nullopt;
    return best->pid;
}

void AppGrouper::ByPID::assign(const std::vector<ProcessSample>& samples) {
    entries_.clear();
    entries_.reserve(samples.size());
    for (const auto& s : samples) entries_.emplace_back(s.pid, &s);
    // The sampler lists processes in pid order; a stable sort keeps the first of a pid listed twice first.
    const auto byFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), byFirst))
        std::stable_sort(entries_.begin(), entries_.end(), byFirst);
}

const ProcessSample* AppGrouper::ByPID::find(std::int32_t pid) const {
    const auto it =
        std::lower_bound(entries_.begin(), entries_.end(), pid,
                         [](const auto& entry, std::int32_t wanted) { return entry.first < wanted; });
    return it != entries_.end() && it->first == pid ? it->second : nullptr;
}

std::vector<AppGroup> AppGrouper::group(std::vector<ProcessSample> samples,
                                        const std::vector<ProcessSampler::EndedTime>& ended,
                                        const std::vector<ProcessSampler::EndedDisk>& endedDisk) {
    // The desktop entries are looked at again only if this call meets a process it has not resolved yet.
    entriesChecked_ = false;
    auto& byPID = byPID_;
    byPID.assign(samples);

    // The groups in order of first appearance: the assignment of their first member and the members'
    // places in `samples`. Assignments are kept from call to call in place; what this call did not meet
    // is dropped at its end.
    std::vector<std::pair<const Assignment*, std::vector<std::size_t>>> order;
    std::map<std::string_view, std::size_t> slots;  // group key -> its place in `order`
    std::map<std::int32_t, bool> shells;  // pid -> begins a session, for the parent walks of this call
    const std::uint64_t call = ++calls_;

    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = samples[i];
        auto& a = resolved_[Key{s.pid, s.startTime}];
        if (a.call == 0 || !s.hasDetails || a.processName != s.name || a.processPath != s.path) {
            a = Assignment{};
            const auto cgroup = isKernelThread(s) ? std::nullopt : processes_.cgroup(s.pid);
            const bool system = isSystemProcess(s, cgroup, byPID, shells);
            std::optional<Bundle> bundle;
            if (!system) bundle = owningBundle(s, cgroup, byPID);
            if (bundle) {
                a.key = bundle->path;
                a.name = bundle->name;
                a.kind = bundle->isSystem ? AppGroup::Kind::system : AppGroup::Kind::app;
                a.bundle = std::move(bundle);
            } else if (system) {
                a.key = std::string(AppGroup::systemID);
                a.name = AppGroup::systemName();
                a.kind = AppGroup::Kind::system;
            } else {
                a.key = "tool:" + s.name;
                a.name = s.name;
                a.kind = AppGroup::Kind::tool;
            }
            a.processName = s.name;
            a.processPath = s.path;
        }
        a.call = call;
        const auto [slot, fresh] = slots.try_emplace(a.key, order.size());
        if (fresh) order.emplace_back(&a, std::vector<std::size_t>{});
        order[slot->second].second.push_back(i);
    }
    // Ended processes' time goes where the last calls placed them: each owner's part to its app, the rest
    // to the reaper's.
    std::vector<double> endedTime(order.size(), 0);
    std::vector<std::vector<AppGroup::EndedDisk>> endedBytes(order.size());
    unattributed_ = 0;
    // Thousands of ended processes a call go to a handful of apps, mostly the same one in a row.
    const Assignment* lastTo = nullptr;
    std::size_t lastSlot = 0;
    const auto slotOf = [&](const Assignment* to) {
        if (to == lastTo) return lastSlot;
        const auto [slot, fresh] = slots.try_emplace(to->key, order.size());
        if (fresh) {
            order.emplace_back(to, std::vector<std::size_t>{});
            endedTime.push_back(0);
            endedBytes.emplace_back();
        }
        lastTo = to;
        lastSlot = slot->second;
        return lastSlot;
    };
    const auto give = [&](const Assignment* to, double percent) {
        if (!to) {
            unattributed_ += percent;
            return;
        }
        endedTime[slotOf(to)] += percent;
    };
    // Bytes go only where a reading placed the process: its reaper's rates left them out.
    for (const auto& e : endedDisk) {
        const auto it = resolved_.find(Key{e.pid, e.startTime});
        if (it != resolved_.end())
            endedBytes[slotOf(&it->second)].push_back({e.pid, e.startTime, e.readRate, e.writeRate});
    }
    // Ended processes no reading met: where their parent line and name would have placed them alive, the
    // desktop app above them, else their own program (the system's, for a system user's below the system).
    std::optional<Assignment> unmetSystem;
    std::map<std::string, Assignment, std::less<>> unmetTools;  // by program name
    // By pid, the first of a pid first; made when a line first goes up through an ended parent.
    std::optional<std::vector<std::pair<std::int32_t, const ProcessSampler::EndedTime::Unmet*>>> byPidOnce;
    const auto unmetByPid = [&]() -> const auto& {
        if (!byPidOnce) {
            byPidOnce.emplace();
            for (const auto& e : ended)
                if (e.unmet) byPidOnce->emplace_back(e.pid, &*e.unmet);
            std::stable_sort(byPidOnce->begin(), byPidOnce->end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return *byPidOnce;
    };
    const auto placeUnmet = [&](const ProcessSampler::EndedTime::Unmet& u) -> const Assignment* {
        const Assignment* above = nullptr;
        std::int32_t p = u.ppid;
        for (int step = 0; step < kParentSteps && p > 0; ++step) {
            if (const auto* live = byPID.find(p)) {
                const auto it = resolved_.find(Key{live->pid, live->startTime});
                if (it != resolved_.end()) above = &it->second;
                break;
            }
            const auto& byPid = unmetByPid();
            if (const auto up = std::lower_bound(
                    byPid.begin(), byPid.end(), p,
                    [](const auto& entry, std::int32_t wanted) { return entry.first < wanted; });
                up != byPid.end() && up->first == p) {
                p = up->second->ppid;
                continue;
            }
            // A parent that ended after a reading met it.
            const auto it = resolved_.lower_bound(Key{p, -std::numeric_limits<double>::infinity()});
            if (it != resolved_.end() && it->first.first == p) above = &it->second;
            break;
        }
        if (above && above->bundle) return above;
        if (isSystemUser(u.uid) && (!above || above->kind == AppGroup::Kind::system)) {
            // Set once: the groups' slots look their keys up by view.
            if (!unmetSystem) {
                unmetSystem.emplace();
                unmetSystem->key = std::string(AppGroup::systemID);
                unmetSystem->name = AppGroup::systemName();
                unmetSystem->kind = AppGroup::Kind::system;
            }
            return &*unmetSystem;
        }
        // The program running here with the same executable, else the kernel's short name.
        std::string printable;
        if (!u.program) printable = utf8::printable(u.command);
        const std::string& name = u.program ? *u.program : printable;
        // The kernel keeps a short name: a program of a longer name running here is the same program.
        if (!u.program && name.size() == ProcessSampler::kCommLength) {
            for (const auto& [a, places] : order)
                if (a->kind == AppGroup::Kind::tool && a->name.starts_with(name)) return a;
        }
        auto it = unmetTools.find(name);
        if (it == unmetTools.end()) {
            it = unmetTools.try_emplace(name).first;
            it->second.key = "tool:" + name;
            it->second.name = name;
            it->second.kind = AppGroup::Kind::tool;
        }
        return &it->second;
    };
    // A storm's thousands of ended processes come from a few parents under a few names: each of those placed
    // once, the last few remembered.
    RecentEntries<std::pair<const ProcessSampler::EndedTime::Unmet*, const Assignment*>, 16> recentUnmet;
    for (const auto& e : ended) {
        if (e.unmet) {
            if (const auto* seen = recentUnmet.find([&](const auto& r) { return *r.first == *e.unmet; })) {
                give(seen->second, e.cpuPercent);
                continue;
            }
            give(recentUnmet.add({&*e.unmet, placeUnmet(*e.unmet)}).second, e.cpuPercent);
            continue;
        }
        // A map's elements stay put while others are added.
        double owned = 0;
        for (const auto& owner : e.owners) {
            const auto it = resolved_.find(Key{owner.pid, owner.startTime});
            give(it != resolved_.end() ? &it->second : nullptr, e.cpuPercent * owner.part);
            owned += owner.part;
        }
        if (owned >= 1 - 1e-9) continue;
        const auto it = resolved_.find(Key{e.pid, e.startTime});
        give(it != resolved_.end() && it->second.call == call ? &it->second : nullptr,
             e.cpuPercent * (1 - owned));
    }

    std::vector<AppGroup> groups;
    groups.reserve(order.size());
    for (std::size_t slot = 0; slot < order.size(); ++slot) {
        const auto& [a, places] = order[slot];
        std::vector<ProcessSample> procs;
        procs.reserve(places.size());
        for (const auto i : places) procs.push_back(std::move(samples[i]));
        const auto main = mainProcess(procs, a->bundle);
        groups.emplace_back(a->key, a->name, a->kind,
                            a->bundle ? std::optional<std::string>(a->bundle->path) : std::nullopt,
                            a->bundle ? a->bundle->identifier : std::nullopt, main, std::move(procs));
        if (endedTime[slot] > 0 || !endedBytes[slot].empty()) {
            auto& group = groups.back();
            group.endedCpuPercent = endedTime[slot];
            group.endedDisk = std::move(endedBytes[slot]);
            group.recomputeTotals();
            // With no member left and no exit record's bytes, what its processes wrote after their last
            // readings reached their reapers' counters, and is counted there: it wrote nothing of its own,
            // which is no unmeasured figure.
            if (group.processes.empty() && group.endedDisk.empty())
                group.diskReadRate = group.diskWriteRate = 0.0;
        }
    }
    // Kept a few calls longer than the process: its reaper may take in its time only after the call that
    // found it gone, or after its parent ended too.
    std::erase_if(resolved_, [&](const auto& entry) { return entry.second.call + kEndedCalls < call; });
    std::erase_if(logins_, [&](const auto& entry) { return entry.second.call != call; });
    return groups;
}

}  // namespace korvista
