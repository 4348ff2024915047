#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace korvista {

// One application per user session. The first launch takes the well-known name on the session bus (or, with
// no bus, listens on a local socket in the runtime folder) and answers later launches; a later launch hands
// its request to it and ends, so there is never a second sampler, second tray items, a second share server
// or a second writer of the same history. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "at.quorvel.korvista";
    static constexpr const char* objectPath = "/at/quorvel/korvista";

    enum class Claim {
        running,     // this process is the running instance now
        handedOver,  // another instance runs and took the request: end with status 0
        noAnswer,    // another instance holds the name but did not answer
    };

    // `bus` is the session bus; when it is not connected, the local socket lives in `socketFolder` (the
    // runtime folder when empty).
    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QString socketFolder = {},
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

signals:
    // A later launch asked for the main window.
    void activated();

private:
    Claim claimOnBus();
    Claim claimLocally();
    void listenLocally(const QString& path);

    QDBusConnection bus_;
    QString socketFolder_;
    std::unique_ptr<QLocalServer> server_;
    QObject* busObject_ = nullptr;
};

}  // namespace korvista
