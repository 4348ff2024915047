// The "ended since" request: its frames, the helper's ring of ended processes with a listener injected, and a
// client asking the helper program, which hears the kernel's records as root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "HelperShared/HelperConnection.hpp"
#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperEnded.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "KorvistaHelper/HelperDaemon.hpp"
#include "KorvistaHelper/HelperEndedRing.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Support/AsNobody.hpp"
#include "Support/HelperProcess.hpp"
#include "Support/TestEnv.hpp"
#include "Support/Waiting.hpp"

namespace korvista::helper {
namespace {

using namespace std::chrono_literals;
using platform::ExitBatch;
using platform::ExitRecord;

ExitRecord ended(std::int32_t pid) {
    return ExitRecord{
        pid, 1, 1000, "p" + std::to_string(pid), 2049, 8'800'123, 1'700'000'000, 5'000'000, 1, 2, true, 7};
}

TEST(HelperEnded, RequestAndReplyFrames) {
    EXPECT_EQ(HelperEnded::request(5, 18446744073709551615u),
              R"({"op":"ended","since":5,"epoch":18446744073709551615})");
    const auto parsed = HelperRequest::parse(HelperEnded::request(5, 18446744073709551615u));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->op, HelperRequest::Parsed::Op::ended);
    EXPECT_EQ(parsed->since, 5u);
    EXPECT_EQ(parsed->epoch, 18446744073709551615u);
    for (const char* refused :
         {R"({"op":"ended","since":1})", R"({"op":"ended","since":-1,"epoch":1})",
          R"({"op":"ended","since":"1","epoch":1})", R"({"op":"ended","since":1,"epoch":1.5})"})
        EXPECT_FALSE(HelperRequest::parse(refused)) << refused;

    HelperEnded::Reply reply{true, 9, 77, {2, true, false, false}, true, {ended(3), ended(4)}};
    // Read at its end: its end is in it, and its start is to the tick.
    reply.records[0].withEnd = true;
    reply.records[0].startTime = 1'700'000'000.37;
    reply.records[1].command = "odd\xff";
    reply.records[1].whole = false;
    reply.records[1].exeDevice = UINT64_MAX;
    const auto bytes = HelperEnded::encode(reply);
    EXPECT_TRUE(
        bytes.starts_with(R"({"listening":true,"next":9,"epoch":77,"lost":2,"uncounted":true,)"
                          R"("restarted":false,"more":true,"records":[[3,1,1000,1700000000.37,5000000,1,2,3,)"
                          R"(7,2049,8800123,"p3"],)"))
        << bytes;
    auto expected = reply;
    expected.records[1].command = "odd\xEF\xBF\xBD";  // a name that is not UTF-8 goes as U+FFFD
    EXPECT_EQ(HelperEnded::decode(bytes), expected);
    for (const bool restarted : {false, true}) {
        HelperEnded::Reply flags;
        flags.lost.restarted = restarted;
        EXPECT_EQ(HelperEnded::decode(HelperEnded::encode(flags)), flags);
    }
    const std::string fields = "3,1,1000,1,5,1,2,1,7,8,9";
    const auto withRecord = [](const std::string& record) {
        return R"({"listening":true,"next":1,"epoch":1,"lost":0,"uncounted":false,"restarted":false,"more":false,)"
               R"("records":[)" +
               record + "]}";
    };
    ASSERT_TRUE(HelperEnded::decode(withRecord("[" + fields + R"(,"x"])")));
    for (const auto& refused :
         {withRecord("[" + fields + "]"), withRecord("[" + fields + ",1]"),
          withRecord("[" + fields + R"(,"x",1])"), withRecord(R"([-1,1,-1,1,5,1,2,1,7,8,9,"x"])"),
          withRecord(R"([3,1,1,1,5,1,2,4,7,8,9,"x"])"), withRecord(R"([3,1,1,1,5,1,2,true,7,8,9,"x"])"),
          withRecord(R"([3,1,1,"1",5,1,2,1,7,8,9,"x"])"), withRecord(R"([3,1,1,-0.5,5,1,2,1,7,8,9,"x"])"),
          withRecord(R"({"pid":3})"),
          std::string(R"({"listening":true,"next":1,"epoch":1,"lost":0,"records":[]})"),
          std::string(R"({"listening":true,"next":-1,"epoch":1,"lost":0,"uncounted":false,"restarted":false,)"
                      R"("more":false,"records":[]})"),
          std::string("[]")})
        EXPECT_FALSE(HelperEnded::decode(refused)) << refused;
}

// A listener that gives what the test queued, and tells how many of it live; the helper may take from
// another thread.
struct FakeListeners {
    std::mutex lock;
    std::deque<ExitBatch> batches;
    int made = 0;
    int alive = 0;

