/*
 * Checks how process details are read from a /proc tree, mostly against fixed trees so that exact
 * numbers can be expected. Each source built by makeLinuxProcessSource() reads below the root it
 * is given: the shared "procs" fixture or a TempTree filled by the test. Text parsers and
 * single-value readers are also called directly with odd input. One test reads the running machine
 * and can check only loose bounds, and one covers the in-memory fake.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/Base/Host.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista::platform;
using korvista::test::fixtureRoot;
using korvista::test::TempTree;

namespace {
// Boot time of the "procs" fixture in epoch seconds. Start times are expected as this value plus
// ticks since boot, so it has to agree with the fixture.
constexpr std::int64_t kBoot = 1700000000;
// Multiplies before dividing to keep fractions of a second: at 100 ticks per second, 1234 ticks
// give 12,340,000,000 ns, where dividing first would leave 12 whole seconds. The product fits 64
// bits up to about 18.4 billion ticks.
std::uint64_t nanosOfTicks(std::uint64_t ticks) {
    return ticks * 1'000'000'000 / clockTicksPerSecond();
}
}  // namespace

TEST(ProcessSource, ListsNumericEntriesInNumericOrder) {
    auto procs = makeLinuxProcessSource(fixtureRoot("procs"));
    // Sorting the folder names as text would put 1234 before 2. Process 999 is listed here
    // although reading it yields nothing.
    EXPECT_EQ(procs->allPids(), (std::vector<std::int32_t>{1, 2, 999, 1234, 4321}));
}

TEST(ProcessSource, ReadsTheUsersProcessWhole) {
    auto procs = makeLinuxProcessSource(fixtureRoot("procs"));
    const auto p = procs->info(1234);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pid, 1234);
    // The name itself holds a closing parenthesis and a space. Ending it at the first ")" would
    // give "evil" and shift all the fields after it.
    EXPECT_EQ(p->name, "evil) (name");
    EXPECT_EQ(p->state, 'R');
    EXPECT_EQ(p->status, kProcessRunning);
    EXPECT_EQ(p->ppid, 1);
    EXPECT_EQ(p->uid, 1000u);
    EXPECT_EQ(p->ruid, 1000u);
    EXPECT_EQ(p->gid, 1001u);
    EXPECT_EQ(p->userNanos, nanosOfTicks(1234));
    EXPECT_EQ(p->systemNanos, nanosOfTicks(567));
    EXPECT_EQ(p->childUserNanos, nanosOfTicks(89));
    EXPECT_EQ(p->childSystemNanos, nanosOfTicks(11));
    EXPECT_EQ(p->priority, 25);
    EXPECT_EQ(p->nice, 5);
    EXPECT_EQ(p->threads, 4);
    const auto hz = clockTicksPerSecond();
    EXPECT_EQ(p->startTicks, 123456u);
    // At 100 ticks per second, 123456 ticks split into 1234 whole seconds and 560,000
    // microseconds; startTime() joins both parts again.
    EXPECT_EQ(p->startSeconds, kBoot + static_cast<std::int64_t>(123456 / hz));
    EXPECT_EQ(p->startMicros, static_cast<std::int64_t>(123456 % hz * 1'000'000 / hz));
    EXPECT_DOUBLE_EQ(p->startTime(), static_cast<double>(kBoot) + 123456.0 / static_cast<double>(hz));
    EXPECT_EQ(p->virtualBytes, 987654321u);
    EXPECT_EQ(p->residentBytes, 10240u * 1024);
    EXPECT_EQ(p->anonymousBytes, 6000u * 1024);
    EXPECT_EQ(p->sharedBytes, 240u * 1024);
    EXPECT_EQ(p->swappedBytes, 512u * 1024);
    // Footprint is anonymous plus swapped memory, 6512 KiB here, so it can differ from the 10240
    // KiB resident size.
    EXPECT_EQ(p->footprintBytes, (6000u + 512) * 1024);
    EXPECT_EQ(p->minorFaults, 77u);
    EXPECT_EQ(p->majorFaults, 3u);
    EXPECT_EQ(p->readBytes, std::optional<std::uint64_t>(4096));
    EXPECT_EQ(p->writtenBytes, std::optional<std::uint64_t>(8192));
    EXPECT_FALSE(p->isKernelThread);

    EXPECT_EQ(procs->path(1234), std::optional<std::string>("/usr/bin/evil"));
    // Arguments are separated by NUL bytes, so a space inside one doesn't split it.
    EXPECT_EQ(procs->arguments(1234), (std::vector<std::string>{"evil", "--flag", "with space"}));
    EXPECT_EQ(procs->workingDirectory(1234), std::optional<std::string>("/home/user/work dir"));
    EXPECT_EQ(procs->cgroup(1234),
              std::optional<std::string>(
                  "/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.example.Evil-1234.scope"));
}

TEST(ProcessSource, OtherUsersAndKernelThreadsGivePartialInfo) {
    auto procs = makeLinuxProcessSource(fixtureRoot("procs"));
    const auto sshd = procs->info(4321);
    ASSERT_TRUE(sshd);
    EXPECT_EQ(sshd->status, kProcessStopped);
    EXPECT_EQ(sshd->uid, 0u);
    // Counters that can't be read come back empty rather than as zero, and their absence doesn't
    // make info() fail as a whole.
    EXPECT_FALSE(sshd->readBytes);
    EXPECT_FALSE(sshd->writtenBytes);
    EXPECT_FALSE(procs->path(4321));
    EXPECT_FALSE(procs->workingDirectory(4321));
    EXPECT_TRUE(procs->arguments(4321).empty());
    EXPECT_EQ(procs->cgroup(4321), std::optional<std::string>("/system.slice/ssh.service"));

    const auto kthread = procs->info(2);
    ASSERT_TRUE(kthread);
    EXPECT_TRUE(kthread->isKernelThread);
    EXPECT_EQ(kthread->ppid, 0);
    EXPECT_EQ(kthread->residentBytes, 0u);
    EXPECT_TRUE(procs->arguments(2).empty());
    EXPECT_FALSE(procs->path(2));

    EXPECT_EQ(procs->arguments(1), (std::vector<std::string>{"/sbin/init", "splash"}));
    EXPECT_EQ(procs->path(1), std::optional<std::string>("/usr/lib/systemd/systemd"));
}

TEST(ProcessSource, VanishedAndInvalidPidsGiveNothing) {
    auto procs = makeLinuxProcessSource(fixtureRoot("procs"));
    // 999 appears in the listing but can't be read, 5555 isn't listed, and 0 and -1 are no process
    // folders. All readers must answer with an empty result.
    for (const std::int32_t pid : {999, 5555, 0, -1}) {
        EXPECT_FALSE(procs->info(pid)) << pid;
        EXPECT_FALSE(procs->path(pid)) << pid;
        EXPECT_TRUE(procs->arguments(pid).empty()) << pid;
        EXPECT_FALSE(procs->workingDirectory(pid)) << pid;
        EXPECT_FALSE(procs->cgroup(pid)) << pid;
    }
}

TEST(ProcessSource, ControllingTerminalAndSessionComeFromStat) {
    ProcessInfo info;
    // After the name come state, parent, process group, session and terminal, so 505 is the
    // session and 34816 the terminal.
    ASSERT_TRUE(parseProcessStat(
        "511 (make) S 510 511 505 34816 520 4194560 0 0 0 0 1 1 0 0 20 0 1 0 100 4096 1 0 0 0 0 0 0", 0,
        info));
    EXPECT_EQ(info.terminal, 34816);
    EXPECT_EQ(info.session, 505);
    // Parsing into the same info must overwrite the earlier terminal, 34816, with 0.
    ASSERT_TRUE(parseProcessStat(
        "320 (sshd) S 1 320 320 0 -1 4194560 0 0 0 0 1 1 0 0 20 0 1 0 100 4096 1 0 0 0 0 0 0", 0, info));
    EXPECT_EQ(info.terminal, 0);
    EXPECT_EQ(info.session, 320);
}

TEST(ProcessSource, MalformedStatIsRejected) {
    ProcessInfo info;
    EXPECT_FALSE(parseProcessStat("", 0, info));
    // The rejected lines have no parentheses, too few fields after the name, or a closing
    // parenthesis ahead of the opening one.
    EXPECT_FALSE(parseProcessStat("12 no parens S 1 2 3", 0, info));
    EXPECT_FALSE(parseProcessStat("12 (short) S 1 2 3", 0, info));
    EXPECT_FALSE(parseProcessStat(")12 (", 0, info));
}

TEST(ProcessSource, StatusWithoutUidFallsBackToTheFolderOwner) {
    TempTree tree;
    // There is no status file, so the user must come from the owner of /proc/77, which this test
    // process created. The stat line has one resident page and a start of 0 ticks, hence
    // pageSize() bytes and a start equal to btime, 100.
    tree.file("/proc/stat", "btime 100\n")
        .file("/proc/77/stat",
              "77 (x) S 1 77 77 0 -1 0 0 0 0 0 100 0 0 0 20 0 1 0 0 4096 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
              "0\n");
    const auto p = makeLinuxProcessSource(tree.root())->info(77);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->uid, ::getuid());
    EXPECT_EQ(p->residentBytes, pageSize());
    EXPECT_EQ(p->startSeconds, 100);
}

TEST(ProcessSource, CgroupPrefersTheUnifiedHierarchy) {
    // The "0::" entry wins wherever it stands, then the name=systemd one; a plain controller such
    // as cpu is no substitute. Only the first two colons separate fields, so the path may contain
    // more.
    EXPECT_EQ(parseCgroup("1:name=systemd:/a\n0::/b\n"), std::optional<std::string>("/b"));
    EXPECT_EQ(parseCgroup("1:name=systemd:/a\n2:cpu:/c\n"), std::optional<std::string>("/a"));
    EXPECT_EQ(parseCgroup("2:cpu:/c\n"), std::nullopt);
    EXPECT_EQ(parseCgroup("0::/with:colon\n"), std::optional<std::string>("/with:colon"));
}

TEST(ProcessSource, LiveMachineIsSane) {
    auto& procs = ProcessSource::system();
    const auto pids = procs.allPids();
    ASSERT_FALSE(pids.empty());
    const auto self = procs.info(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->uid, ::geteuid());
    EXPECT_EQ(self->ppid, ::getppid());
    EXPECT_GT(self->residentBytes, 0u);
    EXPECT_TRUE(self->readBytes);
    const auto exe = procs.path(::getpid());
    ASSERT_TRUE(exe);
    // Depends on the test executable's file name, so renaming that binary breaks this check.
    EXPECT_NE(exe->find("PlatformTests"), std::string::npos);
    EXPECT_FALSE(procs.arguments(::getpid()).empty());
    EXPECT_TRUE(procs.cgroup(::getpid()));
    // Started after boot, and not in the future.
    EXPECT_GT(self->startSeconds, bootTimeSeconds().value_or(0) - 1);
    // The second of slack allows for start times built from whole-second boot times and clock
    // ticks.
    EXPECT_LE(self->startSeconds, static_cast<std::int64_t>(::time(nullptr)) + 1);
}

TEST(FakeProcessSource, ProcessesComeAndGo) {
    FakeProcessSource fake;
    ProcessInfo a;
    a.pid = 10;
    a.name = "a";
    fake.add(a);
    // The empty first member leaves this process without info while its path is still known,
    // imitating one that ends between listing and reading.
    fake.add(20, {std::nullopt, "/bin/b", {"b"}, std::nullopt, "/x.scope"});
    EXPECT_EQ(fake.allPids(), (std::vector<std::int32_t>{10, 20}));
    EXPECT_EQ(fake.info(10)->name, "a");
    EXPECT_FALSE(fake.info(20));  // listed, vanished when read
    EXPECT_EQ(fake.path(20), std::optional<std::string>("/bin/b"));
    fake.remove(10);
    EXPECT_FALSE(fake.info(10));
    EXPECT_EQ(fake.allPids(), (std::vector<std::int32_t>{20}));
}

TEST(ProcessSource, SingleReadsByPid) {
    TempTree tree;
    // The explicit length of 18 keeps the embedded NULs; without it the string would end after
    // "sh". The last piece has no closing NUL and is expected to be dropped.
    tree.file("/proc/10/cmdline", std::string("sh\0-c\0unterminated", 18))
        .link("/proc/10/cwd", "/home/ann/old (deleted)")
        .file("/proc/10/status", "Name:\tsh\nUid:\t1000\t0\t0\t0\n")
        .file("/proc/10/comm", "KorvistaWidgets\n")
        .file("/proc/11/status", "Name:\tbroken\n");
    EXPECT_EQ(processArguments(10, tree.root()), (std::vector<std::string>{"sh", "-c"}));
    // Linux appends " (deleted)" to the link target when the folder is gone; the reader strips it.
    EXPECT_EQ(processWorkingDirectory(10, tree.root()), "/home/ann/old");
    // The first Uid number is the real user, 1000, while the effective one next to it is 0.
    EXPECT_EQ(processRealUser(10, tree.root()), 1000u);
    // Unlike info(), this reader doesn't fall back to the folder's owner when the Uid line is
    // missing.
    EXPECT_FALSE(processRealUser(11, tree.root()));
    EXPECT_FALSE(processRealUser(12, tree.root()));
}
