#pragma once

#include <QObject>
#include <memory>

#include "KorvistaCore/Sharing/ShareServerCore.hpp"

namespace korvista {

class Defaults;
class MonitorReader;

// The application's one "share this machine" model: the core server fed with the live monitor's snapshots,
// its work run on the main thread, its changes published as a Qt signal for the views that read it.
class ShareServer final : public QObject {
    Q_OBJECT
public:
    // Serves the monitor's latest snapshot; the switch is stored in `defaults`.
    ShareServer(Defaults& defaults, const MonitorReader& monitor);

    // Starts or stops listening as the stored switch (or KORVISTA_SHARE) says. Called once at launch.
    void start();
    // Stops listening and the pairing timer; called at quit so no request is served half torn down.
    void stop();

    // The core; none once stopped.
    ShareServerCore* core() { return core_.get(); }

signals:
    void changed();

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
    std::unique_ptr<ShareServerCore> core_;
};

}  // namespace korvista
