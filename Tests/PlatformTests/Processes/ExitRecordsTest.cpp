// The kernel's exit records: captured taskstats messages read into thread records and folded into
// processes, and, as root, a listener hearing processes that end.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <vector>

#include "Platform/Processes/ExitRecordFolding.hpp"
#include "Platform/Processes/ExitRecords.hpp"
#include "Support/MachineSkip.hpp"
#include "Support/Waiting.hpp"

namespace korvista::platform {
namespace {

using taskexits::ExitFolder;
using taskexits::parseThreadExits;
using taskexits::ThreadExit;
using Bytes = std::vector<std::uint8_t>;

// The family id the kernel gave TASKSTATS when the fixtures were captured.
constexpr std::uint16_t kCapturedFamily = 31;

// Captured on a 6.18 kernel (struct version 16, 560 bytes: longer than this header's): "single" wrote and
// read a file in one thread; "group" ended three "worker" threads before its leader ended the group (the
// last message carries the group's totals too); "leaderfirst" ended its leader thread before its "late"
// thread ended the group; "truncated" is the group's last message cut short.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(KORVISTA_FIXTURES) / "ExitRecords" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ExitRecordParsing, ReadsCapturedMessages) {
    const auto single = parseThreadExits(fixture("single.bin"), kCapturedFamily);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0],
              (ThreadExit{12366, 12366, 12365, 0, "single", 1797497674, 111542500, 118784, 86016, true}));

    struct Case {
        const char* file;
        std::int32_t tgid;
        std::vector<std::int32_t> threads;
        std::vector<bool> groupEnds;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"group.bin",
         12367,
         {12370, 12371, 12372, 12367},
         {false, false, false, true},
         {"worker", "worker", "worker", "group"}},
        {"leader-first.bin", 12368, {12368, 12369}, {false, true}, {"leaderfirst", "late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto threads = parseThreadExits(fixture(c.file), kCapturedFamily);
        ASSERT_EQ(threads.size(), c.threads.size());
        for (std::size_t i = 0; i < threads.size(); ++i) {
            EXPECT_EQ(threads[i].pid, c.threads[i]);
            EXPECT_EQ(threads[i].tgid, c.tgid);
            EXPECT_EQ(threads[i].groupEnd, c.groupEnds[i]);
            EXPECT_EQ(threads[i].command, c.commands[i]);
        }
    }
    EXPECT_TRUE(parseThreadExits(fixture("group.bin"), kCapturedFamily + 1).empty()) << "another family's";
}

// A message with one thread's stats as the kernel frames them: AGGR_PID holding PID and STATS.
Bytes messageWith(const Bytes& stats, std::uint32_t pid, std::uint16_t family = kCapturedFamily) {
    const auto attribute = [](std::uint16_t type, const void* data, std::size_t size) {
        Bytes out(NLA_ALIGN(NLA_HDRLEN + size), 0);
        const nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + size), type};
        std::memcpy(out.data(), &header, sizeof header);
        std::memcpy(out.data() + NLA_HDRLEN, data, size);
        return out;
    };
    auto inner = attribute(TASKSTATS_TYPE_PID, &pid, sizeof pid);
    const auto statsAttribute = attribute(TASKSTATS_TYPE_STATS, stats.data(), stats.size());
    inner.insert(inner.end(), statsAttribute.begin(), statsAttribute.end());
    const auto outer = attribute(TASKSTATS_TYPE_AGGR_PID, inner.data(), inner.size());
    Bytes out(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(out.size() + outer.size());
    header.nlmsg_type = family;
    std::memcpy(out.data(), &header, sizeof header);
    genlmsghdr generic{TASKSTATS_CMD_NEW, 1, 0};
    std::memcpy(out.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    out.insert(out.end(), outer.begin(), outer.end());
    return out;
}

// The stats payload of the single-threaded capture, as the kernel sent it.
Bytes capturedStats() {
    const auto message = fixture("single.bin");
    // nlmsghdr, genlmsghdr, AGGR_PID's header, PID (8 bytes), STATS's header.
    const std::size_t at = NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN + NLA_ALIGN(NLA_HDRLEN + 4) + NLA_HDRLEN;
    return Bytes(message.begin() + static_cast<std::ptrdiff_t>(at), message.end());
}

TEST(ExitRecordParsing, RefusesWhatIsMalformedAndReadsOtherStructLengths) {
    const auto stats = capturedStats();
    ASSERT_EQ(stats.size(), 560u);
    auto captured = fixture("single.bin");
    std::fill(captured.begin() + 8, captured.begin() + 16, 0);  // the kernel's sequence number and port
    ASSERT_EQ(messageWith(stats, 12366), captured) << "the test frames messages as the kernel";
    const auto withVersion = [&](std::uint16_t version) {
        auto out = stats;
        std::memcpy(out.data(), &version, sizeof version);
        return out;
    };
    const auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto withLength = [](Bytes bytes, std::size_t offset, std::uint16_t length) {
        std::memcpy(bytes.data() + offset, &length, sizeof length);
        return bytes;
    };
    const auto valid = fixture("single.bin");
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t threads;
    };
    const Case cases[] = {
        {"a message cut short", fixture("truncated.bin"), 0},
        {"a good message before one cut short",
         [&] {
             auto both = valid;
             const auto cutOne = fixture("truncated.bin");
             both.insert(both.end(), cutOne.begin(), cutOne.end());
             return both;
         }(),
         1},
        {"the struct of this header's length", messageWith(cut(stats, sizeof(taskstats)), 12366), 1},
        {"a shorter struct that still names the process",
         messageWith(cut(stats, offsetof(taskstats, ac_tgetime)), 12366), 1},
        {"a struct too short to name the process",
         messageWith(cut(stats, offsetof(taskstats, ac_tgid)), 12366), 0},
        {"a struct older than version 12", messageWith(withVersion(11), 12366), 0},
        {"stats of another thread than named", messageWith(stats, 4242), 0},
        {"an attribute longer than its message", withLength(valid, NLMSG_HDRLEN + GENL_HDRLEN, 0xfff0), 0},
        {"an attribute shorter than its header", withLength(valid, NLMSG_HDRLEN + GENL_HDRLEN, 2), 0},
        {"a nested attribute past its parent",
         withLength(valid, NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN + NLA_ALIGN(NLA_HDRLEN + 4), 600), 0},
        {"a message longer than the read", withLength(valid, 0, 0xffff), 0},
        {"a header alone", cut(valid, NLMSG_HDRLEN), 0},
        {"nothing", Bytes{}, 0},
        {"noise", Bytes(1000, 0xa5), 0},
    };
    for (const auto& c : cases) {
        const auto threads = parseThreadExits(c.bytes, kCapturedFamily);
        EXPECT_EQ(threads.size(), c.threads) << c.what;
        if (!threads.empty()) {
            EXPECT_EQ(threads[0].cpuNanos, 111542500u) << c.what;
        }
    }
}

