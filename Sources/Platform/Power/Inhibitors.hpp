#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What keeps the machine awake now: systemd-logind's inhibitor locks and, where it runs, the GNOME session
// manager's inhibitors.
namespace korvista::platform {

// One logind inhibitor lock (ListInhibitors).
struct LogindInhibitor {
    std::string what;  // colon-separated: "sleep", "idle", "shutdown", "handle-lid-switch", ...
    std::string who;
    std::string why;
    std::string mode;  // "block" or "delay"
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    friend bool operator==(const LogindInhibitor&, const LogindInhibitor&) = default;
};

// One GNOME session inhibitor (GetInhibitors, then each inhibitor's app id, reason and flags).
struct SessionInhibitor {
    std::string appId;
    std::string reason;
    std::uint32_t flags = 0;  // 1 logout, 2 switch user, 4 suspend, 8 idle, 16 automount
    friend bool operator==(const SessionInhibitor&, const SessionInhibitor&) = default;
};

// Empty when the bus or the service does not answer within `timeoutSeconds`. An empty address means the
// system bus (logind) or the session bus (GNOME).
std::vector<LogindInhibitor> logindInhibitors(const std::string& busAddress = {}, double timeoutSeconds = 2);
std::vector<SessionInhibitor> sessionInhibitors(const std::string& busAddress = {},
                                                double timeoutSeconds = 2);

}  // namespace korvista::platform
