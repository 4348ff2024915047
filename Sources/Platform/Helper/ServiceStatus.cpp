/*
 * Asks systemd's manager over D-Bus about one unit file and folds the answer into three outcomes.
 * Any state string it returns counts as present, two named errors count as missing, and every
 * other failure, from connecting to reading the reply, is unknown.
 */
#include "Platform/Helper/ServiceStatus.hpp"

#include <cstring>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {

UnitFileStatus unitFileStatus(std::string_view unit, const std::string& busAddress, double timeoutSeconds) {
    sd_bus* bus = connectBus(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return UnitFileStatus::unknown;
    const std::string name(unit);
    sd_bus_error error{};
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    // Each later step runs only while r is non-negative, so the first failure skips the rest and
    // the branches below judge it.
    int r = lib::sd_bus_message_new_method_call(bus, &call, "org.freedesktop.systemd1",
                                                "/org/freedesktop/systemd1",
                                                "org.freedesktop.systemd1.Manager", "GetUnitFileState");
    // The manager is there or it is not: asking must never start a program of that name.
    if (r >= 0) r = lib::sd_bus_message_set_auto_start(call, 0);
    if (r >= 0) r = lib::sd_bus_message_append(call, "s", name.c_str());
    if (r >= 0) r = lib::sd_bus_call(bus, call, 0, &error, &reply);
    lib::sd_bus_message_unref(call);
    UnitFileStatus status = UnitFileStatus::unknown;
    if (r >= 0) {
        const char* state = nullptr;
        if (lib::sd_bus_message_read(reply, "s", &state) >= 0) status = UnitFileStatus::present;
    } else if (error.name != nullptr &&
               (std::strcmp(error.name, "org.freedesktop.DBus.Error.FileNotFound") == 0 ||
                std::strcmp(error.name, "org.freedesktop.systemd1.NoSuchUnit") == 0)) {
        status = UnitFileStatus::missing;
    }
    lib::sd_bus_error_free(&error);
    // Null when the call failed, which sd_bus_message_unref accepts, so success and failure share
    // this cleanup.
    lib::sd_bus_message_unref(reply);
    lib::sd_bus_flush_close_unref(bus);
    return status;
}

}  // namespace korvista::platform
