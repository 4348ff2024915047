// The "ended since" request: its frames, the helper's ring of ended processes with a listener injected, and a
// client asking the helper program, which hears the kernel's records as root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <memory>

#include "HelperShared/HelperConnection.hpp"
#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperEnded.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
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
    return ExitRecord{pid, 1, 1000, "p" + std::to_string(pid), 1'700'000'000, 5'000'000, 1, 2, true, 7};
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

    HelperEnded::Reply reply{true, 9, 77, 2, {ended(3), ended(4)}};
    reply.records[1].command = "odd\xff";
    reply.records[1].whole = false;
    const auto bytes = HelperEnded::encode(reply);
    EXPECT_TRUE(bytes.starts_with(R"({"listening":true,"next":9,"epoch":77,"lost":2,"records":[{"pid":3,)"))
        << bytes;
    auto expected = reply;
    expected.records[1].command = "odd\xEF\xBF\xBD";  // a name that is not UTF-8 goes as U+FFFD
    EXPECT_EQ(HelperEnded::decode(bytes), expected);
    const std::string record =
        R"("pid":3,"ppid":1,"uid":1000,"startTime":1,"cpuNanos":5,"readBytes":1,"writtenBytes":2,"whole":true,)"
        R"("endedAt":7)";
    const auto withRecord = [](const std::string& fields) {
        return R"({"listening":true,"next":1,"epoch":1,"lost":0,"records":[{)" + fields + "}]}";
    };
    ASSERT_TRUE(HelperEnded::decode(withRecord(record + R"(,"command":"x")")));
    for (const auto& refused :
         {withRecord(record), withRecord(record + R"(,"command":1)"),
          withRecord(
              R"("pid":-1,"ppid":1,"uid":-1,"startTime":1,"cpuNanos":5,"readBytes":1,"writtenBytes":2,)"
              R"("whole":true,"endedAt":7,"command":"x")"),
          withRecord(R"("pid":3,"ppid":1,"uid":1,"startTime":1,"cpuNanos":5,"readBytes":1,"writtenBytes":2,)"
                     R"("whole":1,"endedAt":7,"command":"x")"),
          std::string(R"({"listening":true,"next":1,"epoch":1,"records":[]})"),
          std::string(R"({"listening":true,"next":-1,"epoch":1,"lost":0,"records":[]})"), std::string("[]")})
        EXPECT_FALSE(HelperEnded::decode(refused)) << refused;
}

// A listener that gives what the test queued, and tells how many of it live.
struct FakeListeners {
    std::deque<ExitBatch> batches;
    int made = 0;
    int alive = 0;

