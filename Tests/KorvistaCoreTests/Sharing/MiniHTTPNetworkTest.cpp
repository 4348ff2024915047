#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "SocketTestSupport.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;
using namespace std::chrono_literals;
using korvista::test::Mailbox;
using korvista::test::RawClient;
using korvista::test::ScriptedPeer;
using State = MiniHTTPServer::State;

namespace {

// A server on a system-chosen loopback port with an injectable handler and limits.
struct Served {
    Mailbox<State> states;
    Mailbox<MiniHTTP::Request> requests;
    std::vector<ServiceAdvertisement> announced;
    std::mutex announcedMutex;
    std::unique_ptr<MiniHTTPServer> server;
    std::uint16_t port = 0;

    explicit Served(MiniHTTPServer::Handler handler, MiniHTTPServer::Limits limits = {}) {
        server = std::make_unique<MiniHTTPServer>(std::move(handler), limits,
                                                  [this](const ServiceAdvertisement& ad) {
                                                      std::lock_guard lock(announcedMutex);
                                                      announced.push_back(ad);
                                                      return std::unique_ptr<ServiceAdvertiser>();
                                                  });
    }

    // Starts and waits for `listening`; false when it did not come.
    bool listen(bool loopbackOnly = true, std::optional<MiniHTTPServer::Bonjour> bonjour = std::nullopt) {
        server->start(0, loopbackOnly, std::move(bonjour), [this](State s) { states.put(s); });
        if (states.take() != State::starting()) return false;
        const auto s = states.take();
        if (!s || s->kind != State::Kind::listening) return false;
        port = s->port;
        return port != 0;
    }
};

// Echoes method and path, and remembers the request.
MiniHTTPServer::Handler echo(Mailbox<MiniHTTP::Request>& seen) {
    return [&seen](MiniHTTP::Request r, MiniHTTPServer::Reply reply) {
        seen.put(r);
        reply(MiniHTTP::Response::json(200, "\"" + r.method + " " + r.path + "\""));
    };
}

MiniHTTP::Response parsed(const std::optional<std::string>& raw) {
    if (!raw) return MiniHTTP::Response(-1);
    const auto r = MiniHTTP::parseResponse(*raw);
    if (const auto* ok = std::get_if<MiniHTTP::Response>(&r)) return *ok;
    return MiniHTTP::Response(-2);
}

// Holds the replies of requests for /hold; answers every other request at once.
struct Holding {
    std::mutex mutex;
    std::vector<MiniHTTPServer::Reply> held;
    MiniHTTPServer::Handler handler() {
        return [this](MiniHTTP::Request r, MiniHTTPServer::Reply reply) {
            if (r.path == "/hold") {
                std::lock_guard lock(mutex);
                held.push_back(std::move(reply));
                return;
            }
            reply(MiniHTTP::Response::json(200, "\"" + r.path + "\""));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return held.size();
    }
    void releaseAll() {
        std::lock_guard lock(mutex);
        for (auto& reply : held) reply(MiniHTTP::Response::json(200, "\"held\""));
        held.clear();
    }
};

std::size_t openDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A 503 that closes the connection: how a client that gets no place is told.
void expectBusy(const std::optional<std::string>& raw, const char* who) {
    EXPECT_EQ(parsed(raw).status, 503) << who;
    EXPECT_NE(raw.value_or("").find("\r\nconnection: close\r\n"), std::string::npos) << who;
}

}  // namespace

TEST(MiniHTTPServer, AnswersOneRequestPerConnection) {
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen));
    ASSERT_TRUE(s.listen());
    RawClient c(s.port);
    ASSERT_TRUE(c.connected());
    c.send("GET /v1/info?x=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = parsed(c.readToEnd());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "\"GET /v1/info?x=1\"");
    EXPECT_EQ(r.headers.at("connection"), "close");
    EXPECT_EQ(r.headers.at("cache-control"), "no-store");
}

