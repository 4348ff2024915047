/*
 * Builds process samples and sums them into app groups, with two derived ratios: the share of CPU
 * time spent on P cores and instructions per cycle. Samples and groups use the same two ratio
 * helpers, a sample on its own rates and a group on the sums over its members. A group's totals
 * are stored, not computed on reading, so recomputeTotals must run again after its processes,
 * endedCpuPercent or endedDisk change.
 */
#include "KorvistaCore/Model/ProcessRecords.hpp"

#include <sys/utsname.h>

#include <algorithm>

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista {

namespace {

// Below this many nanoseconds or cycles per second a ratio says nothing; the bound itself gives none.
constexpr double kRatioFloor = 1'000'000;

std::optional<double> pCoreRatio(bool classic, double pCoreNanos, double cpuNanos) {
    // Written as a negated comparison so that a rate that is not a number is turned away too.
    if (!classic || !(cpuNanos > kRatioFloor)) return std::nullopt;
    // Capped because the two rates can disagree slightly: 320 million over 300 million would give
    // 1.07, and a share cannot pass 1.
    return std::min(pCoreNanos / cpuNanos, 1.0);
}

std::optional<double> ipcRatio(double instructions, double cycles) {
    if (!(cycles > kRatioFloor)) return std::nullopt;
    return instructions / cycles;
}

}  // namespace

ProcessSample::ProcessSample(int32_t pid, int32_t ppid, uint32_t uid, std::string name,
                             std::optional<std::string> path, double startTime)
    : pid(pid), ppid(ppid), uid(uid), name(std::move(name)), path(std::move(path)), startTime(startTime) {}

std::optional<double> ProcessSample::pCoreShare(const CoreTopology& topology) const {
    return pCoreRatio(topology.isClassic(), pCoreNanosRate, cpuNanosRate);
}

std::optional<double> ProcessSample::ipc() const {
    return ipcRatio(instructionRate, cycleRate);
}

const std::string& AppGroup::systemName() {
    // Filled on the first call and kept for the life of the program, which is why a reference can
    // be returned.
    static const std::string name = [] {
        utsname info{};
        if (uname(&info) == 0 && info.sysname[0] != '\0') return std::string(info.sysname);
        return std::string("Linux");
    }();
    return name;
}

AppGroup::AppGroup(std::string id, std::string name, Kind kind, std::optional<std::string> bundlePath,
                   std::optional<std::string> bundleID, std::optional<int32_t> mainPID,
                   std::vector<ProcessSample> processes)
    : id(std::move(id)),
      name(std::move(name)),
      kind(kind),
      bundlePath(std::move(bundlePath)),
      bundleID(std::move(bundleID)),
      mainPID(mainPID),
      processes(std::move(processes)) {
    // Uses the member, as the parameter of the same name has been moved from by now.
    recomputeTotals();
}

void AppGroup::recomputeTotals(const CoreTopology& topology) {
    cpuPercent = 0;
    memory = 0;
    powerWatts = std::nullopt;
    const bool any = !processes.empty();
    // Sums start at 0 only when there are members; with none they stay absent, so an empty group
    // does not claim a measured zero.
    diskReadRate = diskWriteRate = netInRate = netOutRate = gpuPercent =
        any ? std::optional(0.0) : std::nullopt;
    neuralMemory = any ? std::optional<uint64_t>(0) : std::nullopt;
    // Skips members without a figure: absent, 2, absent, 3 gives 5, and the sum is absent only
    // when no member had one.
    const auto addMeasured = [](auto& sum, const auto& figure) {
        if (figure) sum = sum.value_or(0) + *figure;
    };
    // One missing figure makes the whole sum absent, and it stays so for the later members: 5,
    // absent, 3 gives absent, not 8, since a partial sum would pass for the full one.
    const auto addEvery = [](auto& sum, const auto& figure) {
        if (sum && figure)
            *sum += *figure;
        else
            sum.reset();
    };
    // Summed before dividing: members with 900 of 1000 and 0 of 100 million nanoseconds on P cores
    // give 900 / 1100, about 0.82, where the mean of their shares would be 0.45.
    double cpuNanos = 0, pCoreNanos = 0, instructions = 0, cycles = 0;
    for (const auto& p : processes) {
        cpuPercent += p.cpuPercent;
        addEvery(diskReadRate, p.diskReadRate);
        addEvery(diskWriteRate, p.diskWriteRate);
        addEvery(netInRate, p.netInRate);
        addEvery(netOutRate, p.netOutRate);
        addEvery(gpuPercent, p.gpuPercent);
        addMeasured(powerWatts, p.powerWatts);
        memory += p.memory;
        addEvery(neuralMemory, p.neuralMemory);
        cpuNanos += p.cpuNanosRate;
        pCoreNanos += p.pCoreNanosRate;
        instructions += p.instructionRate;
        cycles += p.cycleRate;
    }
    // Only read here, never reset, so calling this again does not count it twice.
    cpuPercent += endedCpuPercent;
    // Without a member left, what ended ones did after their last readings is all the app did.
    if (!any && !endedDisk.empty()) diskReadRate = diskWriteRate = 0.0;
    // Adds to the members' sums under the same rule: if a living member lacks a disk figure, the
    // total stays absent whatever the ended ones did.
    for (const auto& e : endedDisk) {
        addEvery(diskReadRate, std::optional(e.readRate));
        addEvery(diskWriteRate, std::optional(e.writeRate));
    }
    // From the summed rates, so a busy member outweighs an idle one.
    pCoreShare = pCoreRatio(topology.isClassic(), pCoreNanos, cpuNanos);
    ipc = ipcRatio(instructions, cycles);
}

std::string_view toString(AppGroup::Kind kind) {
    return record::textOf(kAppGroupKindNames, kind);
}

void to_json(nlohmann::json& j, const AppGroup::Kind& kind) {
    j = std::string(toString(kind));
}

void from_json(const nlohmann::json& j, AppGroup::Kind& kind) {
    kind = record::decodeCase(j, kAppGroupKindNames, "AppGroup.Kind");
}

}  // namespace korvista

using korvista::record::hashFields;

std::size_t std::hash<korvista::ProcessSample>::operator()(const korvista::ProcessSample& v) const noexcept {
    return hashFields(v.pid, v.ppid, v.uid, v.name, v.path, v.startTime, v.cpuPercent, v.memory,
                      v.diskReadRate, v.diskWriteRate, v.netInRate, v.netOutRate, v.gpuPercent, v.powerWatts,
                      v.cpuTime, v.hasDetails, v.isPaused, v.neuralMemory, v.pCoreNanosRate, v.cpuNanosRate,
                      v.instructionRate, v.cycleRate);
}

std::size_t std::hash<korvista::AppGroup>::operator()(const korvista::AppGroup& v) const noexcept {
    // The stored totals count as well as the processes, so recomputing a group can change its
    // hash; do not do that to one that is a key in an unordered container.
    return hashFields(v.id, v.name, toString(v.kind), v.bundlePath, v.bundleID, v.mainPID, v.processes,
                      v.cpuPercent, v.memory, v.diskReadRate, v.diskWriteRate, v.netInRate, v.netOutRate,
                      v.gpuPercent, v.powerWatts, v.neuralMemory, v.pCoreShare, v.ipc, v.endedCpuPercent);
}
