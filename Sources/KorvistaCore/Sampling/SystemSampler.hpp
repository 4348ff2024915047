#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/BatteryRecords.hpp"
#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Sampling/AppGrouper.hpp"
#include "KorvistaCore/Sampling/CPUSampler.hpp"
#include "KorvistaCore/Sampling/DiskSampler.hpp"
#include "KorvistaCore/Sampling/DriveHealth.hpp"
#include "KorvistaCore/Sampling/GPUSampler.hpp"
#include "KorvistaCore/Sampling/MemorySampler.hpp"
#include "KorvistaCore/Sampling/NetworkSampler.hpp"
#include "KorvistaCore/Sampling/NeuralSampler.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "Platform/Sensors/Thermal.hpp"

namespace korvista {

class Clock;
namespace platform {
class AppEntries;
class CpuSource;
class DiskSource;
class MemorySource;
class NetworkSource;
class ProcessSource;
class SysctlSource;
}  // namespace platform

// Turns the machine's state into one SystemSnapshot per sample() call. It owns one instance of every
// sampler, calls them in a fixed order, decides on each call which of the costly readers run (by a call
// counter, the options and the age of cached values) and keeps what is reused between calls. It has no
// timer: its owner calls sample() at its own pace.
//
// Not thread-safe: every call, option change included, must come from one serial context. sample() blocks
// while external tools run, so it never runs on a user interface thread.
class SystemSampler {
public:
    struct Options {
        bool perProcessNetwork = true;     // per-process network rates
        bool perProcessGPU = true;         // per-process graphics shares
        bool sensors = true;               // headline sensors; also needed for the full sensor list
        bool sensorsInBackground = false;  // keep reading headline sensors in background
        bool chip = true;                  // chip power and clocks (not in background)
        bool drives = true;                // drive list refresh (not in background)
        bool networkDetails = true;        // interfaces, Wi-Fi link and gateway (not in background)
        bool background = false;           // nothing is shown live: slow cadences, costly readers skipped
        friend bool operator==(const Options&, const Options&) = default;
    };

    // The readers of the facilities that come with samplers of their own. Each one is a seam: an empty
    // function stands for a facility this machine does not offer, and the snapshot field it fills keeps its
    // record default. machineReaders() is where this machine's samplers are plugged in; a reader that keeps
    // state between calls captures its sampler object (shared between the functions that use it).
    struct Readers {
        std::function<std::optional<BatteryStats>()> battery;           // battery sampler
        std::function<SensorStats()> sensors;                           // headline sensors
        std::function<std::vector<SensorReading>()> allSensors;         // full sensor list
        std::function<ChipPower()> chip;                                // chip power sampler
        std::function<std::vector<DriveInfo>()> drives;                 // drives sampler
        std::function<std::vector<NetworkInterfaceInfo>()> interfaces;  // network information
        std::function<std::optional<WiFiInfo>()> wifi;                  // network information
        std::function<std::optional<std::string>()> primaryGateway;     // network information
        std::function<GPUSampler::Result(bool perProcess)> gpu;         // graphics sampler
        std::function<NeuralReading()> neural;  // neural processors and their memory per process
        // Sets the instruction and cycle rates of the busiest processes (instruction sampler).
        std::function<InstructionCounting(std::vector<ProcessSample>&)> instructions;
        std::function<std::map<std::int32_t, ProcessNetworkSampler::Rates>()>
            processNetwork;  // per-process network
        // The machine's thermal state (level 0 nominal, 1 fair, 2 serious, 3 critical); none when nothing on
        // this machine tells it.
        std::function<std::optional<platform::ThermalReading>()> thermalState;
        // Hands the drives sampler the helper's reader of NVMe log pages (DrivesSampler::setHelperLogs).
        std::function<void(std::function<DriveHealth::HelperLogs()>)> driveHelperLogs;
    };
    // This machine's readers (SystemSamplerReaders.cpp). The per-process network reader finds the sockets'
    // holders in `processes`, the process table the sampler walks on every call (a table of its own when
    // none is given).
    static Readers machineReaders(platform::ProcessSource* processes = nullptr);

