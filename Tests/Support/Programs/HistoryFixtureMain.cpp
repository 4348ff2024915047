// Writes the deterministic history fixture into a folder and prints the environment that points the
// application at it, one NAME=value a line:
//   korvista-history-fixture <folder> [--now <seconds since 1970>]
// Without --now the history ends at the current minute.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "Korvista/App/QtDefaults.hpp"
#include "KorvistaCore/Util/NumberText.hpp"
#include "Support/HistoryFixture.hpp"

int main(int argc, char** argv) {
    using namespace korvista;
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--now")) {
        std::fprintf(stderr, "usage: %s <folder> [--now <seconds since 1970>]\n", argv[0]);
        return 2;
    }
    double now = static_cast<double>(std::time(nullptr));
    if (argc == 4) {
        const auto parsed = parseDouble(argv[3]);
        if (!parsed) {
            std::fprintf(stderr, "not a number of seconds: %s\n", argv[3]);
            return 2;
        }
        now = *parsed;
    }
    const test::HistoryFixture where{std::filesystem::absolute(argv[1])};
    std::filesystem::create_directories(where.settingsFile().parent_path());
    QtDefaults settings(QString::fromStdString(where.settingsFile().string()));
    test::writeHistoryFixture(where, now, settings);
    settings.sync();
    for (const auto& [name, value] : where.environment()) std::printf("%s=%s\n", name.c_str(), value.c_str());
    return 0;
}
