#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// One reading of the internal battery and of the power adapter that feeds it.
namespace korvista {

// One voltage profile that the power adapter advertises.
struct PowerProfile {
    double volts = 0;
    double amps = 0;  // largest current at that voltage

    double watts() const { return volts * amps; }

    friend bool operator==(const PowerProfile&, const PowerProfile&) = default;
};

// Stored as {"volts": .., "amps": ..} in that order; decoding needs both keys as numbers and throws
// otherwise.
void to_json(nlohmann::json& j, const PowerProfile& profile);
void to_json(nlohmann::ordered_json& j, const PowerProfile& profile);
void from_json(const nlohmann::json& j, PowerProfile& profile);
void from_json(const nlohmann::ordered_json& j, PowerProfile& profile);

// Why charging is held back while external power is connected. Two cases carry an integer: the charge limit
// in percent (`chargeLimit`) and the controller's unclassified reason bits (`other`).
struct ChargeHold {
    enum class Case { chargeLimit, other, full, optimized, temperature, adapterTooWeak };

    Case kind = Case::full;
    int64_t value = 0;  // the payload of chargeLimit and other; 0 for the cases without one

    static ChargeHold chargeLimit(int64_t percent) { return {Case::chargeLimit, percent}; }
    static ChargeHold other(int64_t code) { return {Case::other, code}; }
    static ChargeHold full() { return {Case::full, 0}; }
    static ChargeHold optimized() { return {Case::optimized, 0}; }
    static ChargeHold temperature() { return {Case::temperature, 0}; }
    static ChargeHold adapterTooWeak() { return {Case::adapterTooWeak, 0}; }

    bool hasPayload() const { return kind == Case::chargeLimit || kind == Case::other; }

    // Same case, and for the two cases with a payload the same payload.
    friend bool operator==(const ChargeHold& a, const ChargeHold& b) {
        return a.kind == b.kind && (!a.hasPayload() || a.value == b.value);
    }
};

// Why charging is slow. `other` carries the charger's raw, non-zero reason code.
struct SlowCharging {
    enum class Case { other, temperature, adapterLimited, nearFull };

    Case kind = Case::other;
    int64_t value = 0;  // the code of other; 0 for the cases without one

    static SlowCharging other(int64_t code) { return {Case::other, code}; }
    static SlowCharging temperature() { return {Case::temperature, 0}; }
    static SlowCharging adapterLimited() { return {Case::adapterLimited, 0}; }
    static SlowCharging nearFull() { return {Case::nearFull, 0}; }

    bool hasPayload() const { return kind == Case::other; }

    friend bool operator==(const SlowCharging& a, const SlowCharging& b) {
        return a.kind == b.kind && (!a.hasPayload() || a.value == b.value);
    }
};

// One battery and adapter reading. An aggregate, so it can be built field by field or with all 29 fields in
// declaration order. The adapter fields and `hold` are filled only while external power is connected.
struct BatteryStats {
    double percent = 0;  // 0 to 100
    bool isCharging = false;
    bool isPluggedIn = false;
    bool isFullyCharged = false;
    std::optional<double> timeRemaining;  // seconds, only while on battery
    double batteryPower = 0;              // W, into the battery (+) or out of it (-)
    std::optional<double> systemPower;    // W
    int64_t cycleCount = 0;
    std::optional<double> health;       // percent of design capacity, never above 100
    std::optional<double> temperature;  // °C
    std::optional<int64_t> adapterWatts;
    std::optional<double> adapterVoltage;  // V
    std::optional<std::string> adapterName;
    double amperage = 0;                        // mA, + while charging, - while discharging
    double voltage = 0;                         // V
    std::optional<int64_t> designCapacity;      // mAh
    std::optional<int64_t> fullChargeCapacity;  // mAh
    std::optional<int64_t> remainingCapacity;   // mAh
    std::optional<int64_t> designCycleCount;
    std::optional<double> timeToFull;           // seconds, only while charging
    std::optional<double> adapterInputPower;    // W
    std::optional<double> adapterLoss;          // W
    std::optional<double> adapterCurrent;       // A
    std::vector<PowerProfile> adapterProfiles;  // ascending volts
    std::optional<int64_t> adapterPort;         // counted from 1
    bool adapterIsWireless = false;
    std::optional<ChargeHold> hold;
    std::optional<SlowCharging> slowCharging;
    int64_t thermallyLimitedSeconds = 0;

    // Plugged in, not full, and the battery still loses more than 1 W.
    bool drainsWhilePluggedIn() const;
    // Percent of full capacity per hour (negative while discharging); absent without a full-charge capacity
    // of at least 1 mAh or with no current at all.
    std::optional<double> chargeRate() const;

    friend bool operator==(const BatteryStats&, const BatteryStats&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::PowerProfile> {
    std::size_t operator()(const korvista::PowerProfile& v) const noexcept;
};
template <>
struct std::hash<korvista::ChargeHold> {
    std::size_t operator()(const korvista::ChargeHold& v) const noexcept;
};
template <>
struct std::hash<korvista::SlowCharging> {
    std::size_t operator()(const korvista::SlowCharging& v) const noexcept;
};
template <>
struct std::hash<korvista::BatteryStats> {
    std::size_t operator()(const korvista::BatteryStats& v) const noexcept;
};