TEST(MiniHTTPServer, RefusalsOfTheCodec) {
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen));
    ASSERT_TRUE(s.listen());
    {
        RawClient c(s.port);
        c.send("GET / x HTTP/1.1\r\n\r\n");
        const auto r = parsed(c.readToEnd());
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"error":"bad request"})");
    }
    {
        // Refused as soon as the head arrives, before any of the body is sent.
        RawClient c(s.port);
        c.send("POST /v1/pair HTTP/1.1\r\ncontent-length: 20000\r\n\r\n");
        const auto r = parsed(c.readToEnd());
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.body, R"({"error":"too large"})");
    }
    {
        // A head that grows past 16 KiB without its end.
        RawClient c(s.port);
        c.send("GET / HTTP/1.1\r\nx-pad: " + std::string(17000, 'a'));
        EXPECT_EQ(parsed(c.readToEnd()).status, 413);
    }
    // A folded header line and a NUL inside a value.
    for (const std::string& head :
         {std::string("GET / HTTP/1.1\r\nHost: x\r\n Authorization: Bearer t\r\n\r\n"),
          std::string("GET / HTTP/1.1\r\nHost: x\0y\r\n\r\n", 29)}) {
        RawClient c(s.port);
        c.send(head);
        EXPECT_EQ(parsed(c.readToEnd()).status, 400) << head;
    }
    EXPECT_TRUE(seen.empty());
}

TEST(MiniHTTPServer, RequestInPieces) {
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen));
    ASSERT_TRUE(s.listen());
    RawClient c(s.port);
    // Each piece is read by the server on its own before the next is sent.
    c.send("POST /v1/pair HTTP/1.1\r\n");
    ASSERT_TRUE(c.readByServer());
    c.send("content-length: 6\r\n\r\nab");
    ASSERT_TRUE(c.readByServer());
    EXPECT_TRUE(seen.empty());
    c.send("cdef");
    EXPECT_EQ(parsed(c.readToEnd()).status, 200);
    const auto r = seen.take();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "abcdef");
}

TEST(MiniHTTPServer, HalfCloseBeforeTheHeadGetsNoReply) {
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen));
    ASSERT_TRUE(s.listen());
    RawClient c(s.port);
    c.send("GET / HTTP/1.1\r\n");
    c.halfClose();
    EXPECT_EQ(c.readToEnd(), std::optional<std::string>(""));
    EXPECT_TRUE(seen.empty());
}

TEST(MiniHTTPServer, ConnectionLifetimeIsCut) {
    MiniHTTPServer::Limits limits;
    limits.requestTimeout = 400ms;
    limits.headTimeout = 10s;
    std::atomic<int> handled{0};
    std::shared_ptr<MiniHTTPServer::Reply> kept = std::make_shared<MiniHTTPServer::Reply>();
    std::mutex keptMutex;
    Served s(
        [&](MiniHTTP::Request, MiniHTTPServer::Reply reply) {
            ++handled;
            std::lock_guard lock(keptMutex);
            *kept = std::move(reply);  // never answered in time
        },
        limits);
    ASSERT_TRUE(s.listen());
    RawClient silent(s.port);
    RawClient waiting(s.port);
    waiting.send("GET /v1/summary HTTP/1.1\r\n\r\n");
    EXPECT_EQ(silent.readToEnd(), std::optional<std::string>(""));
    EXPECT_EQ(waiting.readToEnd(), std::optional<std::string>(""));
    EXPECT_EQ(handled.load(), 1);
    // A reply after the cut goes nowhere and harms nothing.
    std::lock_guard lock(keptMutex);
    if (*kept) (*kept)(MiniHTTP::Response::json(200, "{}"));
}

