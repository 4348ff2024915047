#pragma once

#include <string>

// The power profile that power-profiles-daemon keeps (performance, balanced, power-saver).
namespace korvista::platform {

// Whether the active profile is "power-saver", the desktop's Low Power Mode; false when no daemon answers
// on the bus (an empty address: the system bus) within `timeoutSeconds`.
bool powerSaverActive(const std::string& busAddress = {}, double timeoutSeconds = 0.5);

}  // namespace korvista::platform
