#include <gtest/gtest.h>

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <mutex>

#include "App/AppTestSupport.hpp"
#include "App/FakeNotifications.hpp"
#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/Sharing/AvahiDiscovery.hpp"
#include "Korvista/Sharing/RemoteMachines.hpp"
#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Defaults.hpp"

using namespace korvista;
using namespace korvista::test;

namespace {

const QString kAvahi = QStringLiteral("org.freedesktop.Avahi");
const QString kBrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
// The fake hands out this path and sends its signals from it; the two must agree, or a client
// matching on the path would miss the items.
const QString kBrowserPath = QStringLiteral("/Client1/ServiceBrowser1");

// The Avahi daemon's bus interface as far as browsing and resolving use it. Browsing reports one service
// before its answer, as the daemon may.
class FakeAvahi final : public QDBusVirtualObject {
public:
    explicit FakeAvahi(QDBusConnection bus) : bus_(std::move(bus)) {
        // The ResolveService reply carries a list of byte arrays, and its type must be known to Qt
        // D-Bus before such a reply is sent.
        qDBusRegisterMetaType<QByteArrayList>();
    }

    // Maps a service name to the address and port it resolves to. A name that is not here gets
    // Avahi's timeout error.
    std::map<QString, std::pair<QString, quint16>> resolvable;
    // Set when a client releases its browser, which is how the test sees that browsing really
    // ended on the daemon's side.
    bool freed = false;

    QString introspect(const QString&) const override { return {}; }
    // Calls are told apart by member name alone, as this one object answers for both the server
    // and the browser path. Returning true tells Qt the message was handled, so each branch sends
    // its own reply or error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == QLatin1String("ServiceBrowserNew")) {
            // The item goes out before the reply that names the browser's path, so a client that
            // starts listening only once it has the path would miss Early.
            item(true, 2, 0, QStringLiteral("Early"));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kBrowserPath))));
        } else if (message.member() == QLatin1String("ResolveService")) {
            // The arguments begin with interface, protocol, name and type, so index 2 is the name
            // and index 3, echoed in the reply, is the type.
            const QString name = args.value(2).toString();
            const auto it = resolvable.find(name);
            if (it == resolvable.end()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"),
                                                         QStringLiteral("Timeout reached")));
                return true;
            }
            // The eleven values follow the order and types of Avahi's reply: interface, protocol,
            // name, type, domain, host, address protocol, address, port, text records, flags. The
            // port must stay a quint16 and the flags unsigned, or the signature would differ.
            connection.send(message.createReply(QList<QVariant>{
                1, 0, name, args.value(3), QStringLiteral("local"), QStringLiteral("peer.local"), 0,
                it->second.first, QVariant::fromValue(it->second.second),
                QVariant::fromValue(QByteArrayList{}), 0u}));
        } else if (message.member() == QLatin1String("Free")) {
            freed = true;
            connection.send(message.createReply());
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

    // Sends one browser signal. Protocol 0 is IPv4 and 1 is IPv6, so the same name can be
    // announced, and withdrawn, once for each.
    void item(bool added, int interface, int protocol, const QString& name) {
        auto signal =
            QDBusMessage::createSignal(kBrowserPath, kBrowserInterface,
                                       added ? QStringLiteral("ItemNew") : QStringLiteral("ItemRemove"));
        signal.setArguments(
            {interface, protocol, name, QStringLiteral("_korvista._tcp"), QStringLiteral("local"), 0u});
        bus_.send(signal);
    }

private:
    QDBusConnection bus_;
};

// Host and port keep their defaults, so the machine is found through its service name.
RemoteMachine mac(const char* id, const char* serviceName) {
    RemoteMachine m;
    m.id = id;
    m.name = serviceName;
    m.serviceName = serviceName;
    return m;
}

