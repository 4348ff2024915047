/*
 * Gives the two Kind enums their text and JSON forms and hashes the hardware records. Text,
 * writing and reading of a kind go through one name table from the header, so a name changed there
 * changes the output and the accepted input together. The hash operators hand a record's fields to
 * hashFields. A hash may only draw on what equality compares, or equal records would land in
 * different buckets.
 */
#include "KorvistaCore/Model/HardwareRecords.hpp"

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista {

std::string_view toString(SensorReading::Kind kind) {
    return record::textOf(kSensorReadingKindNames, kind);
}

void to_json(nlohmann::json& j, const SensorReading::Kind& kind) {
    // Copies the name into a string of its own, so the JSON value does not point into the name
    // table.
    j = std::string(toString(kind));
}

void from_json(const nlohmann::json& j, SensorReading::Kind& kind) {
    // The assignment runs only once decoding has succeeded; when it throws, the caller's kind
    // keeps its former value.
    kind = record::decodeCase(j, kSensorReadingKindNames, "SensorReading.Kind");
}

std::string_view toString(NetworkInterfaceInfo::Kind kind) {
    return record::textOf(kNetworkInterfaceKindNames, kind);
}

void to_json(nlohmann::json& j, const NetworkInterfaceInfo::Kind& kind) {
    j = std::string(toString(kind));
}

void from_json(const nlohmann::json& j, NetworkInterfaceInfo::Kind& kind) {
    kind = record::decodeCase(j, kNetworkInterfaceKindNames, "NetworkInterfaceInfo.Kind");
}

}  // namespace korvista

using korvista::record::hashFields;

std::size_t std::hash<korvista::ChipPower>::operator()(const korvista::ChipPower& v) const noexcept {
    return hashFields(v.cpuWatts, v.gpuWatts, v.aneWatts, v.dramWatts, v.efficiencyMHz, v.performanceMHz,
                      v.gpuMHz, v.gpuMaxMHz);
}

std::size_t std::hash<korvista::SensorStats::Fan>::operator()(
    const korvista::SensorStats::Fan& v) const noexcept {
    return hashFields(v.name, v.rpm, v.minRPM, v.maxRPM);
}

std::size_t std::hash<korvista::SensorStats>::operator()(const korvista::SensorStats& v) const noexcept {
    return hashFields(v.cpuTemperature, v.gpuTemperature, v.batteryTemperature, v.fans);
}

std::size_t std::hash<korvista::SensorReading>::operator()(const korvista::SensorReading& v) const noexcept {
    return hashFields(v.id, v.name, v.group, toString(v.kind), v.value);
}

std::size_t std::hash<korvista::NVMeHealth>::operator()(const korvista::NVMeHealth& v) const noexcept {
    return hashFields(v.percentageUsed, v.temperatureC, v.powerOnHours, v.dataWrittenTB);
}

std::size_t std::hash<korvista::DriveInfo>::operator()(const korvista::DriveInfo& v) const noexcept {
    // An absent gap is hashed as -1, because the enumerators start at 0: needsHelper gives 0 and
    // notRead gives 2, so no real gap shares the number of none.
    return hashFields(v.id, v.name, v.mountPoints, v.isInternal, v.isRemovable, v.model, v.total, v.free,
                      v.reserved, v.readRate, v.writeRate, v.smartStatus, v.nvmeHealth,
                      v.healthGap ? static_cast<int>(*v.healthGap) : -1);
}

std::size_t std::hash<korvista::NetworkInterfaceInfo>::operator()(
    const korvista::NetworkInterfaceInfo& v) const noexcept {
    return hashFields(v.id, v.displayName, toString(v.kind), v.isPrimary, v.ipv4, v.ipv6, v.macAddress,
                      v.isUp, v.countsInTotals);
}

std::size_t std::hash<korvista::WiFiInfo>::operator()(const korvista::WiFiInfo& v) const noexcept {
    return hashFields(v.ssid, v.rssi, v.noise, v.channel, v.band, v.transmitRateMbps);
}
