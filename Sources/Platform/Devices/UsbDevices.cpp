/*
 * Lists USB devices from sysfs and turns their version and speed texts into compact codes. Storage
 * is not read from the device itself: the links of all block devices are resolved to real paths
 * first, and a USB device has storage when one of those paths lies below its own. An attribute
 * that is missing or does not parse leaves its field absent, and the device is still listed.
 */
#include "Platform/Devices/UsbDevices.hpp"

#include <filesystem>

#include "Platform/Base/ProcText.hpp"

namespace korvista::platform {

namespace {

// Where a sysfs link points, as an absolute path of the machine: links there are relative to their folder.
std::optional<std::string> resolvedLink(const FsRoot& root, const std::string& link) {
    const auto target = root.readLink(link);
    if (!target) return std::nullopt;
    // For /sys/block/sda with the target ../devices/x/block/sda, the folder is /sys/block and the
    // normalized result /sys/devices/x/block/sda. The work is done on the text alone, so paths
    // under another root stay expressed as paths of that machine.
    const std::filesystem::path folder = std::filesystem::path(link).parent_path();
    return (folder / *target).lexically_normal().string();
}

}  // namespace

std::optional<std::uint16_t> parseUsbVersion(std::string_view content) {
    const auto t = text::trim(content);
    const auto dot = t.find('.');
    // Needs at least one digit before the dot and one or two after it; "3", ".2" and "3.200" are
    // turned down.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= t.size() || t.size() - dot - 1 > 2)
        return std::nullopt;
    const auto major = text::integer<std::uint16_t>(t.substr(0, dot));
    // The major number has to fit the high byte of the result.
    if (!major || *major > 0xff) return std::nullopt;
    std::uint16_t minor = 0;
    for (const char c : t.substr(dot + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        // Each decimal digit takes four bits, so "20" becomes 0x20 and not 20.
        minor = static_cast<std::uint16_t>(minor * 16 + (c - '0'));
    }
    if (t.size() - dot - 1 == 1) minor = static_cast<std::uint16_t>(minor * 16);  // "3.2" means 3.20
    // For "3.20" this is 0x0300 | 0x20 = 0x0320.
    return static_cast<std::uint16_t>((*major << 8) | minor);
}

std::optional<int> usbSpeedCode(std::string_view content) {
    const auto mbits = text::decimal(text::trim(content));
    if (!mbits || *mbits <= 0) return std::nullopt;
    // Bounds are inclusive, so a nominal rate gets its own code: 480 gives 2 and 5000 gives 3. A
    // rate between two bounds takes the code of the higher one, and anything above 10000 gives 5.
    if (*mbits <= 1.5) return 0;
    if (*mbits <= 12) return 1;
    if (*mbits <= 480) return 2;
    if (*mbits <= 5000) return 3;
    if (*mbits <= 10000) return 4;
    return 5;
}

std::vector<UsbDevice> usbDevices(const FsRoot& root) {
    std::vector<UsbDevice> out;
    const auto names = root.list("/sys/bus/usb/devices");
    if (names.empty()) return out;

    // Resolved once, before the loop, since every device is compared with the same paths.
    std::vector<std::string> blockPaths;
    for (const auto& block : root.list("/sys/block"))
        if (auto path = resolvedLink(root, "/sys/block/" + block)) blockPaths.push_back(std::move(*path));

    for (const auto& name : names) {
        if (name.find(':') != std::string::npos) continue;
        const std::string folder = "/sys/bus/usb/devices/" + name;
        UsbDevice device;
        device.name = name;
        if (const auto version = root.readLine(folder + "/version"))
            device.bcdUSB = parseUsbVersion(*version);
        if (const auto speed = root.readLine(folder + "/speed")) device.speedCode = usbSpeedCode(*speed);
        if (const auto product = root.readLine(folder + "/product")) device.product = *product;
        if (const auto path = resolvedLink(root, folder)) {
            // The closing slash keeps 1-1 from claiming a disk below 1-10. A hub also matches the
            // disks of devices plugged into it, because their paths run through its own.
            const std::string below = *path + "/";
            for (const auto& block : blockPaths)
                if (block.starts_with(below)) device.hasStorage = true;
        }
        out.push_back(std::move(device));
    }
    return out;
}

}  // namespace korvista::platform
