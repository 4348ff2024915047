#pragma once

#include <string>

namespace korvista {

// One security setting of the machine and how it stands.
struct SecurityCheck {
    enum class Kind { fileVault, sip, gatekeeper, firewall };
    enum class Level { good, warning, unknown };
    Kind kind = Kind::fileVault;
    Level level = Level::unknown;
    std::string state;   // short state text ("On", "Off", "Encrypting")
    std::string detail;  // a sentence about it

    // The name of the check's kind.
    std::string title() const;
    friend bool operator==(const SecurityCheck&, const SecurityCheck&) = default;
};

}  // namespace korvista
