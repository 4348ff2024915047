#pragma once

#include <string>
#include <string_view>

namespace korvista::platform {

// Whether the service manager knows a unit file, asked over D-Bus.
enum class UnitFileStatus {
    present,  // a unit file is installed, in whatever state of enabling
    missing,  // no such unit file
    unknown,  // no service manager answered (no bus, or no systemd on it)
};

// Asks systemd's manager (GetUnitFileState) on the bus at `busAddress`, or on the system bus when it is
// empty, giving up after `timeoutSeconds`.
UnitFileStatus unitFileStatus(std::string_view unit, const std::string& busAddress, double timeoutSeconds);

}  // namespace korvista::platform