    EndedRing::SourceFactory factory() {
        return [this]() -> std::unique_ptr<platform::ExitRecordSource> {
            struct Source final : platform::ExitRecordSource {
                FakeListeners& owner;
                explicit Source(FakeListeners& o) : owner(o) {
                    ++owner.made;
                    ++owner.alive;
                }
                ~Source() override { --owner.alive; }
                ExitBatch take() override {
                    ExitBatch batch{{}, 0, true};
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
        ExitBatch batch{{}, lost, true};
        for (const auto pid : pids) batch.records.push_back(ended(pid));
        batches.push_back(batch);
    }
};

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

    // A first request: nothing of before is the caller's, and a marker says so.
    auto first = ring.answer(0, 0, t0);
    EXPECT_EQ(listeners.made, 1);
    EXPECT_TRUE(first.listening);
    EXPECT_TRUE(first.records.empty());
    EXPECT_GT(first.lost, 0u);
    EXPECT_NE(first.epoch, 0u);

    listeners.heard({10, 11});
    ring.pump(t0 + 1s);
    listeners.heard({12});
    auto second = ring.answer(first.next, first.epoch, t0 + 2s);
    EXPECT_EQ(endedPids(second), (std::vector<std::int32_t>{10, 11, 12}));
    EXPECT_EQ(second.lost, 0u);
    EXPECT_EQ(second.records[0], ended(10));
    const auto again = ring.answer(second.next, second.epoch, t0 + 3s);
    EXPECT_TRUE(again.records.empty());
    EXPECT_EQ(again.lost, 0u);
    EXPECT_EQ(again.next, second.next);

    // The listener's own losses are told to a cursor before them only.
    listeners.heard({13}, 3);
    const auto lossy = ring.answer(again.next, again.epoch, t0 + 4s);
    EXPECT_EQ(endedPids(lossy), (std::vector<std::int32_t>{13}));
    EXPECT_EQ(lossy.lost, 3u);
    EXPECT_EQ(ring.answer(lossy.next, lossy.epoch, t0 + 5s).lost, 0u);

    // Behind the ring's bound of 4: the newest 4 entries (the loss one of them), the rest counted lost.
    listeners.heard({14, 15});
    const auto behind = ring.answer(first.next, first.epoch, t0 + 6s);
    EXPECT_EQ(endedPids(behind), (std::vector<std::int32_t>{13, 14, 15}));
    EXPECT_EQ(behind.lost, 3u + 3u) << "10, 11 and 12 fell off, and the listener lost 3";

    // A cursor of another run of the helper: all it holds, and a marker for the span between the runs.
    EndedRing restarted(listeners.factory(), 0, 4);
    EXPECT_NE(restarted.epoch(), ring.epoch());
    listeners.heard({20});
    const auto fresh = restarted.answer(behind.next, behind.epoch, t0 + 7s);
    EXPECT_EQ(endedPids(fresh), (std::vector<std::int32_t>{20}));
    EXPECT_GT(fresh.lost, 0u);
    EXPECT_EQ(fresh.epoch, restarted.epoch());
}

TEST(HelperEnded, ListenerStopsWhenNoClientAsksAndTheGapIsTold) {
    FakeListeners listeners;
    EndedRing ring(listeners.factory());
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    const auto first = ring.answer(0, 0, t0);
    ring.pump(t0 + 59s);
    EXPECT_EQ(listeners.alive, 1);
    listeners.heard({5});
    ring.pump(t0 + 61s);
    EXPECT_EQ(listeners.alive, 0) << "stopped a minute after the last request";
    EXPECT_FALSE(ring.listening());
    const auto later = ring.answer(first.next, first.epoch, t0 + 120s);
    EXPECT_EQ(listeners.made, 2) << "started again by a request";
    EXPECT_EQ(endedPids(later), (std::vector<std::int32_t>{5})) << "what it heard before it stopped is kept";
    EXPECT_EQ(later.lost, 1u) << "the minute it was off";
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

    // A full ring's reply is made over several turns and stays under the reply limit.
    EndedRing full(listeners.factory());
    const auto start = full.answer(0, 0, std::chrono::steady_clock::now());
    ExitBatch many{{}, 0, true};
    for (std::size_t i = 0; i < HelperConstants::maxEndedRecords + 10; ++i) {
        auto record = ended(static_cast<std::int32_t>(i + 1));
        record.command = std::string(15, '\x01');  // escaped six bytes each
        record.cpuNanos = UINT64_MAX;
        many.records.push_back(record);
    }
    listeners.batches.push_back(many);
    EndedReply work(full.answer(start.next, start.epoch, std::chrono::steady_clock::now()));
    int turns = 1;
    while (!work.advance(std::chrono::steady_clock::now())) ++turns;
    EXPECT_GT(turns, 1);
    const auto bytes = work.reply();
    ASSERT_TRUE(bytes);
    EXPECT_LT(bytes->size(), HelperConstants::maxReplyBytes);
    const auto big = HelperEnded::decode(*bytes);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->records.size(), HelperConstants::maxEndedRecords);
    EXPECT_EQ(big->lost, 10u);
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

// Takes until a record of `pid` comes; the batches' lost counts summed.
bool takeUntil(platform::ExitRecordSource& source, pid_t pid, std::uint64_t& lost) {
    return test::pollUntil([&] {
        const auto batch = source.take();
        lost += batch.lost.records;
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
    std::uint64_t lost = 0;
    const pid_t child = endedChild();
    ASSERT_TRUE(takeUntil(*source, child, lost));
    EXPECT_EQ(lost, 0u);
    EXPECT_TRUE(source->take().listening);

    // Another run of the helper: the records after its start, and the span before it counted lost.
    helper.reset();
    helper = std::make_unique<test::HelperProcess>(socket);
    ASSERT_TRUE(helper->ready());
    // The first take reaches the new helper, which starts listening then.
    lost = source->take().lost.records;
    const pid_t next = endedChild();
    ASSERT_TRUE(takeUntil(*source, next, lost));
    EXPECT_GT(lost, 0u);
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
            std::uint64_t lost = 0;
            return takeUntil(*source, endedChild(), lost) && lost == 0 ? 1 : 2;
        });
    };
    EXPECT_EQ(askAsNobody(), 0);
    ASSERT_TRUE(platform::writeFileAtomically(allow, std::to_string(nobody->uid) + "\n", 0644));
    EXPECT_EQ(askAsNobody(), 1);
}

}  // namespace
}  // namespace korvista::helper
