/*
 * Drives RemoteMachinesCore through real sockets, files and processes. Model owns the core and a
 * serial queue: calls go onto that queue, and the test thread waits for the result or the
 * callback. Peer is a sharing server on loopback that publishes one snapshot, while SecretsFolder
 * points tokens and machines.json at an emptied folder. Tests shape the core by changing its
 * Environment before it is built, so saved lists, a wrapped queue or a replaced send must be in
 * place by then. SecretsFolder is declared before the model in every test, which keeps its setting
 * in force until the model is gone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"
#include "KorvistaCore/Sharing/SecretStore.hpp"
#include "KorvistaCore/Sharing/ShareServerCore.hpp"
#include "KorvistaCore/Util/Defaults.hpp"
#include "KorvistaCore/Util/TaskQueue.hpp"
#include "Platform/Base/Files.hpp"
#include "SocketTestSupport.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

extern char** environ;

using namespace korvista;
using namespace std::chrono_literals;

namespace {

// A secrets folder of the test's own, so tokens and machines.json of one test do not reach the next.
class SecretsFolder {
public:
    // Empties the folder but does not create it, so a test that plants a file has to create it
    // first. The files of a finished test stay until the same name is used again.
    explicit SecretsFolder(const std::string& name) : dir_(std::filesystem::path(test::homeDir()) / name) {
        std::filesystem::remove_all(dir_);
        ::setenv("KORVISTA_SECRETS_DIR", dir_.c_str(), 1);
    }
    ~SecretsFolder() { ::unsetenv("KORVISTA_SECRETS_DIR"); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The model on a serial queue standing for the main thread; every call is made there and waited for.
class Model {
public:
    // adjust runs last and on the test's thread, so it can replace anything set here, the main
    // queue included. The core itself is built on the queue, where every later call to it is made.
    explicit Model(std::function<void(RemoteMachinesCore::Environment&)> adjust = {}) {
        auto env = RemoteMachinesCore::Environment::live(defaults);
        env.main = main_.get();
        env.post = [this](const RemoteNotice& n) { notices.push_back(n); };
        env.thisName = [] { return std::string("Viewer"); };
        env.snapshotMode = false;
        if (adjust) adjust(env);
        main_->sync([&] { core_ = std::make_unique<RemoteMachinesCore>(std::move(env)); });
    }
    ~Model() {
        // Destroying the core on its own queue means no task of that queue can be using it at the
        // same time.
        main_->sync([&] { core_.reset(); });
    }

    template <typename F>
    auto run(F f) {
        // The result is returned by value, so the test holds a copy and not a reference into state
        // of the queue.
        return main_->sync([&] { return f(*core_); });
    }
    std::optional<PairFailure> pair(RemoteMachinesCore::PairArguments args) {
        std::promise<std::optional<PairFailure>> done;
        // The captures by reference hold because this function waits until the callback has run.
        // It must come exactly once: without it the wait never ends, and a second set_value
        // throws. Called from the queue itself, this would block the very task it has just posted.
        main_->async([&] { core_->pair(args, [&](auto f) { done.set_value(f); }); });
        return done.get_future().get();
    }
    std::optional<AddFailure> add(const std::string& address, const std::string& name, bool force) {
        std::promise<std::optional<AddFailure>> done;
        main_->async([&] { core_->addServer(address, name, force, [&](auto f) { done.set_value(f); }); });
        return done.get_future().get();
    }
    void refreshAll() {
        std::promise<void> done;
        main_->async([&] { core_->refreshAll([&] { done.set_value(); }); });
        done.get_future().get();
    }
    RemoteLive liveOf(const std::string& id) {
        return run(
            [&](RemoteMachinesCore& c) { return c.live().count(id) ? c.live().at(id) : RemoteLive{}; });
    }
    RemoteMachine only() {
        // Takes the first machine without counting them; at throws if the list is empty.
        return run([](RemoteMachinesCore& c) { return c.machines().at(0); });
    }

    MemoryDefaults defaults;
    std::vector<RemoteNotice> notices;  // main queue only

private:
    std::unique_ptr<TaskQueue> main_ = TaskQueue::serial("test.remote.main");
    std::unique_ptr<RemoteMachinesCore> core_;
};

// Another machine that shares, on a loopback port of its own.
struct Peer {
    // clock and defaults come before share because it is given pointers to them and has to be
    // destroyed first.
    ManualClock clock;
    MemoryDefaults defaults;
    std::unique_ptr<ShareServerCore> share;
    std::uint16_t port = test::unusedPort();

    Peer() {
        ShareServerCore::Options o;
        o.environment.forcedOn = true;
        o.environment.loopbackOnly = true;
        o.environment.preferredPort = port;
        o.defaults = &defaults;
        o.clock = &clock;
        o.name = [] { return std::string("Peer Box"); };
        o.model = [] { return std::string("Mac mini"); };
        o.appVersion = [] { return std::string("9.9"); };
        o.advertiser = [](const ServiceAdvertisement&) { return std::unique_ptr<ServiceAdvertiser>(); };
        share = std::make_unique<ShareServerCore>(std::move(o));
        share->start();
        waitListening();
        SystemSnapshot s;
        s.date = clock.now();
        s.memory.total = 16ull << 30;
        AppGroup app;
        app.name = "Editor";
        app.cpuPercent = 42;
        app.memory = 1ull << 30;
        s.apps.push_back(app);
        share->publish(std::make_shared<const SystemSnapshot>(s));
    }
    // A function apart from the constructor because the ASSERT macros return from where they
    // stand, which a constructor does not allow. The port is checked too, since byAddress hands
    // out the one picked before the start.
    void waitListening() {
        test::pollUntil([&] { return share->state().kind == MiniHTTPServer::State::Kind::listening; });
        ASSERT_EQ(share->state().kind, MiniHTTPServer::State::Kind::listening);
        ASSERT_EQ(share->state().port, port);
    }
    std::string code() {
        // Each call opens a new round of pairing with its own count of wrong codes, so a test asks
        // for the code once and reuses it.
        share->startPairing();
        return share->pairing()->code;
    }
    RemoteMachinesCore::PairArguments byAddress(std::string code) const {
        return {std::nullopt, "127.0.0.1", port, std::move(code), std::nullopt};
    }
};

std::string wrong(const std::string& code) {
    // Differs from the real code whatever that is: 000000 is answered with 111111, everything else
    // with 000000.
    return code == "000000" ? "111111" : "000000";
}

}  // namespace

// Pairing by address, reading, wrong codes, the offline and back notices and removal, against a real peer.
TEST(RemoteMachinesCore, PairsReadsAndNoticesAgainstAPeer) {
    SecretsFolder secrets("remote-peer");
    Peer peer;
    Model model;

    const std::string code = peer.code();
    // One wrong code does not spend the round: the right one is accepted right after.
    EXPECT_EQ(model.pair(peer.byAddress(wrong(code))), PairFailure::of(PairFailure::Kind::wrongCode));
    EXPECT_TRUE(model.run([](auto& c) { return c.machines().empty(); })) << "a failed pairing saves nothing";
    ASSERT_EQ(model.pair(peer.byAddress(code)), std::nullopt);

    const RemoteMachine mac = model.only();
    EXPECT_EQ(mac.name, "Peer Box") << "named from the answer";
    EXPECT_EQ(mac.host, "127.0.0.1");
    EXPECT_TRUE(SecretStore::read(SecretStore::remoteService, mac.id).has_value());
    struct stat st {};
    ASSERT_EQ(::stat((secrets.dir() / "machines.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nothing was refreshed since pairing, so pairing itself must have made the first read.
    RemoteLive live = model.liveOf(mac.id);
    ASSERT_TRUE(live.status);
    EXPECT_EQ(live.online, true);
    EXPECT_EQ(live.status->model, "Mac mini");
    EXPECT_EQ(live.status->appVersion, "9.9");
    ASSERT_FALSE(live.status->topCPU.empty());
    EXPECT_EQ(live.status->topCPU[0].name, "Editor");

    // Four wrong codes are refused as wrong, the fifth finds pairing closed.
    const std::string next = peer.code();
    // The wrong code from the first round does not count here: with it, the fourth attempt would
    // already be the fifth.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(model.pair(peer.byAddress(wrong(next))), PairFailure::of(PairFailure::Kind::wrongCode))
            << i;
    EXPECT_EQ(model.pair(peer.byAddress(wrong(next))), PairFailure::of(PairFailure::Kind::closed));
    EXPECT_EQ(model.run([](auto& c) { return c.machines().size(); }), 1u);

    // With notices on, one offline notice on the second failed read, the back notice under the same id.
    model.run([](auto& c) {
        c.setNotifyOffline(true);
        return 0;
    });
    peer.share->setEnabled(false);
    // Three failed reads give failures 3 but one notice: the first is too early, the second raises
    // it, the third must not repeat it.
    for (int i = 0; i < 3; ++i) model.refreshAll();
    live = model.liveOf(mac.id);
    EXPECT_EQ(live.online, false);
    EXPECT_EQ(live.failures, 3);
    EXPECT_EQ(live.status->model, "Mac mini") << "the last status stays";
    auto notices = model.run([&](auto&) { return model.notices; });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (RemoteNotice{"remote-offline-" + mac.id, "Peer Box is offline",
                                        "Korvista could not reach it twice in a row.", "remote"}));
    peer.share->setEnabled(true);
    // The peer has to be back on the same port before the refresh, or the read would be a fourth
    // failure.
    peer.waitListening();
    model.refreshAll();
    notices = model.run([&](auto&) { return model.notices; });
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1],
              (RemoteNotice{"remote-offline-" + mac.id, "Peer Box is back online", "", "remote"}));
    EXPECT_EQ(model.liveOf(mac.id).failures, 0);

    model.run([&](auto& c) {
        c.remove(mac);
        return 0;
    });
    // Removal takes the token out of the store along with the list entry and its live state.
    EXPECT_FALSE(SecretStore::read(SecretStore::remoteService, mac.id).has_value());
    EXPECT_TRUE(model.run([&](auto& c) { return c.machines().empty() && c.live().empty(); }));
}

// A machine whose sharing is off answers 503; the model shows the status, not a made-up reason.
TEST(RemoteMachinesCore, SharingOffAnswers503) {
    SecretsFolder secrets("remote-off");
    ShareServerCore::Options o;
    o.advertiser = [](const ServiceAdvertisement&) { return std::unique_ptr<ServiceAdvertiser>(); };
    ShareServerCore off(std::move(o));  // never switched on: every request gets "sharing is off"
    MiniHTTPServer server([&](MiniHTTP::Request r, MiniHTTPServer::Reply reply) { reply(off.handle(r)); });
    test::Mailbox<MiniHTTPServer::State> states;
    // Port 0 lets the system pick a free one, which arrives with the listening state.
    server.start(0, true, std::nullopt, [&](MiniHTTPServer::State s) { states.put(s); });
    std::uint16_t port = 0;
    // The loop passes over earlier states. If take gives up without one, port stays 0 and the
    // assertion below reports it.
    while (auto s = states.take())
        if (s->kind == MiniHTTPServer::State::Kind::listening) {
            port = s->port;
            break;
        }
    ASSERT_NE(port, 0);
    Model model;
    const auto failure = model.pair({std::nullopt, "127.0.0.1", port, "123456", std::nullopt});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "The server answered with error 503.");
    server.stop();
}

// A real node_exporter: named from node_uname_info, rates from its second read; a page of plain text is not
// metrics; "Add Anyway" keeps an address nothing answers.
TEST(RemoteMachinesCore, AddsNodeExporterServers) {
    const std::string exporter = test::toolPath("prometheus-node-exporter");
    if (exporter.empty()) GTEST_SKIP() << "prometheus-node-exporter is not installed";
    SecretsFolder secrets("remote-node");
    const std::uint16_t port = test::unusedPort();
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    char* argv[] = {const_cast<char*>(exporter.c_str()), const_cast<char*>(listen.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exporter.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Ends the exporter on every way out of the test, since a failed ASSERT returns early. It is
    // made only after the spawn succeeded, so pid is a real child.
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};

    Model model;
    std::optional<AddFailure> failure;
    // Without force a failed add saves nothing, so the attempts made before the exporter listens
    // leave no entries behind. The blank name lets the server's own be taken.
    test::pollUntil([&] {  // until the exporter listens
        failure = model.add("127.0.0.1:" + std::to_string(port), "  ", false);
        return !failure;
    });
    ASSERT_FALSE(failure) << message(*failure);
    utsname uts{};
    ::uname(&uts);
    const RemoteMachine server = model.only();
    EXPECT_EQ(server.name, uts.nodename);
    EXPECT_EQ(server.kind, RemoteMachine::Kind::nodeExporter);
    RemoteLive live = model.liveOf(server.id);
    ASSERT_TRUE(live.status);
    EXPECT_FALSE(live.status->cpu) << "the first read has no rates";
    EXPECT_TRUE(live.status->load1);
    // Rates need two readings whose counters have moved on between them.
    std::this_thread::sleep_for(1100ms);
    model.refreshAll();
    live = model.liveOf(server.id);
    ASSERT_TRUE(live.status);
    EXPECT_TRUE(live.status->cpu);
    EXPECT_TRUE(live.status->networkIn);
    EXPECT_TRUE(live.status->memoryTotal);

    // Answers 200 to everything, so only the content of the page can make the add fail.
    MiniHTTPServer text([](MiniHTTP::Request, MiniHTTPServer::Reply reply) {
        reply(MiniHTTP::Response(200, {{"content-type", "text/plain"}}, "hello\n"));
    });
    test::Mailbox<MiniHTTPServer::State> states;
    text.start(0, true, std::nullopt, [&](MiniHTTPServer::State s) { states.put(s); });
    std::uint16_t textPort = 0;
    while (auto s = states.take())
        if (s->kind == MiniHTTPServer::State::Kind::listening) {
            textPort = s->port;
            break;
        }
    failure = model.add("http://127.0.0.1:" + std::to_string(textPort) + "/metrics", "", false);
    ASSERT_TRUE(failure);
    EXPECT_EQ(message(*failure), "This address does not serve node_exporter metrics.");
    text.stop();

    const std::uint16_t dead = test::unusedPort();
    ASSERT_FALSE(model.add("127.0.0.1:" + std::to_string(dead), "", true));
    const auto saved = model.run([](auto& c) { return c.machines(); });
    // Two entries, the exporter and the forced one: neither the early attempts nor the plain text
    // page were kept.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].name, "127.0.0.1") << "a blank name becomes the host";
    live = model.liveOf(saved[1].id);
    EXPECT_EQ(live.online, false);
    EXPECT_EQ(live.error, "Nothing answers on this port");
}

// The main queue as the model sees it: each task posted to it (a read's outcome coming back) is counted once
// it has run.
class CountedQueue final : public TaskQueue {
public:
    explicit CountedQueue(TaskQueue& inner) : inner_(inner) {}
    void async(std::function<void()> work) override {
        // The count is put after work has returned, so whoever takes it sees the effects of the
        // task. Timers pass through uncounted.
        inner_.async([this, work = std::move(work)] {
            work();
            ran.put(1);
        });
    }
    TimerId after(double delay, std::function<void()> work) override {
        return inner_.after(delay, std::move(work));
    }
    TimerId every(double interval, std::function<void()> work, double firstDelay) override {
        return inner_.every(interval, std::move(work), firstDelay);
    }
    void cancel(TimerId timer) override { inner_.cancel(timer); }
    bool isCurrent() const override { return inner_.isCurrent(); }

    // Model::run goes straight to the inner queue and is not counted, so an entry here stands for
    // a task posted through this wrapper by the core.
    test::Mailbox<int> ran;

private:
    TaskQueue& inner_;
};

// Leaving the page in the middle of a read changes nothing: the interrupted read ends at once, as cancelled,
// and is not a failure.
TEST(RemoteMachinesCore, LeavingThePageCancelsItsReads) {
    SecretsFolder secrets("remote-cancel");
    // A server that takes the request and never answers, until the client goes.
    test::Mailbox<std::string> asked;
    test::Mailbox<bool> clientLeft;
    test::ScriptedPeer silent([&](int fd) {
        asked.put(test::ScriptedPeer::readHead(fd));
        // Waits up to two minutes for the client to hang up: readable with nothing to receive, or
        // an error, means it left, while a byte would mean it sent more.
        pollfd p{fd, POLLIN, 0};
        char c;
        clientLeft.put(::poll(&p, 1, 120'000) == 1 && ::recv(fd, &c, 1, 0) <= 0);
    });
    RemoteMachine m;
    m.id = "0B0E4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
    // This kind needs no token, so the machine is read without having been paired.
    m.kind = RemoteMachine::Kind::nodeExporter;
    m.name = "Silent";
    m.host = "127.0.0.1";
    m.port = silent.port();
    // Declared ahead of the model so that it is still there while the core is destroyed.
    std::unique_ptr<CountedQueue> main;
    test::Mailbox<bool> sendEnded;  // whether as cancelled
    Model model([&](RemoteMachinesCore::Environment& env) {
        env.defaults->setValue(RemoteMachinesCore::machinesKey,
                               Defaults::Data{nlohmann::json(std::vector<RemoteMachine>{m}).dump()});
        main = std::make_unique<CountedQueue>(*env.main);
        env.main = main.get();
        // send is captured as a copy of the original before the assignment; through env.send the
        // wrapper would call itself.
        env.send = [&, send = env.send](const MiniHTTP::Request& request,
                                        const MiniHTTPClient::Endpoint& endpoint, std::string_view host,
                                        double timeout, std::stop_token stop, BackgroundQueue* lookups) {
            auto result = send(request, endpoint, host, timeout, std::move(stop), lookups);
            sendEnded.put(std::holds_alternative<MiniHTTPClient::Cancelled>(result));
            return result;
        };
    });
    model.run([](auto& c) {
        c.pageAppeared();
        return 0;
    });
    // The read must be under way when the page is left; otherwise nothing on the connection would
    // be interrupted.
    ASSERT_TRUE(asked.take(test::kPatience)) << "the read reached the server";
    EXPECT_TRUE(model.run([](auto& c) { return c.refreshing(); }));
    model.run([](auto& c) {
        c.pageDisappeared();
        return 0;
    });
    EXPECT_FALSE(model.run([](auto& c) { return c.refreshing(); }));
    EXPECT_EQ(clientLeft.take(test::kPatience), true) << "the connection is closed";
    EXPECT_EQ(sendEnded.take(test::kPatience), true) << "the read ended as cancelled";
    // The late outcome has to run on the queue before the last check. Otherwise that check could
    // pass merely because nothing had come back yet.
    ASSERT_TRUE(main->ran.take(test::kPatience)) << "its outcome came back";
    EXPECT_TRUE(model.run([](auto& c) { return c.live().empty() && !c.refreshing(); }));
}

// Which found names are listed: saved service names never, this machine's own names only while it shares.
TEST(RemoteMachinesCore, FoundNamesLeaveOutSavedAndOwn) {
    SecretsFolder secrets("remote-found");
    // Captured by reference so each case can switch it while the model lives, and declared first
    // so that it outlives the model.
    bool sharing = false;
    RemoteMachine saved;
    saved.id = "6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
    saved.name = "Renamed";
    // A found name is matched with the service name, not with the name in the list: Studio is left
    // out though the entry is called Renamed.
    saved.serviceName = "Studio";
    Model model([&](RemoteMachinesCore::Environment& env) {
        env.sharing = [&] { return sharing; };
        env.ownNames = [] { return std::vector<std::string>{"Desk", "Desk #2"}; };
        env.defaults->setValue(RemoteMachinesCore::machinesKey,
                               Defaults::Data{nlohmann::json(std::vector<RemoteMachine>{saved}).dump()});
    });
    struct Case {
        bool sharing;
        std::vector<std::string> reported, listed;
    };
    // In the first row Desk is listed, since this machine does not share and the name must belong
    // to another. In the second, Desk and Desk #2 are its own and go, while Desk #3 stays. The
    // lists come out sorted.
    const Case cases[] = {
        {false, {"b", "Desk", "A", "Studio"}, {"A", "Desk", "b"}},
        {true, {"b", "Desk", "Desk #2", "Desk #3", "A"}, {"A", "Desk #3", "b"}},
        {true, {}, {}},
    };
    for (const auto& c : cases) {
        sharing = c.sharing;
        const auto listed = model.run([&](auto& core) {
            core.discoveredChanged(c.reported);
            return core.discovered();
        });
        EXPECT_EQ(listed, c.listed);
    }
}

// The copies kept aside under `prefix` in `folder`, with their bytes.
std::vector<std::string> keptAside(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty range instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(prefix + ".damaged-")) {
            // An item that cannot be read here still adds an entry, so the size of the result
            // counts it as well.
            const auto read = platform::readOwnedFile(e.path(), 1 << 20);
            out.push_back(read ? read.bytes : "(no file)");
        }
    return out;
}

// A list that does not decode, or that is larger than any list a person makes, is kept aside before the next
// save replaces it; a pipe in the file's place is not waited for.
TEST(RemoteMachinesCore, DamagedListsAreKeptAsideNotOverwritten) {
    const std::string damaged = R"([{"id":"6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A","kind":)";
    {
        SecretsFolder secrets("remote-damaged-file");
        std::filesystem::create_directories(secrets.dir());
        std::ofstream(secrets.dir() / "machines.json") << damaged;
        Model model;
        EXPECT_TRUE(model.run([](auto& c) { return c.machines().empty(); }));
        // The file is moved away on loading already, with its bytes unchanged; no save has
        // happened yet.
        EXPECT_FALSE(std::filesystem::exists(secrets.dir() / "machines.json"));
        EXPECT_EQ(keptAside(secrets.dir(), "machines.json"), std::vector<std::string>{damaged});
    }
    {
        // A list that decodes is read up to the bound; past it, it is no list this program wrote. The
        // machines a person adds make a tenth of a megabyte at most; two megabytes are damage.
        RemoteMachine m;
        m.id = "6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
        m.name = "A";
        m.host = "10.0.0.2";
        // The first two rows show that the limit itself is still read and one byte more is not.
        // The last two hold the constant to at least 100'000 and below 2'000'000, whatever value
        // it is given.
        const std::pair<std::size_t, bool> sizes[] = {{RemoteMachinesCore::machinesFileLimit, false},
                                                      {RemoteMachinesCore::machinesFileLimit + 1, true},
                                                      {100'000, false},
                                                      {2'000'000, true}};
        for (const auto& [size, past] : sizes) {
            SecretsFolder secrets("remote-large-file");
            std::filesystem::create_directories(secrets.dir());
            std::string list = nlohmann::json(std::vector<RemoteMachine>{m}).dump();
            // Trailing spaces are valid JSON, so the list still decodes and only its size decides.
            list.resize(size, ' ');
            ASSERT_TRUE(platform::writeFileAtomically(secrets.dir() / "machines.json", list));
            Model model;
            EXPECT_EQ(model.run([](auto& c) { return c.machines().size(); }), past ? 0u : 1u) << size;
            EXPECT_EQ(std::filesystem::exists(secrets.dir() / "machines.json"), !past) << size;
            EXPECT_EQ(keptAside(secrets.dir(), "machines.json").size(), past ? 1u : 0u) << size;
        }
    }
    {
        SecretsFolder secrets("remote-damaged-setting");
        const auto folder = std::filesystem::path(test::homeDir()) / "remote-damaged-settings";
        Model model([&](RemoteMachinesCore::Environment& env) {
            // With no machines file the setting is the store, and the damaged text goes to the
            // settings folder under the prefix remoteMachines.
            env.machinesFile.reset();
            env.settingsFolder = folder;
            env.defaults->setValue(RemoteMachinesCore::machinesKey, Defaults::Data{damaged});
        });
        EXPECT_TRUE(model.run([](auto& c) { return c.machines().empty(); }));
        EXPECT_FALSE(model.defaults.has(RemoteMachinesCore::machinesKey));
        EXPECT_EQ(keptAside(folder, "remoteMachines"), std::vector<std::string>{damaged});
    }
    {
        SecretsFolder secrets("remote-pipe");
        std::filesystem::create_directories(secrets.dir());
        const auto pipe = secrets.dir() / "machines.json";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        // Opening a pipe to read blocks until somebody opens it to write. The model is made on
        // another thread so that a hang shows as a timeout here.
        auto made = std::async(std::launch::async, [] { Model model; });
        if (made.wait_for(10s) != std::future_status::ready) {
            // Let the blocked open go on before failing.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "the start waited for a writer of the pipe";
        }
        made.wait();
        EXPECT_EQ(keptAside(secrets.dir(), "machines.json").size(), 1u);
    }
}

// The list comes from the setting until machines.json exists; from then on only the file is written.
TEST(RemoteMachinesCore, ListMovesFromTheSettingToTheFile) {
    SecretsFolder secrets("remote-store");
    RemoteMachine m;
    m.id = "6A1C4F59-3C7B-4F38-9E1E-0F3B7C1D2E4A";
    m.kind = RemoteMachine::Kind::mac;
    m.name = "Old";
    m.host = "10.0.0.2";
    const std::string stored = nlohmann::json(std::vector<RemoteMachine>{m}).dump();
    Model model([&](RemoteMachinesCore::Environment& env) {
        env.defaults->setValue(RemoteMachinesCore::machinesKey, Defaults::Data{stored});
    });
    EXPECT_EQ(model.only().name, "Old");
    model.run([&](auto& c) {
        // A blank name comes first, then one with white space around it; the second is stored
        // trimmed.
        c.rename(m, "  \n ");
        c.rename(m, "  New Name\n");
        return 0;
    });
    EXPECT_EQ(model.only().name, "New Name");
    const auto file = platform::readFile(secrets.dir() / "machines.json", 1 << 20);
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("New Name"), std::string::npos);
    // The setting still holds the old list: the rename went to the file alone.
    EXPECT_EQ(model.defaults.getData(RemoteMachinesCore::machinesKey), stored);

    // A machine that has no token here needs pairing and is never asked.
    int sent = 0;
    // Its defaults are empty and the folder is the same, so the machine can only have come from
    // machines.json.
    Model fresh([&](RemoteMachinesCore::Environment& env) {
        env.send = [&](auto&&...) -> MiniHTTPClient::Result {
            ++sent;
            return MiniHTTPClient::Cancelled{};
        };
    });
    fresh.refreshAll();
    const RemoteLive live = fresh.liveOf(m.id);
    EXPECT_EQ(sent, 0);
    // A missing token is a state of its own and no failure: without a request, online is true and
    // failures stays 0.
    EXPECT_TRUE(live.needsPairing);
    EXPECT_EQ(live.online, true);
    EXPECT_TRUE(live.lastSeen);
    EXPECT_EQ(live.failures, 0);
}

// A token the store refuses fails the pairing and saves nothing: a saved machine without its token would only
// ask to be paired again, with the code already spent.
TEST(RemoteMachinesCore, PairingWhoseTokenCannotBeKeptFails) {
    SecretsFolder secrets("remote-refused");
    Peer peer;
    Model model([](RemoteMachinesCore::Environment& env) {
        // Stands for a store that refuses; the code sent is the right one, so the refusal does not
        // come from the peer.
        env.writeToken = [](const std::optional<std::string>&, const std::string&) { return false; };
    });
    const auto failure = model.pair(peer.byAddress(peer.code()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, PairFailure::Kind::unreachable);
    // The kind unreachable would also fit a network failure, so the message has to name the store.
    EXPECT_NE(failure->message().find("secret store"), std::string::npos);
    EXPECT_TRUE(model.run([](auto& c) { return c.machines().empty(); }));
}
