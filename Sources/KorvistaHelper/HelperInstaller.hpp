#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

// Installing the helper as a system service, run as root through pkexec: a root-owned copy of the program,
// its socket and service units, and the list of users who may ask it.
namespace korvista::helper {

struct InstallOutcome {
    bool ok = false;
    std::string error;  // what went wrong, for the person who asked
};

// The unit files as written.
std::string socketUnitText();
std::string serviceUnitText();

// Installs under `root` ("/" for this system, which also reloads the service manager and starts the socket;
// any other folder only gets the files and the socket enabled there). `requester` (pkexec's PKEXEC_UID) is
// added to the allow list; `program` is the file copied as the helper.
InstallOutcome install(const std::filesystem::path& root, std::optional<uid_t> requester,
                       const std::filesystem::path& program);
// Stops and disables the service and removes what install wrote.
InstallOutcome uninstall(const std::filesystem::path& root);

}  // namespace korvista::helper
