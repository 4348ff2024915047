#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// systemd's service managers over D-Bus (org.freedesktop.systemd1): the system's on the system bus and the
// user's own on the session bus.
namespace korvista::platform {

struct UnitFileState {
    std::string path;   // the unit file (for a masked unit, the mask's link)
    std::string state;  // "enabled", "disabled", "masked", "static", ...
};

struct UnitRuntime {
    std::string activeState;    // "active", "inactive", "failed", ...
    std::uint32_t mainPid = 0;  // 0 when the unit has no main process
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Every unit file the manager knows, with its state; empty when no manager answers.
    virtual std::vector<UnitFileState> unitFiles() = 0;
    // The loaded units by name, with their state and main process.
    virtual std::map<std::string, UnitRuntime> units() = 0;
    // The state of one unit; absent when the manager does not answer or does not know it.
    virtual std::optional<std::string> activeState(const std::string& unit) = 0;
    // Each of these returns the manager's error text, or empty on success.
    virtual std::string setEnabled(const std::string& unit, bool enable) = 0;
    virtual std::string startOrStop(const std::string& unit, bool start) = 0;
    virtual std::string reload() = 0;
};

// The manager on the bus at `address`, or on the system (`system`) or session bus when the address is empty;
// method calls give up after `timeoutSeconds`.
std::unique_ptr<ServiceManager> makeSystemdManager(bool system, const std::string& address = {},
                                                   double timeoutSeconds = 5);

}  // namespace korvista::platform
