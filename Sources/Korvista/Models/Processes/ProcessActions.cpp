#include "Korvista/Models/Processes/ProcessActions.hpp"

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include "KorvistaCore/Model/ProcessIdentity.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista::ProcessActions {

namespace {

// Whether the process is one this application may signal: its own user's; as root also another user's that
// the kernel lets it signal (not one in a user namespace it has no say over).
bool reaches(const ProcessSample& p, const System& system) {
    if (p.uid == system.ownUID) return true;
    return mayActOn(p.uid, system.ownUID) && system.maySignal && system.maySignal(p.pid);
}

bool signalled(const ProcessSample& p, int signal, const System& system) {
    if (!eligible(p, system)) return false;
    return system.send(p.pid, p.startTime, p.hasDetails, signal) == platform::SignalResult::sent;
}

// Asks the windows of these processes to close; the pids whose windows were asked.
std::set<std::int32_t> askWindowsToClose(const std::set<std::int32_t>& pids, const System& system) {
    std::set<std::int32_t> asked;
    if (pids.empty() || !system.windows) return asked;
    const auto windows = system.windows();
    if (!windows) return asked;
    auto listed = windows->windows();
    // Dialogs first: an open modal one would keep its main window from taking the request.
    std::stable_partition(listed.begin(), listed.end(),
                          [](const platform::TopLevelWindow& w) { return !w.normal; });
    for (const auto& w : listed) {
        // Only the server's word on the window's process counts: the pid a client writes on its window, or
        // one a client on another host claims, could name someone else's process.
        const auto owner = w.clientPid;
        if (owner && pids.contains(*owner) && windows->close(w)) asked.insert(*owner);
    }
    return asked;
}

// Whether the process was started, through its parents in the group, by one whose windows were asked: that
// one ends it as it quits, and keeps it when it declines.
bool startedByAsked(const ProcessSample& p, const std::map<std::int32_t, std::int32_t>& parents,
                    const std::set<std::int32_t>& asked) {
    std::int32_t parent = p.ppid;
    for (int step = 0; step < 32 && parent > 1; ++step) {
        if (asked.contains(parent)) return true;
        const auto it = parents.find(parent);
        if (it == parents.end()) return false;
        parent = it->second;
    }
    return false;
}

}  // namespace

std::string refusalClause(Outcome::Refusal refusal) {
    using R = Outcome::Refusal;
    switch (refusal) {
        case R::none: return {};
        case R::systemGroup: return "Korvista does not quit it as a whole";
        case R::otherUser: return "it belongs to another user";
        case R::gone: return "it has already quit";
        case R::refused: return AppGroup::systemName() + " did not allow it";
    }
    return {};
}

const System& System::system() {
    static const System system{
        platform::ownProcessId(),
        [](std::int32_t pid, double start, bool details) {
            return ProcessIdentity::isSame(pid, start, details);
        },
        [](std::int32_t pid, double start, bool details, int signal) {
            return ProcessIdentity::send(pid, start, details, signal);
        },
        platform::ownUserId(),
        [](std::int32_t pid) { return pid > 0 && platform::signalZeroError(pid) == 0; },
        [] { return platform::connectX11(); },
    };
    return system;
}

bool mayActOn(std::uint32_t uid, std::uint32_t ownUID) {
    return ownUID == 0 || uid == ownUID;
}

bool eligible(const ProcessSample& p, const System& system) {
    if (p.pid < 2 || p.pid == system.ownPID || !reaches(p, system)) return false;
    return system.isSame(p.pid, p.startTime, p.hasDetails);
}

bool mayActOnGroup(const AppGroup& group) {
    return group.kind != AppGroup::Kind::system;
}

bool belongsToOthers(const AppGroup& group, std::uint32_t ownUID) {
    return !group.processes.empty() &&
           std::none_of(group.processes.begin(), group.processes.end(),
                        [ownUID](const ProcessSample& p) { return mayActOn(p.uid, ownUID); });
}

Outcome quit(const AppGroup& group, bool force, const System& system) {
    if (!mayActOnGroup(group))
        return Outcome::failed(
            "Korvista does not quit " + group.name + " as a whole. Quit its processes one by one instead.",
            Outcome::Refusal::systemGroup);
    auto ordered = group.processes;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ProcessSample& a, const ProcessSample& b) { return a.pid > b.pid; });
    std::vector<const ProcessSample*> ours;
    std::size_t others = 0;
    std::size_t gone = 0;
    for (const auto& p : ordered) {
        if (!reaches(p, system))
            ++others;
        else if (eligible(p, system))
            ours.push_back(&p);
        else if (p.pid >= 2 && p.pid != system.ownPID)
            ++gone;
    }
    std::set<std::int32_t> asked;
    if (!force) {
        std::set<std::int32_t> pids;
        for (const auto* p : ours) pids.insert(p->pid);
        asked = askWindowsToClose(pids, system);
    }
    std::map<std::int32_t, std::int32_t> parents;
    for (const auto& p : group.processes) parents.emplace(p.pid, p.ppid);
    std::size_t reached = asked.size();
    for (const auto* p : ours) {
        // A process whose windows were asked decides for itself, and so do the ones it started.
        if (!force && (asked.contains(p->pid) || startedByAsked(*p, parents, asked))) continue;
        if (system.send(p->pid, p->startTime, p->hasDetails, force ? SIGKILL : SIGTERM) ==
            platform::SignalResult::sent)
            ++reached;
    }
    if (ordered.empty() || reached > 0) return Outcome::ok();
    if (others == ordered.size())
        return Outcome::failed(
            group.name + " belongs to another user. Korvista only stops your own processes.",
            Outcome::Refusal::otherUser);
    if (gone == ordered.size())
        return Outcome::failed(group.name + " has already quit.", Outcome::Refusal::gone);
    return Outcome::failed(AppGroup::systemName() + " did not allow Korvista to stop " + group.name +
                           ". It belongs to another user or to the system.");
}

Outcome quit(const ProcessSample& process, bool force, const System& system) {
    const std::string pidText = std::to_string(process.pid);
    if (process.pid >= 2 && !reaches(process, system))
        return Outcome::failed(process.name + " (pid " + pidText +
                                   ") belongs to another user. Korvista only stops your own processes.",
                               Outcome::Refusal::otherUser);
    if (!eligible(process, system))
        return Outcome::failed(process.name + " (pid " + pidText + ") has already quit.",
                               Outcome::Refusal::gone);
    // A paused process could take neither the close request nor the signal.
    if (process.isPaused) signalled(process, SIGCONT, system);
    if (!force && !askWindowsToClose({process.pid}, system).empty()) return Outcome::ok();
    if (signalled(process, force ? SIGKILL : SIGTERM, system)) return Outcome::ok();
    return Outcome::failed(AppGroup::systemName() + " did not allow Korvista to stop " + process.name +
                           " (pid " + pidText + ").");
}

}  // namespace korvista::ProcessActions
