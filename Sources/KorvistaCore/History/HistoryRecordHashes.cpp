/*
 * Hashes process totals and recorded sessions by value, each operator giving its record's fields
 * to hashFields; a field may be listed only if the type's equality compares it, since equal
 * records must hash alike.
 */
#include "KorvistaCore/History/ProcessAttribution.hpp"
#include "KorvistaCore/History/RecordingSession.hpp"
#include "KorvistaCore/Model/RecordSupport.hpp"

using korvista::record::hashFields;

std::size_t std::hash<korvista::ProcessTotal>::operator()(const korvista::ProcessTotal& v) const noexcept {
    return hashFields(v.appID, v.appName, v.pid, v.name, v.command, v.averageCPU, v.peakMemory, v.diskBytes,
                      v.networkBytes);
}

std::size_t std::hash<korvista::RecordingSession>::operator()(
    const korvista::RecordingSession& v) const noexcept {
    // The figures count as well as the id, so a session still being recorded can hash differently
    // from one read to the next.
    return hashFields(v.id, v.name, v.started, v.ended, v.samples, v.averageCPU, v.peakCPU, v.peakMemory,
                      v.energyWh, v.diskBytes, v.networkBytes, v.leftOutSamples);
}

std::size_t std::hash<korvista::SessionSample>::operator()(const korvista::SessionSample& v) const noexcept {
    return hashFields(v.date, v.seconds, v.cpu, v.memory, v.gpu, v.diskRead, v.diskWrite, v.netIn, v.netOut,
                      v.power, v.cpuTemperature, v.pressure);
}

std::size_t std::hash<korvista::SessionApp>::operator()(const korvista::SessionApp& v) const noexcept {
    // No session id goes in, so equal figures for one app in two sessions hash alike.
    return hashFields(v.id, v.name, v.averageCPU, v.peakCPU, v.peakMemory, v.energyWh, v.diskBytes,
                      v.networkBytes, v.topProcess);
}
