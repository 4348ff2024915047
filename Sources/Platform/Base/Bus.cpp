/*
 * Opens a bus connection, by default or at a given address, and sets its call timeout.
 */
#include "Platform/Base/Bus.hpp"

#include <cstdint>

namespace korvista::platform {

sd_bus* connectBus(const std::string& address, bool system, double timeoutSeconds) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (address.empty()) {
        r = system ? lib::sd_bus_open_system(&bus) : lib::sd_bus_open_user(&bus);
    } else {
        r = lib::sd_bus_new(&bus);
        if (r >= 0) r = lib::sd_bus_set_address(bus, address.c_str());
        // Must precede the start, which then sends the Hello call that a bus expects first.
        if (r >= 0) r = lib::sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = lib::sd_bus_start(bus);
    }
    if (r < 0) {
        // Also frees a bus that was created before a later step failed.
        lib::sd_bus_unref(bus);
        return nullptr;
    }
    // sd-bus counts microseconds: 0.5 s becomes 500000.
    lib::sd_bus_set_method_call_timeout(
        bus, static_cast<std::uint64_t>(timeoutSeconds > 0 ? timeoutSeconds * 1e6 : 2e6));
    return bus;
}

}  // namespace korvista::platform
