#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

namespace korvista::platform {

// A video capture device that some process holds open.
struct CameraUse {
    std::string device;              // "/dev/video0"
    std::string name;                // /sys/class/video4linux/video0/name; "Camera" when it has none
    std::vector<std::int32_t> pids;  // the processes holding it, ascending
    friend bool operator==(const CameraUse&, const CameraUse&) = default;
};

// The /dev/video* nodes held open, from the descriptors in /proc/<pid>/fd, in device order; none without a
// device in /sys/class/video4linux. Processes whose descriptors this user may not read are not seen.
std::vector<CameraUse> camerasInUse(const FsRoot& root = FsRoot::system());

}  // namespace korvista::platform
