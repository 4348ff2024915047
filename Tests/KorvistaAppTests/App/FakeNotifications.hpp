#pragma once

#include <signal.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <vector>

#include "Platform/Base/Spawn.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"

// A private session bus for the app tests and a fake desktop notification service to serve on it.
namespace korvista::test {

inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A private session bus for the test run: its own dbus-daemon, which starts no service, ended by its pid at
// the end.
struct QtPrivateBus {
    QString address;
    pid_t pid = 0;

    QtPrivateBus() {
        const auto tool = toolPath("dbus-daemon");
        if (tool.empty()) return;
        platform::SpawnOptions options;
        options.timeoutSeconds = 20;
        const auto config = privateBusConfig(std::filesystem::path(homeDir()) / "qt-private-bus.conf");
        const auto r = platform::spawn(
            {tool, "--config-file=" + config, "--print-address=1", "--print-pid=1", "--fork"}, options);
        const auto newline = r.output.find('\n');
        if (!r.exited() || newline == std::string::npos) return;
        address = QString::fromStdString(r.output.substr(0, newline));
        pid = static_cast<pid_t>(std::stol(r.output.substr(newline + 1)));
    }
    ~QtPrivateBus() {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
};

inline QtPrivateBus& qtPrivateBus() {
    static QtPrivateBus bus;
    return bus;
}

// A notification service that records every Notify call and answers with increasing ids, and records the
// ids it was asked to take down (CloseNotification), saying so to the caller as a daemon does. As a desktop's
// notification daemon does, it sends a notification's clicks and closing to the program that posted it alone
// (`answer`).
class FakeNotificationService final : public QDBusVirtualObject {
public:
    struct Call {
        uint replaces = 0;
        QString title, body;
        QStringList actions;
        QVariantMap hints;
        int expireMilliseconds = -1;
        uint id = 0;
        QString sender;  // the poster's unique name
    };
    std::vector<Call> calls;
    std::vector<uint> closed;
    uint nextId = 7;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Notify")) {
            const auto args = message.arguments();
            Call call;
            call.replaces = args.value(1).toUInt();
            call.title = args.value(3).toString();
            call.body = args.value(4).toString();
            call.actions = args.value(5).toStringList();
            call.hints = qdbus_cast<QVariantMap>(args.value(6));
            call.expireMilliseconds = args.value(7).toInt();
            call.id = call.replaces != 0 ? call.replaces : nextId++;
            call.sender = message.service();
            calls.push_back(call);
            connection.send(message.createReply(QVariant::fromValue(call.id)));
            return true;
        }
        if (message.member() == QLatin1String("CloseNotification")) {
            const uint id = message.arguments().value(0).toUInt();
            closed.push_back(id);
            connection.send(message.createReply());
            Call gone;
            gone.id = id;
            gone.sender = message.service();
            answer(connection, gone, "NotificationClosed", QVariant::fromValue(3u));  // closed by the call
            return true;
        }
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }

    // Sends the signal `name` ("ActionInvoked", "NotificationClosed") about the notification of `call` to its
    // poster, from `connection`, the one that owns the service's name.
    static void answer(const QDBusConnection& connection, const Call& call, const char* name,
                       const QVariant& detail) {
        auto message =
            QDBusMessage::createTargetedSignal(call.sender, kPath, kService, QString::fromLatin1(name));
        message.setArguments({QVariant::fromValue(call.id), detail});
        connection.send(message);
    }
};

}  // namespace korvista::test
