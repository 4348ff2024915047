#pragma once

#include <QDBusConnection>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Korvista/App/NotificationPoster.hpp"

namespace korvista {

// The desktop's notification service (org.freedesktop.Notifications on the session bus). Posting is
// asynchronous; a notification posted with the identifier of one still shown replaces it. Clicks and
// action buttons come back as responses with the notification's identifier and user info. Without a
// notification service nothing is shown and one line goes to the system log. Main thread only.
class NotificationCenter final : public QObject, public NotificationPoster {
    Q_OBJECT
public:
    struct Response {
        std::string identifier;
        std::map<std::string, std::string> userInfo;
        std::string action;  // "default" for a click on the body
    };

    // The application's center is on the session bus.
    explicit NotificationCenter(QDBusConnection bus);
    ~NotificationCenter() override;

    // Whether a notification service runs or can be started; logs one line when none.
    bool checkService();
    void post(const UserNotification& notification) override;
    void setResponseHandler(std::function<void(const Response&)> handler) { handler_ = std::move(handler); }

    // The identifiers of the notifications the service shows now, as far as this center knows.
    std::size_t shownCount() const { return shown_.size(); }

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    void send(const UserNotification& notification, uint replaces);
    void logUnavailable(const QString& why);

    QDBusConnection bus_;
    std::function<void(const Response&)> handler_;
    std::map<uint, UserNotification> shown_;      // by the service's id
    std::map<std::string, uint> idByIdentifier_;  // the service's id of each identifier shown
    // Identifiers whose Notify call has not answered yet, with a later post of the same identifier that waits
    // for that answer so it can replace the first.
    std::map<std::string, std::optional<UserNotification>> pending_;
    bool loggedUnavailable_ = false;
};

}  // namespace korvista
