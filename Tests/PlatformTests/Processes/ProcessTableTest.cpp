// The process table: the same figures as a plain read, each file read only when it can tell something new,
// a pid reused under a kept folder, and the descriptors' sockets read again only when they can have changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Base/Host.hpp"
#include "Platform/Network/SockDiag.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/TempTree.hpp"
#include "Support/Waiting.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

namespace {

struct Stat {
    std::string name = "proc";
    std::uint64_t rssPages = 100;
    std::uint64_t vsize = 1 << 20;
    std::uint64_t start = 500;
    std::uint64_t utime = 0;
    std::uint64_t flags = 0;
};

std::string statText(std::int32_t pid, const Stat& s) {
    return std::to_string(pid) + " (" + s.name + ") S 1 1 1 0 -1 " + std::to_string(s.flags) + " 0 0 0 0 " +
           std::to_string(s.utime) + " 0 0 0 20 0 1 0 " + std::to_string(s.start) + " " +
           std::to_string(s.vsize) + " " + std::to_string(s.rssPages) +
           " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

std::string statusText(std::uint32_t uid, std::uint64_t anonKiB, std::uint64_t swapKiB) {
    return "Name:\tproc\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
           "\t0\t0\nGid:\t5\t5\t5\t5\n" + "VmRSS:\t400 kB\nRssAnon:\t" + std::to_string(anonKiB) +
           " kB\nRssFile:\t300 kB\nRssShmem:\t0 kB\n" + "VmSwap:\t" + std::to_string(swapKiB) +
           " kB\nThreads:\t1\n";
}

std::uint64_t kib(std::uint64_t k) {
    return k * 1024;
}

}  // namespace

TEST(ProcessTable, ReadsWhatThePlainSourceReads) {
    auto plain = makeLinuxProcessSource(fixtureRoot("procs"));
    for (const int kept : {-1, 0}) {
        auto table = makeLinuxProcessTable(fixtureRoot("procs"), kept);
        ASSERT_EQ(table->allPids(), plain->allPids());
        for (const auto pid : plain->allPids()) {
            const auto info = plain->info(pid);
            EXPECT_EQ(table->info(pid), info) << pid << " kept " << kept;
            const auto kind = table->kind(pid);
            ASSERT_EQ(kind.has_value(), info.has_value()) << pid;
            if (kind) {
                EXPECT_EQ(kind->kernelThread, info->isKernelThread) << pid;
                EXPECT_EQ(kind->terminal, info->terminal) << pid;
                EXPECT_EQ(kind->session, info->session) << pid;
            }
            EXPECT_EQ(table->path(pid), plain->path(pid)) << pid;
            EXPECT_EQ(table->cgroup(pid), plain->cgroup(pid)) << pid;
        }
        EXPECT_FALSE(table->info(5555));
        EXPECT_FALSE(table->infoDenied()) << "a process that is not there is gone, not refused";
    }
}

TEST(ProcessTable, StatusIsReadAgainOnlyWhenItsFiguresCanHaveMoved) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/40/stat", statText(40, {}))
        .file("/proc/40/status", statusText(1000, 300, 0))
        .file("/proc/40/io", "read_bytes: 10\nwrite_bytes: 20\n");
    auto table = makeLinuxProcessTable(tree.root());
    table->allPids();
    auto p = table->info(40);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->uid, 1000u);
    EXPECT_EQ(p->footprintBytes, kib(300));
    EXPECT_EQ(p->readBytes, 10u);

    // Nothing in stat moved: status is not read again (its new text does not show), io is.
    tree.file("/proc/40/status", statusText(2000, 900, 0))
        .file("/proc/40/io", "read_bytes: 11\nwrite_bytes: 21\n");
    p = table->info(40);
    EXPECT_EQ(p->uid, 1000u);
    EXPECT_EQ(p->footprintBytes, kib(300));
    EXPECT_EQ(p->readBytes, 11u);

    // The resident size grew: statm tells the new split (resident 200 pages, 50 of them shared).
    Stat grown;
    grown.rssPages = 200;
    tree.file("/proc/40/stat", statText(40, grown)).file("/proc/40/statm", "1000 200 50 1 0 100 0\n");
    p = table->info(40);
    EXPECT_EQ(p->uid, 1000u);
    EXPECT_EQ(p->residentBytes, 200 * pageSize());
    EXPECT_EQ(p->anonymousBytes, 150 * pageSize());
    EXPECT_EQ(p->footprintBytes, 150 * pageSize());

    // A new name (the process ran another program): status is read again.
    grown.name = "other";
    tree.file("/proc/40/stat", statText(40, grown));
    p = table->info(40);
    EXPECT_EQ(p->uid, 2000u);
    EXPECT_EQ(p->footprintBytes, kib(900));

    // A resident size that fell may have gone to swap: status again.
    tree.file("/proc/40/status", statusText(2000, 100, 800));
    grown.rssPages = 150;
    tree.file("/proc/40/stat", statText(40, grown));
    p = table->info(40);
    EXPECT_EQ(p->footprintBytes, kib(900)) << "anonymous 100 KiB and 800 KiB swapped";
    EXPECT_EQ(p->swappedBytes, kib(800));

    // And at least every 16th reading, whatever stat says.
    tree.file("/proc/40/status", statusText(3000, 100, 800));
    int readings = 0;
    while (table->info(40)->uid != 3000u && readings < 40) ++readings;
    EXPECT_LE(readings, 16);
}

