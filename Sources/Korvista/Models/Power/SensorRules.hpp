#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Events/FanSpinUps.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// What the Temperatures page, its sensor list and its spin-up card show.
namespace korvista::SensorRules {

// A temperature card: its tint and bar follow the Celsius value whatever the display unit.
struct TemperatureCard {
    std::string title;
    std::string symbol;
    double celsius = 0;
};
// The CPU, GPU and battery cards of the temperatures that are present, in that order.
std::vector<TemperatureCard> temperatureCards(const SensorStats& sensors);
NamedColor temperatureTint(double celsius);  // green < 60, orange < 80, else red (also not a number)
double temperatureFraction(double celsius);  // celsius / 105
// The line under the level's word (`label`): what each sign of heat means, a device's alarm included; why
// there is none when the thermal state was not read.
std::string thermalLine(std::optional<ThermalLevel> level, const std::vector<platform::ThermalSignal>& signs);
// Short enough for the card's two caption lines; the card's help names the signals read.
inline constexpr const char* thermalNotMeasured = "Not measured: Linux reports no heat signals here.";
// The chart card shows from three values.
bool showsChart(std::size_t values);
inline constexpr double chartTop = 110;

// The fan bar: (rpm - min) / (max - min); none without a maximum above 0.
std::optional<double> fanFraction(const SensorStats::Fan& fan);
// The speed as a whole number, the fraction cut off: "1,499 rpm".
std::string rpmText(double rpm);
inline constexpr const char* noFansText = "This computer has no fans, or does not report them.";
inline constexpr const char* readingFansText = "Reading the fan sensors\u2026";
inline constexpr const char* sensorsOffText =
    "Sensor reading is off. Turn on Temperatures and fans in Settings \u2192 Performance.";
// The fans card without a fan: "no fans" only once the sensors were read, which is not the case before the
// first reading; with sensor reading switched off no reading ever comes.
inline const char* fansEmptyText(bool sensorsRead, bool sensorsOn = true) {
    if (!sensorsOn) return sensorsOffText;
    return sensorsRead ? noFansText : readingFansText;
}

// The sensor list.
inline constexpr const char* showRawKey = "sensorListShowRawKeys";
struct Filter {
    std::optional<SensorReading::Kind> kind;
    std::string search;
    bool showRaw = false;
};
std::vector<SensorReading> filtered(const std::vector<SensorReading>& readings, const Filter& filter);
// Grouped by group (plain text order), readings by name (numbers by value, letter case ignored; stable).
std::vector<std::pair<std::string, std::vector<SensorReading>>> groups(
    const std::vector<SensorReading>& filtered);
std::string format(const SensorReading& reading);
// "reading…" until the list was read, "none" when it was read empty, "off" while sensor reading is switched
// off, else "{shown} of {total}".
std::string listTrailing(std::size_t shown, std::size_t total, bool read = false, bool sensorsOn = true);
inline constexpr const char* noSensorsText =
    "This computer reports no sensors: the kernel lists no hardware monitors under /sys/class/hwmon.";
std::string kindLabel(SensorReading::Kind kind);  // "Temperature", ...

// The spin-ups card.
struct SpinUpRow {
    std::string mainLine;  // "Up to 4,200 rpm for 12m"
    std::string culprits;  // "Busiest before: …" or "No single app stood out."
    friend bool operator==(const SpinUpRow&, const SpinUpRow&) = default;
};
SpinUpRow spinUpRow(const FanSpinUps::SpinUp& spinUp);
// Newest first.
std::vector<FanSpinUps::SpinUp> newestFirst(std::vector<FanSpinUps::SpinUp> spinUps);
inline constexpr const char* spinUpsExplanation =
    "When the fans sped up, and which apps were busiest in the ten minutes before. Heavy apps usually make a "
    "computer warm; the fans follow a little later.";
inline constexpr const char* quietText = "The fans stayed quiet today.";
inline constexpr const char* noDataText =
    "Not enough data yet. Korvista notes the fan speed once a minute while it runs.";

}  // namespace korvista::SensorRules
