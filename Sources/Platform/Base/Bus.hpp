#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/SystemdLibrary.hpp"

namespace korvista::platform {

// A client connection to the bus at `address`, or to the system (`system`) or session bus when it is empty,
// whose method calls give up after `timeoutSeconds` (2 s when not positive). Null when no bus answers; the
// caller ends it with sd_bus_flush_close_unref (or hands it to a BusConnection).
sd_bus* connectBus(const std::string& address, bool system, double timeoutSeconds);

// sd-bus objects released on every way out.
struct BusConnection {
    sd_bus* bus = nullptr;
    explicit BusConnection(sd_bus* connected = nullptr) : bus(connected) {}
    ~BusConnection() { lib::sd_bus_flush_close_unref(bus); }
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
};
struct BusMessage {
    sd_bus_message* m = nullptr;
    BusMessage() = default;
    ~BusMessage() { lib::sd_bus_message_unref(m); }
    BusMessage(const BusMessage&) = delete;
    BusMessage& operator=(const BusMessage&) = delete;
};
struct BusError {
    sd_bus_error e{};  // the empty error, as SD_BUS_ERROR_NULL spells it in C
    BusError() = default;
    ~BusError() { lib::sd_bus_error_free(&e); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    std::string_view name() const { return e.name != nullptr ? e.name : ""; }
    // The error's message, else its name.
    std::string text() const {
        if (e.message != nullptr && *e.message != '\0') return e.message;
        return std::string(name());
    }
};

}  // namespace korvista::platform