std::vector<ThreadExit> threadsOf(const char* file) {
    return parseThreadExits(fixture(file), kCapturedFamily);
}

// Feeds the threads; the records completed, in order.
std::vector<ExitRecord> fold(ExitFolder& folder, const std::vector<ThreadExit>& threads) {
    std::vector<ExitRecord> out;
    std::uint64_t at = 1000;
    for (const auto& t : threads)
        if (auto record = folder.add(t, ++at)) out.push_back(std::move(*record));
    return out;
}

TEST(ExitRecordFolding, SumsEveryThreadIntoTheProcessThatEnded) {
    const double listening = 1797497674.5;  // a moment before the captures' start, in the same second
    const auto sum = [](const std::vector<ThreadExit>& threads) {
        return std::accumulate(threads.begin(), threads.end(), std::uint64_t{0},
                               [](std::uint64_t total, const ThreadExit& t) { return total + t.cpuNanos; });
    };
    {
        ExitFolder folder(listening);
        const auto group = threadsOf("group.bin");
        const auto records = fold(folder, group);
        ASSERT_EQ(records.size(), 1u) << "threads of a live process are only summed";
        EXPECT_EQ(records[0],
                  (ExitRecord{12367, 12365, 0, "group", 1797497674, sum(group), 0, 0, true, 1004}));
        // The sums match the group's totals the kernel sent beside the last record.
        EXPECT_EQ(records[0].cpuNanos, 373486580u);
        EXPECT_EQ(folder.pending(), 0u);
    }
    {
        // The leader ended first; another thread ended the group, under a name of its own.
        ExitFolder folder(listening);
        const auto threads = threadsOf("leader-first.bin");
        const auto records = fold(folder, threads);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].pid, 12368);
        EXPECT_EQ(records[0].command, "leaderfirst");
        EXPECT_EQ(records[0].cpuNanos, sum(threads));
        EXPECT_TRUE(records[0].whole);
    }
    {
        // Processes of different groups interleaved.
        ExitFolder folder(listening);
        auto threads = threadsOf("group.bin");
        const auto other = threadsOf("leader-first.bin");
        threads.insert(threads.begin() + 1, other.begin(), other.end());
        const auto records = fold(folder, threads);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].pid, 12368);
        EXPECT_EQ(records[1].pid, 12367);
        EXPECT_EQ(records[1].cpuNanos, sum(threadsOf("group.bin")));
    }
}

TEST(ExitRecordFolding, TellsAProcessNotWholeWhenThreadsEndedUnheard) {
    struct Case {
        const char* what;
        double listening;
        std::size_t skip;  // leading thread records not heard
        bool whole;
    };
    const Case cases[] = {
        {"heard from its start", 1797497674.9, 0, true},
        {"the kernel's start a second early", 1797497675.2, 0, true},
        {"started before the listener", 1797497676.0, 0, false},
        {"its leader ended before the listener", 1797497674.0, 1, false},
    };
    for (const auto& c : cases) {
        ExitFolder folder(c.listening);
        const auto threads = threadsOf("leader-first.bin");
        const auto records =
            fold(folder, {threads.begin() + static_cast<std::ptrdiff_t>(c.skip), threads.end()});
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].whole, c.whole) << c.what;
    }
}

