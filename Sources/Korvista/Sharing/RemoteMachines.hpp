#pragma once

#include <QDBusConnection>
#include <QObject>
#include <memory>

#include "Korvista/Sharing/MainQueue.hpp"
#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"

namespace korvista {

class Defaults;
class NotificationPoster;
class ShareServer;

// The application's one model of the machines it watches: the Qt-free core on the main thread, browsing and
// resolving through the Avahi daemon, its notices through the notification centre, its changes as a signal.
class RemoteMachines final : public QObject {
    Q_OBJECT
public:
    // `systemBus` reaches the Avahi daemon.
    RemoteMachines(Defaults& defaults, NotificationPoster& notices, ShareServer& share,
                   QDBusConnection systemBus);
    // A model with the environment given, for tests (its `main` is set here).
    explicit RemoteMachines(RemoteMachinesCore::Environment environment);
    ~RemoteMachines() override;

    RemoteMachinesCore& core() { return *core_; }

    // The model's notices as the notification centre posts them.
    static std::function<void(const RemoteNotice&)> postTo(NotificationPoster& notices);

signals:
    void changed();

private:
    void make(RemoteMachinesCore::Environment environment);

    MainQueue main_;
    std::unique_ptr<RemoteMachinesCore> core_;
};

}  // namespace korvista