// A kernel thread runs as root without memory of its own, while its name follows the work it does: its
// status is read once, whatever its name or the number of readings, until it is no kernel thread.
TEST(ProcessTable, KernelThreadStatusIsReadOnce) {
    TempTree tree;
    Stat kworker;
    kworker.name = "kworker/0:1-events";
    kworker.rssPages = 0;
    kworker.vsize = 0;
    kworker.flags = 0x00208040;  // PF_KTHREAD among others
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/50/stat", statText(50, kworker))
        .file("/proc/50/status", statusText(0, 0, 0))
        .file("/proc/50/io", "read_bytes: 0\nwrite_bytes: 0\n");
    auto table = makeLinuxProcessTable(tree.root());
    table->allPids();
    ASSERT_TRUE(table->info(50));

    tree.file("/proc/50/status", statusText(7, 0, 0));
    for (int reading = 0; reading < 40; ++reading) {
        kworker.name = reading % 2 ? "kworker/0:1-mm_percpu_wq" : "kworker/0:1-events";
        tree.file("/proc/50/stat", statText(50, kworker));
        const auto p = table->info(50);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->uid, 0u) << "reading " << reading;
        EXPECT_EQ(p->name, kworker.name);
    }

    kworker.flags = 0;
    tree.file("/proc/50/stat", statText(50, kworker));
    EXPECT_EQ(table->info(50)->uid, 7u);
}

TEST(ProcessTable, APidReusedUnderAKeptFolderIsANewProcess) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/50/stat", statText(50, {}))
        .file("/proc/50/status", statusText(1000, 300, 0));
    auto table = makeLinuxProcessTable(tree.root());
    table->allPids();
    ASSERT_EQ(table->info(50)->uid, 1000u);

    // The process ends and another one gets its pid: the kept folder is gone, a new one stands there.
    std::filesystem::remove_all(tree.root().path("/proc/50"));
    Stat later;
    later.start = 900;
    tree.file("/proc/50/stat", statText(50, later)).file("/proc/50/status", statusText(1001, 50, 0));
    table->allPids();
    const auto p = table->info(50);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->startTicks, 900u);
    EXPECT_EQ(p->uid, 1001u) << "nothing of the old process's figures carries over";
    EXPECT_EQ(p->footprintBytes, kib(50));

    std::filesystem::remove_all(tree.root().path("/proc/50"));
    EXPECT_FALSE(table->info(50));
    EXPECT_TRUE(table->allPids().empty());
}

TEST(ProcessTable, DescriptorsAreReadOnlyWhenAskedAndOnlyWhereTheyCanHaveChanged) {
    using Scope = SocketRead::Scope;
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/60/stat", statText(60, {}))
        .file("/proc/60/status", statusText(1000, 1, 0))
        .link("/proc/60/fd/0", "/dev/null")
        .link("/proc/60/fd/3", "socket:[555]")
        .link("/proc/60/fd/4", "socket:[556]")
        .link("/proc/60/fd/5", "pipe:[9]")
        .file("/proc/61/stat", statText(61, {}))
        .link("/proc/61/fd/7", "socket:[999]");
    auto table = makeLinuxProcessTable(tree.root());
    table->allPids();
    table->info(60);
    // Counting reads no links: both processes are listed, neither with sockets yet.
    auto sockets = table->processSockets();
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(sockets[0], (ProcessSockets{60, 500, 1000, {}}));
    EXPECT_EQ(sockets[1].startTicks, 500u) << "its start is read once even without info()";

    // Reading the changed processes of user 1000: pid 60, and pid 61, whose user is not known yet.
    const std::set<std::uint32_t> user1000{1000};
    sockets = table->processSockets({Scope::changed, &user1000});
    EXPECT_EQ(sockets[0].inodes, (std::vector<std::uint64_t>{555, 556}));
    EXPECT_EQ(sockets[1].inodes, (std::vector<std::uint64_t>{999}));

    // A socket replaced by another under the same count: the count shows nothing, changed reads nothing...
    std::filesystem::remove(tree.root().path("/proc/60/fd/4"));
    tree.link("/proc/60/fd/4", "socket:[777]");
    table->processSockets();
    EXPECT_EQ(table->processSockets({Scope::changed, nullptr})[0].inodes,
              (std::vector<std::uint64_t>{555, 556}));
    // ...and reading every process of another user neither.
    const std::set<std::uint32_t> user5{5};
    EXPECT_EQ(table->processSockets({Scope::every, &user5})[0].inodes,
              (std::vector<std::uint64_t>{555, 556}));
    EXPECT_EQ(table->processSockets({Scope::every, &user1000})[0].inodes,
              (std::vector<std::uint64_t>{555, 777}));

    // One more descriptor: the count tells, and the next read of changed processes takes it.
    tree.link("/proc/60/fd/6", "socket:[888]");
    table->processSockets();
    EXPECT_EQ(table->processSockets({Scope::changed, nullptr})[0].inodes,
              (std::vector<std::uint64_t>{555, 777, 888}));

    // A process that ended is no longer listed.
    std::filesystem::remove_all(tree.root().path("/proc/61"));
    table->allPids();
    EXPECT_EQ(table->processSockets().size(), 1u);

    // The wider reads of one search (changed, then every process) read each process once: what the
    // changed read found since the count check stands for every, here shown by a link that moves between.
    tree.link("/proc/60/fd/8", "socket:[901]");
    table->processSockets();
    EXPECT_EQ(table->processSockets({Scope::changed, &user1000})[0].inodes,
              (std::vector<std::uint64_t>{555, 777, 888, 901}));
    std::filesystem::remove(tree.root().path("/proc/60/fd/8"));
    tree.link("/proc/60/fd/8", "socket:[902]");
    EXPECT_EQ(table->processSockets({Scope::every, &user1000})[0].inodes,
              (std::vector<std::uint64_t>{555, 777, 888, 901}));
}

