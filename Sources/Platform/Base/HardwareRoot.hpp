#pragma once

#include "Platform/Base/FsRoot.hpp"

namespace korvista::platform {

// The root the machine's hardware readers (power supplies, USB-C ports, hardware monitors, thermal zones)
// read /sys through: the folder KORVISTA_SYSFS_ROOT names, laid out like a captured tree, so page captures
// can show a laptop's readings; else the real root.
const FsRoot& hardwareRoot();

}  // namespace korvista::platform