// A loopback HTTP server whose answer and seen requests the test controls.
struct Endpoint {
    // Guards seen and answer while the server is running; the handler holds it for the whole
    // exchange.
    std::mutex mutex;
    std::vector<MiniHTTP::Request> seen;
    MiniHTTP::Response answer;
    MiniHTTPServer server{[this](MiniHTTP::Request request, MiniHTTPServer::Reply reply) {
        std::lock_guard lock(mutex);
        // The request is recorded before the reply goes out, so once a client has its answer the
        // request can be found in seen.
        seen.push_back(request);
        reply(answer);
    }};
    std::uint16_t port = 0;

    // Port 0 lets the system pick a free one; a given port lets a new server take the place of an
    // earlier one. Returns false if the server does not report that it is listening in time.
    bool start(std::uint16_t at = 0) {
        std::atomic<std::uint16_t> listening{0};
        server.start(at, true, std::nullopt, [&](MiniHTTPServer::State s) {
            if (s.kind == MiniHTTPServer::State::Kind::listening) listening = s.port;
        });
        // A listening port is never 0, so 0 can stand for not listening yet.
        if (!waitUntil([&] { return listening != 0; })) return false;
        port = listening;
        return true;
    }
};

}  // namespace

// Found services are listed once per name; saved and own names are left out; a saved name is resolved
// before each read, with the service's name as Host; an unresolved one is a name not found.
TEST(RemoteMachinesDiscovery, BrowsesResolvesAndFilters) {
    qtApp();
    if (qtPrivateBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    // The daemon and the client get separate connections, so their messages really travel over the
    // bus.
    auto serviceBus = QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("avahi-service"));
    FakeAvahi avahi(serviceBus);
    // SubPath lets the object also receive calls made to the browser's path below the root, such
    // as Free.
    ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/"), &avahi, QDBusConnection::SubPath));
    ASSERT_TRUE(serviceBus.registerService(kAvahi));
    auto clientBus = QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("avahi-client"));

    Endpoint peer;
    // A 401 shows that the machine is reachable but does not accept the token, which the model
    // must report as needing pairing.
    peer.answer = MiniHTTP::Response::error(401, "not paired");
    ASSERT_TRUE(peer.start());
    // Peer is the one saved name that resolves. Ghost is left out so that its lookup fails.
    avahi.resolvable[QStringLiteral("Peer")] = {QStringLiteral("127.0.0.1"), peer.port};

    MemoryDefaults defaults;
    const std::vector<RemoteMachine> saved{mac("11111111-1111-4111-8111-111111111111", "Saved"),
                                           mac("22222222-2222-4222-8222-222222222222", "Peer"),
                                           mac("33333333-3333-4333-8333-333333333333", "Ghost")};
    // The list must be stored before the model is built from this environment.
    defaults.setValue(RemoteMachinesCore::machinesKey, Defaults::Data{nlohmann::json(saved).dump()});
    RemoteMachinesCore::Environment env;
    env.defaults = &defaults;
    // Each machine gets the same token, which the peer's recorded request is checked for below.
    env.readToken = [](const std::string&) { return std::optional<std::string>("tok"); };
    env.send = [](const MiniHTTP::Request& r, const MiniHTTPClient::Endpoint& e, std::string_view host,
                  double t, std::stop_token stop, BackgroundQueue* lookups) {
        return MiniHTTPClient::send(r, e, host, t, std::move(stop), lookups);
    };
    const std::string type(RemoteMachine::bonjourType);
    env.browser = AvahiServiceBrowser::factory(clientBus, type);
    env.resolve = [clientBus, type](const std::string& name, std::stop_token) {
        return resolveWithAvahi(clientBus, type, name);
    };
    env.sharing = [] { return true; };
    env.ownNames = [] { return std::vector<std::string>{"Own", "Own #2"}; };
    RemoteMachines model(std::move(env));
    auto& core = model.core();

    core.pageAppeared();
    // Items sent before the browser is ready would not test the steady state, so the signals wait
    // for this.
    ASSERT_TRUE(waitUntil([&] { return core.browsing(); }));
    avahi.item(true, 2, 0, QStringLiteral("Studio"));
    avahi.item(true, 2, 1, QStringLiteral("Studio"));
    // Own #2 is among the names this computer uses and Saved is already in the list, so of these
    // three just Zed may appear.
    for (const char* name : {"Own #2", "Saved", "Zed"}) avahi.item(true, 3, 0, QString::fromLatin1(name));
    const std::vector<std::string> all{"Early", "Studio", "Zed"};
    EXPECT_TRUE(waitUntil([&] { return core.discovered() == all; })) << core.discovered().size();
    avahi.item(false, 2, 0, QStringLiteral("Studio"));
    // Zed is withdrawn after Studio's IPv4 entry, and signals from one sender arrive in order.
    // Once Zed is gone, Studio's first removal has been handled too, so its staying in the list
    // means something.
    avahi.item(false, 3, 0, QStringLiteral("Zed"));
    const std::vector<std::string> left{"Early", "Studio"};
    EXPECT_TRUE(waitUntil([&] { return core.discovered() == left; })) << "Studio is still seen over IPv6";
    avahi.item(false, 2, 1, QStringLiteral("Studio"));
    EXPECT_TRUE(waitUntil([&] { return core.discovered() == std::vector<std::string>{"Early"}; }));

    // Each of the three saved machines gets an entry, including those whose name did not resolve.
    ASSERT_TRUE(waitUntil([&] { return core.live().size() == 3; }));
    const auto& peerLive = core.live().at(saved[1].id);
    EXPECT_TRUE(peerLive.needsPairing) << peerLive.error.value_or("");
    {
        std::lock_guard lock(peer.mutex);
        ASSERT_FALSE(peer.seen.empty());
        EXPECT_EQ(peer.seen[0].bearerToken(), "tok");
    }
    EXPECT_EQ(core.live().at(saved[2].id).error, "Name not found");
    // The online state is optional, so this tells a machine known to be offline from one not read
    // yet.
    EXPECT_EQ(core.live().at(saved[2].id).online, false);

    core.pageDisappeared();
    EXPECT_FALSE(core.browsing());
    // Browsing ends at once for the core, but the Free call still has to cross the bus, hence the
    // wait.
    EXPECT_TRUE(waitUntil([&] { return avahi.freed; }));
    EXPECT_EQ(core.discovered(), std::vector<std::string>{"Early"}) << "the list stays when browsing stops";
    peer.server.stop();
    serviceBus.unregisterService(kAvahi);
    // The fake is a local object, so it is taken off the bus before it goes out of scope.
    serviceBus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(serviceBus.name());
}

