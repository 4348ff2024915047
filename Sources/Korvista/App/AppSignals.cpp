#include "Korvista/App/AppSignals.hpp"

namespace korvista {

AppSignals& AppSignals::shared() {
    static AppSignals* instance = new AppSignals;  // lives as long as the process
    return *instance;
}

}  // namespace korvista
