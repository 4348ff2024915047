#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "KorvistaCore/Model/ToolRunner.hpp"
#include "KorvistaCore/Status/SecurityCheck.hpp"
#include "Platform/Base/FsRoot.hpp"
#include "Platform/Startup/ServiceManager.hpp"

// The four security checks: disk encryption, verified boot, app confinement and the firewall.
namespace korvista::SecurityStatus {

// How the kernel's own rules are read when neither ufw nor the service manager tells: `nft list ruleset`
// run through `run`, by a process that is root or not. Tests script both.
struct KernelRules {
    std::function<ToolRunner::Result(const std::string&, const std::vector<std::string>&, double)> run =
        ToolRunner::run;
    bool asRoot = false;

    // The tool runner, as this process's effective user.
    static KernelRules thisProcess();
};

// The four checks in kind order, read from this machine: LUKS under / and /home, Secure Boot and kernel
// lockdown, AppArmor or SELinux, and ufw, firewalld or nftables (`services` is the system's manager; null:
// none answers), else the kernel's rules through `rules`. Blocks while the manager is asked and nft runs.
std::vector<SecurityCheck> read(const platform::FsRoot& root = platform::FsRoot::system(),
                                platform::ServiceManager* services = nullptr,
                                const KernelRules& rules = KernelRules::thisProcess());
// This machine's checks, through the system bus.
std::vector<SecurityCheck> readThisMachine();

// The ratings of the other platform's tools' texts, words matched in lower case, the first row that matches
// deciding.
SecurityCheck parseFileVault(std::string_view output);
SecurityCheck parseSIP(std::string_view output);
SecurityCheck parseGatekeeper(std::string_view output);
SecurityCheck parseFirewall(std::string_view output);

}  // namespace korvista::SecurityStatus