namespace {

// Runs the model on a bus where browsing cannot start and checks that the browser reports not
// ready, and that the core then knows discovery is off. The connection is closed at the end under
// its own name.
void checkNoDiscovery(QDBusConnection bus) {
    SCOPED_TRACE(bus.name().toStdString());
    MemoryDefaults defaults;
    RemoteMachinesCore::Environment env;
    env.defaults = &defaults;
    bool answered = false;
    auto factory = AvahiServiceBrowser::factory(bus, std::string(RemoteMachine::bonjourType));
    env.browser = [&](ServiceBrowser::Events events) {
        // The core's own handler is copied out before it is replaced. The wrapper passes the
        // result on to it, since without that call the core would not learn that browsing failed.
        auto ready = events.ready;
        events.ready = [&answered, ready](bool r) {
            answered = true;
            EXPECT_FALSE(r);
            ready(r);
        };
        return factory(std::move(events));
    };
    RemoteMachines model(std::move(env));
    model.core().pageAppeared();
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_TRUE(waitUntil([&] { return model.core().discoveryOff(); }));
    EXPECT_FALSE(model.core().browsing());
    EXPECT_TRUE(model.core().discovered().empty());
    model.core().pageDisappeared();
    QDBusConnection::disconnectFromBus(bus.name());
}

}  // namespace

