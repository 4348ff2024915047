// The kernel's exit records: captured taskstats messages read into thread records and folded into
// processes, and, as root, a listener hearing processes that end, the kernel's alone, refused where the
// kernel refuses it, and counting what the kernel dropped; the BPF source's records equal to what the
// parent's wait counted, and its drops counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Base/Files.hpp"
#include "Platform/Base/Host.hpp"
#include "Platform/Processes/BpfExitRecords.hpp"
#include "Platform/Processes/ExitRecordFolding.hpp"
#include "Platform/Processes/ExitRecords.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/AsNobody.hpp"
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
// The captures' executable, as stat gave it then: /dev/vda (254:0), and its inode.
const std::uint64_t kCapturedExeDevice = makedev(254, 0);
constexpr std::uint64_t kCapturedExeInode = 10953501;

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
    EXPECT_EQ(single[0], (ThreadExit{12366, 12366, 12365, 0, "single", 1797497674, 111542500, 118784, 86016,
                                     true, kCapturedExeDevice, kCapturedExeInode}));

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

// The device number as the kernel writes it into the record (new_encode_dev, which huge_encode_dev is).
std::uint64_t kernelEncodedDevice(std::uint32_t major, std::uint32_t minor) {
    return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

TEST(ExitRecordParsing, ReadsTheExecutableAndTheTimesInTheirUnits) {
    const auto stats = capturedStats();
    const auto with = [&](std::size_t offset, std::uint64_t value) {
        auto out = stats;
        std::memcpy(out.data() + offset, &value, sizeof value);
        return out;
    };
    const auto cut = [&](std::size_t size) {
        return Bytes(stats.begin(), stats.begin() + static_cast<long>(size));
    };
    struct Case {
        const char* what;
        Bytes stats;
        std::uint64_t cpuNanos;
        std::uint64_t exeDevice;
        std::uint64_t exeInode;
    };
    const Case cases[] = {
        {"as captured", stats, 111542500, kCapturedExeDevice, kCapturedExeInode},
        // utime 60,000 and stime 56,000 microseconds in the capture.
        {"no scheduler run time: utime and stime, in microseconds",
         with(offsetof(taskstats, cpu_run_virtual_total), 0), 116'000'000, kCapturedExeDevice,
         kCapturedExeInode},
        {"a device with a large minor", with(offsetof(taskstats, ac_exe_dev), kernelEncodedDevice(259, 300)),
         111542500, makedev(259, 300), kCapturedExeInode},
        {"the largest device the kernel makes",
         with(offsetof(taskstats, ac_exe_dev), kernelEncodedDevice(0xfff, 0xfffff)), 111542500,
         makedev(0xfff, 0xfffff), kCapturedExeInode},
        {"an anonymous device", with(offsetof(taskstats, ac_exe_dev), kernelEncodedDevice(0, 42)), 111542500,
         makedev(0, 42), kCapturedExeInode},
        {"a kernel thread: no executable", with(offsetof(taskstats, ac_exe_inode), 0), 111542500,
         kCapturedExeDevice, 0},
        {"a struct cut before the executable", cut(offsetof(taskstats, ac_exe_dev)), 111542500, 0, 0},
    };
    for (const auto& c : cases) {
        const auto threads = parseThreadExits(messageWith(c.stats, 12366), kCapturedFamily);
        ASSERT_EQ(threads.size(), 1u) << c.what;
        EXPECT_EQ(threads[0].cpuNanos, c.cpuNanos) << c.what;
        EXPECT_EQ(threads[0].exeDevice, c.exeDevice) << c.what;
        EXPECT_EQ(threads[0].exeInode, c.exeInode) << c.what;
        EXPECT_EQ(threads[0].command, "single") << c.what;
    }
}

TEST(ExitRecordParsing, FindsASocketsDropsInTheNetlinkTable) {
    const std::string table =
        "sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n"
        "00000000e3cf26e5 0   0          00000000 0        0        0     2        0        4\n"
        "00000000f729d694 16  -41234     00000000 4608     0        0     2        222024   123456\n"
        "00000000f729d695 16  77         00000000 0        0        0     2        7        1234567\n";
    struct Case {
        const char* what;
        std::string table;
        std::uint64_t inode;
        std::optional<std::uint64_t> drops;
    };
    const Case cases[] = {
        {"its row", table, 123456, 222024},
        {"an inode that begins another's", table, 1234, std::nullopt},
        {"another row", table, 1234567, 7},
        {"no such socket", table, 99, std::nullopt},
        {"no Drops column", "sk Eth Pid Inode\n1 16 5 123456\n", 123456, std::nullopt},
        {"a row cut short", table.substr(0, table.rfind(" 1234567")), 1234567, std::nullopt},
        {"nothing", "", 123456, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(taskexits::netlinkSocketDrops(c.table, c.inode), c.drops) << c.what;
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
        EXPECT_EQ(records[0], (ExitRecord{12367, 12365, 0, "group", kCapturedExeDevice, kCapturedExeInode,
                                          1797497674, sum(group), 0, 0, true, 1004}));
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

// A forked child with two pipes: it reads the parent's byte from `go` and writes what it reports to `told`.
// `body` runs in the child with its ends of them (go's reading end, told's writing end) and never returns.
struct PipedChild {
    pid_t pid = -1;
    int go = -1;
    int told = -1;

    template <typename Body>
    explicit PipedChild(Body body) {
        int goPipe[2], toldPipe[2];
        if (::pipe(goPipe) != 0 || ::pipe(toldPipe) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(goPipe[1]);
            ::close(toldPipe[0]);
            body(goPipe[0], toldPipe[1]);
            ::_exit(7);
        }
        ::close(goPipe[0]);
        ::close(toldPipe[1]);
        go = goPipe[1];
        told = toldPipe[0];
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild() {
        if (go >= 0) ::close(go);
        if (told >= 0) ::close(told);
    }
};

// Burns `nanos` of processor time on each of `threads` threads, this one last.
void burnThreads(int threads, std::uint64_t nanos) {
    std::vector<pthread_t> others(static_cast<std::size_t>(threads - 1));
    for (auto& t : others)
        ::pthread_create(
            &t, nullptr,
            [](void* each) -> void* {
                burnThread(*static_cast<std::uint64_t*>(each));
                return nullptr;
            },
            &nanos);
    burnThread(nanos);
    for (auto& t : others) ::pthread_join(t, nullptr);
}

// A child, forked before the listener starts (so while this process has one thread), that waits for a
// byte, then burns 0.3 s over `threads` threads, the leader last, writes its own processor time as it
// measures it and ends.
struct BurningChild : PipedChild {
    explicit BurningChild(int threads)
        : PipedChild([threads](int go, int told) {
              char byte;
              if (::read(go, &byte, 1) != 1) ::_exit(1);
              ::prctl(PR_SET_NAME, "exitburn");
              burnThreads(threads, 300'000'000 / static_cast<std::uint64_t>(threads));
              timespec self{};
              ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &self);
              const std::uint64_t nanos = static_cast<std::uint64_t>(self.tv_sec) * 1'000'000'000 +
                                          static_cast<std::uint64_t>(self.tv_nsec);
              ::_exit(::write(told, &nanos, sizeof nanos) == sizeof nanos ? 0 : 2);
          }) {}
};

// Where the kernel has taskstats, root in the first namespaces must hear it: a listener refused there is a
// fault, not the machine's lack.
#define KORVISTA_REQUIRE_LISTENING(source)                                                                 \
    do {                                                                                                   \
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to hear the kernel's exit records";              \
        if (!(source)->take().listening) {                                                                 \
            if (taskstatsFamily().absent) KORVISTA_SKIP_MACHINE_LACKS() << "the kernel has no taskstats";  \
            FAIL()                                                                                         \
                << "root does not hear the kernel's exit records (refused, or in a namespace of its own)"; \
        }                                                                                                  \
    } while (false)

TEST(ExitRecords, HearsAProcessEndWithItsThreadsTimes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hear the kernel's exit records";
    struct stat exe {};
    ASSERT_EQ(::stat("/proc/self/exe", &exe), 0);
    struct statfs exeFs {};
    ASSERT_EQ(::statfs("/proc/self/exe", &exeFs), 0);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        BurningChild child(threads);
        ASSERT_GT(child.pid, 0);
        const auto source = taskstatsExitRecords();
        KORVISTA_REQUIRE_LISTENING(source);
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
        // The child ran this program: the record names its executable as stat does (btrfs alone gives stat a
        // subvolume's device of its own, not the file system's the kernel names).
        EXPECT_EQ(heard->exeInode, exe.st_ino);
        if (exeFs.f_type != 0x9123683e) {
            EXPECT_EQ(heard->exeDevice, exe.st_dev);
        }
        // The kernel reads each thread's run time as of its last tick or switch (a tick is 10 ms at most):
        // short of what the child counted before its end by less than a tick a thread, and never above what
        // its parent was told, which is whole microseconds. The parent's count also holds the exit's own work
        // after the record was sent (releasing the memory copied from this large process), so it bounds the
        // record from above only.
        const std::uint64_t ticks = 10'000'000 * static_cast<std::uint64_t>(threads);
        EXPECT_GE(heard->cpuNanos + ticks, measured)
            << "the child counted " << measured << ", its parent " << rusageNanos;
        EXPECT_LE(heard->cpuNanos, rusageNanos + 2'000) << "the child counted " << measured;
    }
}

// The listener's socket: the netlink socket among this process's descriptors that `make` opened.
struct ListenerSocket {
    int fd = -1;
    std::uint32_t port = 0;
};

// This process's open sockets, by descriptor and what /proc names them (socket:[inode]).
std::vector<std::pair<int, std::string>> openSockets() {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:"))
            out.emplace_back(std::stoi(entry.path().filename().string()), target);
    }
    return out;
}

template <typename Make>
auto withListenerSocket(Make&& make, ListenerSocket& found) {
    const auto before = openSockets();
    auto made = make();
    for (const auto& [fd, name] : openSockets()) {
        if (std::find(before.begin(), before.end(), std::pair(fd, name)) != before.end()) continue;
        sockaddr_nl address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.nl_family == AF_NETLINK)
            found = ListenerSocket{fd, address.nl_pid};
    }
    return made;
}

// Ends a child at once and reaps it: the kernel has sent its record by the time it is reaped.
pid_t endAChild() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(ExitRecords, TakesOnlyTheKernelsMessages) {
    ListenerSocket listener;
    const auto source = withListenerSocket(taskstatsExitRecords, listener);
    KORVISTA_REQUIRE_LISTENING(source);
    ASSERT_GT(listener.port, 0u);
    const auto family = taskstatsFamily().id;
    ASSERT_TRUE(family.has_value());

    // A well-formed record of a process that never was, sent by root from a socket of its own to the
    // listener's port.
    const auto forger = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    ASSERT_GE(forger, 0);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    ASSERT_EQ(::bind(forger, reinterpret_cast<const sockaddr*>(&self), sizeof self), 0);
    auto stats = capturedStats();
    const std::uint32_t forgedPid = 0x3fff'fff0;
    std::memcpy(stats.data() + offsetof(taskstats, ac_pid), &forgedPid, sizeof forgedPid);
    std::memcpy(stats.data() + offsetof(taskstats, ac_tgid), &forgedPid, sizeof forgedPid);
    std::memcpy(stats.data() + offsetof(taskstats, ac_comm), "FORGEDk", 8);
    const auto forged = messageWith(stats, forgedPid, *family);
    ASSERT_EQ(parseThreadExits(forged, *family).size(), 1u) << "the forgery reads as a record";
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_pid = listener.port;
    ASSERT_EQ(
        ::sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(forged.size()));
    ::close(forger);

    // A real end after it: once its record is taken, the forgery, queued before it, was read too.
    const pid_t real = endAChild();
    ASSERT_GT(real, 0);
    bool heardReal = false, heardForged = false;
    ASSERT_TRUE(test::pollUntil([&] {
        for (const auto& record : source->take().records) {
            heardReal = heardReal || record.pid == real;
            heardForged = heardForged || record.pid == static_cast<std::int32_t>(forgedPid) ||
                          record.command == "FORGEDk";
        }
        return heardReal;
    }));
    EXPECT_FALSE(heardForged);
}

TEST(ExitRecords, ATakeHoldsWhatTheKernelSentBeforeIt) {
    const auto source = taskstatsExitRecords();
    KORVISTA_REQUIRE_LISTENING(source);
    // The reader rests between reads; a take does not wait for it. Several ends in a row, so some fall in
    // its rest.
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = endAChild();
        ASSERT_GT(pid, 0);
        const auto batch = source->take();
        EXPECT_TRUE(std::any_of(batch.records.begin(), batch.records.end(),
                                [&](const ExitRecord& record) { return record.pid == pid; }))
            << "round " << round;
    }
}

// Runs `work` in a child process (made with only this thread) and gives its exit status; -1 when it did not
// exit normally.
int inChild(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(work());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A listener's answer in a child: 0 when it says it cannot listen, 1 when it says it listens, above for a
// setup that failed.
int listensHere() {
    return kernelExitRecords()->take().listening ? 1 : 0;
}

// The root of a new user namespace, mapped to this user: uid 0 there, no capability over the first one.
int asRootOfAUserNamespace() {
    const uid_t outside = ::geteuid();
    if (::unshare(CLONE_NEWUSER) != 0) return 10;
    const std::string map = "0 " + std::to_string(outside) + " 1\n";
    std::ofstream("/proc/self/uid_map") << map;
    if (::geteuid() != 0) return 11;
    return listensHere();
}

// Pid 1 of a new pid namespace (root, every capability).
int inAPidNamespace() {
    if (::unshare(CLONE_NEWPID) != 0) return 20;
    return inChild([] { return ::getpid() == 1 ? listensHere() : 21; });
}

// Pid 1 of a new pid namespace that mounts a /proc of its own, as a container does: its /proc names every
// process by this namespace's pids, which no source of the first namespace's can give.
int inAPidNamespaceWithItsOwnProc() {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return 20;
    return inChild([] {
        if (::getpid() != 1) return 21;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 22;
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 23;
        return listensHere();
    });
}

TEST(ExitRecords, SaysItCannotListenWhereTheKernelRefusesIt) {
    if (taskstatsFamily().absent) KORVISTA_SKIP_MACHINE_LACKS() << "the kernel has no taskstats";
    struct Case {
        const char* what;
        bool rootOnly;
        std::function<int()> run;
    };
    const auto nobody = test::Nobody::find();
    const Case cases[] = {
        {"an unprivileged user", false,
         [&] {
             if (::geteuid() != 0) return listensHere();
             return nobody ? nobody->run(listensHere) : 30;
         }},
        {"the root of a user namespace", false, asRootOfAUserNamespace},
        {"root in a pid namespace of its own", true, inAPidNamespace},
        {"root in a pid namespace with its own /proc", true, inAPidNamespaceWithItsOwnProc},
    };
    std::string notMade;
    for (const auto& c : cases) {
        if (c.rootOnly && ::geteuid() != 0) continue;
        const int status = inChild(c.run);
        if (status >= 10) {
            notMade +=
                std::string(notMade.empty() ? "" : ", ") + c.what + " (" + std::to_string(status) + ")";
            continue;
        }
        EXPECT_EQ(status, 0) << c.what << ": the source says it listens, but the kernel sends it nothing";
    }
    if (!notMade.empty()) GTEST_SKIP() << "could not be made here: " << notMade;
}

// Starts `count` children that end at once, and reaps them: a crowd of ends between two takes.
std::vector<pid_t> endAtOnce(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        if (pid > 0) children.push_back(pid);
    }
    for (const auto pid : children) ::waitpid(pid, nullptr, 0);
    return children;
}

TEST(ExitRecords, CountsWhatTheKernelDroppedOnAFullBuffer) {
    ListenerSocket listener;
    const auto source = withListenerSocket(taskstatsExitRecords, listener);
    KORVISTA_REQUIRE_LISTENING(source);
    ASSERT_GE(listener.fd, 0);
    struct stat socketStat {};
    ASSERT_EQ(::fstat(listener.fd, &socketStat), 0);
    // The smallest buffer the kernel allows holds a message or two: a crowd of ends overflows it.
    const int small = 1;
    ASSERT_EQ(::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small), 0);
    ExitLoss lost;
    std::size_t missing = 0;
    ASSERT_TRUE(test::pollUntil([&] {
        const auto children = endAtOnce(300);
        const auto batch = source->take();
        lost.add(batch.lost);
        missing = static_cast<std::size_t>(std::count_if(children.begin(), children.end(), [&](pid_t pid) {
            return std::none_of(batch.records.begin(), batch.records.end(),
                                [&](const ExitRecord& record) { return record.pid == pid; });
        }));
        return missing >= 2;
    })) << "300 ends at once never overflowed the buffer";
    const auto table = readFile("/proc/net/netlink", 4 << 20);
    ASSERT_TRUE(table.has_value());
    const auto kernelCount = taskexits::netlinkSocketDrops(*table, socketStat.st_ino);
    if (lost.uncounted) {
        EXPECT_FALSE(kernelCount.has_value()) << "the kernel counted its drops, yet the loss says uncounted";
        return;
    }
    // Every child with no record was dropped and counted; the kernel's count, read after, may only be larger
    // (other processes end meanwhile).
    EXPECT_GE(lost.records, missing);
    ASSERT_TRUE(kernelCount.has_value());
    EXPECT_LE(lost.records, *kernelCount);
}

// A loss is told by the take that follows it, once: with room in the buffer again, a later take tells none.
TEST(ExitRecords, TellsALossOnce) {
    ListenerSocket listener;
    const auto source = withListenerSocket(taskstatsExitRecords, listener);
    KORVISTA_REQUIRE_LISTENING(source);
    ASSERT_GE(listener.fd, 0);
    const int small = 1;
    ASSERT_EQ(::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small), 0);
    ASSERT_TRUE(test::pollUntil([&] {
        const auto children = endAtOnce(300);
        return source->take().lost.any();
    })) << "300 ends never overflowed the buffer";
    const int large = 8 << 20;
    ASSERT_EQ(::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUFFORCE, &large, sizeof large), 0);
    source->take();  // what was dropped before the buffer grew
    const auto later = source->take();
    EXPECT_FALSE(later.lost.any()) << later.lost.records;
}

