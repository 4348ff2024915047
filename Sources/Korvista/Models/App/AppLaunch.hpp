#pragma once

namespace korvista {

class Defaults;

namespace AppLaunch {

// The main window starts hidden when KORVISTA_HIDDEN is in the environment (any value, empty included) or
// the setting `openWindowAtLaunch` holds the Boolean false.
bool opensHidden(bool hiddenVariableSet, const Defaults& defaults);
// Sets the process-wide temperature unit ("temperatureUnit": "fahrenheit", else Celsius) and the
// bits-per-second choice ("networkInBits") of Format from the settings.
void applyUnitPreferences(const Defaults& defaults);

}  // namespace AppLaunch

}  // namespace korvista
