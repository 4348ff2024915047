#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Korvista/App/NotificationPoster.hpp"
#include "Platform/Desktop/BusSignals.hpp"

namespace korvista {

// The desktop's notification service (org.freedesktop.Notifications on the session bus). Posting is
// asynchronous: the call goes out from the signal watch's connection and thread, which lives as long as the
// center and hears the service's answers, and its answer comes back to the main thread; a notification
// posted with the identifier of one still shown replaces it. Clicks and action buttons come back as responses
// with the notification's identifier and user info, heard only from the service's owner; that the service
// ended is heard only from the bus (the watch checks each signal's sender). Without a notification service
// nothing is shown and one line goes to the system log. Main thread only.
class NotificationCenter final : public QObject, public NotificationPoster {
    Q_OBJECT
public:
    // Runs work off the main thread (the service check).
    using Runner = std::function<void(std::function<void()>)>;

    struct Response {
        std::string identifier;
        std::map<std::string, std::string> userInfo;
        std::string action;  // "default" for a click on the body
    };

    // The application's center is on the session bus.
    NotificationCenter(platform::DesktopBus bus, Runner run);
    ~NotificationCenter() override;

    // Whether a notification service runs or can be started; logs one line when none. Asks the bus and
    // waits for it: not on the main thread.
    bool checkServiceForTests();
    // The same check on the runner.
    void checkServiceSoon();
    void post(const UserNotification& notification) override;
    // Takes down the notification of `identifier` if the service shows it (once its post is answered, when
    // that is still to come). An answer the service sends for it later, from its history, still comes back
    // as a response.
    void withdraw(const std::string& identifier);
    void setResponseHandler(std::function<void(const Response&)> handler) { handler_ = std::move(handler); }

    // The identifiers of the notifications the service shows now, as far as this center knows.
    std::size_t shownCount() const { return shown_.size(); }
    // Whether the service's clicks and closings are heard yet.
    bool listening() const { return signals_ && signals_->listening(); }

private:
    void send(const UserNotification& notification, std::uint32_t replaces);
    void answered(const UserNotification& notification, const platform::NotifyAnswer& answer);
    void actionInvoked(std::uint32_t id, const std::string& action);
    void notificationClosed(std::uint32_t id);
    void serviceEnded();
    void logUnavailable(const std::string& why);

    platform::DesktopBus bus_;
    Runner run_;
    std::function<void(const Response&)> handler_;
    std::map<std::uint32_t, UserNotification> shown_;      // by the service's id
    std::map<std::string, std::uint32_t> idByIdentifier_;  // the service's id of each identifier shown
    std::map<std::uint32_t, UserNotification> withdrawn_;  // by the service's id, the latest few
    std::set<std::string> withdrawLater_;                  // identifiers to take down once their post answers
    // Identifiers whose Notify call has not answered yet, with a later post of the same identifier that waits
    // for that answer so it can replace the first.
    std::map<std::string, std::optional<UserNotification>> pending_;
    std::atomic<bool> loggedUnavailable_{false};  // the check runs on the runner
    // Last, so its thread ends before the rest goes.
    std::unique_ptr<platform::BusSignalWatch> signals_;
};

}  // namespace korvista
