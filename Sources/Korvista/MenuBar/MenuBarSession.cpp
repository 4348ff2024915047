#include "Korvista/MenuBar/MenuBarSession.hpp"

#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPalette>
#include <cstdlib>
#include <string>

namespace korvista {

namespace {

constexpr int kTimeoutMs = 250;
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

MenuBarSession::MenuBarSession(QObject* parent) : QObject(parent) {
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        system.connect(kLogin, kManagerPath, kManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
        QDBusInterface manager(kLogin, kManagerPath, kManager, system);
        manager.setTimeout(kTimeoutMs);
        const QDBusReply<QDBusObjectPath> session =
            manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
        if (session.isValid()) {
            sessionPath_ = session.value().path();
            system.connect(kLogin, sessionPath_, kSession, QStringLiteral("Unlock"), this,
                           SLOT(sessionUnlocked()));
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                    SLOT(nameOwnerChanged(QString, QString, QString)));
    }
}

bool MenuBarSession::locked() const {
    if (sessionPath_.isEmpty()) return false;
    QDBusInterface properties(kLogin, sessionPath_, kProperties, QDBusConnection::systemBus());
    properties.setTimeout(kTimeoutMs);
    const QDBusReply<QDBusVariant> reply =
        properties.call(QStringLiteral("Get"), kSession, QStringLiteral("LockedHint"));
    if (!reply.isValid()) return false;
    const QVariant value = reply.value().variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool MenuBarSession::trayIsDark() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string current = desktop != nullptr ? desktop : "";
    for (const char* dark : {"GNOME", "Unity", "Pantheon", "ubuntu"})
        if (current.find(dark) != std::string::npos) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface settings(QStringLiteral("org.freedesktop.portal.Desktop"),
                                QStringLiteral("/org/freedesktop/portal/desktop"),
                                QStringLiteral("org.freedesktop.portal.Settings"), bus);
        settings.setTimeout(kTimeoutMs);
        const QDBusReply<QDBusVariant> reply =
            settings.call(QStringLiteral("Read"), QStringLiteral("org.freedesktop.appearance"),
                          QStringLiteral("color-scheme"));
        if (reply.isValid()) {
            QVariant value = reply.value().variant();
            // The portal wraps the value in one more variant.
            if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
            bool ok = false;
            const uint scheme = value.toUInt(&ok);
            if (ok) return scheme == 1;
        }
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void MenuBarSession::prepareForSleep(bool starting) {
    asleep_ = starting;
    if (!starting) emit woke();
}

void MenuBarSession::sessionUnlocked() {
    emit unlocked();
}

void MenuBarSession::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    // Another application's tray item left the tray, so there may be room again.
    if (newOwner.isEmpty() && !oldOwner.isEmpty() &&
        name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-")) &&
        !name.contains(QStringLiteral("-%1-").arg(::getpid())))
        emit trayItemQuit();
}

}  // namespace korvista
