// Writes the fixture history that the Sleep and Temperatures page captures read (KORVISTA_HISTORY_DB):
// korvista_battery_history <file>
#include <chrono>
#include <cstdio>

#include "KorvistaCore/Util/Clock.hpp"
#include "Support/BatteryHistoryFixture.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvista_battery_history <history file>\n");
        return 2;
    }
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The store's first minute starts at its clock's now: at the fixture's first sample, so every minute
    // closes.
    korvista::ManualClock clock(now - 6 * 3600 - 30);
    korvista::HistoryStore history{std::filesystem::path(argv[1]), clock};
    korvista::test::recordBatteryHistory(history, now);
    return 0;
}
