#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The NVMe SMART / Health Information log page through the kernel's admin command passthrough.
namespace korvista::platform {

inline constexpr std::size_t kNvmeSmartLogSize = 512;

// Sends Get Log Page (log 0x02, all namespaces) to the controller behind the device node (a namespace such
// as /dev/nvme0n1, or the controller /dev/nvme0) and returns the 512-byte page. Absent when the node cannot
// be opened, is not NVMe, or the kernel refuses the command (administrator rights are needed).
std::optional<std::vector<std::uint8_t>> readNvmeSmartLog(const std::string& devicePath);

}  // namespace korvista::platform
