/*
 * Runs a settings export, an import or both, as the environment asks. The export happens at once
 * on the calling thread. The import goes from the event loop to the background queue for reading
 * and back to the main thread for replacing, saving and restarting. A failure at any step is
 * logged and ends that step's path without a restart.
 */
#include "Korvista/Shell/SettingsTestHooks.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "Korvista/App/SettingsTransfer.hpp"
#include "Korvista/Shell/AppContext.hpp"
#include "Korvista/Shell/Restart.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

void runSettingsTestHooks(AppContext& context) {
    // A variable set to nothing counts as unset, here and for the import.
    if (const char* file = std::getenv("KORVISTA_TEST_EXPORT_SETTINGS"); file != nullptr && *file != '\0') {
        if (const auto failure = SettingsTransfer::exportTo(context.defaults, file, Clock::system().now()))
            platform::log::error("Settings export failed: " + *failure);
    }
    const char* import = std::getenv("KORVISTA_TEST_IMPORT_SETTINGS");
    if (import == nullptr || *import == '\0') return;
    // Copied before the variable is cleared, since the pointer from getenv need not stay valid
    // after that.
    const std::string file = import;
    ::unsetenv("KORVISTA_TEST_IMPORT_SETTINGS");
    // Once the event loop runs, as a click would: read on the background queue, put in place on the main
    // thread.
    QTimer::singleShot(0, [&context, file] {
        // The context is held by reference through both hops, so it must outlive the queued work.
        context.background.async([&context, file] {
            // Holds either the entries or the failure text; the shared pointer takes it to the
            // main thread without copying the entries.
            auto read = std::make_shared<const std::variant<SettingsBackup::Entries, std::string>>(
                SettingsTransfer::read(file));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&context, read] {
                    if (const auto* failure = std::get_if<std::string>(read.get())) {
                        platform::log::error("Settings import failed: " + *failure);
                        return;
                    }
                    SettingsBackup::replace(context.defaults, std::get<SettingsBackup::Entries>(*read));
                    // The save comes before the restart because the new image has only the stored
                    // settings to start from.
                    if (!context.defaults.sync()) {
                        platform::log::error("Settings import failed: the settings could not be saved");
                        return;
                    }
                    Restart::request();
                },
                Qt::QueuedConnection);
        });
    });
}

}  // namespace korvista
