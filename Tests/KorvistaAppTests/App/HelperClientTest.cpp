// The helper client: its connection box against helpers that answer late, never or break off, the state it
// reads from a fake service manager on a private bus, installing through a stand-in for pkexec, and the real
// helper program feeding the process sampler of a user who may not read other users' counters.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>

#include "App/AppTestSupport.hpp"
#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperDriveLogs.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "Korvista/App/HelperClient.hpp"
#include "KorvistaCore/Sampling/ProcessSampler.hpp"
#include "KorvistaCore/Util/BackgroundQueue.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Platform/Base/FileDescriptor.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/AsNobody.hpp"
#include "Support/FakeSystemd.hpp"
#include "Support/HelperProcess.hpp"
#include "Support/PrivateBus.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;
using namespace korvista::test;
using namespace std::chrono_literals;

namespace {

std::string socketIn(const std::string& name) {
    static std::atomic<int> n{0};
    return homeDir() + "/" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".sock";
}

// A helper of the test's own on a socket: each request is answered as `reply` says, after its delay; no
// reply closes the connection, a negative delay never answers.
class FakeHelper {
public:
    struct Reply {
        std::optional<std::string> bytes;
        std::chrono::milliseconds delay{0};
    };
    using Script = std::function<Reply(const std::vector<std::int32_t>& pids)>;

