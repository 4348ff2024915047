#pragma once

#include <QObject>
#include <functional>
#include <string>

namespace korvista {

class BackgroundTasks;

// The file indexer's own reset. Main thread only.
class SearchIndexService final : public QObject {
    Q_OBJECT
public:
    explicit SearchIndexService(BackgroundTasks& background);
    ~SearchIndexService() override;

    // Whether the file indexer installed here has a reset.
    bool canRebuild() const;
    // Runs it as the user on the background queue (at most a minute); `done` gets, on the main thread,
    // whether it ran and what it printed.
    void rebuild(std::function<void(bool ok, const std::string& output)> done);

private:
    BackgroundTasks& background_;
};

}  // namespace korvista
