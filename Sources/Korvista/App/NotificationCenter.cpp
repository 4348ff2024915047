#include "Korvista/App/NotificationCenter.hpp"

#include <QCoreApplication>
#include <QPointer>

#include "Korvista/Models/App/NotificationRouting.hpp"
#include "Platform/Base/Log.hpp"

namespace korvista {

namespace {
constexpr const char* kNotifyService = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kBusService = "org.freedesktop.DBus";
}  // namespace

NotificationCenter::NotificationCenter(platform::DesktopBus bus, Runner run)
    : bus_(std::move(bus)), run_(std::move(run)) {
    // Heard on the watch's thread, handled on this object's. The notifications are posted from the watch's
    // connection, as the service sends their clicks and closings to the poster alone. Any program may send
    // this connection such a signal: the watch hands over only what the service's owner sent, and a name's
    // change of owner only from the bus.
    signals_ = std::make_unique<platform::BusSignalWatch>(
        bus_,
        std::vector<platform::BusSignalMatch>{
            {kNotifyService, kNotifyPath, kNotifyService, "ActionInvoked"},
            {kNotifyService, kNotifyPath, kNotifyService, "NotificationClosed"},
            {kBusService, "/org/freedesktop/DBus", kBusService, "NameOwnerChanged"}},
        [this](const platform::BusSignal& signal) {
            const auto id = static_cast<std::uint32_t>(signal.number(0));
            if (signal.member == "NameOwnerChanged") {
                // The service quit or was replaced: what it showed is gone, and a new one numbers anew.
                if (signal.text(0) == kNotifyService && !signal.text(1).empty())
                    QMetaObject::invokeMethod(
                        this, [this] { serviceEnded(); }, Qt::QueuedConnection);
            } else if (signal.member == "ActionInvoked") {
                const std::string action = signal.text(1);
                QMetaObject::invokeMethod(
                    this, [this, id, action] { actionInvoked(id, action); }, Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(
                    this, [this, id] { notificationClosed(id); }, Qt::QueuedConnection);
            }
        });
}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::logUnavailable(const std::string& why) {
    if (loggedUnavailable_.exchange(true)) return;
    platform::log::notice("Notifications not shown: " + why);
}

bool NotificationCenter::checkServiceForTests() {
    if (platform::busNameHasOwner(bus_, kNotifyService)) return true;
    if (platform::busNameActivatable(bus_, kNotifyService)) return true;
    logUnavailable("no notification service on the session bus");
    return false;
}

void NotificationCenter::checkServiceSoon() {
    QPointer<NotificationCenter> self(this);
    // The center outlives the runner's work only as far as the pointer says; the check itself copies nothing
    // of it but the bus.
    run_([self, bus = bus_] {
        const bool found = platform::busNameHasOwner(bus, kNotifyService) ||
                           platform::busNameActivatable(bus, kNotifyService);
        if (found) return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self) self->logUnavailable("no notification service on the session bus");
                },
                Qt::QueuedConnection);
    });
}

void NotificationCenter::post(const UserNotification& n) {
    const auto waiting = pending_.find(n.identifier);
    if (waiting != pending_.end()) {
        // The first post of this identifier has not been answered: this one replaces it once it is.
        waiting->second = n;
        return;
    }
    const auto known = idByIdentifier_.find(n.identifier);
    send(n, known == idByIdentifier_.end() ? 0 : known->second);
}

void NotificationCenter::send(const UserNotification& n, std::uint32_t replaces) {
    platform::DesktopNotification call;
    call.appName = "Korvista";
    call.replaces = replaces;
    call.summary = n.title;
    call.body = n.body;
    call.actions = {std::string(NotificationRouting::defaultAction), ""};
    if (n.category == NotificationRouting::automationCategory) {
        for (const auto text : {NotificationRouting::runAction, NotificationRouting::runTitle,
                                NotificationRouting::skipAction, NotificationRouting::skipTitle})
            call.actions.emplace_back(text);
    } else if (n.category == NotificationRouting::putOffCategory) {
        for (const auto text : {NotificationRouting::skipAction, NotificationRouting::skipTitle})
            call.actions.emplace_back(text);
    }
    // A question waits for its answer: it stays until answered here or there, and is withdrawn when answered
    // in the app. Other notifications go when the service decides.
    if (n.category == NotificationRouting::automationCategory ||
        n.category == NotificationRouting::putOffCategory)
        call.expireMilliseconds = 0;
    // Notifications of one kind form one group through a vendor category.
    if (!n.thread.empty()) call.hints.emplace_back("category", "x-korvista." + n.thread);
    call.hints.emplace_back("desktop-entry", "Korvista");

    pending_[n.identifier] = std::nullopt;
    QPointer<NotificationCenter> self(this);
    // Answered on the watch's thread.
    signals_->post(call, [self, n](const platform::NotifyAnswer& answer) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, n, answer] {
                    if (self) self->answered(n, answer);
                },
                Qt::QueuedConnection);
    });
}

void NotificationCenter::answered(const UserNotification& n, const platform::NotifyAnswer& answer) {
    std::optional<UserNotification> next;
    if (const auto it = pending_.find(n.identifier); it != pending_.end()) {
        next = it->second;
        pending_.erase(it);
    }
    if (!answer.id) {
        logUnavailable(answer.error);
        if (next) post(*next);
        return;
    }
    const std::uint32_t id = *answer.id;
    if (const auto old = idByIdentifier_.find(n.identifier);
        old != idByIdentifier_.end() && old->second != id)
        shown_.erase(old->second);
    idByIdentifier_[n.identifier] = id;
    shown_[id] = n;
    if (withdrawLater_.erase(n.identifier) != 0 && !next) withdraw(n.identifier);
    if (next) post(*next);
}

void NotificationCenter::withdraw(const std::string& identifier) {
    if (pending_.contains(identifier)) {
        withdrawLater_.insert(identifier);
        return;
    }
    const auto known = idByIdentifier_.find(identifier);
    if (known == idByIdentifier_.end()) return;
    const std::uint32_t id = known->second;
    idByIdentifier_.erase(known);
    if (const auto it = shown_.find(id); it != shown_.end()) {
        // Ids grow: the smallest is the oldest.
        constexpr std::size_t kKeptWithdrawn = 64;
        if (withdrawn_.size() >= kKeptWithdrawn) withdrawn_.erase(withdrawn_.begin());
        withdrawn_[id] = it->second;
        shown_.erase(it);
    }
    signals_->withdraw(id);
}

void NotificationCenter::actionInvoked(std::uint32_t id, const std::string& action) {
    auto it = shown_.find(id);
    if (it == shown_.end()) {
        const auto gone = withdrawn_.find(id);
        // Another program's notification, or one from before a restart.
        if (gone == withdrawn_.end()) return;
        // A withdrawn one the service showed again from its history: it is shown, and a post of its
        // identifier replaces it.
        it = shown_.insert_or_assign(id, gone->second).first;
        idByIdentifier_[gone->second.identifier] = id;
        withdrawn_.erase(gone);
    }
    Response response{it->second.identifier, it->second.userInfo, action};
    if (handler_) handler_(response);
}

void NotificationCenter::serviceEnded() {
    shown_.clear();
    idByIdentifier_.clear();
    withdrawn_.clear();
}

void NotificationCenter::notificationClosed(std::uint32_t id) {
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;
    if (const auto known = idByIdentifier_.find(it->second.identifier);
        known != idByIdentifier_.end() && known->second == id)
        idByIdentifier_.erase(known);
    shown_.erase(it);
}

}  // namespace korvista
