/*
 * Checks that a signal reaches a process only while it is still the one that was sampled, since
 * the system reuses pids. isSame() compares start times when the sample had details, and otherwise
 * judges by what the probe reports about the pid. Two tests feed it a made-up machine; the last
 * one drives isSame() and send() against a real child through stop, continue, kill and reaping.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "KorvistaCore/Model/ProcessIdentity.hpp"

namespace ProcessIdentity = korvista::ProcessIdentity;
using korvista::platform::SignalResult;

// POSIX leaves it to the program to declare environ. The declaration stands outside the unnamed
// namespace and has C linkage so that it names the C library's variable.
extern "C" char** environ;

namespace {

// Gives the child's pid, or -1 if it could not be started; posix_spawn returns an error number and
// not -1. The strings are arrays because argv needs writable char pointers. The caller has to kill
// and reap the child, which otherwise sleeps for 300 seconds.
pid_t startSleeper() {
    pid_t pid = -1;
    char path[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {path, seconds, nullptr};
    return ::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// A machine where the listed pids have the given start times and kill(pid, 0) gives the listed errno.
ProcessIdentity::Probe fakeMachine(std::map<int, double> starts, std::map<int, int> signalErrors) {
    // Both lambdas copy their map, so the probe stays usable after this function's parameters are
    // gone.
    return {[starts](std::int32_t pid) -> std::optional<double> {
                const auto it = starts.find(pid);
                if (it == starts.end()) return std::nullopt;
                return it->second;
            },
            [signalErrors](std::int32_t pid) {
                const auto it = signalErrors.find(pid);
                // 0 means the signal would be allowed; an unlisted pid answers ESRCH, as kill does
                // for a process that does not exist.
                return it == signalErrors.end() ? ESRCH : it->second;
            }};
}

}  // namespace

TEST(ProcessIdentity, StartTimeDecidesWithDetails) {
    // Near 1.7e9 neighbouring doubles are about 0.24 microseconds apart, so offsets of 0.5 ms and
    // 2 ms survive the addition.
    const double sampled = 1700000000.25;
    const auto probe =
        fakeMachine({{10, sampled + 0.0005}, {11, sampled + 0.002}, {12, sampled - 0.002}}, {});
    EXPECT_TRUE(ProcessIdentity::isSame(10, sampled, true, probe));   // 0.5 ms apart: the same
    EXPECT_FALSE(ProcessIdentity::isSame(11, sampled, true, probe));  // started 2 ms later: reused pid
    EXPECT_FALSE(ProcessIdentity::isSame(12, sampled, true, probe));
    EXPECT_FALSE(ProcessIdentity::isSame(13, sampled, true, probe));  // gone
}

TEST(ProcessIdentity, RestrictedSampleNeedsAnotherUsersLiveProcess) {
    // Pid 21 gives EPERM just like 20, so only its readable start time can rule it out. -1 and 0
    // give EPERM too, so they have to be refused for their value: kill() takes them as many
    // processes at once.
    const auto probe = fakeMachine({{21, 5.0}}, {{20, EPERM}, {21, EPERM}, {22, 0}, {-1, EPERM}, {0, EPERM}});
    EXPECT_TRUE(ProcessIdentity::isSame(20, 0, false, probe));   // exists, belongs to someone else
    EXPECT_FALSE(ProcessIdentity::isSame(21, 0, false, probe));  // readable now: not the restricted one
    EXPECT_FALSE(ProcessIdentity::isSame(22, 0, false, probe));  // reused by a process of this user
    EXPECT_FALSE(ProcessIdentity::isSame(23, 0, false, probe));  // ended
    EXPECT_FALSE(ProcessIdentity::isSame(-1, 0, false, probe));  // "every process" is never a sample
    EXPECT_FALSE(ProcessIdentity::isSame(0, 0, false, probe));
}

TEST(ProcessIdentity, RealChildIsSignalledOnlyWhileItIsTheSampledOne) {
    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);
    const auto start = korvista::platform::processStartTime(child);
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(ProcessIdentity::isSame(child, *start, true));
    EXPECT_FALSE(ProcessIdentity::isSame(child, *start + 0.002, true));
    EXPECT_FALSE(ProcessIdentity::isSame(child, *start, false));  // its details are readable

    EXPECT_EQ(ProcessIdentity::send(child, *start + 0.002, true, SIGKILL), SignalResult::identityChanged);
    EXPECT_EQ(ProcessIdentity::send(child, *start, false, SIGKILL), SignalResult::identityChanged);
    int status = 0;
    // With WNOHANG, 0 means the child has not changed state, which shows that neither refused
    // SIGKILL was delivered.
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);

    EXPECT_EQ(ProcessIdentity::send(child, *start, true, SIGSTOP), SignalResult::sent);
    // WUNTRACED makes waitpid report a stopped child; without it this call would wait for an exit
    // that a stopped process never reaches.
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(ProcessIdentity::send(child, *start, true, SIGCONT), SignalResult::sent);
    EXPECT_EQ(ProcessIdentity::send(child, *start, true, SIGKILL), SignalResult::sent);
    // A killed child keeps its pid as a zombie until it is reaped, so the checks for a vanished
    // process have to come after this wait.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(ProcessIdentity::isSame(child, *start, true));
    EXPECT_EQ(ProcessIdentity::send(child, *start, true, SIGKILL), SignalResult::noProcess);
}