    EndedRing::SourceFactory factory() {
        return [this]() -> std::unique_ptr<platform::ExitRecordSource> {
            struct Source final : platform::ExitRecordSource {
                FakeListeners& owner;
                explicit Source(FakeListeners& o) : owner(o) {
                    std::lock_guard guard(owner.lock);
                    ++owner.made;
                    ++owner.alive;
                }
                ~Source() override {
                    std::lock_guard guard(owner.lock);
                    --owner.alive;
                }
                ExitBatch take() override {
                    std::lock_guard guard(owner.lock);
                    ExitBatch batch{{}, {}, true};
                    if (!owner.batches.empty()) {
                        batch = owner.batches.front();
                        owner.batches.pop_front();
                    }
                    return batch;
                }
            };
            return std::make_unique<Source>(*this);
        };
    }
    void heard(std::vector<std::int32_t> pids, std::uint64_t lost = 0) {
        ExitBatch batch{{}, {lost, false, false, false}, true};
        for (const auto pid : pids) batch.records.push_back(ended(pid));
        std::lock_guard guard(lock);
        batches.push_back(batch);
    }
};

// The ring's answer, decoded.
HelperEnded::Reply ask(EndedRing& ring, std::uint64_t since, std::uint64_t epoch, EndedRing::Time at) {
    return HelperEnded::decode(ring.answer(since, epoch, at)).value_or(HelperEnded::Reply{});
}

std::vector<std::int32_t> endedPids(const HelperEnded::Reply& reply) {
    std::vector<std::int32_t> out;
    for (const auto& r : reply.records) out.push_back(r.pid);
    return out;
}

TEST(HelperEnded, AnswersRecordsAfterTheCursorAndWhatWasLost) {
    FakeListeners listeners;
    EndedRing ring(listeners.factory(), 0, 4);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    EXPECT_EQ(listeners.made, 0) << "no listener before the first request";

    // A first request: nothing of before is the caller's, so nothing of it was lost.
    auto first = ask(ring, 0, 0, t0);
    EXPECT_EQ(listeners.made, 1);
    EXPECT_TRUE(first.listening);
    EXPECT_TRUE(first.records.empty());
    EXPECT_FALSE(first.lost.any());
    EXPECT_NE(first.epoch, 0u);

    listeners.heard({10, 11});
    ring.pump(t0 + 1s);
    listeners.heard({12});
    auto second = ask(ring, first.next, first.epoch, t0 + 2s);
    EXPECT_EQ(endedPids(second), (std::vector<std::int32_t>{10, 11, 12}));
    EXPECT_FALSE(second.lost.any());
    EXPECT_EQ(second.records[0], ended(10));
    const auto again = ask(ring, second.next, second.epoch, t0 + 3s);
    EXPECT_TRUE(again.records.empty());
    EXPECT_FALSE(again.lost.any());
    EXPECT_EQ(again.next, second.next);

    // The listener's own losses are told to a cursor before them only.
    listeners.heard({13}, 3);
    const auto lossy = ask(ring, again.next, again.epoch, t0 + 4s);
    EXPECT_EQ(endedPids(lossy), (std::vector<std::int32_t>{13}));
    EXPECT_EQ(lossy.lost, (platform::ExitLoss{3, false, false, false}));
    EXPECT_FALSE(ask(ring, lossy.next, lossy.epoch, t0 + 5s).lost.any());

    // Behind the ring's bound of 4: the newest 4 entries (the loss one of them), the records before counted.
    listeners.heard({14, 15});
    const auto behind = ask(ring, first.next, first.epoch, t0 + 6s);
    EXPECT_EQ(endedPids(behind), (std::vector<std::int32_t>{13, 14, 15}));
    EXPECT_EQ(behind.lost.records, 3u + 3u) << "10, 11 and 12 fell off, and the listener lost 3";
    // The loss falls off too: it is still told as the 3 it was, not counted as one record.
    listeners.heard({16});
    const auto further = ask(ring, first.next, first.epoch, t0 + 6s);
    EXPECT_EQ(endedPids(further), (std::vector<std::int32_t>{13, 14, 15, 16}));
    EXPECT_EQ(further.lost, (platform::ExitLoss{3 + 3, false, false, false}));

    // A cursor of another run of the helper: all it holds, and the span between the runs said as a restart,
    // not as a number of records.
    EndedRing restarted(listeners.factory(), 0, 4);
    EXPECT_NE(restarted.epoch(), ring.epoch());
    listeners.heard({20});
    const auto fresh = ask(restarted, behind.next, behind.epoch, t0 + 7s);
    EXPECT_EQ(endedPids(fresh), (std::vector<std::int32_t>{20}));
    EXPECT_EQ(fresh.lost, (platform::ExitLoss{0, false, true, false}));
    EXPECT_EQ(fresh.epoch, restarted.epoch());
}

TEST(HelperEnded, ListenerStopsWhenNoClientAsksAndTheGapIsARestart) {
    FakeListeners listeners;
    EndedRing ring(listeners.factory());
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    const auto first = ask(ring, 0, 0, t0);
    ring.pump(t0 + 59s);
    EXPECT_EQ(listeners.alive, 1);
    listeners.heard({5});
    ring.pump(t0 + 61s);
    EXPECT_EQ(listeners.alive, 0) << "stopped a minute after the last request";
    EXPECT_FALSE(ring.listening());
    const auto later = ask(ring, first.next, first.epoch, t0 + 120s);
    EXPECT_EQ(listeners.made, 2) << "started again by a request";
    EXPECT_EQ(endedPids(later), (std::vector<std::int32_t>{5})) << "what it heard before it stopped is kept";
    EXPECT_EQ(later.lost, (platform::ExitLoss{0, false, true, false})) << "the minute it was off";
    EXPECT_FALSE(ask(ring, later.next, later.epoch, t0 + 121s).lost.any());
    EXPECT_FALSE(ask(ring, 0, 0, t0 + 122s).lost.any()) << "a new client lost nothing";
}

TEST(HelperEnded, DaemonAnswersTheRequestThroughItsRing) {
    const ProcessReader reader;
    FakeListeners listeners;
    EndedRing ring(listeners.factory());
    EXPECT_FALSE(answer(HelperEnded::request(0, 0), reader)) << "no ring: dropped";
    const auto first = HelperEnded::decode(answer(HelperEnded::request(0, 0), reader, &ring).value_or(""));
    ASSERT_TRUE(first);
    listeners.heard({7, 8});
    const auto reply = answer(HelperEnded::request(first->next, first->epoch), reader, &ring);
    ASSERT_TRUE(reply);
    const auto decoded = HelperEnded::decode(*reply);
    ASSERT_TRUE(decoded) << *reply;
    EXPECT_EQ(endedPids(*decoded), (std::vector<std::int32_t>{7, 8}));

    // A full ring: each reply holds at most its bound and says more wait; the cursor gets every record kept
    // over several, in order, and only what fell off is counted lost.
    EndedRing full(listeners.factory());
    const auto start = ask(full, 0, 0, std::chrono::steady_clock::now());
    ExitBatch many{{}, {}, true};
    for (std::size_t i = 0; i < HelperConstants::maxEndedRecords + 10; ++i) {
        auto record = ended(static_cast<std::int32_t>(i + 1));
        record.command = std::string(15, '\x01');  // escaped six bytes each
        record.cpuNanos = UINT64_MAX;
        many.records.push_back(record);
    }
    listeners.batches.push_back(many);
    auto cursor = start;
    std::vector<std::int32_t> got;
    platform::ExitLoss lost;
    int replies = 0;
    do {
        const auto bytes = answer(HelperEnded::request(cursor.next, cursor.epoch), reader, &full);
        ASSERT_TRUE(bytes);
        EXPECT_LT(bytes->size(), HelperConstants::maxReplyBytes / 16);
        const auto reply = HelperEnded::decode(*bytes);
        ASSERT_TRUE(reply);
        EXPECT_LE(reply->records.size(), HelperConstants::endedReplyRecords);
        for (const auto pid : endedPids(*reply)) got.push_back(pid);
        lost.add(reply->lost);
        cursor = *reply;
        ++replies;
    } while (cursor.more && replies < 100);
    EXPECT_GT(replies, 1);
    ASSERT_EQ(got.size(), HelperConstants::maxEndedRecords);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<std::int32_t>(i + 11));
    EXPECT_EQ(lost, (platform::ExitLoss{10, false, false, false}));
}

std::string endedSocket(const std::string& name) {
    return test::homeDir() + "/" + name + "-" + std::to_string(::getpid()) + ".sock";
}

ConnectionBox::Options optionsFor(const std::string& socket) {
    ConnectionBox::Options options;
    options.socketPath = socket;
    options.requireRootPeer = false;
    options.timeoutSeconds = std::chrono::duration<double>(test::kPatience).count();
    return options;
}

// A child that ends at once; its pid.
pid_t endedChild() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Takes until a record of `pid` comes; the batches' losses summed.
bool takeUntil(platform::ExitRecordSource& source, pid_t pid, platform::ExitLoss& lost) {
    return test::pollUntil([&] {
        const auto batch = source.take();
        lost.add(batch.lost);
        for (const auto& r : batch.records)
            if (r.pid == pid) return true;
        return false;
    });
}

TEST(HelperEnded, ClientHearsEndsThroughTheHelperAndNoticesARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the helper to hear the kernel's exit records";
    const auto socket = endedSocket("ended");
    {
        const auto absent = helperExitRecords(optionsFor(socket + ".none"));
        EXPECT_FALSE(absent->take().listening) << "no helper answers";
    }
    auto helper = std::make_unique<test::HelperProcess>(socket);
    ASSERT_TRUE(helper->ready());
    const auto source = helperExitRecords(optionsFor(socket));
    platform::ExitLoss lost;
    const pid_t child = endedChild();
    ASSERT_TRUE(takeUntil(*source, child, lost));
    EXPECT_FALSE(lost.any());
    EXPECT_TRUE(source->take().listening);

    // Another run of the helper: the records after its start, and the span before it said as a restart.
    helper.reset();
    helper = std::make_unique<test::HelperProcess>(socket);
    ASSERT_TRUE(helper->ready());
    // The first take reaches the new helper, which starts listening then.
    lost = source->take().lost;
    const pid_t next = endedChild();
    ASSERT_TRUE(takeUntil(*source, next, lost));
    EXPECT_TRUE(lost.restarted);
    EXPECT_EQ(lost.records, 0u) << "a restart is no number of processes";
}

// The daemon served in this process on a socket of the test's own, its ended processes from the test's
// listeners, its time the test's: it ends once no request came for its quiet span of that time (or when the
// object goes).
class ServedHelper {
public:
    ServedHelper(std::string socket, FakeListeners& listeners, double quietSeconds = 100)
        : socket_(std::move(socket)), listener_(platform::listenUnixSocket(socket_, 0600, 16)) {
        ServeOptions options;
        options.exitRecords = listeners.factory();
        options.quietSeconds = quietSeconds;
        options.now = [this] { return EndedRing::Time{} + std::chrono::nanoseconds(nanos_.load()); };
        thread_ = std::thread([this, options] {
            serve({listener_}, socket_ + ".allow", options);
            ended_ = true;
        });
    }
    ~ServedHelper() {
        end();
        ::close(listener_);
        ::unlink(socket_.c_str());
    }
    ServedHelper(const ServedHelper&) = delete;
    ServedHelper& operator=(const ServedHelper&) = delete;

