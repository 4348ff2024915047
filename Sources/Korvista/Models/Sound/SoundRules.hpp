#pragma once

#include <string>

// What the Sound page decides without a screen: the slider's snap, the texts and the row symbols.
namespace korvista::SoundRules {

inline constexpr const char* helpText =
    "Turn the meeting up and the music down. Audio is adjusted as it plays; nothing is recorded.";
inline constexpr const char* emptyTitle = "Nothing is playing";
inline constexpr const char* emptyDescription = "Apps appear here while they play sound.";
inline constexpr const char* emptySymbol = "speaker.slash";
inline constexpr const char* errorSymbol = "exclamationmark.triangle";
inline constexpr const char* fallbackIcon = "app";

// The slider's value when an edit ends: strictly within 0.04 of 1 it is exactly 1 (96 % to 104 % exclusive
// read 100 %), so a row dragged near the middle plays untouched.
double snapped(double volume);
// The percentage beside the slider: 1.0 reads "100%".
std::string percentText(double volume);
// The mute button's symbol: struck through while muted.
std::string muteSymbol(bool muted);
// A divider follows every row but the last.
bool dividerAfter(const std::string& appID, const std::string& lastAppID);

}  // namespace korvista::SoundRules