namespace {

// A TCP socket of user 1000.
TcpSocketBytes socketOf(std::uint64_t inode) {
    TcpSocketBytes s;
    s.inode = inode;
    s.uid = 1000;
    return s;
}

using Held = std::map<std::int32_t, std::vector<std::uint64_t>>;

// The holders that `owners` gives for `sockets`, with the table listed again first, as its owner does.
Held held(ProcessSource& table, SocketOwners& owners, const std::vector<TcpSocketBytes>& sockets) {
    table.allPids();
    Held out;
    for (const auto& p : owners.owners(sockets)) out[p.pid] = p.inodes;
    return out;
}

}  // namespace

// Holders are looked for only when a socket turns up that no process is known to hold; in between, what is
// known stands, but never for a process that has ended.
TEST(ProcessTable, SocketOwnersFollowNewSocketsAndEndedProcesses) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/60/stat", statText(60, {}))
        .file("/proc/60/status", statusText(1000, 1, 0))
        .link("/proc/60/fd/3", "socket:[555]")
        .file("/proc/61/stat", statText(61, {}))
        .file("/proc/61/status", statusText(1000, 1, 0))
        .link("/proc/61/fd/0", "/dev/null");
    auto table = makeLinuxProcessTable(tree.root());
    SocketOwners owners(*table);
    const auto holders = [&](const std::vector<TcpSocketBytes>& sockets) {
        return held(*table, owners, sockets);
    };

    EXPECT_EQ(holders({socketOf(555)}), (Held{{60, {555}}, {61, {}}}));
    EXPECT_EQ(holders({socketOf(555)}), (Held{{60, {555}}, {61, {}}}));

    // A new socket in a known process: its descriptor count moved, so it is read again.
    tree.link("/proc/61/fd/4", "socket:[556]");
    EXPECT_EQ(holders({socketOf(555), socketOf(556)}), (Held{{60, {555}}, {61, {556}}}));

    // The process ends with its socket: nothing new turns up, and it is no longer a holder.
    std::filesystem::remove_all(tree.root().path("/proc/61"));
    EXPECT_EQ(holders({socketOf(555)}), (Held{{60, {555}}}));
}

// Reading every process of a user is the last resort: it comes for a socket still unfound at the search after
// the one that met it, and is not repeated within its interval. A socket that only such a walk finds (here
// one that took the place of another descriptor, so no count moved) waits for the next walk, while the
// holders known meanwhile stand.
TEST(ProcessTable, SocketOwnersWalkEveryProcessAtMostOncePerInterval) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/60/stat", statText(60, {}))
        .file("/proc/60/status", statusText(1000, 1, 0))
        .link("/proc/60/fd/3", "socket:[555]")
        .file("/proc/61/stat", statText(61, {}))
        .file("/proc/61/status", statusText(1000, 1, 0))
        .link("/proc/61/fd/0", "/dev/null");
    auto table = makeLinuxProcessTable(tree.root());
    const auto holders = [&](SocketOwners& owners, const std::vector<TcpSocketBytes>& sockets) {
        return held(*table, owners, sockets);
    };

    // A descriptor of 61 put in place of another: no count moves.
    const auto swapIn = [&](const std::string& target) {
        std::filesystem::remove(tree.root().path("/proc/61/fd/0"));
        tree.link("/proc/61/fd/0", target);
    };

    SocketOwners hourly(*table, 3600);
    // 700 has no holder in sight. The search that meets it reads only the processes that changed, and 700
    // waits for the walk.
    EXPECT_EQ(holders(hourly, {socketOf(555), socketOf(700)}), (Held{{60, {555}}, {61, {}}}));
    // Still there at the next search: the walk of every process of its user comes, and finds the socket 61
    // took without a count moving.
    swapIn("socket:[701]");
    EXPECT_EQ(holders(hourly, {socketOf(555), socketOf(700), socketOf(701)}),
              (Held{{60, {555}}, {61, {701}}}));
    // Another such socket waits for the next walk, an hour on; the holders known meanwhile stand.
    swapIn("socket:[702]");
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(holders(hourly, {socketOf(555), socketOf(700), socketOf(702)}),
                  (Held{{60, {555}}, {61, {701}}}))
            << "call " << call;

    // With no interval, a connection gone by the next search calls for no walk; one that stays does.
    SocketOwners always(*table, 0);
    EXPECT_EQ(holders(always, {socketOf(555), socketOf(703)}), (Held{{60, {555}}, {61, {701}}}));
    EXPECT_EQ(holders(always, {socketOf(555)}), (Held{{60, {555}}, {61, {701}}})) << "703 closed: no walk";
    EXPECT_EQ(holders(always, {socketOf(555), socketOf(702)}), (Held{{60, {555}}, {61, {701}}}));
    EXPECT_EQ(holders(always, {socketOf(555), socketOf(702)}), (Held{{60, {555}}, {61, {702}}}))
        << "702 stayed";
}

