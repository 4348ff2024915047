#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The USB devices of /sys/bus/usb/devices with their declared version, link speed and storage.
namespace korvista::platform {

struct UsbDevice {
    std::string name;  // the kernel's name: "usb1" (a root hub), "1-2", "2-1.4"
    std::optional<std::uint16_t>
        bcdUSB;  // the USB version the device declares, as in its descriptor (0x0320)
    // The link speed as a code: 0 = 1.5 Mbit/s, 1 = 12 Mbit/s, 2 = 480 Mbit/s, 3 = 5 Gbit/s, 4 = 10 Gbit/s,
    // 5 = 20 Gbit/s or more.
    std::optional<int> speedCode;
    std::optional<std::string> product;  // the product text the device reports
    bool hasStorage = false;             // a block device lies anywhere below it
    friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

// Every USB device (interfaces, whose names hold a ':', are not devices), in the kernel's listing order.
// Empty when the machine has no USB.
std::vector<UsbDevice> usbDevices(const FsRoot& root = FsRoot::system());

// sysfs "version" text (" 3.20") as the descriptor's binary-coded version (0x0320).
std::optional<std::uint16_t> parseUsbVersion(std::string_view text);
// sysfs "speed" text in Mbit/s ("480", "1.5", "5000") as the speed code above.
std::optional<int> usbSpeedCode(std::string_view text);

}  // namespace korvista::platform
