/*
 * Converts between linear gain and slider level, and picks the Sound page's texts and symbols.
 */
#include "Korvista/Models/Sound/SoundRules.hpp"

#include <cmath>

#include "KorvistaCore/Format/Format.hpp"

namespace korvista::SoundRules {

double level(double volume) {
    return volume > 0 ? std::cbrt(volume) : 0.0;
}

// The inverse of level: a slider at 0.5 gives a gain of 0.125. Zero and below give silence.
double volumeAt(double level) {
    return level > 0 ? level * level * level : 0.0;
}

double snapped(double level) {
    return std::abs(level - 1.0) < 0.04 ? 1.0 : level;
}

std::string percentText(double level) {
    return Format::percent(level * 100, 0);
}

std::string muteSymbol(bool muted) {
    return muted ? "speaker.slash.fill" : "speaker.wave.2.fill";
}

bool dividerAfter(const std::string& appID, const std::string& lastAppID) {
    return appID != lastAppID;
}

}  // namespace korvista::SoundRules