// The walk looks for sockets in the processes whose last read is older than the search that began waiting for
// them: a process read since then already told it does not hold them, and with thousands of descriptors (a
// server holding its connections) reading it again would cost as much as the rest of the walk.
TEST(ProcessTable, TheWalkReadsOnlyProcessesLastReadBeforeItsSocketsWereSought) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n");
    for (const int pid : {60, 61, 62})
        tree.file("/proc/" + std::to_string(pid) + "/stat", statText(pid, {}))
            .file("/proc/" + std::to_string(pid) + "/status", statusText(1000, 1, 0))
            .link("/proc/" + std::to_string(pid) + "/fd/0", pid == 60 ? "socket:[555]" : "/dev/null");
    auto table = makeLinuxProcessTable(tree.root());
    SocketOwners owners(*table, 0);
    const auto holders = [&](const std::vector<TcpSocketBytes>& sockets) {
        return held(*table, owners, sockets);
    };
    // Descriptor 0 of a process put in place of another: no count moves.
    const auto swapIn = [&](int pid, const std::string& target) {
        std::filesystem::remove(tree.root().path("/proc/" + std::to_string(pid) + "/fd/0"));
        tree.link("/proc/" + std::to_string(pid) + "/fd/0", target);
    };

    EXPECT_EQ(holders({socketOf(555)}), (Held{{60, {555}}, {61, {}}, {62, {}}}));
    // 61 takes 700 without its count moving, and 63 starts: the search that meets 700 reads only 63.
    swapIn(61, "socket:[700]");
    tree.file("/proc/63/stat", statText(63, {}))
        .file("/proc/63/status", statusText(1000, 1, 0))
        .link("/proc/63/fd/0", "/dev/null");
    EXPECT_EQ(holders({socketOf(555), socketOf(700)}), (Held{{60, {555}}, {61, {}}, {62, {}}, {63, {}}}));
    // 700 stays: the walk reads 60, 61 and 62, read before it was sought, and finds it in 61. 63 was read
    // while 700 was already there; what that read found stands.
    swapIn(63, "socket:[700]");
    EXPECT_EQ(holders({socketOf(555), socketOf(700)}), (Held{{60, {555}}, {61, {700}}, {62, {}}, {63, {}}}));
}

// A child of the test that waits to be ended.
TEST(ProcessTable, FollowsARealProcessThroughItsLife) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    auto table = makeLinuxProcessTable(FsRoot::system(), 1);  // one kept folder: the rest read by path
    auto pids = table->allPids();
    ASSERT_TRUE(std::binary_search(pids.begin(), pids.end(), child));
    const auto self = table->info(::getpid());
    const auto first = table->info(child);
    ASSERT_TRUE(self);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ppid, ::getpid());
    EXPECT_EQ(first->uid, ::geteuid());
    EXPECT_EQ(table->info(child)->startTicks, first->startTicks);
    EXPECT_EQ(table->path(child), table->path(::getpid()));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(table->info(child));
    EXPECT_FALSE(table->infoDenied());
    pids = table->allPids();
    EXPECT_FALSE(std::binary_search(pids.begin(), pids.end(), child));
}

// A process reaped while it is being read has ended: it is not shown as one whose storage counters could not
// be read (which would leave its app's storage unmeasured). Every reading either has them or finds it gone.
TEST(ProcessTable, AProcessReapedWhileReadIsGoneNotUnmeasured) {
    for (const int kept : {-1, 0}) {
        SCOPED_TRACE(kept < 0 ? "files kept" : "read by path");
        auto table = makeLinuxProcessTable(FsRoot::system(), kept);
        int readings = 0, withoutCounters = 0;
        for (int round = 0; round < 40; ++round) {
            const pid_t child = ::fork();
            if (child == 0) ::_exit(0);
            ASSERT_GT(child, 0);
            table->allPids();
            // Reaped at some moment of the readings below.
            std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
            while (const auto info = table->info(child)) {
                ++readings;
                if (!info->readBytes || !info->writtenBytes) ++withoutCounters;
            }
            reaper.join();
        }
        EXPECT_GT(readings, 0);
        EXPECT_EQ(withoutCounters, 0) << "of " << readings << " readings";
    }
}

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace

// A table that may keep nothing (a one-shot report) reads every file by its path: the figures of a live
// process as a plain read gives them, a process that ended as gone, and no descriptor left behind.
TEST(ProcessTable, ATableThatKeepsNothingReadsByPathAndLeavesNothingOpen) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    auto plain = makeLinuxProcessSource(FsRoot::system());
    auto table = makeLinuxProcessTable(FsRoot::system(), 0);
    const auto pids = table->allPids();
    const std::size_t before = openDescriptors();
    for (int reading = 0; reading < 2; ++reading) {
        for (const auto pid : pids) {
            table->info(pid);
            table->path(pid);
            table->cgroup(pid);
        }
    }
    EXPECT_EQ(openDescriptors(), before);
    const auto read = table->info(child);
    ASSERT_TRUE(read);
    const auto expected = plain->info(child);
    ASSERT_TRUE(expected);
    EXPECT_EQ(read->startTicks, expected->startTicks);
    EXPECT_EQ(read->ppid, ::getpid());
    EXPECT_EQ(read->uid, expected->uid);
    EXPECT_EQ(read->readBytes.has_value(), expected->readBytes.has_value());
    EXPECT_EQ(table->path(child), plain->path(child));

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(table->info(child));
    EXPECT_FALSE(table->infoDenied());
    EXPECT_EQ(openDescriptors(), before);
}

// With the whole budget the table keeps the process's stat and io files open: each reading still shows the
// process as it is now, a process that ended reads as gone, and nothing stays open after it.
TEST(ProcessTable, KeptFilesShowTheProcessAsItIsNowAndCloseWithIt) {
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) == 1) {
            ::prctl(PR_SET_NAME, "renamed-child");
            [[maybe_unused]] const auto n = ::write(done[1], &byte, 1);
        }
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    const auto before = openDescriptors();
    {
        auto table = makeLinuxProcessTable();
        table->allPids();
        const auto first = table->info(child);
        ASSERT_TRUE(first);
        EXPECT_NE(first->name, "renamed-child");
        EXPECT_TRUE(first->readBytes) << "this user's own process: its io file is read";
        EXPECT_GT(openDescriptors(), before) << "its folder and files are kept";
        const auto again = table->info(child);
        ASSERT_TRUE(again) << "a kept file is read from its start again";
        EXPECT_EQ(again->name, first->name);

        char byte = 1;
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        ASSERT_EQ(::read(done[0], &byte, 1), 1);
        const auto renamed = table->info(child);
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->name, "renamed-child") << "a kept file is read afresh";
        EXPECT_EQ(renamed->startTicks, first->startTicks);

        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_FALSE(table->info(child));
        EXPECT_FALSE(table->infoDenied());
        const auto pids = table->allPids();
        EXPECT_FALSE(std::binary_search(pids.begin(), pids.end(), child));
    }
    EXPECT_EQ(openDescriptors(), before);
    for (const int fd : {go[0], go[1], done[0], done[1]}) ::close(fd);
}