TEST(MiniHTTPServer, SlowClientsAreCutAtTheHeadDeadline) {
    MiniHTTPServer::Limits limits;
    limits.requestTimeout = 30s;
    limits.headTimeout = 500ms;
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen), limits);
    ASSERT_TRUE(s.listen());
    RawClient slow(s.port);
    slow.send("GET / HTTP/1.1\r\n");
    const auto start = std::chrono::steady_clock::now();
    // It trickles a byte now and then but never finishes its head.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        if (!slow.send("x")) break;
        closed = slow.closedWithin(100ms);
    }
    EXPECT_TRUE(closed || !slow.send("x"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // A prompt client is still served while slow ones come and go.
    RawClient quick(s.port);
    quick.send("GET /ok HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parsed(quick.readToEnd()).status, 200);
}

// With every place taken, a newcomer takes the place of a connection still sending its head, from the
// address holding the most places; when every place holds a whole request, or its own address is at its
// limit, the newcomer is answered 503. Nobody is closed without a word.
TEST(MiniHTTPServer, AFullPoolMakesRoomAtTheSlowestAddress) {
    MiniHTTPServer::Limits limits;
    limits.maxConnections = 8;
    limits.maxConnectionsPerPeer = 4;
    limits.maxWaitingPerPeer = 0;
    limits.headTimeout = 60s;
    limits.requestTimeout = 60s;
    Holding holding;
    Served s(holding.handler(), limits);
    ASSERT_TRUE(s.listen());
    const auto slowFrom = [&](const char* peer) {
        auto c = std::make_unique<RawClient>(s.port, peer);
        c->send("GET /slow HTTP/1.1\r\nX-Slow: ");
        return c;
    };
    const auto holdFrom = [&](const char* peer) {
        auto c = std::make_unique<RawClient>(s.port, peer);
        c->send("GET /hold HTTP/1.1\r\n\r\n");
        return c;
    };
    std::vector<std::unique_ptr<RawClient>> a, b;
    for (int i = 0; i < 4; ++i) a.push_back(slowFrom("127.0.0.2"));
    b.push_back(slowFrom("127.0.0.3"));
    b.push_back(slowFrom("127.0.0.3"));
    b.push_back(holdFrom("127.0.0.3"));
    b.push_back(holdFrom("127.0.0.3"));
    test::pollUntil([&] { return holding.count() >= 2; });
    ASSERT_EQ(holding.count(), 2u);

    // Full: the first newcomer is served in the place of 127.0.0.2's oldest, which is told 503.
    RawClient first(s.port, "127.0.0.4");
    first.send("GET /first HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parsed(first.readToEnd()).status, 200);
    expectBusy(a[0]->readToEnd(), "the oldest of the address with the most places");
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_FALSE(a[i]->closedWithin(20ms)) << i;

    // Full again; now 127.0.0.3 holds the most (four to three), and its oldest slow one makes room.
    auto c = slowFrom("127.0.0.5");
    for (auto& other : b) EXPECT_FALSE(other->closedWithin(20ms));
    RawClient second(s.port, "127.0.0.6");
    second.send("GET /second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parsed(second.readToEnd()).status, 200);
    expectBusy(b[0]->readToEnd(), "the oldest slow one of 127.0.0.3");
    EXPECT_FALSE(b[1]->closedWithin(20ms));

    // An address at its limit, with no room to wait, is refused even with room to make.
    auto d = slowFrom("127.0.0.3");  // 127.0.0.3 back at four
    RawClient fifth(s.port, "127.0.0.3");
    fifth.send("GET /fifth HTTP/1.1\r\n\r\n");
    expectBusy(fifth.readToEnd(), "a fifth from one address");

    // Only whole requests in every place: no room to make.
    a.clear();
    b[1].reset();
    c.reset();
    d.reset();
    std::vector<std::unique_ptr<RawClient>> holders;
    for (const char* peer : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6"})
        holders.push_back(holdFrom(peer));
    test::pollUntil([&] { return holding.count() >= 8; });
    ASSERT_EQ(holding.count(), 8u);
    RawClient late(s.port, "127.0.0.7");
    late.send("GET /late HTTP/1.1\r\n\r\n");
    expectBusy(late.readToEnd(), "a newcomer when every place holds a whole request");
    holding.releaseAll();
    for (auto& h : holders) EXPECT_EQ(parsed(h->readToEnd()).status, 200);
}

// Connections beyond an address's places wait their turn, in order, and are served as places come back;
// beyond the waiting room, or past the head deadline, they are answered 503.
TEST(MiniHTTPServer, ConnectionsOverAnAddresssPlacesWaitTheirTurn) {
    MiniHTTPServer::Limits limits;
    limits.maxConnectionsPerPeer = 2;
    limits.maxWaitingPerPeer = 2;
    limits.roomGrace = 0ms;  // every member counts at once
    limits.headTimeout = 800ms;
    limits.requestTimeout = 60s;
    Holding holding;
    Served s(holding.handler(), limits);
    ASSERT_TRUE(s.listen());
    const auto ask = [&](const char* path) {
        auto c = std::make_unique<RawClient>(s.port, "127.0.0.2");
        c->send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        return c;
    };
    auto held1 = ask("/hold");
    auto held2 = ask("/hold");
    test::pollUntil([&] { return holding.count() >= 2; });
    ASSERT_EQ(holding.count(), 2u);
    auto third = ask("/third");
    auto fourth = ask("/fourth");
    auto fifth = ask("/fifth");
    expectBusy(fifth->readToEnd(), "beyond the waiting room");
    EXPECT_FALSE(third->closedWithin(50ms));
    // Another address is not held up meanwhile.
    RawClient other(s.port, "127.0.0.3");
    other.send("GET /other HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parsed(other.readToEnd()).status, 200);

    holding.releaseAll();
    EXPECT_EQ(parsed(held1->readToEnd()).status, 200);
    EXPECT_EQ(parsed(held2->readToEnd()).status, 200);
    EXPECT_EQ(parsed(third->readToEnd()).body, "\"/third\"");
    EXPECT_EQ(parsed(fourth->readToEnd()).body, "\"/fourth\"");

    // A connection that waits past its head deadline is told, not dropped.
    held1 = ask("/hold");
    held2 = ask("/hold");
    test::pollUntil([&] { return holding.count() >= 2; });
    auto late = ask("/late");
    expectBusy(late->readToEnd(), "waited past its head deadline");
    holding.releaseAll();
}

// Slow clients behind one address (a NAT) fill its places and its room, over and over; a prompt client from
// the same address is still served each time, and the crowd keeps no more than the address's places and
// room: the others are told 503, none is dropped without a word.
TEST(MiniHTTPServer, APromptClientIsServedBehindASlowCrowdOfItsOwnAddress) {
    MiniHTTPServer::Limits limits;
    limits.maxConnectionsPerPeer = 2;
    limits.maxWaitingPerPeer = 4;
    limits.roomGrace = 0ms;  // every member counts at once: the crowd's bound below is the room
    limits.headTimeout = 60s;
    limits.requestTimeout = 60s;
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen), limits);
    ASSERT_TRUE(s.listen());
    std::vector<std::unique_ptr<RawClient>> crowd;
    int answered = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10; ++i) {
            crowd.push_back(std::make_unique<RawClient>(s.port, "127.0.0.2"));
            crowd.back()->send("GET /slow HTTP/1.1\r\nX-Slow: ");
        }
        RawClient prompt(s.port, "127.0.0.2");
        prompt.send("GET /prompt HTTP/1.1\r\n\r\n");
        if (parsed(prompt.readToEnd()).body == "\"GET /prompt\"") ++answered;
    }
    EXPECT_EQ(answered, 5);
    std::size_t open = 0;
    for (auto& c : crowd) {
        const auto raw = c->readToEnd(50ms);
        if (raw)
            expectBusy(raw, "a slow client beyond its address's places and room");
        else
            ++open;
    }
    EXPECT_LE(open, limits.maxConnectionsPerPeer + limits.maxWaitingPerPeer);
}

// A connection gives its place back once its reply is written, even while its peer has not closed yet, so
// a client that reconnects at once is served; and when the clients are gone, so are the descriptors.
TEST(MiniHTTPServer, APlaceIsFreedWhenTheReplyIsWritten) {
    MiniHTTPServer::Limits limits;
    limits.maxConnectionsPerPeer = 1;
    limits.lingerTimeout = 300ms;
    Mailbox<MiniHTTP::Request> seen;
    Served s(echo(seen), limits);
    ASSERT_TRUE(s.listen());
    const std::size_t idle = openDescriptors();
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 40; ++i) {
        open.push_back(std::make_unique<RawClient>(s.port, "127.0.0.2"));
        open.back()->send("GET /again HTTP/1.1\r\n\r\n");
        EXPECT_EQ(parsed(open.back()->readToEnd()).status, 200) << i;  // still open on our side
    }
    open.clear();
    std::size_t now = openDescriptors();
    test::pollUntil([&] { return (now = openDescriptors()) == idle; });
    EXPECT_EQ(now, idle);
}

TEST(MiniHTTPServer, StatesAcrossRestartsAndFailures) {
    Mailbox<MiniHTTP::Request> seen;
    Mailbox<State> second;  // outlives the servers that report into it
    Served s(echo(seen));
    ASSERT_TRUE(s.listen());
    const std::uint16_t busyPort = s.port;

    // A second server on the same port: starting, then failed with the system's text.
    Served other(echo(seen));
    other.server->start(busyPort, true, std::nullopt, [&](State st) { other.states.put(st); });
    EXPECT_EQ(other.states.take(), State::starting());
    const auto failed = other.states.take();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, State::Kind::failed);
    EXPECT_NE(failed->text.find("in use"), std::string::npos) << failed->text;

    // Restarting: the new listener's starting, then the old one's stopped through its own callback.
    s.server->start(0, true, std::nullopt, [&](State st) { second.put(st); });
    EXPECT_EQ(second.take(), State::starting());
    EXPECT_EQ(s.states.take(), State::stopped());
    const auto listening = second.take();
    ASSERT_TRUE(listening);
    EXPECT_EQ(listening->kind, State::Kind::listening);

    s.server->stop();
    EXPECT_EQ(second.take(), State::stopped());
    // Stopping the failed one reports its end too.
    other.server->stop();
    EXPECT_EQ(other.states.take(), State::stopped());
}

