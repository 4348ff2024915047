#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

namespace korvista {

// Finds USB storage that could run at USB 3 speed but is connected at USB 2 speed or slower, usually
// through a USB 2 or charging cable, or a hub in between. Stateless; safe from any thread.
namespace USBLinkCheck {

struct SlowLink {
    std::string name;       // the device's product name, or "USB drive"
    std::string supports;   // the version the device declares: "USB 3.2"
    std::string connected;  // the link's speed text: "USB 2 · 480 Mbit/s"

    std::string id() const { return name + connected; }
    friend bool operator==(const SlowLink&, const SlowLink&) = default;
};

// At most one link per USB device, in the order the system lists the devices; empty when none is slow or
// the machine has no USB.
std::vector<SlowLink> slowStorage(const platform::FsRoot& root = platform::FsRoot::system());

// A device declaring USB 3.0 or later (0x0300) that is linked below 5 Gbit/s (speed code below 3).
bool isSlow(std::int64_t bcdUSB, std::int64_t deviceSpeed);

// The speed text of a link speed code: 0 "USB 1 · 1.5 Mbit/s", 1 "USB 1 · 12 Mbit/s", 2 "USB 2 · 480 Mbit/s",
// 3 "USB 3 · 5 Gbit/s", 4 "USB 3 · 10 Gbit/s", any other "USB 3 · 20 Gbit/s".
std::string describe(std::int64_t speed);

}  // namespace USBLinkCheck
}  // namespace korvista

template <>
struct std::hash<korvista::USBLinkCheck::SlowLink> {
    std::size_t operator()(const korvista::USBLinkCheck::SlowLink& v) const noexcept;
};
