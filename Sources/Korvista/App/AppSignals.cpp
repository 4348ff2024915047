#include "Korvista/App/AppSignals.hpp"

namespace korvista {

AppSignals& AppSignals::shared() {
    static AppSignals* instance = new AppSignals;  // lives as long as the process
    return *instance;
}

void applyPresence(AppPresence) {
    emit AppSignals::shared().menuBarItemsChanged();
}

}  // namespace korvista
