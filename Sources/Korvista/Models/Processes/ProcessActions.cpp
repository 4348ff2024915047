#include "Korvista/Models/Processes/ProcessActions.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>

#include "KorvistaCore/Model/ProcessIdentity.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista::ProcessActions {

namespace {

std::string standardized(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

bool signalled(const ProcessSample& p, int signal, const System& system) {
    if (!eligible(p, system)) return false;
    return system.send(p.pid, p.startTime, p.hasDetails, signal) == platform::SignalResult::sent;
}

}  // namespace

const System& System::system() {
    static const System system{
        platform::ownProcessId(),
        [](std::int32_t pid, double start, bool details) {
            return ProcessIdentity::isSame(pid, start, details);
        },
        [](std::int32_t pid, double start, bool details, int signal) {
            return ProcessIdentity::send(pid, start, details, signal);
        },
        [](const std::string&) { return std::vector<RunningApp>{}; },
        [](std::int32_t) { return std::optional<RunningApp>{}; },
        platform::ownUserId(),
    };
    return system;
}

bool eligible(const ProcessSample& p, const System& system) {
    if (p.pid < 2 || p.pid == system.ownPID || p.uid != system.ownUID) return false;
    return system.isSame(p.pid, p.startTime, p.hasDetails);
}

bool mayActOnGroup(const AppGroup& group) {
    return group.kind != AppGroup::Kind::system;
}

Outcome quit(const AppGroup& group, bool force, const System& system) {
    if (!mayActOnGroup(group))
        return Outcome::failed("Korvista does not quit " + group.name +
                               " as a whole. Quit its processes one by one instead.");
    if (group.bundleID) {
        std::set<std::int32_t> pids;
        for (const auto& p : group.processes) pids.insert(p.pid);
        std::vector<RunningApp> kept;
        for (auto& app : system.runningApps(*group.bundleID)) {
            if (!pids.contains(app.pid)) continue;
            const auto member = std::find_if(group.processes.begin(), group.processes.end(),
                                             [&](const ProcessSample& p) { return p.pid == app.pid; });
            if (!eligible(*member, system)) continue;
            if (group.bundlePath) {
                if (!app.bundlePath || standardized(*app.bundlePath) != standardized(*group.bundlePath))
                    continue;
            }
            kept.push_back(std::move(app));
        }
        if (!kept.empty()) {
            for (const auto& app : kept)
                if (app.terminate) app.terminate(force);
            if (force)
                for (const auto& p : group.processes) signalled(p, SIGKILL, system);
            return Outcome::ok();
        }
    }
    auto ordered = group.processes;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ProcessSample& a, const ProcessSample& b) { return a.pid > b.pid; });
    std::size_t failures = 0;
    for (const auto& p : ordered)
        if (!signalled(p, force ? SIGKILL : SIGTERM, system)) ++failures;
    if (!ordered.empty() && failures == ordered.size())
        return Outcome::failed(AppGroup::systemName() + " did not allow Korvista to stop " + group.name +
                               ". It belongs to another user or to the system.");
    return Outcome::ok();
}

Outcome quit(const ProcessSample& process, bool force, const System& system) {
    const std::string pidText = std::to_string(process.pid);
    if (process.pid >= 2 && process.uid != system.ownUID)
        return Outcome::failed(process.name + " (pid " + pidText +
                               ") belongs to another user. Korvista only stops your own processes.");
    if (!eligible(process, system))
        return Outcome::failed(process.name + " (pid " + pidText + ") has already quit.");
    if (process.isPaused) signalled(process, SIGCONT, system);
    if (const auto app = system.runningApp(process.pid)) {
        if (app->terminate) app->terminate(force);
        return Outcome::ok();
    }
    if (signalled(process, force ? SIGKILL : SIGTERM, system)) return Outcome::ok();
    return Outcome::failed(AppGroup::systemName() + " did not allow Korvista to stop " + process.name +
                           " (pid " + pidText + ").");
}

}  // namespace korvista::ProcessActions
