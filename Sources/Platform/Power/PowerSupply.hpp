#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The kernel's power supplies (/sys/class/power_supply) and the USB-C ports that feed the machine
// (/sys/class/typec with their partners' power-delivery capabilities), read as they stand.
namespace korvista::platform {

// One power supply: its folder name and its readable attributes among those the battery readers use
// (kPowerSupplyAttributes), each as the file's first line without surrounding blanks.
struct PowerSupplyEntry {
    std::string name;
    std::map<std::string, std::string, std::less<>> attributes;

    std::optional<std::string_view> attribute(std::string_view key) const;
    // The attribute as a base-10 integer; absent when missing or not a whole number.
    std::optional<std::int64_t> integer(std::string_view key) const;
    // "Battery", "Mains", "USB", "Wireless", ...; empty when the kernel gives none.
    std::string_view type() const;
    // The supply powers a peripheral (a mouse, a headset), not this machine.
    bool isDeviceScope() const;
    bool isBattery() const { return type() == "Battery"; }

    friend bool operator==(const PowerSupplyEntry&, const PowerSupplyEntry&) = default;
};

// The attribute files read. Each read of a battery attribute may ask the firmware, so nothing else is read.
extern const std::vector<std::string_view> kPowerSupplyAttributes;

// Every supply in name order; empty when the class folder is missing.
std::vector<PowerSupplyEntry> readPowerSupplies(const FsRoot& root = FsRoot::system());

// The active choice of a sysfs choice list: "source [sink]" gives "sink", "C [PD] PD_PPS" gives "PD"; a
// text without brackets is returned whole.
std::string_view activeChoice(std::string_view text);

// One source capability of a power-delivery partner: the highest voltage and current it offers.
struct PowerDeliveryProfile {
    std::int64_t millivolts = 0;
    std::int64_t milliamps = 0;
    friend bool operator==(const PowerDeliveryProfile&, const PowerDeliveryProfile&) = default;
};

// One USB-C port.
struct TypecPort {
    int number = 0;                 // N of portN
    bool partnerConnected = false;  // portN-partner exists
    bool sinking = false;           // the port's active power role is "sink": the partner feeds this machine
    std::vector<PowerDeliveryProfile> partnerSourceCapabilities;  // in the partner's order
    friend bool operator==(const TypecPort&, const TypecPort&) = default;
};

// Every portN of /sys/class/typec in port-number order; empty without the class.
std::vector<TypecPort> readTypecPorts(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
