#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Desktop/DesktopBus.hpp"

// The processes the user's desktop session rests on, found by what they do rather than by their names.
namespace korvista::platform {

// The owners of the session bus's own name (the bus daemon), of the notification service, the tray watcher
// and the session managers' names on `bus`, then displayHolders of `display` (the X server, the window
// manager, compositor and tray host). Asks the bus and the display and waits for them: off the main thread.
std::vector<std::int32_t> sessionHolders(const DesktopBus& bus = DesktopBus::session(),
                                         const std::string& display = {});

}  // namespace korvista::platform