// --- The BPF source: records read at each process's end ---------------------------------------------------

// Whether this process sees the pids BPF gives: it is in the first pid namespace, which the kernel numbers
// alike everywhere. (A namespace of its own that mounts /proc anew names one pid in its status too.)
bool inFirstPidNamespace() {
    struct stat pidNamespace {};
    return ::stat("/proc/self/ns/pid", &pidNamespace) == 0 && pidNamespace.st_ino == 0xEFFFFFFCu;
}

// Root in the first pid namespace, on a kernel with BPF and BTF, with the source built in: it must load.
#define KORVISTA_REQUIRE_BPF()                                                                         \
    do {                                                                                               \
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to load the BPF exit records";               \
        const auto support = bpfExitSupport();                                                         \
        if (!support.built) GTEST_SKIP() << "built without the BPF exit records (no clang or libbpf)"; \
        if (support.kernelLacks) KORVISTA_SKIP_MACHINE_LACKS() << "the kernel has no BPF or no BTF";   \
        if (!inFirstPidNamespace()) KORVISTA_SKIP_MACHINE_LACKS() << "a pid namespace of its own";     \
    } while (false)

std::uint64_t bootNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(t.tv_nsec);
}

std::uint64_t rusageNanos(const rusage& usage) {
    const auto micros = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
    };
    return (micros(usage.ru_utime) + micros(usage.ru_stime)) * 1000;
}

