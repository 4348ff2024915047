/*
 * Compares the USB version each device declares with the speed it is linked at and turns every
 * storage device that falls short into a row of display text.
 */
#include "KorvistaCore/Status/USBLinkCheck.hpp"

#include <functional>

#include "Platform/Devices/UsbDevices.hpp"

namespace korvista::USBLinkCheck {

bool isSlow(std::int64_t bcdUSB, std::int64_t deviceSpeed) {
    return bcdUSB >= 0x0300 && deviceSpeed < 3;
}

std::string describe(std::int64_t speed) {
    switch (speed) {
        case 0: return "USB 1 · 1.5 Mbit/s";
        case 1: return "USB 1 · 12 Mbit/s";
        case 2: return "USB 2 · 480 Mbit/s";
        case 3: return "USB 3 · 5 Gbit/s";
        case 4: return "USB 3 · 10 Gbit/s";
        default: return "USB 3 · 20 Gbit/s";
    }
}

std::vector<SlowLink> slowStorage(const platform::FsRoot& root) {
    std::vector<SlowLink> out;
    for (const auto& device : platform::usbDevices(root)) {
        if (!device.bcdUSB || !device.speedCode || !isSlow(*device.bcdUSB, *device.speedCode)) continue;
        // A slow hub or keyboard is no storage; a hub with a drive anywhere below it counts.
        if (!device.hasStorage) continue;
        SlowLink link;
        link.name = device.product && !device.product->empty() ? *device.product : "USB drive";
        // The version is binary-coded decimal, one digit per four bits: 0x0320 gives 0x0320 >> 8 =
        // 3 and (0x0320 >> 4) & 0xf = 2, so "USB 3.2". The lowest digit is dropped.
        link.supports = "USB " + std::to_string((*device.bcdUSB >> 8) & 0xff) + "." +
                        std::to_string((*device.bcdUSB >> 4) & 0xf);
        link.connected = describe(*device.speedCode);
        out.push_back(std::move(link));
    }
    return out;
}

}  // namespace korvista::USBLinkCheck

std::size_t std::hash<korvista::USBLinkCheck::SlowLink>::operator()(
    const korvista::USBLinkCheck::SlowLink& v) const noexcept {
    std::size_t h = std::hash<std::string>{}(v.name);
    // Mixes the same three fields that equality compares, so equal links hash alike; the shifts
    // make the order of the parts matter.
    for (const auto* part : {&v.supports, &v.connected})
        h ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}
