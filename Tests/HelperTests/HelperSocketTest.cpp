// The helper program serving a socket of its own, asked as a client would: framing, answers, and the
// connections it drops.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/ProcText.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Support/AsNobody.hpp"
#include "Support/HelperProcess.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

namespace korvista {
namespace {

using namespace std::chrono_literals;
using platform::FrameRead;

platform::Deadline in(std::chrono::milliseconds ms) {
    return std::chrono::steady_clock::now() + ms;
}

struct Connection {
    int fd;
    explicit Connection(const std::string& socket)
        : fd(platform::connectUnixSocket(socket, in(test::kPatience))) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    // The reply to one request, or how reading it ended.
    FrameRead ask(std::string_view request, std::string& reply,
                  std::chrono::milliseconds wait = test::kPatience) const {
        if (!platform::writeFrame(fd, request, in(wait))) return FrameRead::failed;
        return platform::readFrame(fd, reply, HelperConstants::maxReplyBytes, in(wait));
    }
    FrameRead readEnd(std::chrono::milliseconds wait) const {
        std::string ignored;
        return platform::readFrame(fd, ignored, 1024, in(wait));
    }
};

std::string socketIn(const std::string& name) {
    return test::homeDir() + "/" + name + "-" + std::to_string(::getpid()) + ".sock";
}

TEST(HelperSocket, AnswersVersionAndUsageOnOneConnection) {
    test::HelperProcess helper(socketIn("answers"));
    ASSERT_TRUE(helper.ready());
    Connection c(helper.socket());
    ASSERT_GE(c.fd, 0);
    std::string reply;
    ASSERT_EQ(c.ask(HelperRequest::version(), reply), FrameRead::ok);
    EXPECT_EQ(reply, HelperConstants::version);
    ASSERT_EQ(c.ask(HelperRequest::usage({static_cast<std::int32_t>(::getpid()), 0}), reply), FrameRead::ok);
    const auto records = HelperProcessUsage::decode(reply);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().pid, ::getpid());
    ASSERT_EQ(c.ask(HelperRequest::usage({}), reply), FrameRead::ok);
    EXPECT_EQ(reply, "[]");
}

TEST(HelperSocket, DropsWhatXpcWouldRefuse) {
    test::HelperProcess helper(socketIn("limits"));
    ASSERT_TRUE(helper.ready());
    std::string reply;
    {
        Connection c(helper.socket());
        EXPECT_EQ(c.ask(R"({"op":"usage","pids":[1,"2"]})", reply), FrameRead::closed)
            << "a pid that is no integer";
    }
    {
        // Closed after its length is read: the rest of the sending may already fail.
        Connection c(helper.socket());
        const auto r = c.ask(std::string(HelperConstants::maxRequestBytes + 1, ' '), reply);
        EXPECT_TRUE(r == FrameRead::closed || r == FrameRead::failed) << "a request above 128 KiB";
    }
    {
        // 16 connections are served; the 17th is closed at once.
        std::vector<std::unique_ptr<Connection>> open;
        for (std::size_t i = 0; i < HelperConstants::maxConnections; ++i) {
            open.push_back(std::make_unique<Connection>(helper.socket()));
            ASSERT_EQ(open.back()->ask(HelperRequest::version(), reply), FrameRead::ok) << i;
        }
        Connection extra(helper.socket());
        EXPECT_EQ(extra.readEnd(test::kPatience), FrameRead::closed);
        // The place is given back once the helper has seen the close; until then a newcomer is closed.
        open.pop_back();
        EXPECT_TRUE(test::pollUntil([&] {
            Connection next(helper.socket());
            return next.ask(HelperRequest::version(), reply) == FrameRead::ok;
        })) << "room again";
    }
}

TEST(HelperSocket, SilentClientsDroppedButIdleOnesKept) {
    test::HelperProcess helper(socketIn("silence"));
    ASSERT_TRUE(helper.ready());
    std::string reply;
    Connection idle(helper.socket());
    ASSERT_EQ(idle.ask(HelperRequest::version(), reply), FrameRead::ok);
    Connection mute(helper.socket());
    Connection stalled(helper.socket());
    ASSERT_EQ(::send(stalled.fd, "\0\0", 2, MSG_NOSIGNAL), 2);
    // Both are closed after the two seconds of silence.
    EXPECT_EQ(mute.readEnd(test::kPatience), FrameRead::closed);
    EXPECT_EQ(stalled.readEnd(test::kPatience), FrameRead::closed);
    // Between requests a client may wait: the app asks every few seconds.
    EXPECT_EQ(idle.ask(HelperRequest::version(), reply), FrameRead::ok);
    EXPECT_EQ(reply, HelperConstants::version);
}

// A user not on the allow list is refused after the peer check: what it sent is never read (its end is
// reset, not closed after a read), and the allow file is looked at, not read again, for each of its
// connections. A user added to the file is answered without a restart.
TEST(HelperSocket, RefusesAUserNotAllowed) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to ask as another user";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const auto allow = folder.path() / "helper.allow";
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid - 1) + "\n", 0644));
    const platform::FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    // Closings are watched too: the kernel would fold opens that follow each other into one.
    ASSERT_GE(::inotify_add_watch(watch.get(), allow.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const std::string socket = (folder.path() / "helper.sock").string();
    test::HelperProcess helper(
        socket, {test::HelperProcess::program(), "--socket", socket, "--allow", allow.string()});
    ASSERT_TRUE(helper.ready());
    const auto askAsNobody = [&](int times) {
        return nobody->run([&] {
            int refused = 0, answered = 0;
            for (int i = 0; i < times; ++i) {
                Connection c(socket);
                if (c.fd < 0) return 100;
                std::string reply;
                const auto r = c.ask(HelperRequest::version(), reply);
                refused += r == FrameRead::failed;
                answered += r == FrameRead::ok;
            }
            return refused == times ? 0 : answered == times ? 1 : 2;
        });
    };
    EXPECT_EQ(askAsNobody(10), 0)
        << "1: answered, 2: a frame read before the refusal, 100: could not connect";
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    EXPECT_LE(opens, 1) << "the allow file read for every refused connection";

    // Root is still answered, and the user once the file names it.
    Connection c(socket);
    std::string reply;
    EXPECT_EQ(c.ask(HelperRequest::version(), reply), FrameRead::ok);
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid) + "\n", 0644));
    EXPECT_EQ(askAsNobody(1), 1);
}

