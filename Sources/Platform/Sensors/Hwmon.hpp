#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The machine's hardware monitors (/sys/class/hwmon) and thermal zones (/sys/class/thermal), handed out as
// sensor services: one per channel, each with a product name and a value read on demand.
namespace korvista::platform {

enum class SensorChannelKind { temperature, voltage, current, power, fan };

// One channel of a monitor chip. Values come in °C, V, A, W and rpm.
struct SensorChannel {
    std::string chip;       // the monitor's name ("coretemp", "amdgpu", "BAT0") or the thermal zone's type
    std::string label;      // the channel's label ("Core 0", "edge"), else its attribute name ("temp1")
    bool labelled = false;  // the label came from the driver
    std::string product;    // "<chip> <label>"; a thermal zone's type alone
    std::string input;      // absolute path of the value file
    double divisor = 1;     // file value / divisor = value in the kind's unit
    std::string minimum;    // fans: paths of the minimum and maximum files, empty when there are none
    std::string maximum;

    friend bool operator==(const SensorChannel&, const SensorChannel&) = default;
};

class HwmonSource {
public:
    virtual ~HwmonSource() = default;

    // The channels of one kind, chips in their kernel order and channels by number. Empty on a machine
    // without monitors. A list stays valid for re-reading while the chips stay.
    virtual std::vector<SensorChannel> channels(SensorChannelKind kind) = 0;
    // The current value of a channel file divided into the kind's unit; absent when it cannot be read now.
    virtual std::optional<double> read(const std::string& path, double divisor) = 0;

    static HwmonSource& system();
};

// The Linux backend under `root`. The "applesmc" monitor is left out: the system management controller's
// own client reads it.
std::unique_ptr<HwmonSource> makeLinuxHwmonSource(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