TEST(MiniHTTPServer, LoopbackOnlyAndAnnouncement) {
    Mailbox<MiniHTTP::Request> seen;
    {
        Served s(echo(seen));
        ASSERT_TRUE(s.listen(true));
        RawClient v6(s.port, nullptr, true);
        EXPECT_FALSE(v6.connected());
        RawClient v4(s.port);
        v4.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(parsed(v4.readToEnd()).status, 200);
        std::lock_guard lock(s.announcedMutex);
        EXPECT_TRUE(s.announced.empty());
    }
    {
        Served s(echo(seen));
        ASSERT_TRUE(
            s.listen(false, MiniHTTPServer::Bonjour{std::nullopt, "_korvista._tcp", {{"v", "1"}}, {}}));
        RawClient v4(s.port);
        v4.send("GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(parsed(v4.readToEnd()).status, 200);
        std::lock_guard lock(s.announcedMutex);
        ASSERT_EQ(s.announced.size(), 1u);
        EXPECT_EQ(s.announced[0].type, "_korvista._tcp");
        EXPECT_EQ(s.announced[0].port, s.port);
        EXPECT_EQ(s.announced[0].txt, (std::map<std::string, std::string>{{"v", "1"}}));
        EXPECT_FALSE(s.announced[0].name);
    }
}

// MARK: client

namespace {
MiniHTTPClient::Result call(std::uint16_t port, double timeout = 10, std::stop_token stop = {}) {
    return MiniHTTPClient::send(MiniHTTP::Request("GET", "/metrics"), {"127.0.0.1", port}, "127.0.0.1",
                                timeout, stop);
}
MiniHTTPClient::Failure::Kind failureOf(const MiniHTTPClient::Result& r) {
    if (const auto* f = std::get_if<MiniHTTPClient::Failure>(&r)) return f->kind;
    ADD_FAILURE() << "not a failure";
    return MiniHTTPClient::Failure::Kind::unreachable;
}
}  // namespace

TEST(MiniHTTPClient, ResponsesOfAnyStatus) {
    Mailbox<MiniHTTP::Request> seen;
    Served s(
        [&](MiniHTTP::Request r, MiniHTTPServer::Reply reply) {
            seen.put(r);
            reply(MiniHTTP::Response::error(404, "not found"));
        },
        {});
    ASSERT_TRUE(s.listen());
    const auto r = MiniHTTPClient::send(MiniHTTP::Request("GET", "/x", {{"Authorization", "Bearer t"}}),
                                        {"127.0.0.1", s.port}, "box:1", 10);
    ASSERT_TRUE(std::holds_alternative<MiniHTTP::Response>(r));
    EXPECT_EQ(std::get<MiniHTTP::Response>(r).status, 404);
    const auto req = seen.take();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->headers.at("host"), "box:1");
    EXPECT_EQ(req->headers.at("user-agent"), "Korvista");
    EXPECT_EQ(req->bearerToken(), "t");
}