// Becomes the user in a child process; false when it cannot.
bool become(uid_t uid, gid_t gid) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Another user, forked before any thread: once told (`tell`), it sends `requests` on one connection, says
// so (`sentFd` becomes readable), then reads one answer a request, each `answer`, and ends with status 0. A
// test that ends early ends it too: its read finds the pipe closed.
class OtherUser {
public:
    OtherUser(const test::Nobody& user, const std::string& socket, std::vector<std::string> requests,
              const std::string& answer) {
        if (::pipe(go_) != 0 || ::pipe(sent_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(go_[0]);
            ::close(sent_[1]);
            return;
        }
        ::close(go_[1]);
        ::close(sent_[0]);
        char byte = 0;
        if (::read(go_[0], &byte, 1) != 1 || !become(user.uid, user.gid)) ::_exit(120);
        Connection c(socket);
        if (c.fd < 0) ::_exit(121);
        for (const auto& request : requests)
            if (!platform::writeFrame(c.fd, request, in(60'000ms))) ::_exit(122);
        if (::write(sent_[1], &byte, 1) != 1) ::_exit(123);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::string reply;
            if (platform::readFrame(c.fd, reply, 16, in(60'000ms)) != FrameRead::ok || reply != answer)
                ::_exit(124);
        }
        ::_exit(0);
    }
    ~OtherUser() {
        ::close(go_[1]);
        ::close(sent_[0]);
        if (pid_ > 0 && status_ < 0) ::waitpid(pid_, nullptr, 0);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool started() const { return pid_ > 0; }
    bool tell() { return ::write(go_[1], "x", 1) == 1; }
    int sentFd() const { return sent_[0]; }
    // Waits until the requests are on their way.
    void awaitSent() {
        pollfd p{sent_[0], POLLIN, 0};
        ::poll(&p, 1, 60'000);
    }
    // Waits for it to end: true when every answer came as it should.
    bool answered() {
        if (pid_ <= 0 || ::waitpid(pid_, &status_, 0) != pid_) return false;
        return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }
    int status() const { return status_; }

private:
    int go_[2] = {-1, -1}, sent_[2] = {-1, -1};
    pid_t pid_ = -1;
    int status_ = -1;
};

// Children of one user, each connecting, sending `bytes` and closing in a loop until the object goes.
class Crowd {
public:
    Crowd(uid_t uid, gid_t gid, const std::string& socket, int size, std::string_view bytes = {}) {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        made_ = new (shared) std::atomic<long>(0);
        int started[2];
        if (::pipe(started) != 0) return;
        for (int i = 0; i < size; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) break;
            if (pid == 0) {
                ::close(started[0]);
                if (!become(uid, gid)) ::_exit(120);
                for (bool first = true;; first = false) {
                    const int fd = platform::connectUnixSocket(socket, in(100ms));
                    if (fd >= 0) {
                        if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                        ::close(fd);
                        ++*made_;
                    }
                    if (first && (::write(started[1], "c", 1) != 1 || ::close(started[1]) != 0)) ::_exit(121);
                }
            }
            pids_.push_back(pid);
        }
        ::close(started[1]);
        // Each member says so after its first connection: the crowd is there before anyone is asked.
        std::size_t told = 0;
        char buffer[64];
        const auto until = in(test::kPatience);
        while (told < pids_.size() && std::chrono::steady_clock::now() < until) {
            pollfd p{started[0], POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            const auto n = ::read(started[0], buffer, sizeof buffer);
            if (n <= 0) break;
            told += static_cast<std::size_t>(n);
        }
        ::close(started[0]);
        ready_ = told == static_cast<std::size_t>(size);
    }
    bool ready() const { return ready_; }
    // The connections its members made so far.
    long made() const { return made_ ? made_->load() : 0; }
    ~Crowd() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        if (made_) ::munmap(made_, sizeof *made_);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

private:
    std::vector<pid_t> pids_;
    bool ready_ = false;
    std::atomic<long>* made_ = nullptr;
};

// What the scheduler counted for a process or thread (its schedstat file, in nanoseconds): the seconds it ran
// on a processor and the seconds it was ready to run but waited for one; none when it cannot be read.
struct SchedulerTimes {
    double ran = 0;
    double waited = 0;
};
std::optional<SchedulerTimes> schedulerTimes(const std::string& schedstat) {
    const auto text = platform::readFile(schedstat, 4096);
    if (!text) return std::nullopt;
    const auto fields = platform::text::fields(*text);
    if (fields.size() < 2) return std::nullopt;
    const auto ran = platform::text::integer<std::uint64_t>(fields[0]);
    const auto waited = platform::text::integer<std::uint64_t>(fields[1]);
    if (!ran || !waited) return std::nullopt;
    return SchedulerTimes{static_cast<double>(*ran) / 1e9, static_cast<double>(*waited) / 1e9};
}

std::optional<double> processorSeconds(pid_t pid) {
    const auto times = schedulerTimes("/proc/" + std::to_string(pid) + "/schedstat");
    if (!times) return std::nullopt;
    return times->ran;
}

// One call as the application makes it: a new connection, the request and the answer, in the client's time
// limit once the machine's part is taken out. The time the helper or the caller was ready to run but the
// machine ran other work is the machine's; what is left is the helper's: its work, its pauses and where it
// put the call among its turns.
bool answeredInTime(const std::string& socket, pid_t helper) {
    const std::string helperTimes = "/proc/" + std::to_string(helper) + "/schedstat";
    const std::string ownTimes = "/proc/thread-self/schedstat";
    const auto helperBefore = schedulerTimes(helperTimes), ownBefore = schedulerTimes(ownTimes);
    const auto start = std::chrono::steady_clock::now();
    const int fd = platform::connectUnixSocket(socket, in(test::kPatience));
    if (fd < 0) return false;
    std::string reply;
    const bool ok = platform::writeFrame(fd, HelperRequest::version(), in(test::kPatience)) &&
                    platform::readFrame(fd, reply, 1024, in(test::kPatience)) == FrameRead::ok &&
                    reply == HelperConstants::version;
    ::close(fd);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const auto helperAfter = schedulerTimes(helperTimes), ownAfter = schedulerTimes(ownTimes);
    if (!ok || !helperBefore || !ownBefore || !helperAfter || !ownAfter) return false;
    const double machines =
        (helperAfter->waited - helperBefore->waited) + (ownAfter->waited - ownBefore->waited);
    return took.count() - machines <= HelperConstants::callTimeoutSeconds;
}

// Users are answered in turns: while one user keeps fifteen connections busy with requests, another user's
// requests wait for at most one of the first user's each.
TEST(HelperSocket, UsersAreAnsweredInTurns) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const std::string socket = (folder.path() / "turns.sock").string();
    OtherUser other(*nobody, socket, {"B", "B", "B"}, "B");
    ASSERT_TRUE(other.started());
    const int listener = platform::listenUnixSocket(socket, 0666, 64);
    ASSERT_GE(listener, 0);

    std::mutex lock;
    std::string order;  // who was answered, in turn
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    // Nothing here is dropped for silence, however slow the machine.
    options.silenceSeconds = options.idleSeconds = 120;
    platform::FrameServerHandlers handlers;
    handlers.answer = [&](std::string_view request) -> std::optional<std::string> {
        bool first = false;
        {
            std::lock_guard guard(lock);
            first = order.empty();
            order += request;
        }
        // The first answer lasts until the other user's requests are on their way.
        if (first) {
            other.awaitSent();
        }
        return std::string(request);
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });

    std::vector<std::unique_ptr<Connection>> busy;
    for (int i = 0; i < 15; ++i) {
        busy.push_back(std::make_unique<Connection>(socket));
        ASSERT_GE(busy.back()->fd, 0);
        for (int r = 0; r < 2; ++r) ASSERT_TRUE(platform::writeFrame(busy.back()->fd, "A", in(60'000ms)));
    }
    ASSERT_TRUE(other.tell());
    const bool answered = other.answered();
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_TRUE(answered) << "the other user's answers, status " << other.status();

    std::lock_guard guard(lock);
    std::vector<std::size_t> turns;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == 'B') turns.push_back(i);
    ASSERT_EQ(turns.size(), 3u) << order;
    EXPECT_LE(turns[0], 2u) << "behind the answer under way and at most one more: " << order;
    for (std::size_t i = 1; i < turns.size(); ++i)
        EXPECT_LE(turns[i] - turns[i - 1], 2u) << "one of the busy user's between two: " << order;
}

// Work of a request "<name>:<steps>": one step per turn here, each written down under the request's name.
class Steps final : public platform::FrameWork {
public:
    Steps(std::string request, std::function<void(const std::string&)> step)
        : request_(std::move(request)), step_(std::move(step)) {
        const auto colon = request_.find(':');
        name_ = request_.substr(0, colon);
        left_ = colon == std::string::npos ? 1 : std::stoi(request_.substr(colon + 1));
    }
    bool advance(platform::Deadline) override {
        step_(name_);
        return --left_ <= 0;
    }
    std::optional<std::string> reply() override { return request_; }

private:
    std::string request_, name_;
    int left_ = 1;
    std::function<void(const std::string&)> step_;
};

// A turn is bounded: while one user's large requests are worked on, another user's request has every other
// turn and is answered long before the large one; a user's own requests are worked on one at a time.
TEST(HelperSocket, ALargeRequestGoesOnInTurnsOfBoundedLength) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const std::string socket = (folder.path() / "slices.sock").string();
    OtherUser other(*nobody, socket, {"b:3"}, "b:3");
    ASSERT_TRUE(other.started());
    const int listener = platform::listenUnixSocket(socket, 0666, 64);
    ASSERT_GE(listener, 0);

    std::mutex lock;
    std::vector<std::string> order;  // whose request each step worked on
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    options.silenceSeconds = options.idleSeconds = 120;
    options.turnSeconds = 0;  // one step a turn
    platform::FrameServerHandlers handlers;
    handlers.work = [&](std::string_view request) {
        return std::make_unique<Steps>(std::string(request), [&](const std::string& name) {
            bool first = false;
            {
                std::lock_guard guard(lock);
                first = order.empty();
                order.push_back(name);
            }
            // The first step lasts until the other user's request is on its way.
            if (first) {
                other.awaitSent();
            }
        });
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });

    std::vector<std::unique_ptr<Connection>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<Connection>(socket));
        ASSERT_GE(busy.back()->fd, 0);
        ASSERT_TRUE(platform::writeFrame(busy.back()->fd, "a" + std::to_string(i) + ":40", in(60'000ms)));
    }
    ASSERT_TRUE(other.tell());
    const bool answered = other.answered();
    for (const auto& c : busy) {
        std::string reply;
        EXPECT_EQ(platform::readFrame(c->fd, reply, 16, in(60'000ms)), FrameRead::ok);
    }
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_TRUE(answered) << "the other user's answer, status " << other.status();

    std::lock_guard guard(lock);
    std::string seen;
    for (const auto& name : order) seen += name + " ";
    std::vector<std::size_t> turns;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == "b") turns.push_back(i);
    ASSERT_EQ(turns.size(), 3u) << seen;
    EXPECT_LE(turns[0], 2u) << "behind the step under way and at most one more: " << seen;
    for (std::size_t i = 1; i < turns.size(); ++i)
        EXPECT_LE(turns[i] - turns[i - 1], 2u) << "one step of the busy user's between two: " << seen;
    // The busy user's requests one after another, each whole before the next begins.
    std::vector<std::string> runs;
    for (const auto& name : order)
        if (name != "b" && (runs.empty() || runs.back() != name)) runs.push_back(name);
    EXPECT_EQ(runs.size(), 3u) << seen;
    EXPECT_EQ(order.size(), 123u) << seen;
}

// A usage request is worked on in turns of the helper's bound: a step that ends past it ends the turn, and
// another user's request is answered while the first is still under way. The processes' stat files are
// pipes here, whose opening waits for a writer: the test says when each step of the request may end.
TEST(HelperSocket, AnotherUserIsAnsweredInsideALongUsageRequest) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const auto proc = folder.path() / "proc";
    for (const char* pid : {"101", "102"}) {
        std::filesystem::create_directories(proc / pid);
        ASSERT_EQ(::mkfifo((proc / pid / "stat").c_str(), 0600), 0);
    }
    // Ends the helper's step on a process once the helper is in it; false if it never is.
    const auto release = [&](const char* pid) {
        return test::pollUntil([&] {
            const int fd = ::open((proc / pid / "stat").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    };

    const std::string socket = (folder.path() / "usage.sock").string();
    OtherUser other(*nobody, socket, {HelperRequest::version()}, std::string(HelperConstants::version));
    ASSERT_TRUE(other.started());
    const int listener = platform::listenUnixSocket(socket, 0666, 64);
    ASSERT_GE(listener, 0);
    const helper::ProcessReader reader(proc);
    std::atomic<std::chrono::steady_clock::time_point> begun{};  // when the request's turn had begun
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    options.silenceSeconds = options.idleSeconds = 120;
    options.turnSeconds = HelperConstants::turnSeconds;
    platform::FrameServerHandlers handlers;
    handlers.work = [&](std::string_view request) {
        begun = std::chrono::steady_clock::now();
        return helper::begin(request, reader);
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });

    Connection mine(socket);
    ASSERT_TRUE(platform::writeFrame(mine.fd, HelperRequest::usage({101, 102}), in(test::kPatience)));
    // While the helper is in the first process, the other user asks; that step ends after the turn's bound.
    ASSERT_TRUE(test::pollUntil([&] { return begun.load() != std::chrono::steady_clock::time_point{}; }));
    ASSERT_TRUE(other.tell());
    char byte = 0;
    EXPECT_EQ(::read(other.sentFd(), &byte, 1), 1);
    std::this_thread::sleep_until(begun.load() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(options.turnSeconds)));
    EXPECT_TRUE(release("101"));
    // The other user is answered before the helper goes on to the second process.
    EXPECT_TRUE(other.answered()) << "the other user's answer, status " << other.status();
    pollfd p{mine.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the long request answered first";
    EXPECT_TRUE(release("102"));
    std::string reply;
    EXPECT_EQ(platform::readFrame(mine.fd, reply, HelperConstants::maxReplyBytes, in(test::kPatience)),
              FrameRead::ok);
    EXPECT_EQ(reply, "[]") << "neither stat could be read";
    stop = true;
    server.join();
    ::close(listener);
}

// What a frame costs its sender before its work even begins counts against that sender's turns: while one
// user's frames each take many turns to take in, another user's request of several steps has the turns they
// cost, and is not held for one of them per step.
TEST(HelperSocket, AFrameThatCostsManyTurnsCostsItsSenderThoseTurns) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const std::string socket = (folder.path() / "costly.sock").string();
    constexpr int kSteps = 10;
    OtherUser other(*nobody, socket, {"b:" + std::to_string(kSteps)}, "b:" + std::to_string(kSteps));
    ASSERT_TRUE(other.started());
    const int listener = platform::listenUnixSocket(socket, 0666, 64);
    ASSERT_GE(listener, 0);

    std::mutex lock;
    std::string order;  // 'a' for each costly frame taken in, 'b' for each step of the other user's request
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    options.silenceSeconds = options.idleSeconds = 120;
    const auto turn = std::chrono::duration<double>(options.turnSeconds);
    platform::FrameServerHandlers handlers;
    handlers.work = [&](std::string_view request) {
        if (request.front() == 'a') {
            bool first = false;
            {
                std::lock_guard guard(lock);
                first = order.empty();
                order += 'a';
            }
            // The first waits until the other user's request is on its way; each costs twenty turns of the
            // processor.
            if (first) {
                other.awaitSent();
            }
            const auto spent = [] {
                timespec t{};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                return std::chrono::duration<double>(static_cast<double>(t.tv_sec) +
                                                     static_cast<double>(t.tv_nsec) / 1e9);
            };
            for (const auto from = spent(); spent() - from < 20 * turn;) {
            }
        }
        return std::make_unique<Steps>(std::string(request), [&](const std::string& name) {
            std::lock_guard guard(lock);
            if (name == "b") order += 'b';
        });
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });

    std::vector<std::unique_ptr<Connection>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<Connection>(socket));
        ASSERT_GE(busy.back()->fd, 0);
        for (int r = 0; r < kSteps; ++r)
            ASSERT_TRUE(platform::writeFrame(busy.back()->fd, "a", in(60'000ms)));
    }
    ASSERT_TRUE(other.tell());
    const bool answered = other.answered();
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_TRUE(answered) << "the other user's answer, status " << other.status();

    std::lock_guard guard(lock);
    const auto firstStep = order.find('b'), lastStep = order.rfind('b');
    ASSERT_NE(firstStep, std::string::npos) << order;
    // Nine frames among the ten steps when each step waits for one; a step of the other user's that itself
    // takes a whole turn of the processor may let one more in.
    EXPECT_LE(std::count(order.begin() + static_cast<std::ptrdiff_t>(firstStep),
                         order.begin() + static_cast<std::ptrdiff_t>(lastStep), 'a'),
              kSteps / 3)
        << order;
}

// A turn owes only the processor time it took beyond its bound: a step held off the processor for several
// turns (waiting, or the machine running other work meanwhile) costs its user nothing, and the user keeps
// every other turn while another user's request of several steps is worked on.
TEST(HelperSocket, ATurnOffTheProcessorCostsItsUserNothing) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const std::string socket = (folder.path() / "waiting.sock").string();
    constexpr int kSteps = 10;
    OtherUser other(*nobody, socket, {"b:" + std::to_string(kSteps)}, "b:" + std::to_string(kSteps));
    ASSERT_TRUE(other.started());
    const int listener = platform::listenUnixSocket(socket, 0666, 64);
    ASSERT_GE(listener, 0);

    std::mutex lock;
    std::string order;  // 'a' for each step of the test's request, 'b' for each of the other user's
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    options.silenceSeconds = options.idleSeconds = 120;
    const auto turn = std::chrono::duration<double>(options.turnSeconds);
    platform::FrameServerHandlers handlers;
    handlers.work = [&](std::string_view request) {
        return std::make_unique<Steps>(std::string(request), [&](const std::string& name) {
            bool first = false, othersDone = false;
            {
                std::lock_guard guard(lock);
                first = order.empty();
                othersDone = std::count(order.begin(), order.end(), 'b') == kSteps;
                order += name;
            }
            if (name != "a" || othersDone) return;
            // The first step lets the other user send and waits until it has; each of them is off the
            // processor for three turns while the other user's request is under way.
            if (first) {
                if (other.tell()) other.awaitSent();
            }
            std::this_thread::sleep_for(3 * turn);
        });
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });

    Connection mine(socket);
    ASSERT_GE(mine.fd, 0);
    ASSERT_TRUE(platform::writeFrame(mine.fd, "a:" + std::to_string(4 * kSteps), in(60'000ms)));
    const bool answered = other.answered();
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_TRUE(answered) << "the other user's answer, status " << other.status();

    std::lock_guard guard(lock);
    std::string everyOther;
    for (int i = 0; i < kSteps; ++i) everyOther += "ab";
    EXPECT_EQ(order.substr(0, everyOther.size()), everyOther) << order;
}

// A user who connects and closes in a loop, or holds every place with answered connections, leaves another
// user's calls answered within the client's limit; the idle places are given back after a short silence.
TEST(HelperSocket, AUserServedUnderACrowdOfAnother) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to be two users";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const auto allow = folder.path() / "helper.allow";
    std::ofstream(allow) << nobody->uid << "\n";
    const std::string socket = (folder.path() / "helper.sock").string();
    test::HelperProcess helper(
        socket, {test::HelperProcess::program(), "--socket", socket, "--allow", allow.string()});
    ASSERT_TRUE(helper.ready());
    // The helper waits half a millisecond after each refusal, so a crowd's connections cost it a small share
    // of its time: each refused in some tens of microseconds, thousands of them come over seconds. Taken as
    // fast as they come, they keep it busy more than half the time.
    const auto stormCosts = [&](Crowd& crowd, const char* what) {
        ASSERT_TRUE(crowd.ready()) << what;
        const auto usedBefore = processorSeconds(helper.pid());
        const auto start = std::chrono::steady_clock::now();
        const long madeBefore = crowd.made();
        int answered = 0;
        for (int i = 0; i < 20; ++i) answered += answeredInTime(socket, helper.pid());
        EXPECT_EQ(answered, 20) << what << ": calls answered in time";
        constexpr long kStorm = 4000;
        ASSERT_TRUE(test::pollUntil([&] { return crowd.made() - madeBefore >= kStorm; })) << what;
        const auto used = processorSeconds(helper.pid());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(usedBefore && used);
        EXPECT_LT(*used - *usedBefore, elapsed.count() / 4)
            << what << ": the helper's processor time over " << elapsed.count() << " s of "
            << crowd.made() - madeBefore << " connections";
    };
    {
        // Any user may connect: this one is not on the allow list.
        Crowd crowd(nobody->uid - 1, nobody->gid, socket, 8);
        stormCosts(crowd, "a crowd refused at the door");
    }
    {
        // An allowed user who sends a request longer than any, again and again.
        Crowd crowd(nobody->uid, nobody->gid, socket, 8, std::string_view("\0\x10\0\0", 4));
        stormCosts(crowd, "a crowd of requests too long");
    }
    // Another (allowed) user holds every place with answered, idle connections.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(hold[0]);
        if (!become(nobody->uid, nobody->gid)) ::_exit(120);
        std::vector<std::unique_ptr<Connection>> held;
        int answered = 0;
        for (std::size_t i = 0; i < HelperConstants::maxConnections; ++i) {
            held.push_back(std::make_unique<Connection>(socket));
            std::string reply;
            answered += held.back()->ask(HelperRequest::version(), reply) == FrameRead::ok;
        }
        const char count = static_cast<char>(answered);
        (void)::write(hold[1], &count, 1);
        // Until the helper closes them.
        const auto until = in(30'000ms);
        int closed = 0;
        std::string ignored;
        for (auto& c : held) closed += platform::readFrame(c->fd, ignored, 1024, until) == FrameRead::closed;
        ::_exit(closed == static_cast<int>(held.size()) ? 0 : 1);
    }
    ::close(hold[1]);
    char held = 0;
    ASSERT_EQ(::read(hold[0], &held, 1), 1);
    ::close(hold[0]);
    EXPECT_EQ(held, static_cast<char>(HelperConstants::maxConnections)) << "the holder's calls were answered";
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(answeredInTime(socket, helper.pid())) << "call " << i << " while the places are held";
    int status = -1;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the idle connections were closed";
}

// A connection refused at the door, one dropped for its request and one still open when serving ends are all
// closed by the server: the client sees its end each time, and nothing of them stays open in the process.
TEST(HelperSocket, EveryConnectionIsClosedHoweverItEnds) {
    const auto openDescriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::string socket = socketIn("closing");
    const std::size_t before = openDescriptors();
    const int listener = platform::listenUnixSocket(socket, 0600, 16);
    ASSERT_GE(listener, 0);
    std::atomic<int> arrived{0};
    std::atomic<bool> stop{false};
    platform::FrameServerOptions options;
    options.silenceSeconds = options.idleSeconds = 120;
    platform::FrameServerHandlers handlers;
    handlers.admit = [&](const platform::PeerCredentials&) { return arrived++ != 1; };  // the second refused
    handlers.answer = [](std::string_view request) -> std::optional<std::string> {
        if (request == "drop") return std::nullopt;
        return std::string(request);
    };
    handlers.stop = [&] { return stop.load(); };
    std::thread server([&] { platform::serveFrames({listener}, options, handlers); });
    {
        std::string reply;
        Connection kept(socket);
        EXPECT_EQ(kept.ask("hello", reply), FrameRead::ok);
        Connection refused(socket);
        EXPECT_EQ(refused.readEnd(10'000ms), FrameRead::closed);
        Connection dropped(socket);
        EXPECT_EQ(dropped.ask("drop", reply, 10'000ms), FrameRead::closed);
        stop = true;
        server.join();
        EXPECT_EQ(kept.readEnd(10'000ms), FrameRead::closed);
    }
    ::close(listener);
    ::unlink(socket.c_str());
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace korvista