    FakeHelper(std::string socket, Script script) : socket_(std::move(socket)), script_(std::move(script)) {
        listener_ = platform::listenUnixSocket(socket_, 0600, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeHelper() {
        stop_ = true;
        thread_.join();
        for (const int fd : open_) ::close(fd);
        ::close(listener_);
    }
    const std::string& socket() const { return socket_; }
    int requests() const { return requests_; }
    int connections() const { return connections_; }
    // Replies written, or tried on a connection the client had closed.
    int replies() const { return replies_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            open_.push_back(fd);
            // One client at a time is enough for these tests.
            for (;;) {
                std::string request;
                const auto r = platform::readFrame(
                    fd, request, 1 << 20, std::chrono::steady_clock::now() + std::chrono::seconds(5));
                if (r != platform::FrameRead::ok || stop_) break;
                ++requests_;
                const auto parsed = HelperRequest::parse(request);
                const auto reply = script_(parsed ? parsed->pids : std::vector<std::int32_t>{});
                if (reply.delay.count() < 0) continue;
                std::this_thread::sleep_for(reply.delay);
                if (!reply.bytes) {
                    ::shutdown(fd, SHUT_RDWR);
                    break;
                }
                platform::writeFrame(fd, *reply.bytes,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(2));
                ++replies_;
            }
        }
    }

    std::string socket_;
    Script script_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> replies_{0};
    std::vector<int> open_;
};

std::string recordsFor(const std::vector<std::int32_t>& pids) {
    std::vector<HelperProcessUsage> out;
    for (const auto pid : pids) out.push_back({pid, 1'700'000'000, 500'000, 1, 2, 3, 4, 0, "/bin/p"});
    return HelperProcessUsage::encode(out);
}

ConnectionBox::Options optionsFor(const std::string& socket) {
    ConnectionBox::Options o;
    o.socketPath = socket;
    o.requireRootPeer = false;
    o.timeoutSeconds = 0.5;
    return o;
}

TEST(HelperClient, BoxConvertsRecordsAndKeepsTheFirstOfAPid) {
    FakeHelper helper(socketIn("dup"), [](const std::vector<std::int32_t>& pids) {
        std::vector<HelperProcessUsage> out{{5, 10, 250'000, 1, 2, 3, 4, 0, "/first"},
                                            {5, 99, 0, 9, 9, 9, 9, 9, "/second"},
                                            {6, 10, 0, 1, 2, 3, 4, 0, std::nullopt}};
        return FakeHelper::Reply{pids.empty() ? "[]" : HelperProcessUsage::encode(out)};
    });
    ConnectionBox box(optionsFor(helper.socket()));
    EXPECT_TRUE(box.usage({5, 6}).empty()) << "disabled until a refresh enables it";
    box.reset(true);
    EXPECT_TRUE(box.usage({}).empty());
    EXPECT_EQ(helper.requests(), 0) << "an empty list sends nothing";
    const auto usage = box.usage({5, 6});
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_DOUBLE_EQ(usage.at(5).startTime, 10.25);
    EXPECT_EQ(usage.at(5).path, "/first");
    EXPECT_EQ(usage.at(5).diskRead, 3u);
    EXPECT_EQ(usage.at(5).diskWritten, 4u);
    EXPECT_FALSE(usage.at(6).path);
    box.usage({5});
    EXPECT_EQ(helper.connections(), 1) << "one connection for every call";
    EXPECT_EQ(box.failures(), 0);
}

// A record the helper could not have read (a rate past any bus, a start after now) is left out: its
// process's figures stay unmeasured, and the rest of the reply is used.
TEST(HelperClient, BoxLeavesOutRecordsOutsideThePhysicalRanges) {
    FakeHelper helper(socketIn("range"), [](const std::vector<std::int32_t>&) {
        const std::vector<HelperProcessUsage> out{
            {5, 1'700'000'000, 0, 1, 2, 3, 4, 0, "/in"},
            {6, 1'700'000'099, 0, 1, 2, 8'980'000'000'000'000'000u, 4, 0, "/fast"},
            {6, 1'700'000'000, 0, 1, 2, 3, 4, 0, "/second"},
            {7, 1'700'000'200, 0, 1, 2, 3, 4, 0, "/future"}};
        return FakeHelper::Reply{HelperProcessUsage::encode(out)};
    });
    ManualClock clock(1'700'000'100);
    auto options = optionsFor(helper.socket());
    options.clock = &clock;
    ConnectionBox box(options);
    box.reset(true);
    const auto usage = box.usage({5, 6, 7});
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage.at(5).path, "/in");
    EXPECT_EQ(box.failures(), 0) << "an answer with a bad record is still an answer";
}

// The drives' log pages come from the helper in a request of their own, while the box is on.
TEST(HelperClient, BoxAsksTheHelperForTheDrivesLogPages) {
    std::vector<std::uint8_t> page(512, 0);
    page[5] = 4;
    const std::string answer = HelperDriveLogs::encode({{"nvme0n1", page}});
    std::atomic<bool> decodable{true};
    FakeHelper helper(socketIn("logs"), [&](const std::vector<std::int32_t>& pids) {
        // A usage request names pids; the log-page request names nothing.
        if (!pids.empty()) return FakeHelper::Reply{std::string("[]")};
        return FakeHelper::Reply{decodable ? answer : std::string(R"([{"device":"/dev/sda"}])")};
    });
    ConnectionBox box(optionsFor(helper.socket()));
    EXPECT_FALSE(box.nvmeLogs()) << "disabled until a refresh enables it";
    EXPECT_EQ(helper.requests(), 0);
    box.reset(true);
    const auto logs = box.nvmeLogs();
    ASSERT_TRUE(logs);
    EXPECT_EQ(*logs, (std::map<std::string, std::vector<std::uint8_t>>{{"nvme0n1", page}}));
    decodable = false;
    EXPECT_FALSE(box.nvmeLogs()) << "an answer that does not decode is none";
    EXPECT_EQ(box.failures(), 0);
}

TEST(HelperClient, BoxCountsFailuresAndStopsAtFive) {
    struct Case {
        const char* what;
        FakeHelper::Reply reply;
        int callsToDisable;
    };
    const Case cases[] = {
        {"never answers", {std::string("[]"), -1ms}, 5},
        {"answers late", {std::string("[]"), 800ms}, 5},
        {"breaks the connection", {std::nullopt, 0ms}, 3},
        {"answers what does not decode", {std::string("[{]"), 0ms}, 5},
    };
    for (const auto& c : cases) {
        FakeHelper helper(socketIn("fail"), [&](const auto&) { return c.reply; });
        ConnectionBox box(optionsFor(helper.socket()));
        box.reset(true);
        for (int i = 0; i < c.callsToDisable; ++i) {
            EXPECT_TRUE(box.enabled()) << c.what << " call " << i;
            EXPECT_TRUE(box.usage({1}).empty()) << c.what;
        }
        EXPECT_FALSE(box.enabled()) << c.what;
        const int sent = helper.requests();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(box.usage({1}).empty());
        EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms)
            << c.what << ": a disabled box waits for nothing";
        EXPECT_EQ(helper.requests(), sent) << c.what;
    }
    // Nothing listening: each call counts the connection and the missing answer.
    ConnectionBox box(optionsFor(socketIn("nobody-there")));
    box.reset(true);
    box.usage({1});
    EXPECT_EQ(box.failures(), 2);
}

// Only failures in a row count: an answered call clears the count, so a slow moment now and then never
// switches the helper off.
TEST(HelperClient, BoxStopsOnlyAfterFailuresInARow) {
    struct Case {
        const char* what;
        FakeHelper::Reply bad;
        int badCallsBeforeDisabled;
    };
    const Case cases[] = {
        {"breaks the connection", {std::nullopt, 0ms}, 2},
        {"answers what does not decode", {std::string("[{]"), 0ms}, 4},
    };
    for (const auto& c : cases) {
        std::atomic<bool> good{false};
        FakeHelper helper(socketIn("row"), [&](const std::vector<std::int32_t>& pids) {
            return good ? FakeHelper::Reply{recordsFor(pids)} : c.bad;
        });
        ConnectionBox box(optionsFor(helper.socket()));
        box.reset(true);
        for (int round = 0; round < 3; ++round) {
            good = false;
            for (int i = 0; i < c.badCallsBeforeDisabled; ++i) EXPECT_TRUE(box.usage({7}).empty()) << c.what;
            EXPECT_TRUE(box.enabled()) << c.what << " round " << round;
            good = true;
            EXPECT_EQ(box.usage({7}).size(), 1u) << c.what << " round " << round;
            EXPECT_EQ(box.failures(), 0) << c.what << ": an answer clears the count";
        }
        good = false;
        for (int i = 0; i <= c.badCallsBeforeDisabled; ++i) box.usage({7});
        EXPECT_FALSE(box.enabled()) << c.what << ": the failures in a row";
    }
}

// The helper looks at the first 5,000 pids of a request: a sampler that meets more restricted processes asks
// in several requests, and every process gets its figures.
TEST(HelperClient, MorePidsThanARequestHoldsAreAskedInSeveral) {
    std::mutex lock;
    std::vector<std::size_t> sizes;
    FakeHelper helper(socketIn("many"), [&](const std::vector<std::int32_t>& pids) {
        {
            std::lock_guard guard(lock);
            sizes.push_back(pids.size());
        }
        const auto n = std::min(pids.size(), HelperConstants::maxPids);
        return FakeHelper::Reply{recordsFor({pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(n)})};
    });
    auto options = optionsFor(helper.socket());
    options.timeoutSeconds = 60;  // the batches, not the time limit
    ConnectionBox box(options);
    box.reset(true);
    std::vector<std::int32_t> pids;
    for (std::int32_t pid = 1; pid <= 12'001; ++pid) pids.push_back(pid);
    const auto usage = box.usage(pids);
    EXPECT_EQ(usage.size(), pids.size());
    EXPECT_TRUE(usage.contains(12'001));
    std::lock_guard guard(lock);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5000, 5000, 2001}));
    EXPECT_EQ(helper.connections(), 1);
    EXPECT_EQ(box.failures(), 0);
}

// The helper closes an idle connection; when that crosses the next request, the call is made again on a new
// connection, once, and fails nothing.
TEST(HelperClient, AKeptConnectionClosedUnderARequestIsMadeAgain) {
    std::atomic<int> asked{0};
    FakeHelper helper(socketIn("idle"), [&](const std::vector<std::int32_t>& pids) {
        return FakeHelper::Reply{++asked == 2 ? std::nullopt : std::optional(recordsFor(pids))};
    });
    ConnectionBox box(optionsFor(helper.socket()));
    box.reset(true);
    EXPECT_EQ(box.usage({111}).size(), 1u);
    EXPECT_EQ(box.usage({222}).size(), 1u) << "asked again on a new connection";
    EXPECT_EQ(box.failures(), 0);
    EXPECT_EQ(helper.connections(), 2);
    EXPECT_EQ(helper.requests(), 3);
}

// A request of many pids waits longer than a small one: the helper's reading of each process takes time.
TEST(HelperClient, ALargeRequestHasALimitSizedByItsPids) {
    ConnectionBox::Options options = optionsFor(socketIn("sized"));
    options.timeoutSeconds = 1;
    // The answer to a full request comes a fifth past the limit of a small one.
    FakeHelper helper(options.socketPath, [](const std::vector<std::int32_t>& pids) {
        return FakeHelper::Reply{recordsFor(pids), 1200ms};
    });
    ConnectionBox box(options);
    box.reset(true);
    std::vector<std::int32_t> pids(HelperConstants::maxPids);
    std::iota(pids.begin(), pids.end(), 1);
    EXPECT_EQ(box.usage(pids).size(), pids.size());
    EXPECT_EQ(box.failures(), 0);
}

// A call of more pids than a request holds has one deadline, sized by all its pids, for all its requests: a
// helper that answers each request in well under that time, but the two of them in far more, leaves the call
// with nothing. (Each reply comes long after the last moment it could count, so that a client kept off the
// processor for a while never finds it waiting.)
TEST(HelperClient, OneDeadlineHoldsEveryRequestOfACall) {
    auto options = optionsFor(socketIn("batches"));
    std::vector<std::int32_t> pids(2 * HelperConstants::maxPids);
    std::iota(pids.begin(), pids.end(), 1);
    const auto limit =
        std::chrono::duration<double>(options.timeoutSeconds * static_cast<double>(pids.size()) /
                                      static_cast<double>(HelperConstants::callTimeoutPids));
    std::atomic<int> asked{0};
    FakeHelper helper(options.socketPath, [&](const std::vector<std::int32_t>& batch) {
        const double share = ++asked == 1 ? 0.6 : 0.9;
        return FakeHelper::Reply{recordsFor(batch),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(share * limit)};
    });
    ConnectionBox box(options);
    box.reset(true);
    EXPECT_TRUE(box.usage(pids).empty()) << "the second answer came past the call's deadline";
    EXPECT_EQ(box.failures(), 1);
    EXPECT_TRUE(waitUntil([&] { return helper.requests() == 2; })) << "both requests went out";
}

// A helper that announces a frame of the largest reply on each connection, then sends nothing more, a
// trickle, a steady stream that would take seconds to fill it, or a flood as fast as it can (the socket
// filled first, then every byte the reader takes made up at once), counting what it sent. It stops once the
// client hangs up.
class EndlessFrame {
public:
    enum class Body { nothing, trickle, stream, flood };

    EndlessFrame(std::string socket, Body body) : socket_(std::move(socket)), body_(body) {
        listener_ = platform::listenUnixSocket(socket_, 0600, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~EndlessFrame() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    const std::string& socket() const { return socket_; }
    // The body bytes written so far, on every connection (and the chunk being written).
    std::size_t sent() const { return sent_; }
    // A flood: whether the socket has been filled, and the most bytes the socket holds unread (its send
    // buffer, which on a local socket bounds what waits for the reader).
    bool full() const { return full_; }
    std::size_t holds() const { return holds_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const platform::FileDescriptor fd(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
            if (!fd) continue;
            // The request, if the client sends one, is not waited for: the header goes out at once.
            const std::string header = lengthOf(HelperConstants::maxReplyBytes);
            if (::send(fd.get(), header.data(), header.size(), MSG_NOSIGNAL) != 4) continue;
            if (body_ == Body::flood) {
                flood(fd.get());
                continue;
            }
            // 16 bytes or 16 KiB a millisecond.
            const std::string chunk(body_ == Body::stream ? 16384 : 16, 'x');
            while (!stop_) {
                // The client's hang-up ends the frame; a silent helper only waits for it.
                pollfd hup{fd.get(), POLLRDHUP, 0};
                if (::poll(&hup, 1, 1) > 0 && (hup.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
                if (body_ == Body::nothing) continue;
                // Counted before it goes, so that what the client holds is never ahead of the count.
                sent_ += chunk.size();
                const ssize_t n = ::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                sent_ -= chunk.size() - static_cast<std::size_t>(std::max<ssize_t>(n, 0));
                if (n < 0 && errno != EAGAIN) break;
            }
        }
    }
    // Several senders, so that one of them is on a processor whenever the reader makes room; a large buffer
    // (where root may set one), so that each read takes a while to copy.
    void flood(int fd) {
        const int want = 8 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &want, sizeof want) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
        int size = 0;
        socklen_t length = sizeof size;
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) == 0)
            holds_ = static_cast<std::size_t>(size);
        const auto send = [&] {
            const std::string chunk(1 << 20, 'x');
            for (int flags = MSG_NOSIGNAL | MSG_DONTWAIT;;) {
                sent_ += chunk.size();
                const ssize_t n = ::send(fd, chunk.data(), chunk.size(), flags);
                sent_ -= chunk.size() - static_cast<std::size_t>(std::max<ssize_t>(n, 0));
                if (n < 0 && errno == EAGAIN && (flags & MSG_DONTWAIT) != 0) {
                    // Full: from now on each send waits for room, and fills it as soon as there is some.
                    full_ = true;
                    flags = MSG_NOSIGNAL;
                    continue;
                }
                // The client's hang-up fails the send.
                if (n <= 0 || stop_) return;
            }
        };
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; ++i) senders.emplace_back(send);
        for (auto& t : senders) t.join();
    }
    static std::string lengthOf(std::size_t n) {
        return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
    }

    std::string socket_;
    Body body_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> full_{false};
    std::atomic<std::size_t> holds_{0};
};

// A frame that announces the largest reply and never completes: the client gives up by its deadline, holding
// no more than the bytes that came, and counts no answer.
TEST(HelperClient, AFrameThatNeverCompletesCostsOnlyWhatArrivedUntilTheDeadline) {
    using Body = EndlessFrame::Body;
    const struct {
        const char* what;
        Body body;
    } cases[] = {{"nothing after the header", Body::nothing},
                 {"a trickle", Body::trickle},
                 {"a stream", Body::stream}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessFrame helper(socketIn("endless"), c.body);
        {
            const auto now = std::chrono::steady_clock::now();
            const platform::FileDescriptor fd(platform::connectUnixSocket(helper.socket(), now + kPatience));
            ASSERT_TRUE(fd);
            std::string reply;
            EXPECT_EQ(platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes, now + 200ms),
                      platform::FrameRead::timedOut);
            EXPECT_LE(reply.size(), helper.sent()) << "only bytes that arrived";
            // A string grows by doubling: twice what came, and one read of what was waiting.
            EXPECT_LE(reply.capacity(), 2 * reply.size() + (1u << 20)) << reply.size() << " bytes came";
        }
        ConnectionBox box(optionsFor(helper.socket()));
        box.reset(true);
        EXPECT_TRUE(box.usage({1, 2}).empty());
        EXPECT_EQ(box.failures(), 1) << "no answer, and the connection was made";
    }
}

// A peer that sends faster than the reader takes: only the deadline can end the read. Once it has passed, the
// reader takes what is waiting once, at most what the socket holds, and stops.
TEST(HelperClient, AFloodEndsAtTheDeadline) {
    EndlessFrame helper(socketIn("flood"), EndlessFrame::Body::flood);
    const platform::FileDescriptor fd(
        platform::connectUnixSocket(helper.socket(), std::chrono::steady_clock::now() + kPatience));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(waitUntil([&] { return helper.full(); }));
    std::string reply;
    EXPECT_EQ(platform::readFrame(fd.get(), reply, HelperConstants::maxReplyBytes,
                                  std::chrono::steady_clock::now()),
              platform::FrameRead::timedOut);
    // A send may go a little past the buffer's size before it waits.
    EXPECT_LE(reply.size(), 2 * helper.holds()) << helper.sent() << " bytes sent";
}

TEST(HelperClient, LateReplyIsNeverTakenForTheNextAnswer) {
    std::atomic<bool> release{false};
    FakeHelper helper(socketIn("late"), [&](const std::vector<std::int32_t>& pids) {
        // The answer to 111 goes out only once the box has given up on it.
        for (int i = 0; i < 30'000 && pids == std::vector<std::int32_t>{111} && !release; ++i)
            std::this_thread::sleep_for(1ms);
        return FakeHelper::Reply{recordsFor(pids)};
    });
    ConnectionBox box(optionsFor(helper.socket()));
    box.reset(true);
    EXPECT_TRUE(box.usage({111}).empty());
    EXPECT_EQ(box.failures(), 1);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return helper.replies() == 1; })) << "the late answer to 111 is written";
    const auto usage = box.usage({222});
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_TRUE(usage.contains(222));
    EXPECT_EQ(helper.connections(), 2);
}

// After five failures in a row the box pauses, asking nothing, then tries again by itself; the pauses grow
// while the tries fail, and a helper that comes back is used again without a refresh.
TEST(HelperClient, BoxTriesAgainByItselfAfterGrowingPauses) {
    std::atomic<bool> up{false};
    FakeHelper helper(socketIn("back"), [&](const std::vector<std::int32_t>& pids) {
        return up ? FakeHelper::Reply{recordsFor(pids)} : FakeHelper::Reply{std::nullopt};
    });
    ManualClock clock;
    auto options = optionsFor(helper.socket());
    options.clock = &clock;
    ConnectionBox box(options);
    box.reset(true);
    const auto failInARow = [&] {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(box.usage({7}).empty());
        EXPECT_FALSE(box.enabled());
    };
    failInARow();
    for (const int pause : {10, 60, 300, 300}) {
        const int asked = helper.requests();
        clock.advance(pause - 1);
        EXPECT_TRUE(box.usage({7}).empty());
        EXPECT_EQ(helper.requests(), asked)
            << "nothing asked a second before the end of the " << pause << " s";
        clock.advance(1);
        EXPECT_TRUE(box.enabled()) << pause;
        EXPECT_TRUE(box.usage({7}).empty());
        EXPECT_EQ(helper.requests(), asked + 1) << "one try after " << pause << " s";
        EXPECT_FALSE(box.enabled()) << "a failed try pauses again, after " << pause << " s";
    }
    up = true;
    clock.advance(300);
    EXPECT_EQ(box.usage({7}).size(), 1u) << "the helper came back";
    EXPECT_EQ(box.failures(), 0);
    EXPECT_EQ(box.usage({8}).size(), 1u);
    // A later run of failures starts again from the shortest pause.
    up = false;
    failInARow();
    clock.advance(10);
    EXPECT_TRUE(box.enabled());
}

// The system's helper is believed only when root serves its socket; a socket named in the environment (a
// helper a developer runs as themselves) is believed whoever serves it. Every other test names its socket,
// so this is where the default is seen.
TEST(HelperClient, TheSystemsHelperIsBelievedOnlyAsRoot) {
    const char* kept = std::getenv("KORVISTA_HELPER_SOCKET");
    const std::optional<std::string> saved = kept ? std::optional<std::string>(kept) : std::nullopt;
    const struct {
        const char* what;
        std::optional<std::string> variable;
        std::string socket;
        bool requireRootPeer;
    } cases[] = {
        {"no variable", std::nullopt, std::string(HelperConstants::socketPath), true},
        {"an empty variable", "", std::string(HelperConstants::socketPath), true},
        {"a socket named", "/tmp/mine.sock", "/tmp/mine.sock", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.variable)
            ::setenv("KORVISTA_HELPER_SOCKET", c.variable->c_str(), 1);
        else
            ::unsetenv("KORVISTA_HELPER_SOCKET");
        const auto options = ConnectionBox::Options::live();
        EXPECT_EQ(options.socketPath, c.socket);
        EXPECT_EQ(options.requireRootPeer, c.requireRootPeer);
        EXPECT_EQ(options.timeoutSeconds, HelperConstants::callTimeoutSeconds);
    }
    if (saved)
        ::setenv("KORVISTA_HELPER_SOCKET", saved->c_str(), 1);
    else
        ::unsetenv("KORVISTA_HELPER_SOCKET");
}

TEST(HelperClient, BoxBelievesOnlyARootHelper) {
    const auto nobody = Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to serve as another user";
    NobodyFolder folder(*nobody);
    const auto socket = (folder.path() / "helper.sock").string();
    HelperProcess helper(socket, {toolPath("setpriv"), "--reuid=" + std::to_string(nobody->uid),
                                  "--regid=" + std::to_string(nobody->gid), "--clear-groups",
                                  HelperProcess::program(), "--socket", socket});
    ASSERT_TRUE(helper.ready());
    // Each request the box makes, whether the helper answered it, and the failures a refusal counts (the
    // drive logs count none). The helper reads its own user's processes: its own is one.
    const struct {
        const char* request;
        std::function<bool(ConnectionBox&)> answered;
        int failures;
    } requests[] = {
        {"usage", [&](ConnectionBox& box) { return !box.usage({helper.pid()}).empty(); }, 2},
        {"nvmeLogs", [](ConnectionBox& box) { return box.nvmeLogs().has_value(); }, 0},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.request);
        auto options = optionsFor(socket);
        options.timeoutSeconds = 30;  // a busy machine's helper answers; a refusal waits for nothing
        ConnectionBox trusting(options);
        trusting.reset(true);
        EXPECT_TRUE(r.answered(trusting)) << "the helper answers a box that does not ask who it is";
        options.requireRootPeer = true;
        ConnectionBox box(options);
        box.reset(true);
        EXPECT_FALSE(r.answered(box));
        EXPECT_EQ(box.failures(), r.failures);
    }
}

TEST(HelperClient, StateFromTheServiceManagerAndTheProbe) {
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    qtApp();
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    HelperClient::Environment env;
    env.busAddress = bus.address();
    env.connection = optionsFor(socketIn("state"));
    OneWorkerQueue background;
    HelperClient client(env, background.queue);
    using Kind = HelperState::Kind;

    client.refresh();
    background.settle();
    EXPECT_EQ(client.state(), HelperState::unavailable("Unknown status")) << "no service manager on the bus";
    EXPECT_FALSE(client.box().enabled());

    FakeSystemd systemd(bus.address());
    ASSERT_TRUE(systemd.ready());
    const auto setState = [&](std::optional<std::string> state) {
        auto hold = systemd.hold();
        systemd.unitFiles.clear();
        if (state)
            systemd.unitFiles.push_back({"/etc/systemd/system/at.quorvel.korvista.helper.socket", *state});
    };
    client.refresh();
    background.settle();
    EXPECT_EQ(client.state().kind, Kind::notInstalled);
    EXPECT_FALSE(client.box().enabled());

    // Installed, but nothing answers on the socket: the probe, held back here, finds it so.
    setState("enabled");
    client.refresh();
    background.hold();
    EXPECT_TRUE(waitUntil([&] { return client.state().kind == Kind::running; }))
        << "until the probe says otherwise";
    background.release();
    EXPECT_TRUE(waitUntil([&] { return client.state().kind == Kind::notResponding; }));

    // The real helper answers the probe.
    HelperProcess helper(env.connection.socketPath);
    ASSERT_TRUE(helper.ready());
    setState("disabled");  // a unit file that is there, whatever its enabling
    client.refresh();
    background.settle();
    EXPECT_EQ(client.state().kind, Kind::running);
    EXPECT_TRUE(client.box().enabled());
    EXPECT_TRUE(
        waitUntil([&] { return client.box().failures() == 0 && client.state().kind == Kind::running; }));

    // A box pausing after failures reports not answering, and a refresh leaves it trying again by itself.
    ManualClock clock;
    HelperClient broken(
        [&] {
            auto e = env;
            e.connection = optionsFor(socketIn("gone"));
            e.connection.clock = &clock;
            return e;
        }(),
        background.queue);
    broken.refresh();
    EXPECT_TRUE(waitUntil([&] { return broken.state().kind == Kind::notResponding; }));
    broken.box().reset(true);
    for (int i = 0; i < 3; ++i) broken.box().usage({1});
    ASSERT_FALSE(broken.box().enabled());
    broken.refresh();
    background.settle();
    EXPECT_EQ(broken.state().kind, Kind::notResponding);
    EXPECT_FALSE(broken.box().enabled());
    clock.advance(10);
    EXPECT_TRUE(broken.box().enabled()) << "tries again after its pause";

    setState(std::nullopt);
    client.refresh();
    background.settle();
    EXPECT_EQ(client.state().kind, Kind::notInstalled);
}

// A helper that answers on its socket is used without the unit (no service manager, or a helper served by
// other means); the state stays the service manager's word.
TEST(HelperClient, UsesAHelperThatAnswersWithoutTheUnit) {
    qtApp();
    for (const auto unit : {platform::UnitFileStatus::missing, platform::UnitFileStatus::unknown}) {
        HelperClient::Environment env;
        env.connection = optionsFor(socketIn("unitless"));
        env.unitStatus = [unit] { return unit; };
        OneWorkerQueue background;
        HelperClient client(env, background.queue);
        client.refresh();
        background.settle();
        background.settle();  // the probe, queued once the unit's state came
        EXPECT_FALSE(client.box().enabled()) << "nothing answers";

        FakeHelper helper(env.connection.socketPath, [](const std::vector<std::int32_t>& pids) {
            return FakeHelper::Reply{recordsFor(pids)};
        });
        client.refresh();
        EXPECT_TRUE(waitUntil([&] { return client.box().enabled(); }));
        EXPECT_EQ(client.box().usage({7}).count(7), 1u);
        EXPECT_NE(client.state().kind, HelperState::Kind::running);
        client.box().invalidate();  // the helper stops at once, not after its read's time limit
    }
}

// An app started before its helper uses it once it answers, within a reading or two and without a refresh:
// the usage function the sampler calls tries the socket now and then, cheaply, while nothing answers.
TEST(HelperClient, AnAppStartedBeforeItsHelperUsesItWithoutARefresh) {
    qtApp();
    for (const auto unit : {platform::UnitFileStatus::missing, platform::UnitFileStatus::unknown}) {
        ManualClock clock;
        HelperClient::Environment env;
        env.connection = optionsFor(socketIn("later"));
        env.connection.clock = &clock;
        env.unitStatus = [unit] { return unit; };
        OneWorkerQueue background;
        HelperClient client(env, background.queue);
        client.refresh();
        background.settle();
        background.settle();  // the probe, queued once the unit's state came
        ASSERT_FALSE(client.box().enabled()) << "nothing answers";
        const auto usage = client.usageFunction();
        EXPECT_TRUE(usage({7}).empty());

        FakeHelper helper(env.connection.socketPath, [](const std::vector<std::int32_t>& pids) {
            return FakeHelper::Reply{recordsFor(pids)};
        });
        EXPECT_TRUE(usage({7}).empty()) << "tried a moment ago: not yet again";
        EXPECT_EQ(helper.requests(), 0);
        clock.advance(HelperConstants::shortPauseSeconds);
        EXPECT_EQ(usage({7}).count(7), 1u) << "the helper that started later is used";
        EXPECT_TRUE(client.box().enabled());
        client.box().invalidate();
    }
}

// A box (korv mcp's, or the app's while installed) where nothing listens on the socket pauses only briefly:
// a try costs nothing, and a helper started later is used within a reading or two.
TEST(HelperClient, BoxWhereNothingListensTriesAgainSoon) {
    ManualClock clock;
    auto options = optionsFor(socketIn("soon"));
    options.clock = &clock;
    ConnectionBox box(options);
    box.reset(true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(box.usage({7}).empty());
    EXPECT_FALSE(box.enabled());
    FakeHelper helper(options.socketPath, [](const std::vector<std::int32_t>& pids) {
        return FakeHelper::Reply{recordsFor(pids)};
    });
    clock.advance(HelperConstants::shortPauseSeconds);
    EXPECT_TRUE(box.enabled());
    EXPECT_EQ(box.usage({7}).count(7), 1u);
    box.invalidate();  // the helper stops at once, not after its read's time limit
}

// The service manager can be slow to answer: no refresh asks it on the main thread.
TEST(HelperClient, AsksTheServiceManagerOffTheMainThread) {
    qtApp();
    std::atomic<int> asked{0};
    std::atomic<int> onMain{0};
    std::atomic<platform::UnitFileStatus> unit{platform::UnitFileStatus::present};
    HelperClient::Environment env;
    env.connection = optionsFor(socketIn("off-main"));
    env.unitStatus = [&] {
        ++asked;
        if (onMainThread()) ++onMain;
        return unit.load();
    };
    OneWorkerQueue background;
    HelperClient client(env, background.queue);
    client.refresh();
    EXPECT_TRUE(waitUntil([&] { return client.state().kind == HelperState::Kind::notResponding; }));
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_GE(asked.load(), 2) << "once for the state, once more before the probe's answer counts";
}

TEST(HelperClient, InstallRunsPkexecAndKeepsItsError) {
    qtApp();
    const std::string folder = homeDir() + "/pkexec-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string script = folder + "/pkexec";
    const std::string log = folder + "/args";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$@\" >> " << log << "\n"
            << "if [ -e " << folder << "/refuse ]; then\n"
            << "  echo 'Error executing command as another user: Not authorized' >&2\n  exit 127\nfi\n";
    }
    ::chmod(script.c_str(), 0755);

    std::atomic<platform::UnitFileStatus> unit{platform::UnitFileStatus::missing};
    HelperClient::Environment env;
    env.pkexec = script;
    env.helperProgram = "/opt/korvista/KorvistaHelper";
    env.connection = optionsFor(socketIn("install"));
    env.unitStatus = [&] { return unit.load(); };
    BackgroundQueue background("test.helper");
    HelperClient client(env, background);
    client.refresh();
    ASSERT_TRUE(waitUntil([&] { return client.state().kind == HelperState::Kind::notInstalled; }));

    std::ofstream(folder + "/refuse").put('x');
    client.install();
    EXPECT_TRUE(client.isBusy());
    client.install();  // ignored while the first runs
    ASSERT_TRUE(waitUntil([&] { return !client.isBusy(); }));
    EXPECT_EQ(client.lastError(), "Error executing command as another user: Not authorized");
    EXPECT_EQ(client.state().kind, HelperState::Kind::notInstalled);

    std::filesystem::remove(folder + "/refuse");
    unit = platform::UnitFileStatus::present;
    client.install();
    ASSERT_TRUE(waitUntil([&] { return !client.isBusy(); }));
    EXPECT_EQ(client.lastError(), "Error executing command as another user: Not authorized")
        << "the client never clears the error itself";
    EXPECT_TRUE(waitUntil([&] { return client.state().kind != HelperState::Kind::notInstalled; }));

    unit = platform::UnitFileStatus::missing;
    client.uninstall();
    ASSERT_TRUE(waitUntil([&] { return !client.isBusy(); }));
    EXPECT_TRUE(waitUntil([&] { return client.state().kind == HelperState::Kind::notInstalled; }));
    client.reinstall();
    ASSERT_TRUE(waitUntil([&] { return !client.isBusy(); }));
    EXPECT_EQ(platform::readFile(log, 4096),
              "/opt/korvista/KorvistaHelper --install\n/opt/korvista/KorvistaHelper --install\n"
              "/opt/korvista/KorvistaHelper --uninstall\n/opt/korvista/KorvistaHelper --install\n");

    env.pkexec = folder + "/missing";
    HelperClient absent(env, background);
    absent.install();
    ASSERT_TRUE(waitUntil([&] { return !absent.isBusy(); }));
    ASSERT_TRUE(absent.lastError());
    EXPECT_NE(absent.lastError()->find("pkexec"), std::string::npos);
}

// Quitting while pkexec waits for the password ends it: the background queue then drains at once and no
// installer outlives the program.
TEST(HelperClient, StopWithdrawsAPasswordQuestionStillOpen) {
    qtApp();
    const std::string folder = homeDir() + "/pkexec-wait-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string script = folder + "/pkexec";
    const std::string pidFile = folder + "/pid";
    std::ofstream(script) << "#!/bin/sh\necho $$ > " << pidFile << ".tmp\nmv " << pidFile << ".tmp "
                          << pidFile << "\nexec sleep 60\n";
    ::chmod(script.c_str(), 0755);

    HelperClient::Environment env;
    env.pkexec = script;
    env.helperProgram = "/opt/korvista/KorvistaHelper";
    env.connection = optionsFor(socketIn("withdrawn"));
    env.unitStatus = [] { return platform::UnitFileStatus::missing; };
    BackgroundQueue background("test.helper");
    HelperClient client(env, background);
    client.install();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile); }));
    const pid_t pid = std::stoi(*platform::readFile(pidFile, 64));

    client.stop();
    EXPECT_EQ(::kill(pid, 0), -1) << "pkexec still runs";
    EXPECT_EQ(errno, ESRCH);
    client.install();  // nothing starts once stopped
    EXPECT_FALSE(client.isBusy());
    background.drain();
}

