#pragma once

#include <string>

struct sd_bus;

namespace korvista::platform {

// A client connection to the bus at `address`, or to the system (`system`) or session bus when it is empty,
// whose method calls give up after `timeoutSeconds` (2 s when not positive). Null when no bus answers; the
// caller ends it with sd_bus_flush_close_unref.
sd_bus* connectBus(const std::string& address, bool system, double timeoutSeconds);

}  // namespace korvista::platform
