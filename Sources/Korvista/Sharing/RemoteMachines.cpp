/*
 * Wires the machine-watching core to this desktop: browsing and resolving go to the Avahi daemon,
 * notices to the notification centre, and core changes come out as the changed signal. Both
 * constructors end in one make step, which puts the core on this object's own main-thread queue.
 * The callbacks hold the share server and the notification centre by reference, so both must
 * outlive this object.
 */
#include "Korvista/Sharing/RemoteMachines.hpp"

#include "Korvista/App/MainThread.hpp"
#include "Korvista/App/NotificationPoster.hpp"
#include "Korvista/Sharing/AvahiDiscovery.hpp"
#include "Korvista/Sharing/ShareServer.hpp"
#include "KorvistaCore/Sharing/ThisMac.hpp"

namespace korvista {

RemoteMachines::RemoteMachines(Defaults& defaults, NotificationPoster& notices, ShareServer& share,
                               QDBusConnection systemBus) {
    auto env = RemoteMachinesCore::Environment::live(defaults);
    const std::string type(RemoteMachine::bonjourType);
    env.browser = AvahiServiceBrowser::factory(systemBus, type);
    env.resolve = [systemBus, type](const std::string& name, std::stop_token) {
        return resolveWithAvahi(systemBus, type, name);
    };
    env.post = postTo(notices);
    // The share server drops its core when stopped, so this callback and the next test for null; a
    // stopped server counts as not sharing.
    env.sharing = [&share] { return share.core() != nullptr && share.core()->enabled(); };
    env.ownNames = [&share] {
        std::vector<std::string> names{ThisMac::name()};
        if (share.core() != nullptr)
            if (auto advertised = share.core()->advertisedName()) names.push_back(*advertised);
        return names;
    };
    make(std::move(env));
}

std::function<void(const RemoteNotice&)> RemoteMachines::postTo(NotificationPoster& notices) {
    return [&notices](const RemoteNotice& n) {
        UserNotification notification;
        notification.identifier = n.identifier;
        notification.title = n.title;
        notification.body = n.body;
        notification.thread = n.thread;
        notices.post(notification);
    };
}

RemoteMachines::RemoteMachines(RemoteMachinesCore::Environment environment) {
    make(std::move(environment));
}

void RemoteMachines::make(RemoteMachinesCore::Environment environment) {
    // Set before the environment is moved into the core, and it replaces any queue the caller
    // gave.
    environment.main = &main_;
    core_ = std::make_unique<RemoteMachinesCore>(std::move(environment));
    core_->setOnChange([this] { emit changed(); });
}

RemoteMachines::~RemoteMachines() {
    KORVISTA_ASSERT_MAIN_THREAD();
    core_.reset();  // cancels and waits for its reads before the queue they report to goes
}

}  // namespace korvista
