#pragma once

#include <string>

namespace korvista {

// One security setting of the machine and how it stands. The kinds keep their stored names; on Linux they
// are disk encryption (LUKS), Secure Boot with the kernel's lockdown, app confinement (AppArmor or SELinux)
// and the firewall.
struct SecurityCheck {
    enum class Kind { fileVault, sip, gatekeeper, firewall };
    enum class Level { good, warning, unknown };
    Kind kind = Kind::fileVault;
    Level level = Level::unknown;
    std::string state;   // short state text ("On", "Off", "Encrypting")
    std::string detail;  // a sentence about it

    // The name of what the check measures: "Disk encryption", "Secure Boot", "App confinement", "Firewall".
    std::string title() const;
    friend bool operator==(const SecurityCheck&, const SecurityCheck&) = default;
};

}  // namespace korvista
