/*
 * Stores three findings about the tray's layout and emits one shared changed() signal when a value
 * differs, so listeners read the getters again to learn which moved.
 */
#include "Korvista/MenuBar/MenuBarLayoutStatus.hpp"

namespace korvista {

void MenuBarLayoutStatus::setHidden(std::int64_t value) {
    if (hidden_ == value) return;
    hidden_ = value;
    emit changed();
}

void MenuBarLayoutStatus::setAutoCombined(bool value) {
    if (autoCombined_ == value) return;
    autoCombined_ = value;
    emit changed();
}

void MenuBarLayoutStatus::setCombinedShowing(std::optional<std::int64_t> value) {
    if (combinedShowing_ == value) return;
    combinedShowing_ = value;
    emit changed();
}

}  // namespace korvista
