#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Graphics cards (/sys/class/drm) and the graphics time of their clients (DRM fdinfo); neural processors
// (the kernel's compute accelerators, /sys/class/accel: Intel's NPU, AMD's XDNA), which are DRM devices under
// another name, and the memory of their clients from the same fdinfo keys.
namespace korvista::platform {

// One graphics card and what its driver publishes about it.
struct DrmCard {
    std::string name;    // "card0"
    std::string driver;  // the kernel driver's name ("amdgpu", "i915", "nouveau"); empty when unbound
    std::optional<std::uint16_t> vendorId;  // PCI ids, for a card on the PCI bus
    std::optional<std::uint16_t> deviceId;
    std::optional<double> busyPercent;  // the engine's load, where the driver reports it (gpu_busy_percent)
    std::optional<std::uint64_t> vramUsed;  // bytes of video memory in use (mem_info_vram_used)
    friend bool operator==(const DrmCard&, const DrmCard&) = default;
};

// The cards under `root`, in name order ("card0", "card1", ...; connectors such as "card0-DP-1" and render
// nodes are not cards). Empty when there is no graphics device.
std::vector<DrmCard> drmCards(const FsRoot& root = FsRoot::system());

// The device's name in the PCI id database (/usr/share/hwdata/pci.ids or /usr/share/misc/pci.ids), absent
// when the database or the entry is missing.
std::optional<std::string> pciDeviceName(const FsRoot& root, std::uint16_t vendor, std::uint16_t device);

// What the fdinfo of one open DRM file says about its client.
struct DrmFdinfo {
    std::string driver;             // drm-driver
    std::string pdev;               // drm-pdev, empty when not given
    std::string clientId;           // drm-client-id, empty when not given
    std::uint64_t engineNanos = 0;  // the sum of every drm-engine-<name> time, in nanoseconds
    bool hasEngineTime = false;
    // Bytes of the client's buffers over every memory region: what is resident (drm-resident-<region>, or
    // the older drm-memory-<region>), or where the driver gives no resident figure, the total it asked for
    // (drm-total-<region>).
    std::uint64_t memoryBytes = 0;
    bool hasMemory = false;
    friend bool operator==(const DrmFdinfo&, const DrmFdinfo&) = default;
};
// Absent when the text is not the fdinfo of a DRM client (no drm-driver line).
std::optional<DrmFdinfo> parseDrmFdinfo(std::string_view text);

// The processes that composite the desktop and so hold the graphics work of every app that draws through
// them, in the order they are looked for among the clients (names as /proc/<pid>/comm gives them).
inline constexpr std::array<std::string_view, 8> compositorNames{
    "gnome-shell", "kwin_wayland", "kwin_x11", "sway", "Hyprland", "weston", "Xorg", "Xwayland"};

// One DRM client with the process that holds it. A client open in several descriptors or processes (a
// duplicated or passed descriptor) is listed once, under the lowest pid.
struct DrmClientTime {
    std::int32_t pid = 0;
    std::string client;  // "<pdev>/<client id>"; unique within one call
    std::uint64_t engineNanos = 0;
    friend bool operator==(const DrmClientTime&, const DrmClientTime&) = default;
};
// Every DRM client that reports engine time, found through /proc/<pid>/fd and /proc/<pid>/fdinfo of the
// processes this user may inspect.
std::vector<DrmClientTime> drmClients(const FsRoot& root = FsRoot::system());

// Calls `each` once for every client of the devices whose node path begins with `devicePrefix`
// ("/dev/dri/", "/dev/accel/"), with the pid that holds it, its key "<pdev>/<client id>" and its fdinfo;
// lowest pid first, a client open in several descriptors or processes only once.
void forEachDrmClient(
    const FsRoot& root, std::string_view devicePrefix,
    const std::function<void(std::int32_t pid, const std::string& client, const DrmFdinfo& info)>& each);

// One neural processor.
struct AccelDevice {
    std::string name;    // "accel0"
    std::string driver;  // "intel_vpu", "amdxdna"; empty when unbound
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> deviceId;
    friend bool operator==(const AccelDevice&, const AccelDevice&) = default;
};
// The neural processors under `root`, in name order; empty on a machine without one.
std::vector<AccelDevice> accelDevices(const FsRoot& root = FsRoot::system());

// The memory one client of a neural processor holds, under the process that holds it (the lowest pid for a
// client shared between processes).
struct AccelClientMemory {
    std::int32_t pid = 0;
    std::string client;  // "<pdev>/<client id>"
    std::uint64_t bytes = 0;
    friend bool operator==(const AccelClientMemory&, const AccelClientMemory&) = default;
};
// Every client of /dev/accel/* that reports its memory, among the processes this user may inspect.
std::vector<AccelClientMemory> accelClients(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
