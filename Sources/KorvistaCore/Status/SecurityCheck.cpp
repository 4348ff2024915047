/*
 * Names what each kind of check measures on Linux; a value outside the enum gives an empty string.
 */
#include "KorvistaCore/Status/SecurityCheck.hpp"

namespace korvista {

std::string SecurityCheck::title() const {
    switch (kind) {
        case Kind::fileVault: return "Disk encryption";
        case Kind::sip: return "Secure Boot";
        case Kind::gatekeeper: return "App confinement";
        case Kind::firewall: return "Firewall";
    }
    return {};
}

}  // namespace korvista
