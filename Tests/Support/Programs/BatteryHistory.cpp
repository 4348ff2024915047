// Writes the fixture history that the Sleep and Temperatures page captures read (KORVISTA_HISTORY_DB):
// korvista_battery_history <file>
#include <chrono>
#include <cstdio>

#include "Support/BatteryHistoryFixture.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvista_battery_history <history file>\n");
        return 2;
    }
    korvista::HistoryStore history{std::filesystem::path(argv[1])};
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    korvista::test::recordBatteryHistory(history, now);
    return 0;
}
