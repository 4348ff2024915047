#include "Korvista/App/NotificationCenter.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "Korvista/Models/App/NotificationRouting.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

NotificationCenter::NotificationCenter(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::logUnavailable(const QString& why) {
    if (loggedUnavailable_) return;
    loggedUnavailable_ = true;
    platform::log::notice("Notifications not shown: " + why.toStdString());
}

bool NotificationCenter::checkService() {
    if (!bus_.isConnected()) {
        logUnavailable(QStringLiteral("no session bus"));
        return false;
    }
    auto* iface = bus_.interface();
    if (iface && iface->isServiceRegistered(kService).value()) return true;
    if (iface && iface->activatableServiceNames().value().contains(kService)) return true;
    logUnavailable(QStringLiteral("no notification service on the session bus"));
    return false;
}

void NotificationCenter::post(const UserNotification& n) {
    if (!bus_.isConnected()) {
        logUnavailable(QStringLiteral("no session bus"));
        return;
    }
    const auto waiting = pending_.find(n.identifier);
    if (waiting != pending_.end()) {
        // The first post of this identifier has not been answered: this one replaces it once it is.
        waiting->second = n;
        return;
    }
    const auto known = idByIdentifier_.find(n.identifier);
    send(n, known == idByIdentifier_.end() ? 0 : known->second);
}

void NotificationCenter::send(const UserNotification& n, uint replaces) {
    QStringList actions{text(NotificationRouting::defaultAction), QString()};
    if (n.category == NotificationRouting::automationCategory) {
        actions << text(NotificationRouting::runAction) << text(NotificationRouting::runTitle)
                << text(NotificationRouting::skipAction) << text(NotificationRouting::skipTitle);
    }
    QVariantMap hints;
    // Notifications of one kind form one group through a vendor category.
    if (!n.thread.empty())
        hints.insert(QStringLiteral("category"), QStringLiteral("x-korvista.") + text(n.thread));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("Korvista"));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Korvista") << replaces << QString() << text(n.title) << text(n.body) << actions
         << hints << int(-1);
    pending_[n.identifier] = std::nullopt;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, n](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        std::optional<UserNotification> next;
        if (const auto it = pending_.find(n.identifier); it != pending_.end()) {
            next = it->second;
            pending_.erase(it);
        }
        if (reply.isError()) {
            logUnavailable(reply.error().message());
            if (next) post(*next);
            return;
        }
        const uint id = reply.value();
        if (const auto old = idByIdentifier_.find(n.identifier);
            old != idByIdentifier_.end() && old->second != id)
            shown_.erase(old->second);
        idByIdentifier_[n.identifier] = id;
        shown_[id] = n;
        if (next) post(*next);
    });
}

void NotificationCenter::actionInvoked(uint id, const QString& action) {
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;  // another program's notification, or one from before a restart
    Response response{it->second.identifier, it->second.userInfo, action.toStdString()};
    if (handler_) handler_(response);
}

void NotificationCenter::notificationClosed(uint id, uint) {
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;
    if (const auto known = idByIdentifier_.find(it->second.identifier);
        known != idByIdentifier_.end() && known->second == id)
        idByIdentifier_.erase(known);
    shown_.erase(it);
}

}  // namespace korvista
