#include "Korvista/Shell/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QVariantMap>

#include "Korvista/App/MainThread.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {

// A starting instance takes the name before it builds everything and answers once its event loop runs, which
// on a loaded machine can take several seconds: a launch in that time is still handed over.
constexpr int kAnswerMilliseconds = 10'000;
constexpr const char* kApplicationInterface = "org.freedesktop.Application";
constexpr char kActivate[] = "activate\n";
constexpr char kDone[] = "ok\n";

// The desktop's application interface on the bus: Activate opens the main window. The other calls of that
// interface (opening files, named actions) have nothing to do here.
class BusApplication final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit BusApplication(SingleInstance& owner) : QObject(&owner), owner_(owner) {}

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap&) { emit owner_.activated(); }

private:
    SingleInstance& owner_;
};

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString socketFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), socketFolder_(std::move(socketFolder)) {}

SingleInstance::~SingleInstance() {
    if (busObject_ == nullptr) return;
    bus_.interface()->unregisterService(QString::fromLatin1(serviceName));
    bus_.unregisterObject(QString::fromLatin1(objectPath));
}

SingleInstance::Claim SingleInstance::claim() {
    KORVISTA_ASSERT_MAIN_THREAD();
    if (bus_.isConnected()) return claimOnBus();
    return claimLocally();
}

SingleInstance::Claim SingleInstance::claimOnBus() {
    QDBusConnection& bus = bus_;
    const QString name = QString::fromLatin1(serviceName);
    // The object is in place before the name is taken, so a launch that sees the name finds it.
    auto* object = new BusApplication(*this);
    if (!bus.registerObject(QString::fromLatin1(objectPath), object,
                            QDBusConnection::ExportScriptableSlots)) {
        platform::log::warning("single instance: the application object could not be put on the session bus");
        delete object;
        return claimLocally();
    }
    busObject_ = object;
    const auto reply = bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::running;
    bus.unregisterObject(QString::fromLatin1(objectPath));
    busObject_ = nullptr;
    delete object;
    if (!reply.isValid()) {
        // A bus that refuses names is no reason not to run: the local socket still keeps one instance.
        platform::log::warning("single instance: the session bus refused the name: " +
                               reply.error().message().toStdString());
        return claimLocally();
    }
    auto call = QDBusMessage::createMethodCall(name, QString::fromLatin1(objectPath),
                                               QString::fromLatin1(kApplicationInterface),
                                               QStringLiteral("Activate"));
    call << QVariantMap{};
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerMilliseconds);
    return answer.type() == QDBusMessage::ReplyMessage ? Claim::handedOver : Claim::noAnswer;
}

SingleInstance::Claim SingleInstance::claimLocally() {
    QString folder = socketFolder_;
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString path = QDir(folder).filePath(QString::fromLatin1(serviceName));
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(kAnswerMilliseconds)) {
        socket.write(kActivate);
        socket.flush();
        if (socket.waitForReadyRead(kAnswerMilliseconds) && socket.readLine() == kDone)
            return Claim::handedOver;
        return Claim::noAnswer;
    }
    // Nobody answers: a socket left by an instance that crashed is removed before listening.
    QLocalServer::removeServer(path);
    listenLocally(path);
    return Claim::running;
}

void SingleInstance::listenLocally(const QString& path) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        platform::log::warning("single instance: cannot listen on " + path.toStdString() + ": " +
                               server_->errorString().toStdString());
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine()) return;
                if (client->readLine() == kActivate) {
                    client->write(kDone);
                    client->flush();
                    emit activated();
                }
                client->disconnectFromServer();
            });
        }
    });
}

}  // namespace korvista

#include "SingleInstance.moc"