// With fewer descriptors than a folder and two files for each listed process, no folder is kept: every
// process's stat file comes first, then from a process's second reading its schedstat file while the stat
// files of the rest still fit, then io files while every listed process's stat and schedstat files still fit,
// and a kept file reads its process without a folder beside it.
TEST(ProcessTable, AShortBudgetKeepsStatThenSchedstatThenIoFilesAndNoFolders) {
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // The kept descriptors of processes' own folders ("/proc/<pid>") and files ("/proc/<pid>/<file>").
    const auto keptFiles = [](std::string_view file) {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (error || !target.starts_with("/proc/") || !target.ends_with(file)) continue;
            const auto pid = std::string_view(target).substr(6, target.size() - 6 - file.size());
            if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos) ++count;
        }
        return count;
    };
    const std::vector<std::int32_t> read{children[0], children[1], ::getpid()};
    auto plain = makeLinuxProcessSource();
    // The budget, as a multiple of the listing plus some, and the files of each kind then kept for the three
    // processes read.
    struct Budget {
        int listings, more;
        std::size_t stats, scheds, ios;
    };
    for (const auto& b : {Budget{0, 6, 3, 0, 0}, Budget{1, 3, 3, 3, 0}, Budget{2, 3, 3, 3, 3}}) {
        // Made again while other programs start or end processes between the two listings.
        std::unique_ptr<ProcessSource> table;
        std::size_t listed = 0;
        for (int attempt = 0; attempt < 50; ++attempt) {
            listed = makeLinuxProcessTable()->allPids().size();
            table = makeLinuxProcessTable(FsRoot::system(), b.listings * static_cast<int>(listed) + b.more);
            if (table->allPids().size() == listed) break;
        }
        ASSERT_GT(listed, 3u);
        for (int round = 0; round < 2; ++round) {
            for (const auto pid : read) {
                const auto info = table->info(pid);
                ASSERT_TRUE(info);
                EXPECT_TRUE(info->readBytes) << "an io file not kept is still read";
                if (pid == ::getpid()) continue;
                const auto expected = plain->info(pid);
                ASSERT_TRUE(expected);
                EXPECT_EQ(info->name, expected->name);
                EXPECT_EQ(info->startTicks, expected->startTicks);
                EXPECT_EQ(info->uid, expected->uid);
                EXPECT_EQ(info->footprintBytes, expected->footprintBytes);
            }
        }
        EXPECT_EQ(keptFiles("/stat"), b.stats) << b.listings;
        EXPECT_EQ(keptFiles("/schedstat"), b.scheds) << b.listings;
        EXPECT_EQ(keptFiles("/io"), b.ios) << b.listings;
        EXPECT_EQ(keptFiles(""), 0u) << "no folder kept";
    }
    {
        auto table = makeLinuxProcessTable(FsRoot::system(), 6);
        table->allPids();
        ASSERT_TRUE(table->info(children[0]));
        ::kill(children[0], SIGKILL);
        ::waitpid(children[0], nullptr, 0);
        EXPECT_FALSE(table->info(children[0])) << "an ended process is not read through its kept file";
    }
    for (const auto child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// While no task is made (the last task id in loadavg stands) the listing may stand too, but never with a
// process that has ended: one whose reading found it gone, or a socket holder, which nothing else reads.
TEST(ProcessTable, ListingShowsEndedAndNewProcessesAsTheyHappen) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n").file("/proc/loadavg", "0.10 0.20 0.30 1/90 500\n");
    for (const int pid : {60, 61, 62})
        tree.file("/proc/" + std::to_string(pid) + "/stat", statText(pid, {}))
            .file("/proc/" + std::to_string(pid) + "/status", statusText(1000, 1, 0));
    tree.link("/proc/60/fd/3", "socket:[555]");
    auto table = makeLinuxProcessTable(tree.root());
    SocketOwners owners(*table);
    TcpSocketBytes socket;
    socket.inode = 555;
    socket.uid = 1000;
    ASSERT_EQ(table->allPids(), (std::vector<std::int32_t>{60, 61, 62}));
    const auto first = owners.owners({socket});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].pid, 60);

    std::filesystem::remove_all(tree.root().path("/proc/62"));
    EXPECT_FALSE(table->info(62));
    EXPECT_EQ(table->allPids(), (std::vector<std::int32_t>{60, 61}));

    std::filesystem::remove_all(tree.root().path("/proc/60"));
    EXPECT_EQ(table->allPids(), (std::vector<std::int32_t>{61}));
    for (const auto& held : owners.owners({socket})) EXPECT_NE(held.pid, 60);

    tree.file("/proc/63/stat", statText(63, {})).file("/proc/loadavg", "0.10 0.20 0.30 1/91 501\n");
    EXPECT_EQ(table->allPids(), (std::vector<std::int32_t>{61, 63}));
}

