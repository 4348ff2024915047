#include "Platform/Power/Inhibitors.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>

#include "Platform/Base/Bus.hpp"

namespace korvista::platform {

std::vector<LogindInhibitor> logindInhibitors(const std::string& busAddress, double timeoutSeconds) {
    std::vector<LogindInhibitor> out;
    sd_bus* bus = connectBus(busAddress, true, timeoutSeconds);
    if (bus == nullptr) return out;
    sd_bus_error error{};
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
    sd_bus* bus = connectBus(busAddress, false, timeoutSeconds);
    if (bus == nullptr) return out;
    constexpr const char* service = "org.gnome.SessionManager";
    sd_bus_error error{};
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
            sd_bus_error e{};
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
        sd_bus_error e{};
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
