/*
 * Runs the sharing server inside the test process and talks to it over real loopback connections,
 * while its clock, settings and secrets folder are replaced by private ones. A harness wires these
 * into the server, records each state and announcement it reports, and sends requests to whatever
 * port it ended up on. Those reports can arrive on a server thread, so the recorded lists are
 * guarded by a mutex. The secrets folder has to be set up before the harness, because stored
 * viewers are loaded when the server object is built, not when it starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Sharing/RemoteSummary.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/ShareServerCore.hpp"
#include "Platform/Base/Files.hpp"
#include "SocketTestSupport.hpp"
#include "Support/LogCapture.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;
using namespace std::chrono_literals;
using State = MiniHTTPServer::State;

namespace {

// A private secrets folder per test, so viewers stored by one test do not leak into the next.
class SecretsDir {
public:
    // The folder is emptied first, so viewers left by an earlier run are gone as well. The old
    // setting is copied into a string, since the pointer from `getenv` may not outlive the
    // `setenv` that follows.
    explicit SecretsDir(const std::string& name) {
        const auto dir = std::filesystem::path(test::homeDir()) / name;
        std::filesystem::remove_all(dir);
        if (const char* old = std::getenv("KORVISTA_SECRETS_DIR")) old_ = old;
        ::setenv("KORVISTA_SECRETS_DIR", dir.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left empty, so later tests
    // find the environment as it was.
    ~SecretsDir() {
        if (old_)
            ::setenv("KORVISTA_SECRETS_DIR", old_->c_str(), 1);
        else
            ::unsetenv("KORVISTA_SECRETS_DIR");
    }

private:
    std::optional<std::string> old_;
};

// The order of the members matters: `share` comes last and is therefore destroyed first, while the
// clock, the settings, the mutex and the lists its callbacks use still exist.
struct Harness {
    ManualClock clock;
    MemoryDefaults defaults;
    std::mutex mutex;
    std::vector<State> states;  // every distinct state seen by the observer, in order
    test::Mailbox<State> stateMail;
    std::vector<ServiceAdvertisement> announced;
    std::unique_ptr<ShareServerCore> share;

    explicit Harness(ShareServerCore::Environment env, std::chrono::milliseconds lifetime = 300s) {
        ShareServerCore::Options o;
        o.environment = env;
        o.defaults = &defaults;
        o.clock = &clock;
        o.name = [] { return std::string("Test Box"); };
        o.model = [] { return std::string("Mac mini"); };
        o.appVersion = [] { return std::string("9.9"); };
        // Records what would be announced and returns no advertiser, so nothing reaches the
        // network.
        o.advertiser = [this](const ServiceAdvertisement& ad) {
            std::lock_guard lock(mutex);
            announced.push_back(ad);
            return std::unique_ptr<ServiceAdvertiser>();
        };
        o.pairingLifetime = lifetime;
        share = std::make_unique<ShareServerCore>(std::move(o));
        share->setOnChange([this] {
            // The state is read before the mutex is taken, so the harness does not hold its own
            // lock while calling into the server.
            const State s = share->state();
            std::lock_guard lock(mutex);
            // Only repeats in a row are dropped; a state that comes back later is listed again.
            if (states.empty() || states.back() != s) {
                states.push_back(s);
                stateMail.put(s);
            }
        });
    }

    // Waits for `listening` and gives its port.
    std::uint16_t port() {
        // A failed start ends the wait at once. Anything but `listening` gives 0, which is why the
        // tests check for a port other than 0 before they go on.
        State s;
        test::pollUntil([&] {
            s = share->state();
            return s.kind == State::Kind::listening || s.kind == State::Kind::failed;
        });
        return s.kind == State::Kind::listening ? s.port : 0;
    }

    // A transfer that fails becomes status -1, so the status check in the test fails instead of
    // the call. The port is looked up anew each time, so a call also waits for the server to be
    // up.
    MiniHTTP::Response call(const MiniHTTP::Request& request) {
        const auto r = MiniHTTPClient::send(request, {"127.0.0.1", port()}, "127.0.0.1", 10);
        if (const auto* response = std::get_if<MiniHTTP::Response>(&r)) return *response;
        return MiniHTTP::Response(-1);
    }
};

// Port 0 lets the system choose a free one, so tests do not compete for a fixed port.
ShareServerCore::Environment loopbackOn(std::uint16_t port = 0) {
    ShareServerCore::Environment e;
    e.forcedOn = true;
    e.preferredPort = port;
    e.loopbackOnly = true;
    return e;
}

nlohmann::json body(const MiniHTTP::Response& r) {
    return nlohmann::json::parse(r.body);
}

MiniHTTP::Request pairRequest(const std::string& code) {
    return MiniHTTP::Request("POST", "/v1/pair", {{"Content-Type", "application/json"}},
                             nlohmann::json{{"code", code}, {"name", "Other Mac"}}.dump());
}

}  // namespace

TEST(ShareServer, EnvironmentPort) {
    // Text that is not a whole number from 0 to 65535 falls back to 47390, as 70000 does. One
    // leading plus sign is accepted, a second one or a leading space is not. 0 is a valid value
    // and is kept.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {nullptr, 47390}, {"", 47390},    {"abc", 47390}, {"-1", 47390},  {"70000", 47390},
        {"+8080", 8080},  {"8080", 8080}, {"0", 0},       {"++1", 47390}, {" 80", 47390}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(ShareServerCore::Environment::port(text), port) << (text ? text : "(unset)");
}

TEST(ShareServer, OffUnlessSwitchedOn) {
    SecretsDir dir("share-off");
    // `forcedOn` keeps its default here, so the stored setting alone decides whether the server
    // runs.
    ShareServerCore::Environment env;
    env.preferredPort = 0;
    env.loopbackOnly = true;
    Harness h(env);
    h.share->start();
    EXPECT_FALSE(h.share->enabled());
    EXPECT_EQ(h.share->state(), State::stopped());
    // Starting while switched off must not write the setting; only a change by the user does.
    EXPECT_FALSE(h.defaults.has("shareThisMac"));
    // The request is handed over directly, because a stopped server has no port to connect to.
    EXPECT_EQ(h.share->handle(MiniHTTP::Request("GET", "/v1/info")).body, R"({"error":"sharing is off"})");

    h.share->setEnabled(true);
    // Switching on both stores the choice and starts the server, without another call to `start`.
    EXPECT_EQ(h.defaults.getBool("shareThisMac"), true);
    EXPECT_NE(h.port(), 0);
    h.share->startPairing();
    h.share->setEnabled(false);
    EXPECT_EQ(h.share->state(), State::stopped());
    EXPECT_FALSE(h.share->pairing());  // switching off closes the code
    EXPECT_EQ(h.defaults.getBool("shareThisMac"), false);
}

TEST(ShareServer, ForcedOnLeavesTheSettingAlone) {
    SecretsDir dir("share-forced");
    Harness h(loopbackOn());
    h.share->start();
    EXPECT_TRUE(h.share->enabled());
    EXPECT_NE(h.port(), 0);
    EXPECT_FALSE(h.defaults.has("shareThisMac"));
    h.share->setEnabled(true);  // the current value: nothing is stored
    EXPECT_FALSE(h.defaults.has("shareThisMac"));
    // Taken last in the test, so the lock is released before the harness that owns the mutex is
    // destroyed.
    std::lock_guard lock(h.mutex);
    EXPECT_TRUE(h.announced.empty());  // loopback only: never announced
}

TEST(ShareServer, PairingAndSummaryOverTheWire) {
    SecretsDir dir("share-pairing");
    Harness h(loopbackOn());
    h.share->start();
    ASSERT_NE(h.port(), 0);

    auto info = h.call(MiniHTTP::Request("GET", "/v1/info"));
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.body,
              R"({"app":"Korvista","appVersion":"9.9","name":"Test Box","pairing":false,"schema":1})");

    EXPECT_EQ(body(h.call(pairRequest("123456")))["error"], "pairing is not open on this computer");
    h.share->startPairing();
    const auto code = h.share->pairing()->code;
    EXPECT_TRUE(body(h.call(MiniHTTP::Request("GET", "/v1/info")))["pairing"].get<bool>());

    // The code is sent in two groups, such as "123 456", the way a person might type it.
    const auto paired = h.call(pairRequest(code.substr(0, 3) + " " + code.substr(3)));
    ASSERT_EQ(paired.status, 200);
    const auto answer = body(paired).get<ShareResponder::PairResponse>();
    EXPECT_EQ(answer.name, "Test Box");
    // Success closes the pairing at once; a second computer needs a new code.
    EXPECT_FALSE(h.share->pairing());
    const auto viewers = h.share->viewers();
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_EQ(viewers[0].name, "Other Mac");
    // Pairing itself already counts as a read, at the time of the harness clock.
    EXPECT_EQ(h.share->lastRead().at(viewers[0].id), h.clock.now());
    // Only the token's hash is kept, in the secret store.
    const auto stored = SecretStore::read(SecretStore::viewersService, SecretStore::viewersAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find(answer.token), std::string::npos);
    EXPECT_NE(stored->find(ShareToken::hash(answer.token)), std::string::npos);
    // What was written decodes to the same list the running server holds, so the viewer would
    // survive a restart.
    EXPECT_EQ(ShareServerCore::loadViewers(), viewers);

    const MiniHTTP::Request summary("GET", "/v1/summary", {{"Authorization", "Bearer " + answer.token}});
    auto early = h.call(summary);
    // The token is accepted, but no snapshot has been published yet, hence 503 and not 401.
    EXPECT_EQ(early.status, 503);
    EXPECT_EQ(body(early)["error"], "no data yet");

    SystemSnapshot s;
    s.date = 1700000000;
    s.cpu.user = 10;
    h.share->publish(std::make_shared<const SystemSnapshot>(s));
    // Moves the clock away from the moment of pairing, so the check of `lastRead` further down can
    // only pass if the summary requests updated it.
    h.clock.advance(30);
    const auto ok = h.call(summary);
    ASSERT_EQ(ok.status, 200);
    const auto doc = RemoteSummary::decode(ok.body);
    EXPECT_EQ(doc.name, "Test Box");
    EXPECT_EQ(doc.model, "Mac mini");
    EXPECT_EQ(doc.appVersion, "9.9");
    EXPECT_EQ(doc.cpu, 10);
    // The same snapshot is served as it was encoded; the next one replaces it.
    EXPECT_EQ(h.call(summary).body, ok.body);
    s.cpu.user = 20;
    h.share->publish(std::make_shared<const SystemSnapshot>(s));
    EXPECT_EQ(RemoteSummary::decode(h.call(summary).body).cpu, 20);
    EXPECT_EQ(h.share->lastRead().at(viewers[0].id), h.clock.now());

    EXPECT_EQ(h.call(MiniHTTP::Request("GET", "/v1/summary")).status, 401);
    EXPECT_EQ(h.call(MiniHTTP::Request("PUT", "/v1/summary")).status, 405);
    EXPECT_EQ(h.call(MiniHTTP::Request("GET", "/nope")).status, 404);

    // Removal has to take effect in four places: the list, the read times, the next request with
    // the old token, and the stored copy.
    h.share->remove(viewers[0]);
    EXPECT_TRUE(h.share->viewers().empty());
    EXPECT_TRUE(h.share->lastRead().empty());
    EXPECT_EQ(h.call(summary).status, 401);
    EXPECT_TRUE(ShareServerCore::loadViewers().empty());
}

// A viewer list that does not decode is kept aside before the next pairing writes a new one.
TEST(ShareServer, DamagedViewersAreKeptAsideNotOverwritten) {
    SecretsDir dir("share-damaged");
    const auto folder = std::filesystem::path(test::homeDir()) / "share-damaged";
    // The record has no `pairedAt` and no `tokenHash`, so it is valid JSON that still does not
    // decode as a viewer.
    const std::string damaged = R"([{"id":"6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A","name":"Old Mac"}])";
    // Written before the harness is built, because building it is what reads the list and moves it
    // aside.
    ASSERT_TRUE(SecretStore::write(damaged, SecretStore::viewersService, SecretStore::viewersAccount));
    Harness h(loopbackOn());
    EXPECT_TRUE(h.share->viewers().empty());
    // The damaged entry has left its usual place before the server is even started.
    EXPECT_FALSE(SecretStore::read(SecretStore::viewersService, SecretStore::viewersAccount));
    // Collects the contents of the copies, not their names, since the part after the prefix is not
    // fixed here.
    const auto kept = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().starts_with("at.quorvel.korvista.sharing.viewers.damaged-"))
                out.push_back(platform::readOwnedFile(e.path(), 1 << 20).bytes);
        return out;
    };
    EXPECT_EQ(kept(), std::vector<std::string>{damaged});

    h.share->start();
    ASSERT_NE(h.port(), 0);
    h.share->startPairing();
    // Accepting a viewer writes the list anew, the step that would have destroyed the old data had
    // it stayed in place.
    ASSERT_EQ(h.call(pairRequest(h.share->pairing()->code)).status, 200);
    EXPECT_EQ(ShareServerCore::loadViewers().size(), 1u);
    EXPECT_EQ(kept(), std::vector<std::string>{damaged}) << "the copy outlives the next write";
}

TEST(ShareServer, WrongCodesLockPairingOut) {
    SecretsDir dir("share-wrong");
    Harness h(loopbackOn());
    h.share->start();
    ASSERT_NE(h.port(), 0);
    h.share->startPairing();
    const std::string code = h.share->pairing()->code;
    // The code is random and could be 000000 itself, so the wrong one is picked to differ from it
    // in every case.
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        // Each try gets its own second, so the time checked below can only be that of the fifth.
        h.clock.advance(1);
        const auto r = h.call(pairRequest(wrong));
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(body(r)["error"], i < 4 ? "wrong code" : "pairing is not open on this computer");
    }
    EXPECT_FALSE(h.share->pairing());
    EXPECT_EQ(h.share->wrongCodeAt(), h.clock.now());
    // Even the right code is refused after the lockout; a new one has to be opened.
    EXPECT_EQ(body(h.call(pairRequest(code)))["error"], "pairing is not open on this computer");
    EXPECT_TRUE(h.share->viewers().empty());

    // An old code closes at 300 seconds on the next request.
    h.share->startPairing();
    // Opening a new code clears the mark left by the earlier wrong ones.
    EXPECT_FALSE(h.share->wrongCodeAt());
    // Only the harness clock jumps. The code's timer runs in real time and is nowhere near 300
    // seconds, so it is the request that finds the code too old and closes it.
    h.clock.advance(300);
    EXPECT_FALSE(body(h.call(MiniHTTP::Request("GET", "/v1/info")))["pairing"].get<bool>());
    EXPECT_FALSE(h.share->pairing());
}

TEST(ShareServer, PairingCodeExpiresByItsTimer) {
    SecretsDir dir("share-timer");
    // The harness clock stands still in this test, so nothing but the 200 ms timer can close the
    // code. The server is not started either: a code can be opened without it.
    Harness h(loopbackOn(), 200ms);
    h.share->startPairing();
    ASSERT_TRUE(h.share->pairing());
    test::pollUntil([&] { return !h.share->pairing(); });
    EXPECT_FALSE(h.share->pairing());
    // A code opened anew gets a timer of its own; cancelling it stops that timer.
    h.share->startPairing();
    h.share->cancelPairing();
    EXPECT_FALSE(h.share->pairing());
}

TEST(ShareServer, RetriesOnceOnASystemChosenPort) {
    SecretsDir dir("share-retry");
    // Created ahead of both servers, so it is already collecting when the message about the port
    // is written.
    test::LogCapture log;
    // Stays alive to the end of the test and so keeps its port occupied while the second server
    // tries to take it.
    Harness first(loopbackOn());
    first.share->start();
    const std::uint16_t busy = first.port();
    ASSERT_NE(busy, 0);

    // Asks for the very port the first server holds, so its first attempt to listen has to fail.
    Harness second(loopbackOn(busy));
    second.share->start();
    const std::uint16_t port = second.port();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, busy);
    // The observer hears of a state just after the server takes it.
    for (auto s = second.stateMail.take(); s && *s != State::listening(port); s = second.stateMail.take()) {
    }
    std::lock_guard lock(second.mutex);
    // The retry passes through at least one other state before it settles on `listening`.
    ASSERT_GE(second.states.size(), 2u);
    // The failure itself is never shown.
    for (const auto& s : second.states) EXPECT_NE(s.kind, State::Kind::failed);
    EXPECT_EQ(second.states.back(), State::listening(port));
    // The log says where it went.
    const auto lines = log.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Share port " + std::to_string(busy) + " is not available; sharing on port " +
                            std::to_string(port)),
              lines.end());
}

TEST(ShareServer, AnnouncedWhenNotLoopbackOnly) {
    SecretsDir dir("share-announce");
    // `loopbackOnly` keeps its default here, which is what allows the announcement.
    ShareServerCore::Environment env;
    env.forcedOn = true;
    env.preferredPort = 0;
    Harness h(env);
    h.share->start();
    const auto port = h.port();
    ASSERT_NE(port, 0);
    // The announcement follows the listening state on the server's own thread.
    test::pollUntil([&] {
        // The lock is held for one look at a time, so the server's thread can add its entry
        // between two polls.
        std::lock_guard lock(h.mutex);
        return !h.announced.empty();
    });
    std::lock_guard lock(h.mutex);
    ASSERT_EQ(h.announced.size(), 1u);
    EXPECT_EQ(h.announced[0].type, "_korvista._tcp");
    EXPECT_EQ(h.announced[0].txt, (std::map<std::string, std::string>{{"v", "1"}}));
    // Port 0 was asked for, so the announcement must carry the port the system chose, not the
    // preferred one.
    EXPECT_EQ(h.announced[0].port, port);
}

// Screenshot mode opens a code for the pane to show and tells it to whoever started the run, on standard
// error; neither it nor the token of the viewer that pairs with it ever reaches the system log.
TEST(ShareServer, ScreenshotModeOpensACodeThatIsNeverLogged) {
    SecretsDir dir("share-screens");
    test::LogCapture log;
    auto env = loopbackOn();
    env.snapshotMode = true;
    Harness h(env);
    // The capture surrounds `start` alone, because that is when the code is printed.
    testing::internal::CaptureStderr();
    h.share->start();
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(h.share->pairing());
    const std::string code = h.share->pairing()->code;
    EXPECT_EQ(code.size(), 6u);
    // Compared as a whole, so starting may write nothing else to standard error.
    EXPECT_EQ(told, "share test: pairing code " + code + "\n");
    ASSERT_NE(h.port(), 0);
    // A wrong try comes first, so the log checked below also covers what the server writes when it
    // refuses a code.
    EXPECT_EQ(h.call(pairRequest(code == "000000" ? "111111" : "000000")).status, 403);
    const auto paired = h.call(pairRequest(code));
    ASSERT_EQ(paired.status, 200);
    const auto token = body(paired).get<ShareResponder::PairResponse>().token;
    // The server is destroyed before the log is read, so lines written while it shuts down are
    // searched too.
    h.share.reset();

    for (const auto& line : log.texts()) {
        EXPECT_EQ(line.find(code), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}