TEST(ExitRecordFolding, ForgetsSumsOfProcessesGoneQuiet) {
    const auto threads = threadsOf("group.bin");
    ExitFolder folder(0);
    folder.add(threads[0], 1'000);                                            // its end never comes
    folder.add(ThreadExit{7, 6, 1, 0, "live", 0, 5, 0, 0, false}, 1'000);     // alive
    folder.add(ThreadExit{9, 8, 1, 0, "recent", 0, 5, 0, 0, false}, 50'000);  // gone, but heard of lately
    ASSERT_EQ(folder.pending(), 3u);
    const auto alive = [](std::int32_t pid) { return pid == 6; };
    folder.prune(60'000, 59'000, alive);
    EXPECT_EQ(folder.pending(), 2u);
    folder.prune(200'000, 59'000, alive);
    EXPECT_EQ(folder.pending(), 1u);
    // A process of the same pid later starts from nothing.
    const auto records = fold(folder, {threads.back()});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cpuNanos, threads.back().cpuNanos);
}

// Burns `nanos` of this thread's processor time.
void burnThread(std::uint64_t nanos) {
    const auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(t.tv_nsec);
    };
    const auto until = now() + nanos;
    while (now() < until) {
    }
}

// A child, forked before the listener starts (so while this process has one thread), that waits for a
// byte, then burns 0.3 s over `threads` threads, the leader last, writes its own processor time as it
// measures it and ends.
struct BurningChild {
    pid_t pid = -1;
    int go = -1;
    int told = -1;

    explicit BurningChild(int threads) {
        int goPipe[2], toldPipe[2];
        if (::pipe(goPipe) != 0 || ::pipe(toldPipe) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(goPipe[1]);
            ::close(toldPipe[0]);
            char byte;
            if (::read(goPipe[0], &byte, 1) != 1) ::_exit(1);
            ::prctl(PR_SET_NAME, "exitburn");
            const std::uint64_t share = 300'000'000 / static_cast<std::uint64_t>(threads);
            std::vector<pthread_t> others(static_cast<std::size_t>(threads - 1));
            for (auto& t : others)
                ::pthread_create(
                    &t, nullptr,
                    [](void* nanos) -> void* {
                        burnThread(*static_cast<std::uint64_t*>(nanos));
                        return nullptr;
                    },
                    const_cast<std::uint64_t*>(&share));
            burnThread(share);
            for (auto& t : others) ::pthread_join(t, nullptr);
            timespec self{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
            const std::uint64_t nanos = static_cast<std::uint64_t>(self.tv_sec) * 1'000'000'000 +
                                        static_cast<std::uint64_t>(self.tv_nsec);
            ::_exit(::write(toldPipe[1], &nanos, sizeof nanos) == sizeof nanos ? 0 : 2);
        }
        ::close(goPipe[0]);
        ::close(toldPipe[1]);
        go = goPipe[1];
        told = toldPipe[0];
    }
    ~BurningChild() {
        if (go >= 0) ::close(go);
        if (told >= 0) ::close(told);
    }
};

TEST(ExitRecords, HearsAProcessEndWithItsThreadsTimes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hear the kernel's exit records";
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        BurningChild child(threads);
        ASSERT_GT(child.pid, 0);
        const auto source = kernelExitRecords();
        if (!source->take().listening) KORVISTA_SKIP_MACHINE_LACKS() << "the kernel has no taskstats";
        ASSERT_EQ(::write(child.go, "g", 1), 1);
        std::uint64_t measured = 0;
        ASSERT_EQ(::read(child.told, &measured, sizeof measured), static_cast<ssize_t>(sizeof measured));
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(child.pid, &status, 0, &usage), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const auto micros = [](const timeval& t) {
            return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
        };
        const std::uint64_t rusageNanos = (micros(usage.ru_utime) + micros(usage.ru_stime)) * 1000;

        std::optional<ExitRecord> heard;
        ASSERT_TRUE(test::pollUntil([&] {
            for (auto& record : source->take().records)
                if (record.pid == child.pid) heard = record;
            return heard.has_value();
        }));
        EXPECT_EQ(heard->ppid, ::getpid());
        EXPECT_EQ(heard->uid, 0u);
        EXPECT_EQ(heard->command, "exitburn");
        EXPECT_TRUE(heard->whole);
        // The kernel reads each thread's run time as of its last tick or switch (a tick is 10 ms at most):
        // short of what the child counted before its end by less than a tick a thread, and never above what
        // its parent was told, which adds the exit's own work and is whole microseconds.
        const std::uint64_t ticks = 10'000'000 * static_cast<std::uint64_t>(threads);
        EXPECT_GE(heard->cpuNanos + ticks, measured) << "the child counted " << measured;
        EXPECT_LE(heard->cpuNanos, rusageNanos + 2'000);
        EXPECT_LT(rusageNanos - std::min(rusageNanos, heard->cpuNanos), ticks + 2'000'000)
            << "record " << heard->cpuNanos << " rusage " << rusageNanos;
    }
}

}  // namespace
}  // namespace korvista::platform
