#include "KorvistaCore/Status/SecurityCheck.hpp"

namespace korvista {

std::string SecurityCheck::title() const {
    switch (kind) {
        case Kind::fileVault: return "FileVault";
        case Kind::sip: return "System Integrity Protection";
        case Kind::gatekeeper: return "Gatekeeper";
        case Kind::firewall: return "Firewall";
    }
    return {};
}

}  // namespace korvista
