#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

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
    // When logind took the lock (its state file's modification time); absent when no state file matches.
    std::optional<double> since;
    friend bool operator==(const LogindInhibitor&, const LogindInhibitor&) = default;
};

// One GNOME session inhibitor (GetInhibitors, then each inhibitor's app id, reason and flags).
struct SessionInhibitor {
    std::string appId;
    std::string reason;
    std::uint32_t flags = 0;  // 1 logout, 2 switch user, 4 suspend, 8 idle, 16 automount
    friend bool operator==(const SessionInhibitor&, const SessionInhibitor&) = default;
};

// An empty address means the system bus (logind) or the session bus (GNOME). logind's list is absent when
// the bus or logind does not answer within `timeoutSeconds` (nothing is known then); each lock's `since`
// comes from logind's state files under /run/systemd/inhibit of `root`. The session's list is empty when no
// session manager answers.
std::optional<std::vector<LogindInhibitor>> logindInhibitors(const std::string& busAddress = {},
                                                             double timeoutSeconds = 2,
                                                             const FsRoot& root = FsRoot::system());
std::vector<SessionInhibitor> sessionInhibitors(const std::string& busAddress = {},
                                                double timeoutSeconds = 2);

// Fills each lock's `since` from logind's state files (WHAT, WHO, WHY, MODE, UID and PID equal), by the
// file's modification time.
void addSince(std::vector<LogindInhibitor>& locks, const FsRoot& root);

}  // namespace korvista::platform
