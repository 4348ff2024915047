#include "Korvista/Models/Sound/SoundRules.hpp"

#include <cmath>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista::SoundRules {

double snapped(double volume) {
    return std::abs(volume - 1.0) < 0.04 ? 1.0 : volume;
}

std::string percentText(double volume) {
    return Format::percent(volume * 100, 0);
}

std::string muteSymbol(bool muted) {
    return muted ? "speaker.slash.fill" : "speaker.wave.2.fill";
}

bool dividerAfter(const std::string& appID, const std::string& lastAppID) {
    return appID != lastAppID;
}

}  // namespace korvista::SoundRules