// A record read at a process's end and its parent's wait4 both sum the same nanosecond run times of every
// thread; the wait may come microseconds before the last switch, and gives user and system time in whole
// microseconds each. A tenth of a millisecond is well above
// that and far below the few milliseconds an exit spends after a taskstats record is sent.
constexpr std::uint64_t kSameTimeNanos = 100'000;
// A kernel's clock tick at its slowest (100 a second).
constexpr std::uint64_t kLongestTickNanos = 10'000'000;

std::uint64_t apart(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

// A child that burns 0.1 s in each of `threads` threads (the others ended before it reports), writes a
// megabyte to storage, reports its /proc/self/io bytes, then waits for a byte and ends.
struct ReportingChild : PipedChild {
    std::uint64_t readBytes = 0;
    std::uint64_t writtenBytes = 0;

    ReportingChild(int threads, const std::string& file)
        : PipedChild([threads, &file](int go, int told) {
              ::prctl(PR_SET_NAME, "exitwhole");
              burnThreads(threads, 100'000'000);
              const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
              const std::string block(1 << 16, 'x');
              for (int i = 0; i < 16 && fd >= 0; ++i)
                  if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                      ::_exit(3);
              if (fd < 0 || ::fsync(fd) != 0) ::_exit(4);
              ::close(fd);
              std::uint64_t bytes[2] = {0, 0};
              const auto io = readFile("/proc/self/io", 4096).value_or("");
              for (const auto& [key, slot] :
                   {std::pair{"\nread_bytes: ", 0}, std::pair{"\nwrite_bytes: ", 1}}) {
                  const auto at = io.find(key);
                  if (at == std::string::npos) ::_exit(5);
                  bytes[slot] = std::stoull(io.substr(at + std::strlen(key)));
              }
              if (::write(told, bytes, sizeof bytes) != sizeof bytes) ::_exit(6);
              char byte;
              ::_exit(::read(go, &byte, 1) == 1 ? 0 : 1);
          }) {
        std::uint64_t bytes[2] = {0, 0};
        if (pid > 0 && ::read(told, bytes, sizeof bytes) == sizeof bytes) {
            readBytes = bytes[0];
            writtenBytes = bytes[1];
        } else {
            pid = -1;
        }
    }
};

// The record of this process's child `pid` among what `source` gives, waited for.
std::optional<ExitRecord> recordOf(ExitRecordSource& source, pid_t pid) {
    std::optional<ExitRecord> heard;
    test::pollUntil([&] {
        for (auto& record : source.take().records)
            if (record.pid == pid && record.ppid == ::getpid()) heard = record;
        return heard.has_value();
    });
    return heard;
}

TEST(BpfExitRecords, GivesEachProcessWhatItsParentsWaitCounted) {
    KORVISTA_REQUIRE_BPF();
    struct stat exe {};
    ASSERT_EQ(::stat("/proc/self/exe", &exe), 0);
    struct statfs exeFs {};
    ASSERT_EQ(::statfs("/proc/self/exe", &exeFs), 0);
    const auto file = "/var/tmp/korvista-exit-" + std::to_string(::getpid());
    const auto bootTime = bootTimeSeconds();
    ASSERT_TRUE(bootTime.has_value());
    const int proc = openProcFolder("/proc");
    ASSERT_GE(proc, 0);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // Its other threads ended before the source began: a record read at the end holds them still.
        ReportingChild child(threads, file);
        ASSERT_GT(child.pid, 0);
        const auto source = kernelExitRecords();
        ASSERT_TRUE(source->take().listening);
        const auto reading = readProcessUsage(proc, child.pid, *bootTime);
        ASSERT_TRUE(reading.has_value());
        const auto before = bootNanos();
        ASSERT_EQ(::write(child.go, "g", 1), 1);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(child.pid, &status, 0, &usage), child.pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto heard = recordOf(*source, child.pid);
        ASSERT_TRUE(heard.has_value());
        EXPECT_TRUE(heard->withEnd) << "where BPF loads the kernel's records come from it";
        EXPECT_TRUE(heard->whole);
        EXPECT_EQ(heard->uid, 0u);
        EXPECT_EQ(heard->command, "exitwhole");
        EXPECT_LE(apart(heard->cpuNanos, rusageNanos(usage)), kSameTimeNanos)
            << "record " << heard->cpuNanos << " rusage " << rusageNanos(usage);
        EXPECT_GE(heard->cpuNanos, 100'000'000ull * static_cast<std::uint64_t>(threads));
        EXPECT_EQ(heard->readBytes, child.readBytes);
        EXPECT_EQ(heard->writtenBytes, child.writtenBytes);
        // The same start as its reading, to the tick: the match with its reading needs no slack.
        EXPECT_EQ(heard->startTime, reading->info.startTime());
        EXPECT_GE(heard->endedAt, before);
        EXPECT_LE(heard->endedAt, bootNanos());
        EXPECT_EQ(heard->exeInode, exe.st_ino);
        if (exeFs.f_type != 0x9123683e) {
            EXPECT_EQ(heard->exeDevice, exe.st_dev);
        }
    }
    ::close(proc);
    ::unlink(file.c_str());
}

