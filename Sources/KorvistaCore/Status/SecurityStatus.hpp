#pragma once

#include <string_view>
#include <vector>

#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Startup/ServiceManager.hpp"

// The four security checks: disk encryption, verified boot, app confinement and the firewall.
namespace korvista::SecurityStatus {

// The four checks in kind order, read from this machine: LUKS under / and /home, Secure Boot and kernel
// lockdown, AppArmor or SELinux, and ufw, firewalld or nftables (`services` is the system's manager; null:
// none answers). Blocks while the manager is asked.
std::vector<SecurityCheck> read(const platform::FsRoot& root = platform::FsRoot::system(),
                                platform::ServiceManager* services = nullptr);
// This machine's checks, through the system bus.
std::vector<SecurityCheck> readThisMachine();

// The ratings of the other platform's tools' texts, words matched in lower case, the first row that matches
// deciding.
SecurityCheck parseFileVault(std::string_view output);
SecurityCheck parseSIP(std::string_view output);
SecurityCheck parseGatekeeper(std::string_view output);
SecurityCheck parseFirewall(std::string_view output);

}  // namespace korvista::SecurityStatus
