#include "Platform/Desktop/SessionHolders.hpp"

#include "Platform/Windows/X11Windows.hpp"

namespace korvista::platform {

std::vector<std::int32_t> sessionHolders(const DesktopBus& bus, const std::string& display) {
    auto out = busNameOwnerPids(
        bus, {"org.freedesktop.DBus", "org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher",
              "org.gnome.SessionManager", "org.xfce.SessionManager", "org.kde.ksmserver"});
    for (const auto pid : displayHolders(display)) out.push_back(pid);
    return out;
}

}  // namespace korvista::platform