// The whole road as a user travels it: the app's sampler, running as a user who may not read other users'
// storage counters, gets them from the real helper program running as root.
TEST(HelperClient, SamplerOfAnotherUserGetsRootsCountersFromTheHelper) {
    const auto nobody = Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to sample as another user";
    NobodyFolder folder(*nobody);
    const auto socket = (folder.path() / "helper.sock").string();
    // The user was named when the helper was installed.
    const auto allow = (folder.path() / "helper.allow").string();
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid) + "\n", 0644));
    HelperProcess helper(socket, {HelperProcess::program(), "--socket", socket, "--allow", allow});
    ASSERT_TRUE(helper.ready());
    const auto helperPid = helper.pid();
    const int status = nobody->run([&] {
        ConnectionBox::Options options;
        options.socketPath = socket;  // the helper runs as root: the peer check holds
        // The road, not the app's time limit: on a loaded machine an answer may take longer than that.
        options.timeoutSeconds = 60;
        auto box = std::make_shared<ConnectionBox>(options);
        box->reset(true);
        auto table = platform::makeLinuxProcessSource();
        ProcessSampler without(*table, Clock::system(), {}, nobody->uid);
        ProcessSampler with(*table, Clock::system(), {}, nobody->uid);
        with.setPrivilegedUsage([box](const std::vector<std::int32_t>& pids) { return box->usage(pids); });
        const auto plain = without.sample();
        const auto helped = with.sample();
        if (plain.restricted == 0) return 10;  // nothing hidden from this user: the test shows nothing
        if (helped.restricted >= plain.restricted) return 11;
        if (box->failures() != 0) return 12;
        // The helper itself is root's: its path comes from the helper.
        for (const auto& s : helped.samples)
            if (s.pid == helperPid && s.path != HelperProcess::program()) return 13;
        return 0;
    });
    EXPECT_EQ(status, 0)
        << "10: nothing restricted, 11: no fewer restricted, 12: failed calls, 13: wrong path";
}

}  // namespace
