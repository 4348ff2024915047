#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

namespace platform {
class BatterySource;
}

// The battery levels of one connected accessory; identified by its name.
struct DeviceBattery {
    struct Level {
        std::optional<std::string> label;  // "Left", "Right" or "Case"; absent for a device's main battery
        std::int64_t percent = 0;

        friend bool operator==(const Level&, const Level&) = default;
    };

    std::string name;
    std::string kind;           // the report's device type, or "Keyboard", "Touchpad", "Mouse", "Accessory"
    std::vector<Level> levels;  // never empty for a listed device

    const std::string& id() const { return name; }
    // The smallest level; 0 without levels.
    std::int64_t lowest() const;

    friend bool operator==(const DeviceBattery&, const DeviceBattery&) = default;
};

// Lists the accessories that report a battery: the Bluetooth report of the system profiler merged with the
// input devices that publish a battery percentage, sorted by name. Keeps nothing between calls.
class DeviceBatterySampler {
public:
    // Far longer than the profiler takes, yet a bound on a hung one.
    static constexpr double kToolTimeLimitSeconds = 30;

    DeviceBatterySampler() = delete;

    // Blocks while the profiler runs (at most its time limit).
    static std::vector<DeviceBattery> sample();
    static std::vector<DeviceBattery> sample(platform::BatterySource& source, const std::string& profilerPath,
                                             double toolTimeLimitSeconds = kToolTimeLimitSeconds);

    // The devices of the profiler's Bluetooth report ("SPBluetoothDataType" as JSON), in report order.
    static std::vector<DeviceBattery> parseBluetooth(std::string_view bytes);
    // The input devices with a battery percentage, once per product name.
    static std::vector<DeviceBattery> hidDevices(platform::BatterySource& source);
    // Merges the two lists (the Bluetooth entry wins on an equal name) and sorts by name, case-insensitively
    // in the current locale.
    static std::vector<DeviceBattery> merge(std::vector<DeviceBattery> bluetooth,
                                            const std::vector<DeviceBattery>& hid);

private:
    static std::vector<DeviceBattery> bluetoothDevices(const std::string& profilerPath,
                                                       double timeLimitSeconds);
};

}  // namespace korvista

template <>
struct std::hash<korvista::DeviceBattery::Level> {
    std::size_t operator()(const korvista::DeviceBattery::Level& v) const noexcept;
};
template <>
struct std::hash<korvista::DeviceBattery> {
    std::size_t operator()(const korvista::DeviceBattery& v) const noexcept;
};
