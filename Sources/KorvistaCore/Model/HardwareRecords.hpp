#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records in which the hardware readers hand chip power, sensors, drives and network links to the
// system snapshot. Plain values: equality and hashing by every field in declaration order.
namespace korvista {

// Chip power and clocks; every reading absent until the chip power sampler fills it.
struct ChipPower {
    std::optional<double> cpuWatts;
    std::optional<double> gpuWatts;
    std::optional<double> aneWatts;
    std::optional<double> dramWatts;
    std::optional<double> efficiencyMHz;
    std::optional<double> performanceMHz;
    std::optional<double> gpuMHz;
    std::optional<double> gpuMaxMHz;

    friend bool operator==(const ChipPower&, const ChipPower&) = default;
};

// Headline temperatures (degrees Celsius) and fans of one tick.
struct SensorStats {
    struct Fan {
        std::string name;
        double rpm = 0;
        std::optional<double> minRPM;
        std::optional<double> maxRPM;

        friend bool operator==(const Fan&, const Fan&) = default;
    };

    std::optional<double> cpuTemperature;
    std::optional<double> gpuTemperature;
    std::optional<double> batteryTemperature;
    std::vector<Fan> fans;  // in fan-number order

    friend bool operator==(const SensorStats&, const SensorStats&) = default;
};

// One named value of the full sensor list; `id` is unique within one list.
struct SensorReading {
    enum class Kind { temperature, voltage, current, power, fan };
    static constexpr std::array<Kind, 5> allKinds{Kind::temperature, Kind::voltage, Kind::current,
                                                  Kind::power, Kind::fan};

    std::string id;
    std::string name;
    std::string group;  // "CPU", "GPU", "Battery", "Memory", "Power supply", "SSD" or "Other"
    Kind kind = Kind::temperature;
    double value = 0;  // in the kind's unit: °C, V, A, W or rpm

    friend bool operator==(const SensorReading&, const SensorReading&) = default;
};

inline constexpr std::array kSensorReadingKindNames{
    std::pair{SensorReading::Kind::temperature, std::string_view{"temperature"}},
    std::pair{SensorReading::Kind::voltage, std::string_view{"voltage"}},
    std::pair{SensorReading::Kind::current, std::string_view{"current"}},
    std::pair{SensorReading::Kind::power, std::string_view{"power"}},
    std::pair{SensorReading::Kind::fan, std::string_view{"fan"}}};
std::string_view toString(SensorReading::Kind kind);
void to_json(nlohmann::json& j, const SensorReading::Kind& kind);
void from_json(const nlohmann::json& j, SensorReading::Kind& kind);  // throws on any other text

// NVMe health; a field is absent when the drive or its driver did not report it.
struct NVMeHealth {
    std::optional<int64_t> percentageUsed;  // may exceed 100
    std::optional<double> temperatureC;
    std::optional<int64_t> powerOnHours;
    std::optional<double> dataWrittenTB;  // 10^12 bytes

    friend bool operator==(const NVMeHealth&, const NVMeHealth&) = default;
};

// Why a drive's health log (its wear, hours and SMART status) is missing.
enum class DriveHealthGap {
    needsHelper,  // an NVMe log page only root may read, and no helper answered for it
    refused,      // asked with the rights to, and the drive or kernel refused
    notRead,      // a drive whose health is not read here (SATA, USB)
};

// One drive in one sample; `id` is the whole-disk device name, unique within one list.
struct DriveInfo {
    std::string id;
    std::string name;
    std::vector<std::string> mountPoints;
    bool isInternal = false;
    bool isRemovable = false;
    std::optional<std::string> model;
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t reserved = 0;  // kept for the superuser: neither used nor free (DiskSpace)
    double readRate = 0;    // bytes per second
    double writeRate = 0;   // bytes per second
    std::optional<std::string> smartStatus;
    std::optional<NVMeHealth> nvmeHealth;
    // Set when the health log was not read: the status, wear and hours are then unmeasured, whatever
    // `nvmeHealth` holds (the controller's temperature needs no rights).
    std::optional<DriveHealthGap> healthGap;

    friend bool operator==(const DriveInfo&, const DriveInfo&) = default;
};

// One network interface; `id` is its kernel name (en0, eth0, wlan0, ...).
struct NetworkInterfaceInfo {
    enum class Kind { wifi, ethernet, cellular, vpn, other };
    static constexpr std::array<Kind, 5> allKinds{Kind::wifi, Kind::ethernet, Kind::cellular, Kind::vpn,
                                                  Kind::other};

    std::string id;
    std::string displayName;
    Kind kind = Kind::other;
    bool isPrimary = false;
    std::vector<std::string> ipv4;  // sorted ascending as text, no duplicates
    std::vector<std::string> ipv6;  // likewise
    std::optional<std::string> macAddress;
    bool isUp = false;
    // On a network device of its own, so its traffic is in the machine's totals; virtual links (bridges,
    // containers' pairs, tunnels) are not, as what they carry also crosses a device.
    bool countsInTotals = false;

    friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

inline constexpr std::array kNetworkInterfaceKindNames{
    std::pair{NetworkInterfaceInfo::Kind::wifi, std::string_view{"wifi"}},
    std::pair{NetworkInterfaceInfo::Kind::ethernet, std::string_view{"ethernet"}},
    std::pair{NetworkInterfaceInfo::Kind::cellular, std::string_view{"cellular"}},
    std::pair{NetworkInterfaceInfo::Kind::vpn, std::string_view{"vpn"}},
    std::pair{NetworkInterfaceInfo::Kind::other, std::string_view{"other"}}};
std::string_view toString(NetworkInterfaceInfo::Kind kind);
void to_json(nlohmann::json& j, const NetworkInterfaceInfo::Kind& kind);
void from_json(const nlohmann::json& j, NetworkInterfaceInfo::Kind& kind);  // throws on any other text

// The current Wi-Fi link; every field absent when not joined or when the system withholds it.
struct WiFiInfo {
    std::optional<std::string> ssid;
    std::optional<int64_t> rssi;   // dBm
    std::optional<int64_t> noise;  // dBm
    std::optional<int64_t> channel;
    std::optional<std::string> band;  // "2.4 GHz", "5 GHz" or "6 GHz"
    std::optional<double> transmitRateMbps;

    friend bool operator==(const WiFiInfo&, const WiFiInfo&) = default;
};

}  // namespace korvista

template <>
struct std::hash<korvista::ChipPower> {
    std::size_t operator()(const korvista::ChipPower& v) const noexcept;
};
template <>
struct std::hash<korvista::SensorStats::Fan> {
    std::size_t operator()(const korvista::SensorStats::Fan& v) const noexcept;
};
template <>
struct std::hash<korvista::SensorStats> {
    std::size_t operator()(const korvista::SensorStats& v) const noexcept;
};
template <>
struct std::hash<korvista::SensorReading> {
    std::size_t operator()(const korvista::SensorReading& v) const noexcept;
};
template <>
struct std::hash<korvista::NVMeHealth> {
    std::size_t operator()(const korvista::NVMeHealth& v) const noexcept;
};
template <>
struct std::hash<korvista::DriveInfo> {
    std::size_t operator()(const korvista::DriveInfo& v) const noexcept;
};
template <>
struct std::hash<korvista::NetworkInterfaceInfo> {
    std::size_t operator()(const korvista::NetworkInterfaceInfo& v) const noexcept;
};
template <>
struct std::hash<korvista::WiFiInfo> {
    std::size_t operator()(const korvista::WiFiInfo& v) const noexcept;
};