// A host name is looked up on the caller's queue when one is named, so the time limit holds while the look-up
// waits; on the calling thread without a queue or once the queue drains.
TEST(MiniHTTPClient, NameLookUps) {
    Served s(
        [](MiniHTTP::Request, MiniHTTPServer::Reply reply) { reply(MiniHTTP::Response::error(404, "no")); },
        {});
    ASSERT_TRUE(s.listen());
    const auto send = [&](BackgroundQueue* queue, double timeout) {
        return MiniHTTPClient::send(MiniHTTP::Request("GET", "/"), {"localhost", s.port}, "localhost",
                                    timeout, {}, queue);
    };
    const auto status = [](const MiniHTTPClient::Result& r) {
        const auto* response = std::get_if<MiniHTTP::Response>(&r);
        return response ? response->status : 0;
    };
    BackgroundQueue lookups("test.lookups", 1);
    std::promise<void> release;
    lookups.async([opened = release.get_future().share()] { opened.wait(); });
    EXPECT_EQ(failureOf(send(&lookups, 0.3)), MiniHTTPClient::Failure::Kind::timedOut)
        << "the only worker is busy: the look-up waits and the call ends on time";
    release.set_value();
    EXPECT_EQ(status(send(&lookups, 10)), 404);
    EXPECT_EQ(status(send(nullptr, 10)), 404);
    lookups.drain();
    EXPECT_EQ(status(send(&lookups, 10)), 404);
}

