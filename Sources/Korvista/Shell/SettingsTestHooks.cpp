#include "Korvista/Shell/SettingsTestHooks.hpp"

#include <QTimer>
#include <cstdlib>
#include <string>
#include <variant>

#include "Korvista/App/SettingsTransfer.hpp"
#include "Korvista/Shell/AppContext.hpp"
#include "Korvista/Shell/Restart.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

void runSettingsTestHooks(AppContext& context) {
    if (const char* file = std::getenv("KORVISTA_TEST_EXPORT_SETTINGS"); file != nullptr && *file != '\0') {
        if (const auto failure = SettingsTransfer::exportTo(context.defaults, file, Clock::system().now()))
            platform::log::error("Settings export failed: " + *failure);
    }
    const char* import = std::getenv("KORVISTA_TEST_IMPORT_SETTINGS");
    if (import == nullptr || *import == '\0') return;
    const std::string file = import;
    ::unsetenv("KORVISTA_TEST_IMPORT_SETTINGS");
    // Once the event loop runs, as a click would.
    QTimer::singleShot(0, [&context, file] {
        auto read = SettingsTransfer::read(file);
        if (const auto* failure = std::get_if<std::string>(&read)) {
            platform::log::error("Settings import failed: " + *failure);
            return;
        }
        SettingsBackup::replace(context.defaults, std::get<SettingsBackup::Entries>(read));
        if (!context.defaults.sync()) {
            platform::log::error("Settings import failed: the settings could not be saved");
            return;
        }
        Restart::request();
    });
}

}  // namespace korvista
