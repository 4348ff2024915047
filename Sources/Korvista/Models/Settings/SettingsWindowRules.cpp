/*
 * Resolves a stored tag to a tab index; the 0 fallback needs General first.
 */
#include "Korvista/Models/Settings/SettingsWindowRules.hpp"

namespace korvista::SettingsWindowRules {

std::size_t paneIndex(std::string_view tag) {
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (panes[i].tag == tag) return i;
    return 0;
}

}  // namespace korvista::SettingsWindowRules
