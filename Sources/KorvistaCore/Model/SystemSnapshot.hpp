#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "Platform/Processes/ExitRecords.hpp"
#include "Platform/Sensors/Thermal.hpp"

namespace korvista {

// The kernel's memory pressure levels; ordered by their values.
enum class MemoryPressure : int64_t { normal = 1, warning = 2, critical = 4 };

inline constexpr std::array kMemoryPressureLabels{
    std::pair{MemoryPressure::normal, std::string_view{"Normal"}},
    std::pair{MemoryPressure::warning, std::string_view{"Elevated"}},
    std::pair{MemoryPressure::critical, std::string_view{"Critical"}}};
constexpr int64_t rawValue(MemoryPressure pressure) {
    return static_cast<int64_t>(pressure);
}
std::optional<MemoryPressure> memoryPressureFromRawValue(int64_t value);  // 1, 2 and 4 only
std::string label(MemoryPressure pressure);                               // display text
void to_json(nlohmann::json& j, const MemoryPressure& pressure);          // its integer value
void from_json(const nlohmann::json& j, MemoryPressure& pressure);        // throws unless 1, 2 or 4

// The machine's thermal state, as the thermal reader gives it; compared by `level()`.
using platform::ThermalLevel;
using platform::thermalLevelFromLevel;

inline constexpr std::array kThermalLevelNames{
    std::pair{ThermalLevel::nominal, std::string_view{"Normal"}},
    std::pair{ThermalLevel::fair, std::string_view{"Warm"}},
    std::pair{ThermalLevel::serious, std::string_view{"Hot"}},
    std::pair{ThermalLevel::critical, std::string_view{"Critical"}}};
std::string_view toString(ThermalLevel thermal);  // the text value, also its display text
std::optional<ThermalLevel> thermalLevelFromString(std::string_view text);  // exact match, case included

// Display texts of figures that may be unmeasured: a dash where they were not.
std::string label(std::optional<MemoryPressure> pressure);
std::string label(std::optional<ThermalLevel> thermal);

// Processor load since the previous reading, in percent of all processor time.
struct CPUStats {
    double user = 0;  // includes nice time
    double system = 0;
    double idle = 100;
    std::vector<double> perCore;                 // percent of one logical processor, by processor number
    std::vector<CoreCluster> clusters;           // fitted to perCore
    std::array<double, 3> loadAverage{0, 0, 0};  // 1, 5 and 15 minutes

    double total() const { return user + system; }
    // Logical processors in efficiency clusters.
    int64_t efficiencyCores() const;

    // Only the load figures count: idle, clusters and load average take no part.
    friend bool operator==(const CPUStats& a, const CPUStats& b) {
        return a.user == b.user && a.system == b.system && a.perCore == b.perCore;
    }
};

struct MemoryStats {
    uint64_t total = 0;
    uint64_t app = 0;
    uint64_t wired = 0;
    uint64_t compressed = 0;
    uint64_t cachedFiles = 0;
    uint64_t swapUsed = 0;
    uint64_t swapTotal = 0;
    std::optional<MemoryPressure> pressure;  // none where the kernel keeps no pressure stall information
    double swapOutRate = 0;                  // bytes per second
    // zram or zswap exists: compressed memory is a figure of this machine at all.
    bool compressorPresent = false;

    // Memory counted as in use; the file cache and swap are not part of it.
    uint64_t used() const { return app + wired + compressed; }
    // Whether pages show the compressed figure: where a compressor exists, or something was compressed.
    bool showsCompressed() const { return compressorPresent || compressed > 0; }

    friend bool operator==(const MemoryStats&, const MemoryStats&) = default;
};

// The startup volume and whole-machine disk traffic.
struct DiskStats {
    std::string volumeName = "Macintosh HD";
    uint64_t total = 0;     // every block of the file system, as df's size
    uint64_t free = 0;      // what an ordinary user may still write
    uint64_t reserved = 0;  // blocks kept for the superuser: neither used nor free (DiskSpace)
    double readRate = 0;    // bytes per second
    double writeRate = 0;   // bytes per second
    uint64_t readSinceLaunch = 0;
    uint64_t writtenSinceLaunch = 0;

