/*
 * Keeps one factory per place name and runs it on request; a missing entry and an empty
 * std::function are treated alike, as a place that is not registered.
 */
#include "Korvista/Views/Settings/SettingsPlaces.hpp"

namespace korvista {

void SettingsPlaces::registerPlace(std::string_view place, Factory factory) {
    factories_[std::string(place)] = std::move(factory);
}

bool SettingsPlaces::has(std::string_view place) const {
    const auto it = factories_.find(place);
    return it != factories_.end() && it->second;
}

QWidget* SettingsPlaces::create(std::string_view place, QWidget* parent) const {
    const auto it = factories_.find(place);
    return it == factories_.end() || !it->second ? nullptr : it->second(parent);
}

}  // namespace korvista
