/*
 * Converts power profiles to and from JSON, derives two judgements from a battery reading, and
 * hashes the battery records. One template pair serves both JSON types, so the plain and the
 * ordered form cannot drift apart.
 */
#include "KorvistaCore/Model/BatteryRecords.hpp"

#include "KorvistaCore/Model/RecordSupport.hpp"

namespace korvista {

namespace {

template <class BasicJson>
void encode(BasicJson& j, const PowerProfile& p) {
    j = BasicJson::object();
    // The ordered JSON type keeps keys as inserted, so these two lines fix the stored order.
    j["volts"] = p.volts;
    j["amps"] = p.amps;
}

template <class BasicJson>
void decode(const BasicJson& j, PowerProfile& p) {
    if (!j.is_object())
        record::failType(j, std::string("PowerProfile must be an object, not ") + j.type_name());
    // Filled apart from the target, so a missing or wrong key throws before p has changed.
    PowerProfile out;
    out.volts = record::requireNumber(j, "volts");
    out.amps = record::requireNumber(j, "amps");
    p = out;
}

}  // namespace

void to_json(nlohmann::json& j, const PowerProfile& profile) {
    encode(j, profile);
}
void to_json(nlohmann::ordered_json& j, const PowerProfile& profile) {
    encode(j, profile);
}
void from_json(const nlohmann::json& j, PowerProfile& profile) {
    decode(j, profile);
}
void from_json(const nlohmann::ordered_json& j, PowerProfile& profile) {
    decode(j, profile);
}

bool BatteryStats::drainsWhilePluggedIn() const {
    // Negative power flows out of the battery. Exactly -1.0 W does not count yet.
    return isPluggedIn && !isFullyCharged && batteryPower < -1.0;
}

std::optional<double> BatteryStats::chargeRate() const {
    // The capacity check also keeps the division below away from zero.
    if (!fullChargeCapacity || *fullChargeCapacity < 1 || amperage == 0) return std::nullopt;
    // mA over mAh is a share per hour: 2000 mA into 5000 mAh gives 40 percent per hour, and -1000
    // mA gives -20.
    return amperage / static_cast<double>(*fullChargeCapacity) * 100.0;
}

}  // namespace korvista

using korvista::record::hashFields;

std::size_t std::hash<korvista::PowerProfile>::operator()(const korvista::PowerProfile& v) const noexcept {
    return hashFields(v.volts, v.amps);
}

std::size_t std::hash<korvista::ChargeHold>::operator()(const korvista::ChargeHold& v) const noexcept {
    // Equality ignores the value of a case without a payload, so the hash must leave it out too,
    // or equal holds could hash differently.
    return v.hasPayload() ? hashFields(v.kind, v.value) : hashFields(v.kind);
}

std::size_t std::hash<korvista::SlowCharging>::operator()(const korvista::SlowCharging& v) const noexcept {
    return v.hasPayload() ? hashFields(v.kind, v.value) : hashFields(v.kind);
}

std::size_t std::hash<korvista::BatteryStats>::operator()(const korvista::BatteryStats& v) const noexcept {
    // Lists the same 29 fields that the defaulted equality compares. A new field joins the
    // equality by itself but has to be added here by hand; without it, readings that differ only
    // there would share a hash.
    return hashFields(v.percent, v.isCharging, v.isPluggedIn, v.isFullyCharged, v.timeRemaining,
                      v.batteryPower, v.systemPower, v.cycleCount, v.health, v.temperature, v.adapterWatts,
                      v.adapterVoltage, v.adapterName, v.amperage, v.voltage, v.designCapacity,
                      v.fullChargeCapacity, v.remainingCapacity, v.designCycleCount, v.timeToFull,
                      v.adapterInputPower, v.adapterLoss, v.adapterCurrent, v.adapterProfiles, v.adapterPort,
                      v.adapterIsWireless, v.hold, v.slowCharging, v.thermallyLimitedSeconds);
}
