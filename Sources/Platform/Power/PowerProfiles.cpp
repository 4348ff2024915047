/*
 * Asks the power-profile daemon for its active profile over D-Bus, trying each of its two names in
 * turn until one answers.
 */
#include "Platform/Power/PowerProfiles.hpp"

#include <cstdlib>
#include <cstring>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {

bool powerSaverActive(const std::string& busAddress, double timeoutSeconds) {
    sd_bus* bus = connectBus(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return false;
    bool saver = false;
    // The daemon's first name, and the one it answers to since it moved under UPower.
    for (const char* service : {"net.hadess.PowerProfiles", "org.freedesktop.UPower.PowerProfiles"}) {
        // The daemon's object path is its name with slashes: "net.hadess.PowerProfiles" becomes
        // "/net/hadess/PowerProfiles". The name itself also serves as the interface.
        std::string objectPath = "/" + std::string(service);
        for (auto& c : objectPath)
            if (c == '.') c = '/';
        sd_bus_error error{};
        char* profile = nullptr;
        const int r = lib::sd_bus_get_property_string(bus, service, objectPath.c_str(), service,
                                                      "ActiveProfile", &error, &profile);
        lib::sd_bus_error_free(&error);
        // The first name that answers settles the result, even when its profile is another one;
        // the string belongs to the caller and is freed here.
        if (r >= 0 && profile != nullptr) {
            saver = std::strcmp(profile, "power-saver") == 0;
            std::free(profile);
            break;
        }
        std::free(profile);
    }
    lib::sd_bus_flush_close_unref(bus);
    return saver;
}

}  // namespace korvista::platform
