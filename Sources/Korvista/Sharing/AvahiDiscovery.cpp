/*
 * Finds services on the local network through the Avahi daemon on D-Bus. The browser keeps a set
 * of the entries reported to it and passes on the distinct names when that set changes. Its
 * signals are told apart by object path, which is known only once the daemon has answered, so
 * earlier messages wait in early_ and are replayed then. Resolving a name to an address is a
 * separate call that blocks its thread for up to 5 seconds.
 */
#include "Korvista/Sharing/AvahiDiscovery.hpp"

#include <net/if.h>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace korvista {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Avahi");
const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
constexpr int kUnspecified = -1;  // any interface, any protocol

}  // namespace

// The subscriptions leave sender and path open because the browser's path is not known yet.
// Signals meant for other browsers can therefore arrive too, and item and failure drop them by
// path.
AvahiServiceBrowser::AvahiServiceBrowser(QDBusConnection bus, std::string type, Events events)
    : bus_(std::move(bus)), events_(std::move(events)) {
    // Subscribed before the browser exists: the daemon may report items before its answer arrives here.
    bus_.connect(QString(), QString(), kBrowser, QStringLiteral("ItemNew"), this,
                 SLOT(itemNew(QDBusMessage)));
    bus_.connect(QString(), QString(), kBrowser, QStringLiteral("ItemRemove"), this,
                 SLOT(itemRemove(QDBusMessage)));
    bus_.connect(QString(), QString(), kBrowser, QStringLiteral("Failure"), this,
                 SLOT(failure(QDBusMessage)));
    // Without a system bus a call is never answered, not even with an error: say so here, after the owner
    // has the browser in hand.
    if (!bus_.isConnected()) {
        // Queued with this as its context, so it needs a running event loop and is dropped if the
        // browser is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (events_.ready) events_.ready(false);
            },
            Qt::QueuedConnection);
        return;
    }
    auto call = QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kServer,
                                               QStringLiteral("ServiceBrowserNew"));
    // The C++ types here set the D-Bus signature, iissu: the flags must stay unsigned, as a plain
    // 0 would be sent as a signed integer.
    call << kUnspecified << kUnspecified << QString::fromStdString(type) << QString() << 0u;
    // Owned by the browser, so an answer that comes after its destruction reaches no handler.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            early_.clear();
            if (events_.ready) events_.ready(false);
            return;
        }
        // Must be set before the replay below, or item and failure would put each message straight
        // back into early_.
        path_ = reply.value().path();
        // Told before the replay, so the owner hears that browsing works before the first names
        // arrive.
        if (events_.ready) events_.ready(true);
        auto early = std::move(early_);
        early_.clear();
        for (const auto& m : early) {
            if (m.member() == QLatin1String("Failure"))
                failure(m);
            else
                item(m, m.member() == QLatin1String("ItemNew"));
        }
    });
}

AvahiServiceBrowser::~AvahiServiceBrowser() {
    if (path_.isEmpty()) return;
    // Lets the daemon drop its browser object; the answer is not waited for.
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, path_, kBrowser, QStringLiteral("Free")));
}

ServiceBrowserFactory AvahiServiceBrowser::factory(QDBusConnection bus, std::string type) {
    return [bus, type](ServiceBrowser::Events events) -> std::unique_ptr<ServiceBrowser> {
        return std::make_unique<AvahiServiceBrowser>(bus, type, std::move(events));
    };
}

void AvahiServiceBrowser::itemNew(const QDBusMessage& message) {
    item(message, true);
}
void AvahiServiceBrowser::itemRemove(const QDBusMessage& message) {
    item(message, false);
}

void AvahiServiceBrowser::failure(const QDBusMessage& message) {
    // Until the path is known there is no telling whether the message is for this browser.
    if (path_.isEmpty()) {
        early_.push_back(message);
        return;
    }
    if (message.path() != path_) return;
    if (events_.ready) events_.ready(false);
}

void AvahiServiceBrowser::item(const QDBusMessage& message, bool added) {
    if (path_.isEmpty()) {
        early_.push_back(message);
        return;
    }
    if (message.path() != path_) return;
    const auto args = message.arguments();
    if (args.size() < 5) return;
    // The signal carries interface, protocol, name, type and domain in that order. The type is
    // left out of the key because the browser asked for a single one.
    const Key key{args[0].toInt(), args[1].toInt(), args[2].toString().toStdString(),
                  args[4].toString().toStdString()};
    // A repeated ItemNew or the removal of an unknown entry leaves the set as it was and is not
    // reported.
    const bool changed = added ? items_.insert(key).second : items_.erase(key) > 0;
    if (changed) report();
}

void AvahiServiceBrowser::report() {
    std::set<std::string> names;
    // One service seen on two interfaces, or over both IPv4 and IPv6, has several entries but one
    // name. The name goes away only with its last entry. The set also sorts the names.
    for (const auto& key : items_) names.insert(std::get<2>(key));
    if (events_.changed) events_.changed(std::vector<std::string>(names.begin(), names.end()));
}

std::optional<MiniHTTPClient::Endpoint> resolveWithAvahi(QDBusConnection bus, const std::string& type,
                                                         const std::string& name) {
    auto call = QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kServer,
                                               QStringLiteral("ResolveService"));
    call << kUnspecified << kUnspecified << QString::fromStdString(name) << QString::fromStdString(type)
         << QStringLiteral("local") << kUnspecified << 0u;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    const auto args = reply.arguments();
    // Address and port are the arguments at 7 and 8, so at least nine are needed.
    if (args.size() < 9) return std::nullopt;
    std::string address = args[7].toString().toStdString();
    const auto port = static_cast<std::uint16_t>(args[8].toUInt());
    if (address.empty() || port == 0) return std::nullopt;
    // A link-local address means nothing without the interface it was seen on.
    if (address.rfind("fe80:", 0) == 0 || address.rfind("FE80:", 0) == 0) {
        // For example, fe80::1 seen on an interface named eth0 becomes "fe80::1%eth0". If the
        // index no longer has a name, the address stays without a suffix.
        char ifname[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(args[0].toInt()), ifname) != nullptr)
            address += std::string("%") + ifname;
    }
    return MiniHTTPClient::Endpoint{address, port};
}

}  // namespace korvista