// Without an Avahi daemon, or without a system bus at all, nothing is found and no error shows; discovery is
// known to be off.
TEST(RemoteMachinesDiscovery, NoDaemonFindsNothing) {
    qtApp();
    if (qtPrivateBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    // The first address is a working bus on which nobody owns the Avahi name; the second cannot be
    // connected to at all.
    for (const auto& [address, name] :
         {std::pair{qtPrivateBus().address, QStringLiteral("no-avahi")},
          std::pair{QStringLiteral("unix:path=/nonexistent/korvista-no-bus"), QStringLiteral("no-bus")}})
        checkNoDiscovery(QDBusConnection::connectToBus(address, name));
}

// A server that stops answering gives one offline notice on the second failed read, and the back notice
// replaces it when it answers again.
TEST(RemoteMachinesNotices, OfflineAndBackThroughTheNotificationService) {
    qtApp();
    if (qtPrivateBus().address.isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    auto serviceBus = QDBusConnection::connectToBus(qtPrivateBus().address, QStringLiteral("remote-notify"));
    FakeNotificationService service;
    ASSERT_TRUE(serviceBus.registerVirtualObject(kPath, &service));
    ASSERT_TRUE(serviceBus.registerService(kService));
    BackgroundQueue calls("test.remote-notices");
    NotificationCenter center(platform::DesktopBus::at(qtPrivateBus().address.toStdString()),
                              [&calls](std::function<void()> work) { calls.async(std::move(work)); });

    // Held by pointer so the test can take the machine offline by destroying the server and later
    // bring up another.
    auto server = std::make_unique<Endpoint>();
    server->answer = MiniHTTP::Response(200, {}, "node_memory_MemTotal_bytes 1000\nnode_load1 0.5\n");
    ASSERT_TRUE(server->start());
    // The saved machine keeps this port, so the number must outlive the first server for the
    // second to listen on it.
    const std::uint16_t port = server->port;
    RemoteMachine box;
    box.id = "44444444-4444-4444-8444-444444444444";
    box.kind = RemoteMachine::Kind::nodeExporter;
    box.name = "Metrics Box";
    box.host = "127.0.0.1";
    box.port = port;
    MemoryDefaults defaults;
    defaults.setValue(RemoteMachinesCore::machinesKey,
                      Defaults::Data{nlohmann::json(std::vector<RemoteMachine>{box}).dump()});
    auto env = RemoteMachinesCore::Environment::live(defaults);
    // The live environment is detached from its machines file, leaving the list stored in the
    // defaults above.
    env.machinesFile.reset();
    env.post = RemoteMachines::postTo(center);
    RemoteMachines model(std::move(env));
    auto& core = model.core();
    core.setNotifyOffline(true);
    // Runs one refresh of the machines and waits for its end, so each call counts as exactly one
    // read. It returns false if the refresh does not finish in time.
    const auto pass = [&] {
        bool done = false;
        core.refreshAll([&] { done = true; });
        return waitUntil([&] { return done; });
    };
    // A first good read sets the machine as online, so that the failures after it are a change
    // worth a notice.
    ASSERT_TRUE(pass());
    EXPECT_EQ(core.live().at(box.id).online, true);
    // Destroying the server closes its port, and the next reads fail.
    server.reset();
    ASSERT_TRUE(pass());
    EXPECT_TRUE(service.calls.empty()) << "one failure posts nothing";
    ASSERT_TRUE(pass());
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 1; }));
    EXPECT_EQ(service.calls[0].title, "Metrics Box is offline");
    EXPECT_EQ(service.calls[0].body, "Korvista could not reach it twice in a row.");
    // A third failure must add no notice. If it did, it would be the second call recorded, and the
    // check for the back online title at index 1 would fail.
    ASSERT_TRUE(pass());

    server = std::make_unique<Endpoint>();
    server->answer = MiniHTTP::Response(200, {}, "node_memory_MemTotal_bytes 1000\n");
    // The same port is needed, as the saved machine still points to it.
    ASSERT_TRUE(server->start(port));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(waitUntil([&] { return service.calls.size() == 2; }));
    EXPECT_EQ(service.calls[1].title, "Metrics Box is back online");
    // The service replaces a notice when it is given the earlier one's id, so the user is left
    // with one notice and not two that disagree.
    EXPECT_EQ(service.calls[1].replaces, service.calls[0].id) << "the same identifier replaces the notice";

    server->server.stop();
    serviceBus.unregisterService(kService);
    serviceBus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(serviceBus.name());
}
