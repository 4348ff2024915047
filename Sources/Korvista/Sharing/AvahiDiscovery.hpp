#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"

namespace korvista {

// Browses the Avahi daemon (org.freedesktop.Avahi on the system bus) for one service type. Each service is
// reported once by name, whatever the interfaces and protocols it is seen on. Without a daemon, or when it
// fails, or without a system bus, `ready(false)` is reported and nothing is found. Main thread only;
// destroying it frees the browser.
class AvahiServiceBrowser final : public QObject, public ServiceBrowser {
    Q_OBJECT
public:
    AvahiServiceBrowser(QDBusConnection bus, std::string type, Events events);
    ~AvahiServiceBrowser() override;

    static ServiceBrowserFactory factory(QDBusConnection bus, std::string type);

private slots:
    void itemNew(const QDBusMessage& message);
    void itemRemove(const QDBusMessage& message);
    void failure(const QDBusMessage& message);

private:
    using Key = std::tuple<int, int, std::string, std::string>;  // interface, protocol, name, domain
    void item(const QDBusMessage& message, bool added);
    void report();

    QDBusConnection bus_;
    Events events_;
    QString path_;                     // empty until the daemon answered
    std::vector<QDBusMessage> early_;  // signals that came before the answer
    std::set<Key> items_;
};

// Resolves a service of the type by name through the Avahi daemon; blocks its caller for at most 5 s. A
// link-local IPv6 address carries its interface as zone. None when the daemon cannot resolve it.
std::optional<MiniHTTPClient::Endpoint> resolveWithAvahi(QDBusConnection bus, const std::string& type,
                                                         const std::string& name);

}  // namespace korvista