TEST(MiniHTTPClient, Failures) {
    using Kind = MiniHTTPClient::Failure::Kind;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(call(korvista::test::unusedPort(), 30)), Kind::refused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // no waiting for the time-out
    EXPECT_EQ(MiniHTTPClient::Failure::of(Kind::refused).message(), "Nothing answers on this port");

    // An empty name resolves to nothing without asking any name server.
    EXPECT_EQ(failureOf(MiniHTTPClient::send(MiniHTTP::Request("GET", "/"), {"", 80}, "", 5)),
              Kind::nameNotFound);

    {
        ScriptedPeer closes([](int fd) { ScriptedPeer::readHead(fd); });
        EXPECT_EQ(failureOf(call(closes.port())), Kind::badResponse);
    }
    {
        ScriptedPeer keepsOpen([](int fd) {
            ScriptedPeer::readHead(fd);
            const std::string r = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}";
            ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
            ScriptedPeer::waitForClose(fd);
        });
        EXPECT_EQ(failureOf(call(keepsOpen.port(), 0.5)), Kind::timedOut);
    }
    {
        ScriptedPeer cutChunks([](int fd) {
            ScriptedPeer::readHead(fd);
            const std::string r = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhel";
            ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        });
        EXPECT_EQ(failureOf(call(cutChunks.port())), Kind::badResponse);
    }
}

TEST(MiniHTTPClient, ChunkedAndOversizedBodies) {
    {
        ScriptedPeer chunked([](int fd) {
            ScriptedPeer::readHead(fd);
            const std::string r =
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
            ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        });
        const auto r = call(chunked.port());
        ASSERT_TRUE(std::holds_alternative<MiniHTTP::Response>(r));
        EXPECT_EQ(std::get<MiniHTTP::Response>(r).body, "hello world");
    }
    {
        ScriptedPeer flood([](int fd) {
            ScriptedPeer::readHead(fd);
            const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 10; ++i)
                if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
        });
        const auto r = call(flood.port());
        ASSERT_TRUE(std::holds_alternative<MiniHTTP::ParseError>(r));
        EXPECT_EQ(std::get<MiniHTTP::ParseError>(r), MiniHTTP::ParseError::tooLarge);
    }
}

TEST(MiniHTTPClient, CancellationEndsTheCall) {
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(std::holds_alternative<MiniHTTPClient::Cancelled>(call(1, 10, stopped.get_token())));

    // The call is stopped once its request has arrived; the server says nothing until the client goes.
    Mailbox<bool> asked;
    ScriptedPeer silent([&](int fd) {
        ScriptedPeer::readHead(fd);
        asked.put(true);
        ScriptedPeer::waitForClose(fd);
    });
    std::stop_source source;
    std::thread canceller([&] {
        asked.take();
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto r = call(silent.port(), 30, source.get_token());
    canceller.join();
    EXPECT_TRUE(std::holds_alternative<MiniHTTPClient::Cancelled>(r));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "ended by the stop, not by its time limit";
}

TEST(Once, DeliversTheFirstValueOnce) {
    std::vector<int> got;
    Once<int> early;
    early.fire(1);
    early.fire(2);
    early.setHandler([&](int v) { got.push_back(v); });
    early.fire(3);
    EXPECT_EQ(got, std::vector<int>{1});

    got.clear();
    Once<int> late;
    late.setHandler([&](int v) { got.push_back(v); });
    std::vector<std::thread> racers;
    for (int i = 10; i < 18; ++i) racers.emplace_back([&late, i] { late.fire(i); });
    for (auto& t : racers) t.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0], 10);
}
