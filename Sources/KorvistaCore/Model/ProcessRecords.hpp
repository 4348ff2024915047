#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"

namespace korvista {

// One process in one sampling tick. The pid together with `startTime` identifies a process across ticks;
// within one tick the pid alone is its identity (`id()`).
struct ProcessSample {
    int32_t pid = 0;
    int32_t ppid = 0;
    uint32_t uid = 0;
    std::string name;
    std::optional<std::string> path;  // absent when the executable's path cannot be read
    double startTime = 0;             // seconds since 1970
    double cpuPercent = 0;            // percent of one core; above 100 when several cores are busy
    uint64_t memory = 0;              // footprint; resident size when !hasDetails
    // Bytes per second; none where the process's storage counters may not be read (another user's, without
    // root or the helper).
    std::optional<double> diskReadRate;
    std::optional<double> diskWriteRate;
    // TCP bytes per second (Linux keeps no byte counts for UDP sockets).
    std::optional<double> netInRate;
    std::optional<double> netOutRate;
    // None where not measured: no card reports engine time per client (or no earlier reading gave the
    // baseline), Linux keeps no energy count per process, no neural processor is reported, per-app network
    // is off, or the process's descriptors may not be read (another user's, without root).
    std::optional<double> gpuPercent;
    std::optional<double> powerWatts;
    double cpuTime = 0;  // seconds since the process started
    bool hasDetails = true;
    bool isPaused = false;
    std::optional<uint64_t> neuralMemory;
    double pCoreNanosRate = 0;  // ns on performance cores per second
    double cpuNanosRate = 0;    // ns on all cores per second
    double instructionRate = 0;
    double cycleRate = 0;

    ProcessSample() = default;
    ProcessSample(int32_t pid, int32_t ppid, uint32_t uid, std::string name, std::optional<std::string> path,
                  double startTime);

    int32_t id() const { return pid; }
    // Bytes per second read and written together; none where not measured.
    std::optional<double> diskRate() const { return sumOf(diskReadRate, diskWriteRate); }
    // Bytes per second received and sent together; none where not measured.
    std::optional<double> networkRate() const { return sumOf(netInRate, netOutRate); }
    static std::optional<double> sumOf(std::optional<double> a, std::optional<double> b) {
        return a || b ? std::optional(a.value_or(0) + b.value_or(0)) : std::nullopt;
    }

    // Share of processor time on performance cores, 0 to 1: only on a classic core layout and above 1 ms of
    // processor time per second.
    std::optional<double> pCoreShare(const CoreTopology& topology = CoreTopology::current()) const;
    // Instructions per cycle, above 1,000,000 cycles per second only.
    std::optional<double> ipc() const;

    friend bool operator==(const ProcessSample&, const ProcessSample&) = default;
};

// An app, a command-line tool or the operating system itself, with its member processes and summed figures.
struct AppGroup {
    enum class Kind { app, tool, system };

    // The one group that gathers the operating system's own processes.
    static constexpr std::string_view systemID = "system";
    // Its display name: the name of the platform the program runs on ("Linux").
    static const std::string& systemName();

    std::string id;  // bundle path, "tool:" + process name, or "system"
    std::string name;
    Kind kind = Kind::app;
    std::optional<std::string> bundlePath;
    std::optional<std::string> bundleID;
    std::optional<int32_t> mainPID;
    std::vector<ProcessSample> processes;
    // What members that ended since the last reading used after it, or children that no reading met (percent
    // of one core): a part of cpuPercent that no process in `processes` shows.
    double endedCpuPercent = 0;
    // What members that ended since the last reading read and wrote after it, by their exit records (bytes a
    // second): a part of diskReadRate and diskWriteRate that no process in `processes` shows.
    struct EndedDisk {
        std::int32_t pid = 0;
        double startTime = 0;
        double readRate = 0;
        double writeRate = 0;
        friend bool operator==(const EndedDisk&, const EndedDisk&) = default;
    };
    std::vector<EndedDisk> endedDisk;
    double cpuPercent = 0;
    uint64_t memory = 0;
    // Sums of the members' figures. Storage, network, graphics share and neural memory: none unless every
    // member's was measured, since a member out of sight may hold the most. Power: none where no member's
    // was.
    std::optional<double> diskReadRate;
    std::optional<double> diskWriteRate;
    std::optional<double> netInRate;
    std::optional<double> netOutRate;
    std::optional<double> gpuPercent;
    std::optional<double> powerWatts;
    std::optional<uint64_t> neuralMemory;
    std::optional<double> pCoreShare;
    std::optional<double> ipc;

    AppGroup() = default;
    // Totals are computed from `processes` at once.
    AppGroup(std::string id, std::string name, Kind kind, std::optional<std::string> bundlePath,
             std::optional<std::string> bundleID, std::optional<int32_t> mainPID,
             std::vector<ProcessSample> processes);

    // Bytes per second read and written together; none where not measured.
    std::optional<double> diskRate() const { return ProcessSample::sumOf(diskReadRate, diskWriteRate); }
    // Bytes per second received and sent together; none where not measured.
    std::optional<double> networkRate() const { return ProcessSample::sumOf(netInRate, netOutRate); }

    // Recomputes the summed figures from `processes`; call it again after changing the members.
    void recomputeTotals(const CoreTopology& topology = CoreTopology::current());

    friend bool operator==(const AppGroup&, const AppGroup&) = default;
};

inline constexpr std::array kAppGroupKindNames{std::pair{AppGroup::Kind::app, std::string_view{"app"}},
                                               std::pair{AppGroup::Kind::tool, std::string_view{"tool"}},
                                               std::pair{AppGroup::Kind::system, std::string_view{"system"}}};
std::string_view toString(AppGroup::Kind kind);
void to_json(nlohmann::json& j, const AppGroup::Kind& kind);
void from_json(const nlohmann::json& j, AppGroup::Kind& kind);  // throws on any other text

}  // namespace korvista

template <>
struct std::hash<korvista::ProcessSample> {
    std::size_t operator()(const korvista::ProcessSample& v) const noexcept;
};
template <>
struct std::hash<korvista::AppGroup> {
    std::size_t operator()(const korvista::AppGroup& v) const noexcept;
};
