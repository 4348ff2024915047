#include <unistd.h>

#include "KorvistaCore/Sampling/BatterySampler.hpp"
#include "KorvistaCore/Sampling/DrivesSampler.hpp"
#include "KorvistaCore/Sampling/GPUSampler.hpp"
#include "KorvistaCore/Sampling/IOReportSampler.hpp"
#include "KorvistaCore/Sampling/InstructionSampler.hpp"
#include "KorvistaCore/Sampling/NetworkInfo.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"
#include "KorvistaCore/Sampling/SensorSampler.hpp"
#include "KorvistaCore/Sampling/SystemSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/HardwareRoot.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Cpu/PerfCounters.hpp"
#include "Platform/Sensors/Thermal.hpp"

namespace korvista {

namespace {

// The instruction sampler with the counters it closes when it goes, which outlive it.
struct CountedInstructions {
    std::unique_ptr<platform::PerfCounters> perf = platform::makeLinuxPerfCounters();
    InstructionSampler sampler{*perf, Clock::system(), platform::ownUserId()};
};

}  // namespace

// The readers of this machine's facilities that have samplers of their own. Each is plugged in here as its
// sampler is built; until then it stays empty, and the snapshot field it fills keeps its record default.
SystemSampler::Readers SystemSampler::machineReaders(platform::ProcessSource* processes) {
    Readers readers;

    auto battery = std::make_shared<BatterySampler>();
    readers.battery = [battery] { return battery->sample(); };
    // One sensor sampler serves the headline values and the full list.
    auto sensors = std::make_shared<SensorSampler>();
    readers.sensors = [sensors] { return sensors->sample(); };
    readers.allSensors = [sensors] { return sensors->allSensors(); };
    auto chip = std::make_shared<IOReportSampler>();
    readers.chip = [chip] { return chip->sample(); };

    auto drives = std::make_shared<DrivesSampler>();
    readers.drives = [drives] { return drives->sample(); };
    readers.driveHelperLogs = [drives](std::function<DriveHealth::HelperLogs()> fn) {
        drives->setHelperLogs(std::move(fn));
    };
    readers.interfaces = [] { return NetworkInfo::interfaces(); };
    readers.wifi = [] { return NetworkInfo::wifi(); };
    readers.primaryGateway = [] { return NetworkInfo::primaryGateway(); };
    auto gpu = std::make_shared<GPUSampler>();
    readers.gpu = [gpu](bool perProcess) { return gpu->sample(perProcess); };
    auto processNetwork =
        std::make_shared<ProcessNetworkSampler>(ProcessNetworkSampler::systemCounts(processes));
    readers.processNetwork = [processNetwork] { return processNetwork->sample(); };
    auto thermal = std::make_shared<platform::ThermalReader>(platform::hardwareRoot());
    readers.thermalState = [thermal] { return thermal->read(); };
    readers.neural = [] { return readNeuralProcessor(platform::hardwareRoot()); };
    auto counted = std::make_shared<CountedInstructions>();
    readers.instructions = [counted](std::vector<ProcessSample>& samples) {
        return counted->sampler.sample(samples);
    };

    return readers;
}

}  // namespace korvista
