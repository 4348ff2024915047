/*
 * Turns raw graphics counters and load readings into per-process shares and judgements about apps.
 * A snapshot adds up engine time by pid, and the percent calculation needs two snapshots plus the
 * seconds between them. The cause analysis works in its constructor alone, from readings already
 * taken, while the owner lookup maps a pid to the main process of its app group.
 */
#include "KorvistaCore/Events/GPUTime.hpp"

#include <algorithm>
#include <cmath>

#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Graphics/Drm.hpp"

namespace korvista {

namespace GPUClientTime {

Snapshot snapshot(const platform::FsRoot& root) {
    Snapshot out;
    for (const auto& c : platform::drmClients(root)) {
        auto& client = out[c.pid];
        // Pid 0 marks an entry that operator[] has just created, so a process with several clients
        // gets its name once while their engine times add up.
        if (client.pid == 0) {
            client.pid = c.pid;
            auto comm = root.readLine("/proc/" + std::to_string(c.pid) + "/comm");
            client.name = comm.value_or("");
        }
        client.nanoseconds += c.engineNanos;
    }
    return out;
}

Snapshot snapshot() {
    return snapshot(platform::FsRoot::system());
}

double percent(std::int32_t pid, const Snapshot& from, const Snapshot& to, double seconds) {
    if (!(seconds > 0)) return 0;
    const auto end = to.find(pid);
    if (end == to.end()) return 0;
    const auto start = from.find(pid);
    // A process absent from the first snapshot starts at zero, so all its engine time so far
    // counts towards this interval.
    const std::uint64_t s = start == from.end() ? 0 : start->second.nanoseconds;
    if (end->second.nanoseconds <= s) return 0;
    // Half a second of engine time (500,000,000 ns) over 2 seconds gives 25. Summed clients can
    // exceed the elapsed time, hence the cap at 100.
    const double busy = static_cast<double>(end->second.nanoseconds - s) / (seconds * 1e9) * 100;
    return std::min(busy, 100.0);
}

}  // namespace GPUClientTime

GPUCauseAnalysis::GPUCauseAnalysis(const std::vector<Step>& steps, std::optional<double> floorReading)
    : floor(floorReading) {
    std::vector<double> differences;
    for (const auto& s : steps) differences.push_back(std::fabs(s.before - s.shownAgain));
    std::sort(differences.begin(), differences.end());
    const auto n = differences.size();
    // The noise is the median gap between the readings before hiding and after showing again, so
    // one wild step barely moves it.
    if (n > 0) noise = n % 2 == 1 ? differences[n / 2] : (differences[n / 2 - 1] + differences[n / 2]) / 2;
    baseline = steps.empty() ? 0 : steps.front().before;
    for (const auto& s : steps) {
        // The strictest of three limits wins: with 30 before and noise 0.5 they are 2, 3 and 1.5,
        // so a drop must reach 3.
        const double threshold =
            std::max({minimumThreshold, relativeThreshold * s.before, noiseFactor * noise});
        const double drop = std::max(s.before - s.hidden, 0.0);
        const bool measurable = drop >= threshold;
        causes.push_back({s.name, s.bundleID, s.hidden, drop, measurable,
                          measurable && s.before - s.shownAgain >= threshold});
    }
    std::stable_sort(causes.begin(), causes.end(),
                     [](const Cause& a, const Cause& b) { return a.contribution > b.contribution; });
}

namespace ProcessOwner {

std::optional<std::int32_t> responsiblePID(std::int32_t pid, const std::vector<AppGroup>& apps) {
    for (const auto& app : apps) {
        const bool member = std::any_of(app.processes.begin(), app.processes.end(),
                                        [&](const ProcessSample& p) { return p.pid == pid; });
        if (!member) continue;
        // The first group holding the pid settles the answer; later groups are not tried.
        if (app.kind == AppGroup::Kind::system || !app.mainPID || *app.mainPID <= 0) return std::nullopt;
        return app.mainPID;
    }
    return std::nullopt;
}

std::optional<std::int32_t> responsiblePID(std::int32_t pid) {
    ProcessSampler sampler;
    AppGrouper grouper;
    return responsiblePID(pid, grouper.group(sampler.sample().samples));
}

}  // namespace ProcessOwner

}  // namespace korvista
