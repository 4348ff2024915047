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

// The slider and its percentage show the level as the desktop's mixer does (pactl, the volume applet): the
// cube root of the linear gain the controller applies, so a gain of 0.49 reads 79 %, as it does there.
double level(double volume);
double volumeAt(double level);
// The slider's top, in percent: the controller's largest gain, 2, as a level.
inline constexpr int sliderMaximum = 126;
// The slider's level when an edit ends: strictly within 0.04 of 1 it is exactly 1 (96 % to 104 % exclusive
// read 100 %), so a row dragged near the middle plays untouched.
double snapped(double level);
// The percentage beside the slider: a level of 1.0 reads "100%".
std::string percentText(double level);
// The mute button's symbol: struck through while muted.
std::string muteSymbol(bool muted);
// A divider follows every row but the last.
bool dividerAfter(const std::string& appID, const std::string& lastAppID);

}  // namespace korvista::SoundRules
