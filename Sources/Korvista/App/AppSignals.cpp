/*
 * Announces a presence change through the menu bar signal; the presence value itself is not used.
 */
#include "Korvista/App/AppSignals.hpp"

namespace korvista {

void applyPresence(AppSignals& appSignals, AppPresence) {
    emit appSignals.menuBarItemsChanged();
}

}  // namespace korvista