// This process's children's records as a source gives them, each pid's in the order they came (the parent
// tells these children from other processes given the same pid), until `done` holds.
struct HeardChildren {
    std::map<pid_t, std::vector<ExitRecord>> records;
    std::size_t count = 0;
    ExitLoss lost;
};
bool hearChildren(ExitRecordSource& source, const std::map<pid_t, std::size_t>& children,
                  HeardChildren& heard, const std::function<bool(const HeardChildren&)>& done) {
    return test::pollUntil([&] {
        auto batch = source.take();
        heard.lost.add(batch.lost);
        for (auto& record : batch.records)
            if (const auto it = children.find(record.pid); it != children.end() &&
                                                           record.ppid == ::getpid() &&
                                                           heard.records[record.pid].size() < it->second) {
                heard.records[record.pid].push_back(std::move(record));
                ++heard.count;
            }
        return done(heard);
    });
}

TEST(BpfExitRecords, HearsEveryOneOfManyShortPrograms) {
    KORVISTA_REQUIRE_BPF();
    const auto source = bpfExitRecords();
    ASSERT_NE(source, nullptr);
    struct stat binary {};
    ASSERT_EQ(::stat("/bin/true", &binary), 0);
    // Each child's pid and wait, in the order they ended. A busy machine (or a test that sets the pid counter
    // back) may hand one pid out twice within the test: its records then come in the same order as its ends.
    std::vector<std::pair<pid_t, std::uint64_t>> waited;
    std::map<pid_t, std::size_t> children;
    for (int i = 0; i < 50; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        waited.emplace_back(pid, rusageNanos(usage));
        ++children[pid];
    }
    HeardChildren heard;
    ASSERT_TRUE(hearChildren(*source, children, heard,
                             [&](const HeardChildren& h) { return h.count == waited.size(); }))
        << heard.count << " of " << waited.size() << " heard, " << heard.lost.records << " counted lost";
    // The drop count is the machine's: a record lost elsewhere (a busy machine's read that met another
    // process's release) is not these children's. Every one of them was heard, and the count could be read.
    EXPECT_FALSE(heard.lost.uncounted);
    std::map<pid_t, std::size_t> matched;
    for (const auto& [pid, nanos] : waited) {
        const auto& record = heard.records[pid][matched[pid]++];
        EXPECT_LE(apart(record.cpuNanos, nanos), kSameTimeNanos) << pid << ": record " << record.cpuNanos;
        EXPECT_EQ(record.command, "true");
        EXPECT_EQ(record.exeDevice, binary.st_dev);
        EXPECT_EQ(record.exeInode, binary.st_ino);
        EXPECT_TRUE(record.withEnd);
    }
}

