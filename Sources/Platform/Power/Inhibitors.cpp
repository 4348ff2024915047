#include "Platform/Power/Inhibitors.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

namespace korvista::platform {

namespace {

// A connection to the named bus, or to the system or session bus; null when none answers.
sd_bus* connect(const std::string& address, bool system, double timeoutSeconds) {
    sd_bus* bus = nullptr;
    int r = 0;
    if (address.empty()) {
        r = system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    }
    if (r < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    sd_bus_set_method_call_timeout(
        bus, static_cast<std::uint64_t>(timeoutSeconds > 0 ? timeoutSeconds * 1e6 : 2e6));
    return bus;
}

}  // namespace

std::vector<LogindInhibitor> logindInhibitors(const std::string& busAddress, double timeoutSeconds) {
    std::vector<LogindInhibitor> out;
    sd_bus* bus = connect(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return out;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
        const char *what, *who, *why, *mode;
        std::uint32_t uid = 0, pid = 0;
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            out.push_back({what, who, why, mode, uid, pid});
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return out;
}

std::vector<SessionInhibitor> sessionInhibitors(const std::string& busAddress, double timeoutSeconds) {
    std::vector<SessionInhibitor> out;
    sd_bus* bus = connect(busAddress, false, timeoutSeconds);
    if (bus == nullptr) return out;
    constexpr const char* service = "org.gnome.SessionManager";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::vector<std::string> paths;
    if (sd_bus_call_method(bus, service, "/org/gnome/SessionManager", "org.gnome.SessionManager",
                           "GetInhibitors", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "o") >= 0) {
        const char* path = nullptr;
        while (sd_bus_message_read(reply, "o", &path) > 0) paths.emplace_back(path);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    for (const auto& path : paths) {
        SessionInhibitor item;
        const auto text = [&](const char* method) {
            std::string value;
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* m = nullptr;
            const char* s = nullptr;
            if (sd_bus_call_method(bus, service, path.c_str(), "org.gnome.SessionManager.Inhibitor", method,
                                   &e, &m, "") >= 0 &&
                sd_bus_message_read(m, "s", &s) > 0 && s != nullptr)
                value = s;
            sd_bus_error_free(&e);
            sd_bus_message_unref(m);
            return value;
        };
        item.appId = text("GetAppId");
        item.reason = text("GetReason");
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* m = nullptr;
        if (sd_bus_call_method(bus, service, path.c_str(), "org.gnome.SessionManager.Inhibitor", "GetFlags",
                               &e, &m, "") >= 0)
            sd_bus_message_read(m, "u", &item.flags);
        sd_bus_error_free(&e);
        sd_bus_message_unref(m);
        out.push_back(std::move(item));
    }
    sd_bus_flush_close_unref(bus);
    return out;
}

}  // namespace korvista::platform
