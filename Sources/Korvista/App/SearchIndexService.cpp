/*
 * Runs the file indexer's reset command on the background queue and brings the outcome back to
 * this object's thread through a queued call.
 */
#include "Korvista/App/SearchIndexService.hpp"

#include <QMetaObject>

#include "KorvistaCore/Status/SpotlightStatus.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "Platform/Base/Spawn.hpp"

namespace korvista {

SearchIndexService::SearchIndexService(BackgroundTasks& background) : background_(background) {}

SearchIndexService::~SearchIndexService() = default;

bool SearchIndexService::canRebuild() const {
    return SpotlightStatus::rebuildCommand().has_value();
}

void SearchIndexService::rebuild(std::function<void(bool ok, const std::string& output)> done) {
    background_.async([this, done = std::move(done)] {
        // The command is looked up again here: if there is none, nothing is started and the caller
        // gets false with an empty output.
        const auto command = SpotlightStatus::rebuildCommand();
        bool ok = false;
        std::string output;
        if (command) {
            platform::SpawnOptions options;
            options.timeoutSeconds = 60;
            options.mergeStderr = true;
            const auto result = platform::spawn(*command, options);
            // Only a normal exit with status 0 counts as success.
            ok = result.exited() && result.exitStatus == 0;
            output = result.output;
        }
        QMetaObject::invokeMethod(
            this,
            [done, ok, output] {
                if (done) done(ok, output);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvista
