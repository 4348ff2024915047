/*
 * Converts the snapshot's enumerations to and from numbers and text, and supplies derived figures
 * and hashes for its stats records. Memory pressure travels in JSON as its integer, while its
 * label serves display only. Both enumerations are looked up in the header's tables, so a value
 * without a row there is not recognised. Each hash uses only fields that the record's equality
 * also compares, which keeps equal records in the same bucket.
 */
#include "KorvistaCore/Model/SystemSnapshot.hpp"

#include <chrono>

#include "KorvistaCore/Model/RecordSupport.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"

namespace korvista {

std::optional<MemoryPressure> memoryPressureFromRawValue(int64_t value) {
    // Searching the table instead of casting keeps out numbers between the levels: 3 matches no
    // row and gives none.
    for (const auto& [pressure, text] : kMemoryPressureLabels)
        if (rawValue(pressure) == value) return pressure;
    return std::nullopt;
}

std::string label(MemoryPressure pressure) {
    return std::string(record::textOf(kMemoryPressureLabels, pressure));
}

void to_json(nlohmann::json& j, const MemoryPressure& pressure) {
    j = rawValue(pressure);
}

void from_json(const nlohmann::json& j, MemoryPressure& pressure) {
    if (!j.is_number_integer())
        record::failType(j, std::string("MemoryPressure must be an integer, not ") + j.type_name());
    std::optional<MemoryPressure> found;
    // The JSON library keeps integers parsed without a minus sign as unsigned, and others as
    // signed. A signed value may still be positive, as when set from a C++ int, so both branches
    // need the lookup.
    if (j.is_number_unsigned()) {
        const auto v = j.get<uint64_t>();
        // The bound comes before the cast, so a huge unsigned number never reaches the signed
        // type; 0 and 3 pass it and fail in the table.
        if (v <= 4) found = memoryPressureFromRawValue(static_cast<int64_t>(v));
    } else {
        found = memoryPressureFromRawValue(j.get<int64_t>());
    }
    if (!found) record::failType(j, "MemoryPressure must be 1, 2 or 4, not " + j.dump());
    pressure = *found;
}

std::string_view toString(ThermalLevel thermal) {
    return record::textOf(kThermalLevelNames, thermal);
}

std::optional<ThermalLevel> thermalLevelFromString(std::string_view text) {
    return record::caseOf(kThermalLevelNames, text);
}

std::string label(std::optional<MemoryPressure> pressure) {
    return pressure ? label(*pressure) : std::string("\u2013");
}

std::string label(std::optional<ThermalLevel> thermal) {
    return thermal ? std::string(toString(*thermal)) : std::string("\u2013");
}

int64_t CPUStats::efficiencyCores() const {
    int64_t count = 0;
    for (const auto& cluster : clusters)
        if (cluster.kind == CoreKind::efficiency) count += cluster.count();
    return count;
}

double currentDate() {
    using namespace std::chrono;
    // The double keeps fractions of a second. This is wall-clock time, which can jump when the
    // clock is set.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace korvista

using korvista::record::hashFields;

std::size_t std::hash<korvista::CPUStats>::operator()(const korvista::CPUStats& v) const noexcept {
    // Idle, clusters and load average stay out because equality ignores them; hashing them would
    // let equal records hash apart.
    return hashFields(v.user, v.system, v.perCore);
}

std::size_t std::hash<korvista::MemoryStats>::operator()(const korvista::MemoryStats& v) const noexcept {
    // Absent pressure goes in as 0, which no level uses.
    return hashFields(v.total, v.app, v.wired, v.compressed, v.cachedFiles, v.swapUsed, v.swapTotal,
                      v.pressure ? korvista::rawValue(*v.pressure) : 0, v.swapOutRate);
}

double korvista::DiskStats::usedFraction() const {
    return DiskSpace::usedFraction(total, free, reserved);
}

std::size_t std::hash<korvista::DiskStats>::operator()(const korvista::DiskStats& v) const noexcept {
    return hashFields(v.volumeName, v.total, v.free, v.reserved, v.readRate, v.writeRate, v.readSinceLaunch,
                      v.writtenSinceLaunch);
}

std::size_t std::hash<korvista::NetworkStats>::operator()(const korvista::NetworkStats& v) const noexcept {
    return hashFields(v.inRate, v.outRate, v.receivedSinceLaunch, v.sentSinceLaunch);
}

std::size_t std::hash<korvista::GPUStats>::operator()(const korvista::GPUStats& v) const noexcept {
    return hashFields(v.name, v.utilization, v.memoryInUse);
}
