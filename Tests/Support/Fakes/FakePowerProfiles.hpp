#pragma once

#include <systemd/sd-bus.h>

#include <string>

#include "Support/PrivateBus.hpp"

namespace korvista::test {

// power-profiles-daemon on a private bus, under the object path and interface given (the daemon has an
// older and a newer name), answering its ActiveProfile property.
class FakePowerProfiles {
public:
    FakePowerProfiles(const std::string& address, const char* path, const char* interface)
        : service_(address) {
        sd_bus_add_object_vtable(service_.bus(), nullptr, path, interface, kVtable, this);
        serving_ = service_.serve(interface);
    }

    bool serving() const { return serving_; }

    void setProfile(std::string profile) {
        auto hold = service_.hold();
        profile_ = std::move(profile);
    }

private:
    static int activeProfile(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                             void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakePowerProfiles*>(self)->profile_.c_str());
    }
    static constexpr sd_bus_vtable kVtable[] = {SD_BUS_VTABLE_START(0),
                                                SD_BUS_PROPERTY("ActiveProfile", "s", activeProfile, 0, 0),
                                                SD_BUS_VTABLE_END};

    BusService service_;
    bool serving_ = false;
    std::string profile_ = "balanced";
};

}  // namespace korvista::test
