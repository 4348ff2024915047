#pragma once

#include <QObject>

#include "Korvista/Shell/SnapshotRunner.hpp"
#include "Korvista/Shell/WindowOpener.hpp"

namespace korvista {

class AppContext;

// Brings the context's long-lived services up in a fixed order at launch and cleans up at quit. The
// application keeps running when its last window closes. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppContext& context, QObject* parent = nullptr);

    // The launch sequence; once per process.
    void didFinishLaunching();
    // The quit clean-up; once per process, from QCoreApplication::aboutToQuit.
    void willTerminate();
    // How the main window starts, as the launch decided it.
    WindowOpener::AtLaunch mainWindowAtLaunch() const { return atLaunch_; }

private:
    // The snapshot run's offscreen renders, each drawn by its owner.
    SnapshotRunner::Renders snapshotRenders();

    AppContext& ctx_;
    bool launched_ = false;
    bool terminated_ = false;
    WindowOpener::AtLaunch atLaunch_ = WindowOpener::AtLaunch::shown;
};

}  // namespace korvista
