/*
 * Checks that a process's start time is worked out from /proc and that a signal goes out only when
 * pid and start time both match, since a pid alone can be reused. The start-time cases read a
 * fabricated tree under the test home, then this process's real entry. The signal cases use live
 * processes, whose start time is sampled first and handed back with the pid.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Processes/ProcessControl.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista::platform;
namespace fs = std::filesystem;

namespace {

extern "C" char** environ;

// A child of this test that sleeps until it is signalled; reaped by the test.
pid_t startSleeper() {
    pid_t pid = -1;
    // Writable arrays, since argv holds pointers to non-const char.
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {sleepPath, seconds, nullptr};
    if (::posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read; an existing file is replaced.
    std::ofstream(p) << text;
}

std::string statLine(const std::string& name, std::uint64_t startTicks) {
    // Fields 3..52 after the name; field 22 is the start.
    std::string rest = "S 1 100 100 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 " + std::to_string(startTicks);
    for (int f = 23; f <= 52; ++f) rest += " 0";
    return "4242 (" + name + ") " + rest + "\n";
}

}  // namespace

TEST(ProcessControl, StartTimeFromStatAndBootTime) {
    const fs::path root = fs::path(korvista::test::homeDir()) / "proc-tree";
    const long hz = ::sysconf(_SC_CLK_TCK);
    write(root / "proc/stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses 5\n");
    // The name holds a space and both parentheses, so fields can only be counted from the last
    // closing one. With 100 ticks a second the start is 12350 ticks, 123.5 s after boot, which
    // gives 1700000123.5.
    write(root / "proc/4242/stat",
          statLine("a) b (c", static_cast<std::uint64_t>(hz) * 123 + static_cast<std::uint64_t>(hz) / 2));
    write(root / "proc/77/stat", "77 (short) S 1 2\n");
    write(root / "proc/78/stat", "78 (x) S 1 100 100 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 12z 0 0\n");
    const FsRoot tree(root);
    const auto start = processStartTime(4242, tree);
    ASSERT_TRUE(start.has_value());
    EXPECT_DOUBLE_EQ(*start, 1700000123.5);
    EXPECT_FALSE(processStartTime(77, tree).has_value());    // too few fields
    EXPECT_FALSE(processStartTime(78, tree).has_value());    // start is not a number
    EXPECT_FALSE(processStartTime(9999, tree).has_value());  // gone
    EXPECT_FALSE(processStartTime(0, tree).has_value());
    EXPECT_FALSE(processStartTime(-1).has_value());

    // Process 4242 keeps its valid stat file, so only the lost btime can make this fail, and a
    // boot time remembered from the earlier call would show.
    write(root / "proc/stat", "cpu  1 2 3 4\n");  // no boot time
    EXPECT_FALSE(processStartTime(4242, tree).has_value());

    const auto self = processStartTime(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_LT(std::fabs(*self - static_cast<double>(std::time(nullptr))), 3600.0);
}

TEST(ProcessControl, SignalsOnlyTheCheckedProcess) {
    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);
    const auto start = processStartTime(child);
    ASSERT_TRUE(start.has_value());

    // A process started 2 ms after the sampled one is another process; 0.5 ms is within the allowance.
    EXPECT_EQ(signalProcess(child, *start - 0.002, SIGTERM), SignalResult::identityChanged);
    EXPECT_EQ(signalProcess(child, *start + 0.002, SIGTERM), SignalResult::identityChanged);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);  // still running: nothing was sent
    // Signal 0 delivers nothing, so the child is still there for the SIGTERM below.
    EXPECT_EQ(signalProcess(child, *start + 0.0005, 0), SignalResult::sent);

    EXPECT_EQ(signalProcess(child, *start, SIGTERM), SignalResult::sent);
    // Reaping matters here: until then the ended child stays a zombie that keeps its pid.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    EXPECT_EQ(signalProcess(child, *start, SIGTERM), SignalResult::noProcess);  // reaped
    EXPECT_EQ(signalProcess(0, 0, 0), SignalResult::noProcess);
    EXPECT_EQ(signalProcess(-1, 0, SIGTERM), SignalResult::noProcess);
}

TEST(ProcessControl, OtherUsersProcessIsNotPermitted) {
    if (::geteuid() != 0) {
        const auto init = processStartTime(1);
        if (!init) GTEST_SKIP() << "pid 1 is not visible";
        EXPECT_EQ(signalProcess(1, *init, 0), SignalResult::notPermitted);
        return;
    }
    // As root, a child that drops to "nobody" asks about this process.
    const auto parentStart = processStartTime(::getpid());
    ASSERT_TRUE(parentStart.has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the child may no longer change it. Status 3
        // tells a failed drop from a wrong result, which exits with 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto r = signalProcess(::getppid(), *parentStart, 0);
        ::_exit(r == SignalResult::notPermitted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
