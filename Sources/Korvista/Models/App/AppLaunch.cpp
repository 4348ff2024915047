/*
 * Reads launch settings, either to answer whether the window starts hidden or to push unit choices
 * into process-wide formatting state.
 */
#include "Korvista/Models/App/AppLaunch.hpp"

#include <variant>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

namespace korvista::AppLaunch {

bool opensHidden(bool hiddenVariableSet, const Defaults& defaults) {
    if (hiddenVariableSet) return true;
    const auto stored = defaults.value("openWindowAtLaunch");
    // The type check precedes `std::get`, which would throw on another type; a missing or
    // non-Boolean value therefore leaves the window shown.
    return stored && std::holds_alternative<bool>(*stored) && !std::get<bool>(*stored);
}

void applyUnitPreferences(const Defaults& defaults) {
    Format::setTemperatureUnit(defaults.getString("temperatureUnit") == "fahrenheit"
                                   ? Format::TemperatureUnit::fahrenheit
                                   : Format::TemperatureUnit::celsius);
    Format::setNetworkInBits(defaults.getBool("networkInBits", false));
}

}  // namespace korvista::AppLaunch