// A parent that polls for its child's end reaps it the moment it is a zombie, while the child may still be
// switching away for the last time: the release then folds the child's own time into its sums under their
// sequence lock, and goes on holding it a while. Each record comes all the same, its own time counted once.
// The release folds in the child's own count as last brought up to date (at most a clock tick old, while the
// wait counts its running slice too), so a record may lack up to a tick of what the wait counted.
TEST(BpfExitRecords, HearsChildrenReapedAsTheyEnd) {
    KORVISTA_REQUIRE_BPF();
    const auto source = bpfExitRecords();
    ASSERT_NE(source, nullptr);
    // Reapers on threads of their own, so that children end on other processors than their reapers poll on.
    // Each pid's waits in the order they came (a pid handed out again comes after its earlier reap).
    constexpr int kReapers = 4;
    constexpr int kChildren = 100;
    std::mutex lock;
    std::vector<std::pair<pid_t, std::uint64_t>> waited;
    std::map<pid_t, std::size_t> children;
    std::vector<std::thread> reapers;
    for (int r = 0; r < kReapers; ++r)
        reapers.emplace_back([&] {
            for (int i = 0; i < kChildren; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    burnThread(2'000'000);
                    ::_exit(0);
                }
                if (pid < 0) return;
                rusage usage{};
                pid_t got = 0;
                while ((got = ::wait4(pid, nullptr, WNOHANG, &usage)) == 0) {
                }
                if (got != pid) continue;
                const std::lock_guard guard(lock);
                waited.emplace_back(pid, rusageNanos(usage));
                ++children[pid];
            }
        });
    for (auto& reaper : reapers) reaper.join();
    ASSERT_EQ(waited.size(), static_cast<std::size_t>(kReapers * kChildren));
    HeardChildren heard;
    // A record lost is counted: the wait ends once every child is heard or counted.
    hearChildren(*source, children, heard, [&](const HeardChildren& h) {
        return h.count + h.lost.records >= waited.size() || h.lost.uncounted;
    });
    // Reads that met the release's lock lost a record in a few dozen here. The drop count is the machine's,
    // so a rare record lost elsewhere (or one of these) is not that fault.
    EXPECT_LE(waited.size() - heard.count, 2u) << heard.lost.records << " counted lost";
    EXPECT_FALSE(heard.lost.uncounted);
    // Each record beside its own wait: a pid handed out again (a busy machine goes round the pids in seconds)
    // pairs its records with its waits in order only when none of them was lost.
    std::map<pid_t, std::size_t> matched;
    for (const auto& [pid, nanos] : waited) {
        const auto& records = heard.records[pid];
        const auto at = matched[pid]++;
        if (records.size() != children[pid]) continue;
        EXPECT_GE(records[at].cpuNanos + kLongestTickNanos + kSameTimeNanos, nanos)
            << pid << ": record " << records[at].cpuNanos;
        EXPECT_LE(records[at].cpuNanos, nanos + 1'000'000) << pid << ": record " << records[at].cpuNanos;
    }
}

