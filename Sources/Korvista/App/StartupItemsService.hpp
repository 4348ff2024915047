#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Korvista/App/Published.hpp"
#include "KorvistaCore/Status/StartupItems.hpp"

namespace korvista {

class BackgroundTasks;
class Clock;

// What the last startup-item scan found.
struct StartupItemsList {
    std::vector<StartupItem> items;
    std::optional<double> scannedAt;  // when it was published; none before the first scan
    // Whether the system's and the user's service managers answered (both taken as answering before the
    // first scan).
    bool systemServicesListed = true;
    bool userServicesListed = true;
    friend bool operator==(const StartupItemsList&, const StartupItemsList&) = default;
};

// The startup items: the last scan, a new scan, and switching or removing an item. Main thread only.
class StartupItemsService final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const std::optional<std::string>& error)>;

    // `clock`: none, the system's.
    StartupItemsService(BackgroundTasks& background, const Clock* clock = nullptr);
    ~StartupItemsService() override;

    Refreshed<StartupItemsList, StartupItemsService> list;
    // A new scan; its answer is the one shown, an earlier scan's is dropped.
    void scan();
    // A scan unless one was published or runs (pages that need the list once).
    void scanUnlessKnown();
    // Switching an item and moving a leftover to the Trash, off the main thread; `done` gets the error text,
    // and a switch that has not answered after 30 s is reported as failed. A scan follows either.
    void setEnabled(const StartupItem& item, bool enabled, Done done);
    void trash(const StartupItem& item, Done done);
    const platform::StartupFolders& folders() const { return folders_; }

private:
    void onMain(std::function<void()> work);

    BackgroundTasks& background_;
    const Clock* clock_;
    platform::StartupFolders folders_;
};

}  // namespace korvista