// Ids need not be handed out in turn: a checkpoint-restore tool sets the last id back, makes a process below
// the listing's range and sets the id forth again. The next listing has that process though the last id
// stands, whatever ended meanwhile, seen or not; /proc's own folders count for nothing.
TEST(ProcessTable, AProcessMadeBelowTheLastIdIsListedNext) {
    TempTree tree;
    std::uint64_t forks = 7000;
    tree.file("/proc/loadavg", "0.10 0.20 0.30 1/90 500\n")
        .file("/proc/sys/kernel/ns_last_pid", "500\n")
        .file("/proc/driver/rtc", "");
    const auto add = [&](std::int32_t pid) {
        tree.file("/proc/" + std::to_string(pid) + "/stat", statText(pid, {}))
            .file("/proc/" + std::to_string(pid) + "/status", statusText(1000, 1, 0))
            .file("/proc/stat", "cpu  1 2 3 4\nbtime 100\nprocesses " + std::to_string(++forks) + "\n");
    };
    const auto end = [&](std::int32_t pid) {
        std::filesystem::remove_all(tree.root().path("/proc/" + std::to_string(pid)));
    };
    for (const int pid : {60, 500}) add(pid);
    auto table = makeLinuxProcessTable(tree.root());
    // As the sampler: a listing, then a reading of each listed process.
    const auto walk = [&] {
        const auto pids = table->allPids();
        for (const auto pid : pids) table->info(pid);
        return pids;
    };
    ASSERT_EQ(walk(), (std::vector<std::int32_t>{60, 500}));
    EXPECT_EQ(walk(), (std::vector<std::int32_t>{60, 500}));

    add(70);
    EXPECT_EQ(walk(), (std::vector<std::int32_t>{60, 70, 500}));
    end(60);
    add(65);
    add(80);
    EXPECT_EQ(walk(), (std::vector<std::int32_t>{65, 70, 80, 500})) << "made as another ended";
    EXPECT_EQ(walk(), (std::vector<std::int32_t>{65, 70, 80, 500}));
    end(70);
    add(75);
    EXPECT_EQ(walk(), (std::vector<std::int32_t>{65, 75, 80, 500})) << "made as another ended unseen";
}

// The kernel's own ids, as root in a pid namespace of its own so the machine's are left alone: the last id is
// set back, a process made below the table's listing and the id set forth again, as a checkpoint-restore tool
// does. The next listing has that process, whether no id was handed out since or one was (looked up by id).
// Run in the namespace's first process; its exit status tells: 0 listed, 1 missed, 2 the ids did not go as
// written, 77 no namespace could be made.
namespace {
int restoredBelowTheLastId(bool movedOn) {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return 77;
    const auto child = [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) ::pause();
        }
        return pid;
    };
    const auto setLastId = [](pid_t id) {
        const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        const auto text = std::to_string(id);
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return written;
    };
    // Ids 2 to 21 handed out and free again, then a process above them.
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
    }
    const pid_t above = child();
    auto table = makeLinuxProcessTable(FsRoot::system());
    for (const auto pid : table->allPids()) table->info(pid);
    if (!setLastId(9)) return 77;
    const pid_t below = child();
    if (below != 10 || !setLastId(above)) return 2;
    if (movedOn && child() != above + 1) return 2;
    const auto pids = table->allPids();
    return std::binary_search(pids.begin(), pids.end(), below) ? 0 : 1;
}
}  // namespace

TEST(ProcessTable, AProcessRestoredBelowTheLastIdIsListedNext) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting the last pid needs root";
    for (const bool movedOn : {false, true}) {
        SCOPED_TRACE(movedOn ? "an id handed out since" : "the last id stands");
        std::fflush(nullptr);
        const pid_t outer = ::fork();
        ASSERT_GE(outer, 0);
        if (outer == 0) {
            if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(77);
            const pid_t first = ::fork();
            if (first == 0) ::_exit(restoredBelowTheLastId(movedOn));
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(outer, &status, 0), outer);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a pid namespace and set its last id";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not listed; 2: the ids were not handed out as set";
    }
}

// On the system's /proc a listing that stands takes in the processes made since by their ids: each new
// process is listed once and in order, a new thread is not a process, and an ended process leaves.
TEST(ProcessTable, NewProcessesJoinAStandingListingAndThreadsDoNot) {
    auto table = makeLinuxProcessTable(FsRoot::system());
    ASSERT_FALSE(table->allPids().empty());
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        tid = ::gettid();
        tid.notify_one();
        done.wait(false);
    });
    tid.wait(0);
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    const auto pids = table->allPids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end()) << "a pid listed twice";
    for (const auto child : children)
        EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), child)) << child;
    EXPECT_FALSE(std::binary_search(pids.begin(), pids.end(), tid.load())) << "a thread listed as a process";
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), ::getpid()));

    done = true;
    done.notify_one();
    thread.join();
    ::kill(children[1], SIGKILL);
    ::waitpid(children[1], nullptr, 0);
    EXPECT_FALSE(table->info(children[1]));
    const auto after = table->allPids();
    EXPECT_FALSE(std::binary_search(after.begin(), after.end(), children[1]));
    EXPECT_TRUE(std::binary_search(after.begin(), after.end(), children[0]));
    for (const auto child : {children[0], children[2]}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// The program's own descriptors, among them thousands of kept /proc files, give its sockets and only those:
// each socket it holds, wherever its number falls among the kept files, and one that it closed no more.
TEST(ProcessTable, OwnSocketsAreFoundAmongTheKeptFiles) {
    auto table = makeLinuxProcessTable(FsRoot::system());
    const auto inodeOf = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    };
    const auto ownSockets = [&] {
        table->processSockets({SocketRead::Scope::counts});
        for (auto& held : table->processSockets({SocketRead::Scope::every}))
            if (held.pid == ::getpid()) return held.inodes;
        return std::vector<std::uint64_t>{};
    };
    const int low = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(low, 0);
    for (const auto pid : table->allPids()) table->info(pid);  // the kept files take the next numbers
    const int high = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(high, 0);
    auto expected = std::vector<std::uint64_t>{inodeOf(low), inodeOf(high)};
    std::sort(expected.begin(), expected.end());
    auto found = ownSockets();
    for (const auto inode : expected)
        EXPECT_TRUE(std::binary_search(found.begin(), found.end(), inode)) << inode;

    const auto lowInode = inodeOf(low);
    ::close(low);
    found = ownSockets();
    EXPECT_FALSE(std::binary_search(found.begin(), found.end(), lowInode));
    EXPECT_TRUE(std::binary_search(found.begin(), found.end(), inodeOf(high)));
    ::close(high);
}

