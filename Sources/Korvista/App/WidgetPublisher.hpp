#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Korvista/Models/App/WidgetSnapshotBuilder.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

class Monitor;

// Keeps the desktop widgets fed: on its schedule it asks whether the widget program shows widgets (and
// notices it at once when it appears among the sampled processes), builds the widget snapshot and writes
// widget-snapshot.json into the folder shared with the widget program. The file
// is written off the main thread, atomically. Main thread only otherwise.
class WidgetPublisher final : public QObject {
    Q_OBJECT
public:
    // Whether widgets are shown; `answer` is called on any thread with the answer, or never when it cannot
    // be told.
    using WidgetCheck = std::function<void(std::function<void(bool found)> answer)>;

    // `fileURL` absent: the publisher stays idle. Without a `check`, the snapshot handled when a check is due
    // answers it: whether this user's widget program is among its processes.
    explicit WidgetPublisher(std::optional<std::filesystem::path> fileURL, WidgetCheck check = {});
    ~WidgetPublisher() override;

    // Registers the publisher as an observer of every snapshot, unless it has no file.
    void attach(Monitor& monitor);
    // A snapshot whose interval is shorter than half the monitor's pace is not published.
    void handle(const SystemSnapshot& snapshot);

    // An app's icon as 64 × 64 PNG data, cached by app id; none for groups without a desktop entry.
    std::optional<std::vector<std::uint8_t>> iconPNG(const AppGroup& group);
    // Where app icons come from; the application's publisher takes them from the views' icon cache.
    void setIconSource(std::function<QImage(const AppGroup&)> source) { iconSource_ = std::move(source); }

    const WidgetPublishSchedule& schedule() const { return schedule_; }
    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    // Waits for the writes started so far (for tests and quit).
    void waitForWritesForTests();

signals:
    // After a write attempt, on the main thread; `ok` false when the file could not be written.
    void written(bool ok);

private:
    void checkWidgets();

    WidgetPublishSchedule schedule_;
    std::optional<std::filesystem::path> fileURL_;
    WidgetCheck check_;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> icons_;
    std::function<QImage(const AppGroup&)> iconSource_;
    std::function<double()> pace_;  // the monitor's chosen interval, once attached
    std::uint32_t uid_;             // this user: whose widget program counts
    QThreadPool pool_;
};

}  // namespace korvista