    // DiskSpace::usedFraction of these figures.
    double usedFraction() const;

    friend bool operator==(const DiskStats&, const DiskStats&) = default;
};

struct NetworkStats {
    double inRate = 0;   // bytes per second
    double outRate = 0;  // bytes per second
    uint64_t receivedSinceLaunch = 0;
    uint64_t sentSinceLaunch = 0;

    friend bool operator==(const NetworkStats&, const NetworkStats&) = default;
};

struct GPUStats {
    std::string name = "GPU";
    double utilization = 0;    // percent
    uint64_t memoryInUse = 0;  // bytes

    friend bool operator==(const GPUStats&, const GPUStats&) = default;
};

// Whether the busiest processes' instructions and cycles are counted, and if not, why.
struct InstructionCounting {
    enum class State {
        notTried,     // no process to count yet
        counting,     // counters are open on the busiest processes
        refused,      // the kernel does not let this user count them (see `paranoid`)
        unsupported,  // the processor's counters are not available to Linux here (often a virtual machine)
    };
    State state = State::notTried;
    std::optional<int> paranoid;  // kernel.perf_event_paranoid as read; absent when unreadable
    bool privileged = false;      // root or CAP_PERFMON, whom the setting does not bind
    friend bool operator==(const InstructionCounting&, const InstructionCounting&) = default;
};

// Current wall-clock time in seconds since 1970.
double currentDate();

// One reading of the whole machine. Fields that the sampler did not read in a tick keep these defaults.
struct SystemSnapshot {
    double date = currentDate();  // seconds since 1970
    double interval = 0;          // seconds since the previous reading; 0 for the first
    CPUStats cpu;
    MemoryStats memory;
    DiskStats disk;
    NetworkStats network;
    std::optional<GPUStats> gpu;
    std::optional<BatteryStats> battery;
    SensorStats sensors;
    ChipPower chip;
    // None until the list was read; empty then means no sensors, not "not yet".
    std::optional<std::vector<SensorReading>> sensorList;
    std::vector<DriveInfo> drives;
    std::vector<NetworkInterfaceInfo> interfaces;
    std::optional<WiFiInfo> wifi;
    std::optional<std::string> gateway;
    std::vector<AppGroup> apps;
    InstructionCounting instructionCounting;
    int64_t processCount = 0;
    int64_t restrictedProcessCount = 0;
    // Processor time of processes that ended, percent of one core, that no one app could be given (their
    // last readings placed them in several apps): in no app's figure, and told beside the apps.
    double unattributedCpuPercent = 0;
    // Whether the ended processes' time came from their own exit records (exact) or was estimated from
    // their reapers' counters; none where no records can be had. `exitLoss`: why records are missing in
    // this interval, which made it an estimate.
    std::optional<bool> endedTimeExact;
    platform::ExitLoss exitLoss;
    double uptime = 0;                    // seconds since boot
    std::optional<ThermalLevel> thermal;  // none where the machine shows no sign of heat to read
    // Heat slowed the processor since the previous reading (throttle counters rose, idle time injected).
    bool thermalThrottled = false;
    // The signs of heat behind `thermal`, worst first; empty at Normal.
    std::vector<platform::ThermalSignal> thermalSignals;
};

}  // namespace korvista

template <>
struct std::hash<korvista::CPUStats> {
    std::size_t operator()(const korvista::CPUStats& v) const noexcept;
};
template <>
struct std::hash<korvista::MemoryStats> {
    std::size_t operator()(const korvista::MemoryStats& v) const noexcept;
};
template <>
struct std::hash<korvista::DiskStats> {
    std::size_t operator()(const korvista::DiskStats& v) const noexcept;
};
template <>
struct std::hash<korvista::NetworkStats> {
    std::size_t operator()(const korvista::NetworkStats& v) const noexcept;
};
template <>
struct std::hash<korvista::GPUStats> {
    std::size_t operator()(const korvista::GPUStats& v) const noexcept;
};
