#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "Platform/Desktop/DesktopBus.hpp"

namespace korvista {

class BackgroundTasks;

// What the views ask of the desktop: show an item in the file manager, show a file in the file previewer.
// Each request goes to the desktop's service on the background queue, as one may have to start first, and
// its answer comes back on the main thread. Main thread only.
class DesktopActions final : public QObject {
    Q_OBJECT
public:
    // `bus`: where the desktop's services are, the session bus in the application.
    DesktopActions(BackgroundTasks& background, platform::DesktopBus bus);
    ~DesktopActions() override;

    // Shows the item at `path` selected in its folder (org.freedesktop.FileManager1); `answered` learns
    // whether a file manager did.
    void reveal(const std::string& path, std::function<void(bool shown)> answered = {});
    // Whether the desktop's file previewer can be started.
    void checkPreviewer(std::function<void(bool available)> answered);
    // Shows the file at `path` in the file previewer; `answered` learns whether it did.
    void preview(const std::string& path, std::function<void(bool shown)> answered = {});

private:
    BackgroundTasks& background_;
    platform::DesktopBus bus_;
};

}  // namespace korvista