// The sampler and the listening-socket lookup share one table from their own threads: each sees the table
// whole, as if alone.
TEST(ProcessTable, ASerializedTableServesTwoThreadsAtOnce) {
    TempTree tree;
    tree.file("/proc/stat", "btime 100\n");
    for (int pid = 60; pid < 100; ++pid)
        tree.file("/proc/" + std::to_string(pid) + "/stat", statText(pid, {}))
            .file("/proc/" + std::to_string(pid) + "/status", statusText(1000, 1, 0))
            .link("/proc/" + std::to_string(pid) + "/fd/3", "socket:[" + std::to_string(1000 + pid) + "]");
    auto plain = makeLinuxProcessSource(tree.root());
    auto table = serialized(makeLinuxProcessTable(tree.root()));
    std::atomic<bool> wrong = false;
    std::thread sampler([&] {
        for (int round = 0; round < 120; ++round)
            for (const auto pid : table->allPids())
                if (table->info(pid) != plain->info(pid)) wrong = true;
    });
    SocketOwners owners(*table);
    TcpSocketBytes socket;
    socket.uid = 1000;
    for (int round = 0; round < 120; ++round) {
        socket.inode = 1000 + 60 + static_cast<std::uint64_t>(round % 40);
        table->allPids();
        const auto held = owners.owners({socket});
        const auto holder = std::find_if(
            held.begin(), held.end(), [&](const auto& p) { return p.inodes == std::vector{socket.inode}; });
        EXPECT_TRUE(holder != held.end() && holder->pid == 60 + round % 40) << round;
    }
    sampler.join();
    EXPECT_FALSE(wrong);
}