    // What the sampler reads through; a null pointer or an empty value means this machine's.
    struct Environment {
        platform::CpuSource* cpu = nullptr;
        platform::MemorySource* memory = nullptr;
        platform::SysctlSource* sysctl = nullptr;
        platform::DiskSource* disk = nullptr;
        platform::NetworkSource* network = nullptr;
        platform::ProcessSource* processes = nullptr;  // none: a process table of the sampler's own
        const Clock* clock = nullptr;
        std::optional<CoreTopology> topology;
        std::optional<std::uint64_t> pageSize;
        ProcessSampler::ListFn listProcesses;  // empty: the system's `ps`
        std::optional<uid_t> ownUid;
        std::shared_ptr<platform::AppEntries> appEntries;
        std::optional<Readers> readers;  // absent: machineReaders()
    };

    SystemSampler();
    explicit SystemSampler(Environment environment);
    ~SystemSampler();

    SystemSampler(const SystemSampler&) = delete;
    SystemSampler& operator=(const SystemSampler&) = delete;

    const Options& options() const { return options_; }
    void setOptions(const Options& options) { options_ = options; }
    bool perProcessNetwork() const { return options_.perProcessNetwork; }
    bool wantsSensorList() const { return wantsSensorList_; }
    void setWantsSensorList(bool on) { wantsSensorList_ = on; }

    // Figures for processes of other users, from the privileged helper; kept in the process sampler.
    const ProcessSampler::PrivilegedUsageFn& privilegedUsage() const;
    void setPrivilegedUsage(ProcessSampler::PrivilegedUsageFn fn);
    // The kernel's records of processes that ended (as root, or through the helper); kept in the process
    // sampler.
    void setExitRecords(ProcessSampler::ExitRecordsFn fn);
    // The drives' health log pages this user may not read, from the privileged helper.
    void setDriveHelperLogs(std::function<DriveHealth::HelperLogs()> fn);

    // One reading of the whole machine. The first one has no interval and so no rates, and nothing shows it:
    // it reads what the next reading's rates are measured against, and leaves out what only a shown reading
    // needs (the executables' paths and the grouping into apps: `apps` is empty, `processCount` holds).
    SystemSnapshot sample();
    // The full sensor list, read now whatever the options and cadences.
    std::vector<SensorReading> sensorList();
    // Times each reader `rounds` times; (step name, mean milliseconds), largest first.
    std::vector<std::pair<std::string, double>> benchmark(int rounds);

    // The processor's brand text; "Computer" when it cannot be read.
    static std::string chipName();
    static std::string chipName(platform::SysctlSource& source);
    // Whether processes can be grouped into the apps that launched them: the app unit resolver works here.
    static bool groupingAvailable();

    // The samplers this object owns.
    ProcessSampler& processSampler() { return *processSampler_; }
    AppGrouper& grouper() { return *grouper_; }
    CPUSampler& cpuSampler() { return *cpuSampler_; }
    MemorySampler& memorySampler() { return *memorySampler_; }
    DiskSampler& diskSampler() { return *diskSampler_; }
    NetworkSampler& networkSampler() { return *networkSampler_; }
    Readers& readers() { return readers_; }

private:
    void keepEndedWithinMachine(SystemSnapshot& snapshot);

    // Exit records' time the last tick's machine bound held back, by app (seconds; the app as it was, its
    // members left out), given in the next tick.
    struct HeldBack {
        AppGroup app;
        double seconds = 0;
    };
    std::vector<HeldBack> heldBack_;

    struct NetworkDetails {
        std::vector<NetworkInterfaceInfo> interfaces;
        std::optional<WiFiInfo> wifi;
        std::optional<std::string> gateway;
        std::uint64_t at = 0;  // boot-time clock, nanoseconds
    };

    const Clock& clock_;
    std::unique_ptr<ProcessSampler> processSampler_;
    std::unique_ptr<AppGrouper> grouper_;
    std::unique_ptr<CPUSampler> cpuSampler_;
    std::unique_ptr<MemorySampler> memorySampler_;
    std::unique_ptr<DiskSampler> diskSampler_;
    std::unique_ptr<NetworkSampler> networkSampler_;
    Readers readers_;
    ProcessSampler::ListFn listProcesses_;
    std::vector<DriveInfo> lastDrives_;
    std::optional<NetworkDetails> networkDetails_;
    std::optional<std::uint64_t> lastSample_;  // boot-time clock of the previous call, nanoseconds
    Options options_;
    std::int64_t tick_ = 0;
    std::map<std::int32_t, ProcessNetworkSampler::Rates> lastNetwork_;
    SensorStats lastSensors_;
    bool wantsSensorList_ = false;
    std::optional<std::vector<SensorReading>> lastSensorList_;  // none until first read
};

}  // namespace korvista