// The leader leaves first and the other thread, after burning a while, ends the process: on its
// own, or by running another program first (which takes the leader's place). The record holds every thread's
// time and the executable the process ended with, which only its last thread's exit still sees.
TEST(BpfExitRecords, KeepsWhatAProcessEndedWithAfterItsLeaderLeft) {
    KORVISTA_REQUIRE_BPF();
    const auto source = bpfExitRecords();
    ASSERT_NE(source, nullptr);
    struct stat self {
    }, other{};
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(::stat("/bin/true", &other), 0);
    for (const bool runsAnother : {false, true}) {
        SCOPED_TRACE(runsAnother ? "runs /bin/true" : "ends on its own");
        const pid_t pid = ::fork();
        if (pid == 0) {
            static bool execs;
            execs = runsAnother;
            pthread_t last;
            ::pthread_create(
                &last, nullptr,
                [](void*) -> void* {
                    burnThread(50'000'000);
                    if (execs) ::execl("/bin/true", "true", static_cast<char*>(nullptr));
                    ::_exit(execs ? 127 : 0);
                },
                nullptr);
            // The leader thread alone ends (pthread_exit would unwind through the test's frames).
            ::syscall(SYS_exit, 0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto heard = recordOf(*source, pid);
        ASSERT_TRUE(heard.has_value());
        EXPECT_GE(heard->cpuNanos, 50'000'000u);
        EXPECT_LE(apart(heard->cpuNanos, rusageNanos(usage)), kSameTimeNanos)
            << "record " << heard->cpuNanos << " rusage " << rusageNanos(usage);
        EXPECT_EQ(heard->exeInode, runsAnother ? other.st_ino : self.st_ino);
        if (runsAnother) {
            EXPECT_EQ(heard->command, "true");
        }
    }
}

TEST(BpfExitRecords, CountsRecordsTheRingHadNoRoomFor) {
    KORVISTA_REQUIRE_BPF();
    // One page holds some forty records: a crowd of ends between two takes overflows it.
    const auto source = bpfExitRecords(4096);
    ASSERT_NE(source, nullptr);
    source->take();
    const auto children = endAtOnce(300);
    // Records of the last ends may come a moment after the waits.
    std::size_t missing = 0;
    ExitLoss lost;
    std::set<pid_t> heard;
    ASSERT_TRUE(test::pollUntil([&] {
        auto batch = source->take();
        lost.add(batch.lost);
        for (const auto& record : batch.records) heard.insert(record.pid);
        missing = static_cast<std::size_t>(
            std::count_if(children.begin(), children.end(), [&](pid_t pid) { return !heard.contains(pid); }));
        return missing > 0 && lost.records >= missing;
    })) << "missing "
        << missing << ", counted " << lost.records;
    EXPECT_FALSE(lost.uncounted);
}

}  // namespace
}  // namespace korvista::platform