// A real process's sockets, read from its descriptors by number where they are packed low, and by a listing
// where a socket sits past the numbers in use or the table is small: every way finds every socket and nothing
// else.
TEST(ProcessTable, FindsARealProcessesSocketsWhereverTheirNumbersLie) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto inodeOf = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    };
    const std::vector<std::uint64_t> expected = [&] {
        std::vector<std::uint64_t> v{inodeOf(pair[0]), inodeOf(pair[1])};
        std::sort(v.begin(), v.end());
        return v;
    }();
    struct Child {
        pid_t pid = -1;
        int release = -1;
    };
    // A child keeping stdin/out/err, its two sockets at `first` and `second`, a pipe it waits on at 5 and
    // `padding` more descriptors (copies of stdin) from 7 on.
    const auto start = [&](int first, int second, int padding) {
        int ready[2], wait[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(wait), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int a = ::fcntl(pair[0], F_DUPFD, 1000), b = ::fcntl(pair[1], F_DUPFD, 1000);
            const int w = ::fcntl(wait[0], F_DUPFD, 1000), r = ::fcntl(ready[1], F_DUPFD, 1000);
            if (::dup2(a, first) < 0 || ::dup2(b, second) < 0 || ::dup2(w, 5) < 0 || ::dup2(r, 6) < 0)
                ::_exit(1);
            const auto padded = [&](int fd) { return fd >= 7 && fd < 7 + padding; };
            for (int fd = 3; fd < 2000; ++fd)
                if (fd != first && fd != second && fd != 5 && fd != 6 && !padded(fd)) ::close(fd);
            for (int fd = 7; fd < 7 + padding; ++fd)
                if (fd != first && fd != second && ::dup2(0, fd) < 0) ::_exit(1);
            char c = 1;
            if (::write(6, &c, 1) != 1) ::_exit(1);
            ::close(6);
            (void)::read(5, &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(wait[0]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        return Child{pid, wait[1]};
    };
    struct Case {
        const char* what;
        int first, second, padding;
    };
    const std::vector<Case> cases{
        {"a few packed low", 3, 4, 0},
        {"a few, one far past the others", 3, 900, 0},
        {"many packed low", 3, 4, 24},
        {"many, one a few numbers past the others", 3, 40, 24},
        {"many, one far past the others", 3, 900, 24},
    };
    std::vector<Child> children;
    std::set<std::int32_t> pids;
    for (const auto& c : cases) {
        children.push_back(start(c.first, c.second, c.padding));
        pids.insert(children.back().pid);
    }
    auto table = makeLinuxProcessTable(FsRoot::system());
    table->allPids();
    table->processSockets({SocketRead::Scope::counts, nullptr, &pids});
    std::map<std::int32_t, std::vector<std::uint64_t>> held;
    for (const auto& p : table->processSockets({SocketRead::Scope::changed, nullptr, &pids}))
        held[p.pid] = p.inodes;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(held[children[i].pid], expected) << cases[i].what;
    for (const auto& child : children) {
        ::close(child.release);
        ::waitpid(child.pid, nullptr, 0);
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

namespace {

// A child that waits on `commands` and answers each on `answers`: 'b' burns processor time until its own
// clock ticks have moved, 'n' renames it, 'f' starts a grandchild that waits until it is killed, 'x' ends it.
struct Commanded {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;

    static Commanded start() {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(in[1]);
            ::close(out[0]);
            const auto ticks = [] {
                auto table = makeLinuxProcessSource();
                const auto info = table->info(::getpid());
                return info ? info->userNanos + info->systemNanos : 0;
            };
            for (char c = 0; ::read(in[0], &c, 1) == 1;) {
                if (c == 'b') {
                    const auto before = ticks();
                    while (ticks() < before + 20'000'000) {
                    }
                } else if (c == 'n') {
                    ::prctl(PR_SET_NAME, "renamed", 0, 0, 0);
                } else if (c == 'f') {
                    if (::fork() == 0) {
                        ::close(in[0]);
                        ::close(out[1]);
                        for (;;) ::pause();
                    }
                } else if (c == 'x') {
                    ::_exit(::write(out[1], &c, 1) == 1 ? 0 : 1);
                }
                if (::write(out[1], &c, 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(in[0]);
        ::close(out[1]);
        return Commanded{pid, in[1], out[0]};
    }
    void ask(char c) const {
        EXPECT_EQ(::write(commands, &c, 1), 1);
        char answer = 0;
        EXPECT_EQ(::read(answers, &answer, 1), 1);
    }
};

}  // namespace

// A process of one thread that has not run since its last reading is not read again, yet every figure of each
// reading is the one a plain read gives: its processor time after it ran, its new name, and the parent that
// took it in once its own ended. What another process changes meanwhile (its nice value here) shows at the
// latest with the sixteenth reading.
TEST(ProcessTable, AProcessThatHasNotRunKeepsItsFiguresAndOneThatRanIsReadAgain) {
    const Commanded child = Commanded::start();
    const Commanded parent = Commanded::start();
    parent.ask('f');
    auto table = makeLinuxProcessTable();
    auto plain = makeLinuxProcessSource();
    // The grandchild: the process whose parent is `parent`.
    std::int32_t grandchild = 0;
    for (const auto pid : plain->allPids())
        if (const auto info = plain->info(pid); info && info->ppid == parent.pid) grandchild = pid;
    ASSERT_GT(grandchild, 0);
    // One walk as the sampler takes it: the listing, then each process in pid order (the parents first).
    const auto walk = [&] {
        std::map<std::int32_t, ProcessInfo> read;
        for (const auto pid : table->allPids())
            if (const auto info = table->info(pid)) read[pid] = *info;
        return read;
    };
    const auto same = [&](const std::map<std::int32_t, ProcessInfo>& read, std::int32_t pid,
                          const char* when) {
        const auto expected = plain->info(pid);
        ASSERT_TRUE(expected) << when;
        ASSERT_TRUE(read.contains(pid)) << when;
        const auto& got = read.at(pid);
        EXPECT_EQ(got.name, expected->name) << when;
        EXPECT_EQ(got.ppid, expected->ppid) << when;
        EXPECT_EQ(got.uid, expected->uid) << when;
        EXPECT_EQ(got.startTicks, expected->startTicks) << when;
        EXPECT_EQ(got.state, expected->state) << when;
        EXPECT_EQ(got.userNanos + got.systemNanos, expected->userNanos + expected->systemNanos) << when;
        EXPECT_EQ(got.readBytes, expected->readBytes) << when;
        EXPECT_EQ(got.writtenBytes, expected->writtenBytes) << when;
        EXPECT_EQ(got.footprintBytes, expected->footprintBytes) << when;
        EXPECT_EQ(got.threads, expected->threads) << when;
    };
    // A process that has answered runs on for a moment until it blocks on its next read; only then do its
    // figures stand still between two readings.
    const auto asleep = [&](std::initializer_list<pid_t> pids) {
        ASSERT_TRUE(korvista::test::pollUntil([&] {
            return std::all_of(pids.begin(), pids.end(), [&](pid_t pid) {
                const auto info = plain->info(pid);
                return info && info->state == 'S';
            });
        })) << "the processes block on their reads";
    };
    asleep({child.pid, parent.pid, static_cast<pid_t>(grandchild)});
    for (int round = 0; round < 4; ++round) {
        const auto read = walk();
        for (const auto pid : {child.pid, parent.pid, static_cast<pid_t>(grandchild)})
            same(read, pid, "idle");
    }

    child.ask('b');
    asleep({child.pid});
    same(walk(), child.pid, "after it ran");
    child.ask('n');
    asleep({child.pid});
    same(walk(), child.pid, "renamed");

    // Its parent ends: the grandchild is handed to another as the parent ends, before it is reaped.
    parent.ask('x');
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(parent.pid), &ended, WEXITED | WNOWAIT), 0);
    const auto orphaned = walk();
    same(orphaned, grandchild, "its parent ended, not yet reaped");
    EXPECT_NE(orphaned.at(grandchild).ppid, parent.pid);
    ::waitpid(parent.pid, nullptr, 0);
    same(walk(), grandchild, "its parent reaped");

    // Reniced from outside while it sleeps: its own figures stand, and the new nice value comes with a full
    // reading within sixteen.
    const auto niceBefore = walk().at(child.pid).nice;
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid), niceBefore + 1), 0);
    int readings = 0;
    for (; readings < 16 && walk().at(child.pid).nice == niceBefore; ++readings) {
    }
    EXPECT_GT(readings, 0) << "a process that has not run is not read again";
    EXPECT_LT(readings, 16) << "but fully read again at least every sixteenth reading";

    // The grandchild holds the child's command pipe too: the child sees its end once both let go.
    ::kill(grandchild, SIGKILL);
    ::close(child.commands);
    ::waitpid(child.pid, nullptr, 0);
    ::close(parent.commands);
    ::close(parent.answers);
    ::close(child.answers);
}