    void advance(std::chrono::seconds by) { nanos_ += std::chrono::nanoseconds(by).count(); }
    bool ended() const { return ended_; }
    // Stops serving, the socket still taking connections that nobody answers.
    void end() {
        advance(24h);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string socket_;
    int listener_;
    std::atomic<std::int64_t> nanos_{std::chrono::nanoseconds(1000s).count()};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

TEST(HelperEnded, HelperStaysWhileClientsAskAndEndsAfterAQuietSpan) {
    FakeListeners listeners;
    const auto socket = endedSocket("quiet");
    ServedHelper helper(socket, listeners, 10);
    auto options = optionsFor(socket);
    options.timeoutSeconds = 5;
    ConnectionBox box(options);
    box.reset(true);
    auto reply = box.ended(0, 0);
    ASSERT_TRUE(reply);
    // Asked every 9 s of its time for far longer than its quiet span: one run, hearing all along.
    for (int i = 0; i < 20; ++i) {
        helper.advance(9s);
        listeners.heard({100 + i});
        const auto next = box.ended(reply->next, reply->epoch);
        ASSERT_TRUE(next) << "ask " << i;
        EXPECT_EQ(next->epoch, reply->epoch);
        EXPECT_FALSE(next->lost.any()) << "ask " << i;
        EXPECT_EQ(endedPids(*next), (std::vector<std::int32_t>{100 + i}));
        reply = next;
    }
    EXPECT_FALSE(helper.ended());
    helper.advance(11s);
    EXPECT_TRUE(test::pollUntil([&] { return helper.ended(); })) << "quiet for its span: it ends";
}

// A client ahead of its helper, behind it, and across its silence and restart.
TEST(HelperEnded, ClientCatchesUpAndTellsSilenceAndRestartsAsSuch) {
    FakeListeners listeners;
    const auto socket = endedSocket("client");
    ManualClock clock;
    auto options = optionsFor(socket);
    options.timeoutSeconds = 3;
    options.clock = &clock;
    const auto source = helperExitRecords(options);
    EXPECT_FALSE(source->take().listening) << "no helper yet: no source, nothing lost";

    // A helper that starts later is heard within a reading or two, and its first answer loses nothing.
    auto helper = std::make_unique<ServedHelper>(socket, listeners);
    clock.advance(HelperConstants::shortPauseSeconds);
    auto batch = source->take();
    EXPECT_TRUE(batch.listening);
    EXPECT_FALSE(batch.lost.any());
    EXPECT_TRUE(batch.began) << "it listens for this client from this take on: nothing before is in a record";

    // More than a reply holds: every record over several calls and takes, none lost.
    const auto count = static_cast<std::int32_t>(3 * HelperConstants::endedReplyRecords + 5);
    std::vector<std::int32_t> pids;
    for (std::int32_t pid = 1; pid <= count; ++pid) pids.push_back(pid);
    listeners.heard(pids);
    std::set<std::int32_t> got;
    std::size_t records = 0;
    ASSERT_TRUE(test::pollUntil([&] {
        batch = source->take();
        EXPECT_EQ(batch.lost.records, 0u);
        EXPECT_FALSE(batch.lost.restarted);
        EXPECT_FALSE(batch.began);
        for (const auto& r : batch.records) got.insert(r.pid);
        records += batch.records.size();
        return got.size() == pids.size();
    }));
    EXPECT_EQ(records, pids.size());

    // A helper that stops answering: the reading is estimated, and says why.
    helper->end();
    batch = source->take();
    EXPECT_TRUE(batch.listening);
    EXPECT_EQ(batch.lost, (platform::ExitLoss{0, false, false, true}));

    // Another run of it: a restart, no number of processes.
    helper.reset();
    helper = std::make_unique<ServedHelper>(socket, listeners);
    clock.advance(HelperConstants::shortPauseSeconds);
    listeners.heard({7});
    platform::ExitLoss lost;
    bool began = false;
    ASSERT_TRUE(test::pollUntil([&] {
        batch = source->take();
        lost.add(batch.lost);
        began = began || batch.began;
        return !batch.records.empty();
    }));
    EXPECT_EQ(lost, (platform::ExitLoss{0, false, true, false}));
    EXPECT_TRUE(began);
    batch = source->take();
    EXPECT_FALSE(batch.lost.any());
    EXPECT_FALSE(batch.began);
}

// Ended processes are told only to users the helper already answers: a stranger's connection is refused
// before its request is read.
TEST(HelperEnded, RefusesAUserNotAllowed) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to ask as another user";
    test::NobodyFolder folder(*nobody);
    ASSERT_FALSE(folder.path().empty());
    const auto allow = folder.path() / "helper.allow";
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid - 1) + "\n", 0644));
    const std::string socket = (folder.path() / "helper.sock").string();
    test::HelperProcess helper(
        socket, {test::HelperProcess::program(), "--socket", socket, "--allow", allow.string()});
    ASSERT_TRUE(helper.ready());
    // 0: refused, 1: answered with records and not lost the child's end, 2: otherwise.
    const auto askAsNobody = [&] {
        return nobody->run([&] {
            ConnectionBox::Options options = optionsFor(socket);
            options.requireRootPeer = true;
            const auto source = helperExitRecords(options);
            const auto batch = source->take();
            if (!batch.listening) return 0;
            platform::ExitLoss lost;
            return takeUntil(*source, endedChild(), lost) && !lost.any() ? 1 : 2;
        });
    };
    EXPECT_EQ(askAsNobody(), 0);
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid) + "\n", 0644));
    EXPECT_EQ(askAsNobody(), 1);
}

}  // namespace
}  // namespace korvista::helper
