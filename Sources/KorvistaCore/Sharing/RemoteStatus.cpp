/*
 * Fills one status from either a peer's summary or a node_exporter reading, leaving a figure empty
 * when its source gives none. The constructors do the whole conversion at once, so later code need
 * not know which source a status came from. The two fraction methods work on the stored byte
 * counts at each call and give none when a count is missing.
 */
#include "KorvistaCore/Sharing/RemoteStatus.hpp"

#include <algorithm>
#include <chrono>

namespace korvista {

RemoteStatus::RemoteStatus(const RemoteSummary& s) {
    cpu = s.cpu;
    // A count of zero or less means unknown and stays empty.
    if (s.cores > 0) cores = s.cores;
    load1 = s.load1;
    memoryUsed = s.memory.used;
    memoryTotal = s.memory.total;
    memoryPressure = s.memory.pressure;
    diskFree = s.disk.free;
    diskTotal = s.disk.total;
    networkIn = s.network.inRate;
    networkOut = s.network.outRate;
    // The CPU sensor wins; the GPU's value stands in only when the CPU has none.
    temperature = s.temperatures.cpu ? s.temperatures.cpu : s.temperatures.gpu;
    uptime = s.uptime;
    gpu = s.gpu;
    battery = s.battery;
    thermal = s.thermal;
    topCPU = s.topCPU;
    topMemory = s.topMemory;
    model = s.model;
    appVersion = s.appVersion;
    reportedName = s.name;
}

RemoteStatus::RemoteStatus(const NodeExporterReading& r, const std::optional<NodeExporterRates>& rates,
                           double now) {
    // CPU and network figures come from the rates alone, so without rates they stay empty while
    // the rest is still filled.
    if (rates) {
        cpu = rates->cpuPercent;
        networkIn = rates->receiveRate;
        networkOut = rates->transmitRate;
    }
    if (r.cpuCount > 0) cores = r.cpuCount;
    load1 = r.load1;
    // The counts are unsigned, so available memory is capped at the total before subtracting: 9
    // available of 8 gives 0 used instead of wrapping to a huge number.
    if (r.memoryTotal && r.memoryAvailable)
        memoryUsed = *r.memoryTotal - std::min(*r.memoryAvailable, *r.memoryTotal);
    memoryTotal = r.memoryTotal;
    diskFree = r.diskAvailable;
    diskTotal = r.diskSize;
    temperature = r.temperature;
    uptime = r.uptime(now);
    model = r.osName;
    reportedName = r.hostName;
}

RemoteStatus::RemoteStatus(const NodeExporterReading& reading, const std::optional<NodeExporterRates>& rates)
    : RemoteStatus(
          reading, rates,
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

std::optional<double> RemoteStatus::memoryFraction() const {
    // A zero total gives none, which avoids dividing by zero.
    if (!memoryUsed || !memoryTotal || *memoryTotal == 0) return std::nullopt;
    return static_cast<double>(*memoryUsed) / static_cast<double>(*memoryTotal);
}

// Turns free space into the used share: 25 free of 100 gives 0.75. Free space above the total
// counts as the total and gives 0.
std::optional<double> RemoteStatus::diskUsedFraction() const {
    if (!diskFree || !diskTotal || *diskTotal == 0) return std::nullopt;
    return static_cast<double>(*diskTotal - std::min(*diskFree, *diskTotal)) /
           static_cast<double>(*diskTotal);
}

}  // namespace korvista
