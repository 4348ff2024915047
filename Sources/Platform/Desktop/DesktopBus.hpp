#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvista::platform {

// The calls the program makes to the desktop's services over D-Bus. Each connects, asks and waits for the
// answer up to its time-out, so callers run them off the main thread.

// Which bus a call goes to: the user's session bus or the system bus, or the bus at `address` (tests).
struct DesktopBus {
    std::string address;
    bool system = false;

    static DesktopBus session() { return {}; }
    static DesktopBus systemBus() { return {{}, true}; }
    static DesktopBus at(std::string address) { return {std::move(address), false}; }
};

// A method of a service: where it is and what it is called.
struct BusMethod {
    const char* service;
    const char* path;
    const char* interface;
    const char* member;
};

// Whether a program owns `name` on the bus now; false without a bus.
bool busNameHasOwner(const DesktopBus& bus, const std::string& name);
// The pids of the programs that own `names` on the bus now (GetConnectionUnixProcessID; the bus's own name
// gives the bus daemon's), in order, leaving out a name without owner; empty without a bus.
std::vector<std::int32_t> busNameOwnerPids(const DesktopBus& bus, const std::vector<std::string>& names);
// Whether the bus would start a program for `name` (ListActivatableNames); false without a bus.
bool busNameActivatable(const DesktopBus& bus, const std::string& name);

// Calls `method` with no argument, or with the one boolean `flag`, waiting up to `timeoutSeconds`. True when
// the service answered without an error.
bool callBusMethod(const DesktopBus& bus, const BusMethod& method, std::optional<bool> flag,
                   double timeoutSeconds);

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the item at `uri` selected in its
// folder. False when none answered or it refused.
bool showItemInFileManager(const DesktopBus& bus, const std::string& uri);

// Asks the file previewer `service` (at `path`, interface `service`) to show the file at `uri`
// (ShowFile(uri, 0, false)). False when it did not answer.
bool showFilePreview(const DesktopBus& bus, const std::string& service, const std::string& path,
                     const std::string& uri);

// logind's session object path of the process `pid` (GetSessionByPID); empty when there is none or no
// logind answers.
std::string loginSessionOfProcess(const DesktopBus& bus, std::uint32_t pid);
// The LockedHint of logind's session at `sessionPath`; none when it cannot be read.
std::optional<bool> loginSessionLocked(const DesktopBus& bus, const std::string& sessionPath);

// The desktop portal's colour-scheme preference (org.freedesktop.appearance color-scheme: 0 none, 1 dark,
// 2 light); none when no portal answers.
std::optional<std::uint32_t> colorSchemePreference(const DesktopBus& bus);

// A notification for the desktop's notification service (org.freedesktop.Notifications.Notify), posted
// through a `BusSignalWatch`, whose connection hears its answers.
struct DesktopNotification {
    std::string appName;
    std::uint32_t replaces = 0;  // the service's id of the notification it replaces; 0 for a new one
    std::string summary;
    std::string body;
    std::vector<std::string> actions;                        // key, label, key, label, ...
    std::vector<std::pair<std::string, std::string>> hints;  // text hints
    std::int32_t expireMilliseconds = -1;                    // the service's choice
};
struct NotifyAnswer {
    std::optional<std::uint32_t> id;  // the service's id; none when it did not take it
    std::string error;                // why, when it did not
};

}  // namespace korvista::platform
