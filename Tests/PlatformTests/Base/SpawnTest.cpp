/*
 * Runs real child processes through spawn and checks what comes back: status, signal, output, and
 * the flags for a time limit, a cancel or cut output. Most scripts go through /bin/sh and print
 * facts about themselves, such as their pid, which the test then compares or uses to look the
 * process up. Two further tests cover finding a program, by system path and on PATH. Signal
 * handling, PATH and the working folder belong to the whole test process, so a test that changes
 * one sets it again before it ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Spawn.hpp"
#include "Support/AsNobody.hpp"
#include "Support/TempTree.hpp"
#include "Support/TestEnv.hpp"

using namespace korvista::platform;
using namespace std::chrono_literals;

namespace {

// The script is a single argument, so the shell parses it whole. The shell is the direct child:
// status and signal in the result are the shell's, not those of a command it ran.
SpawnResult sh(const std::string& script, SpawnOptions options = {}) {
    return spawn({"/bin/sh", "-c", script}, options);
}

// True once the process is gone or only a zombie waiting for its parent.
bool goneOrZombie(pid_t pid) {
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // spaces or a ")". Searching for the last ")" steps over the name: in "123 (sh) Z 1" it is at
    // index 7 and the state at 9. A stat file that cannot be read counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

template <typename F>
bool eventually(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

}  // namespace

TEST(Spawn, ReportsExitCodesSignalsAndOutput) {
    struct Case {
        const char* script;
        int exitStatus;
        int termSignal;
        std::string output;
        std::string errorOutput;
    };
    // A child ended by a signal has exit status -1, and one that exited has signal 0, so the two
    // never mix. The printf case gives its length, 3, to keep the NUL: output must be carried as
    // bytes, not as a C string.
    const Case cases[] = {
        {"exit 0", 0, 0, "", ""},
        {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
        {"printf 'a\\0b'", 0, 0, std::string("a\0b", 3), ""},
        {"kill -9 $$", -1, SIGKILL, "", ""},
        {"kill -TERM $$", -1, SIGTERM, "", ""},
    };
    for (const auto& c : cases) {
        const auto r = sh(c.script);
        EXPECT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.exitStatus, c.exitStatus) << c.script;
        EXPECT_EQ(r.termSignal, c.termSignal) << c.script;
        EXPECT_EQ(r.output, c.output) << c.script;
        EXPECT_EQ(r.errorOutput, c.errorOutput) << c.script;
        EXPECT_FALSE(r.timedOut) << c.script;
        EXPECT_EQ(r.exited(), c.termSignal == 0) << c.script;
    }
}

TEST(Spawn, MergedOutputKeepsTheOrderWritten) {
    SpawnOptions options;
    options.mergeStderr = true;
    // The order between the streams can only survive if both are written to the same place. Read
    // from two pipes, the lines could not be put back in sequence. All the text therefore arrives
    // in output and errorOutput stays empty.
    const auto r = sh("echo a; echo b >&2; echo c; echo d >&2", options);
    EXPECT_EQ(r.output, "a\nb\nc\nd\n");
    EXPECT_EQ(r.errorOutput, "");
}

TEST(Spawn, MissingOrUnrunnableProgramIsNotStarted) {
    const auto missing = spawn({"/nonexistent/tool", "x"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.startError.empty());
    EXPECT_EQ(missing.exitStatus, -1);

    // A program its runner may read but not run is not started: not even root runs a file without an execute
    // bit, and another user than the owner needs the others' bit. 0 not started with a reason, 1 started and
    // run.
    const auto nobody = korvista::test::Nobody::find();
    // Declared outside the loop so that the folder lasts through all the cases, and left empty
    // when there is no other user to run as.
    std::optional<korvista::test::NobodyFolder> shared;
    if (nobody) shared.emplace(*nobody);
    const struct {
        const char* name;
        mode_t mode;
        bool byNobody;
        int outcome;
    } cases[] = {
        {"no execute bit", 0600, false, 0},
        {"only the owner's execute bit, run by another user", 0744, true, 0},
        {"everyone's execute bit, run by another user", 0755, true, 1},
    };
    for (const auto& c : cases) {
        // Without root the test cannot be another user; as root (and in CI) every case runs.
        if (c.byNobody && !nobody) continue;
        SCOPED_TRACE(c.name);
        // The mode goes into the name in decimal, 0600 as program-384 and 0755 as program-493, so
        // each case has a file of its own.
        const auto file = (c.byNobody ? shared->path() : std::filesystem::path(korvista::test::homeDir())) /
                          ("program-" + std::to_string(c.mode));
        // The unnamed stream closes the file at the end of this statement. Linux refuses to
        // execute a file that is still open for writing, which would fail the runnable case for
        // the wrong reason.
        std::ofstream(file) << "#!/bin/sh\necho hi\n";
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // Folds the result into one number. Besides 0 and 1, 2 means it started but printed
        // something else, and 3 that it did not start and gave no reason; no case expects these,
        // so either one fails.
        const auto run = [&] {
            const auto r = spawn({file.string()});
            if (r.started) return r.output == "hi\n" ? 1 : 2;
            return r.startError.empty() ? 3 : 0;
        };
        EXPECT_EQ(c.byNobody ? nobody->run(run) : run(), c.outcome);
    }
    EXPECT_FALSE(spawn({}).started);
    // No search path: a bare name is not looked up.
    EXPECT_FALSE(spawn({"sh", "-c", "exit 0"}).started);
}

TEST(Spawn, ChildStartsCleanAndInItsOwnGroup) {
    // stdin is /dev/null: a reader of standard input ends at once.
    const auto stdinCheck = sh("cat; readlink /proc/self/fd/0");
    EXPECT_EQ(stdinCheck.output, "/dev/null\n");

    // A descriptor the caller left inheritable does not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const auto fdCheck = sh("test -e /proc/$$/fd/" + std::to_string(leaky) + " && echo leaked || echo clean");
    ::close(leaky);
    EXPECT_EQ(fdCheck.output, "clean\n");

    // Own process group; the caller's ignored SIGPIPE is not inherited.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    // Field 5 of stat is the process group. Equal to the shell's own pid, it shows that the shell
    // leads a new group.
    const auto group = sh("echo $$; cut -d' ' -f5 /proc/$$/stat; grep SigIgn /proc/self/status");
    std::signal(SIGPIPE, oldPipe);
    std::istringstream lines(group.output);
    std::string self, pgrp, ignored;
    std::getline(lines, self);
    std::getline(lines, pgrp);
    std::getline(lines, ignored);
    EXPECT_EQ(self, pgrp);
    EXPECT_NE(pgrp, std::to_string(::getpgrp()));
    // The C library keeps its two internal real-time signals (32, 33) ignored across posix_spawn; the
    // standard signals must all be back to their defaults.
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    // The mask is hexadecimal after the 8 characters of "SigIgn:" and a tab, and signal n is bit
    // n-1. 0x7fffffff covers signals 1 to 31; an inherited SIGPIPE, 13, would show as 0x1000,
    // while 32 and 33 fall outside.
    const auto mask = std::stoull(ignored.substr(8), nullptr, 16);
    EXPECT_EQ(mask & 0x7fffffffull, 0u) << ignored;

    SpawnOptions options;
    options.workingDirectory = korvista::test::homeDir();
    // Of a name given twice the later value counts. An empty value sets the variable rather than
    // removing it: ${EMPTY_VAR-unset} would print "unset" only for a variable that is not set.
    // HOME, not listed here, still reaches the child.
    options.environment = {{"KORVISTA_SPAWN_TEST", "one"}, {"KORVISTA_SPAWN_TEST", "two"}, {"EMPTY_VAR", ""}};
    const auto env =
        sh("pwd; echo \"$KORVISTA_SPAWN_TEST\"; echo \"${EMPTY_VAR-unset}|\"; echo \"$HOME\"", options);
    EXPECT_EQ(env.output, korvista::test::homeDir() + "\ntwo\n|\n" + korvista::test::homeDir() + "\n");
}

TEST(Spawn, TimeLimitEndsTheWholeGroupEvenWhenAGrandchildHoldsTheOutput) {
    SpawnOptions options;
    options.timeoutSeconds = 1.5;
    const auto started = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipe, so ending the shell alone would leave the
    // reader without an end of file for 100 seconds. Returning within 60 shows that the sleep was
    // ended too.
    const auto r = sh("sleep 100 & echo $!; echo partial; sleep 100", options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGTERM);
    std::istringstream lines(r.output);
    std::string grandchild, partial;
    std::getline(lines, grandchild);
    std::getline(lines, partial);
    EXPECT_EQ(partial, "partial");
    ASSERT_FALSE(grandchild.empty());
    // Nothing here waits for the grandchild, so its end may show a little later than the call
    // returns, and it may stay a zombie until its new parent collects it.
    EXPECT_TRUE(eventually([&] { return goneOrZombie(std::stoi(grandchild)); }));
}

TEST(Spawn, IgnoredTerminateIsFollowedByKill) {
    SpawnOptions options;
    options.timeoutSeconds = 1.5;
    options.killGraceSeconds = 0.2;
    // The empty trap makes the shell ignore SIGTERM, and its sleep inherits that. The signal at
    // 1.5 seconds does nothing, and SIGKILL has to follow after the grace of 0.2.
    const auto r = sh("trap '' TERM; echo ready; sleep 100", options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGKILL);
    EXPECT_EQ(r.output, "ready\n");
}

TEST(Spawn, OutputHeldByAProcessThatLeftTheGroupIsAbandonedAfterTheLimit) {
    SpawnOptions options;
    options.timeoutSeconds = 1.5;
    options.killGraceSeconds = 0.1;
    // setsid puts the inner shell in a session and group of its own, out of reach of a signal to
    // the child's group, while it still holds the output pipe. The call must therefore stop
    // reading without an end of file. exec keeps the pid that was printed, so the kill at the end
    // hits the sleep itself.
    const auto r = sh("setsid sh -c 'echo $$; exec sleep 100' & wait", options);
    EXPECT_TRUE(r.timedOut);
    std::istringstream lines(r.output);
    std::string escaped;
    std::getline(lines, escaped);
    ASSERT_FALSE(escaped.empty());
    ::kill(std::stoi(escaped), SIGKILL);  // the process this test started
}

TEST(Spawn, ReadsLargeOutputWholeAndCapsBeyondTheLimit) {
    // Far more than a pipe holds, so the output has to be read while the child still runs; waiting
    // for its exit first would block both sides.
    const auto whole = spawn({"/usr/bin/head", "-c", "5000000", "/dev/zero"});
    EXPECT_EQ(whole.exitStatus, 0);
    EXPECT_EQ(whole.output.size(), 5000000u);
    EXPECT_FALSE(whole.truncated);

    SpawnOptions options;
    options.outputLimit = 1000;
    // The limit holds for each stream on its own: 1000 bytes are kept of the 300005 on standard
    // output and 1000 of the 300000 on standard error. The rest is still drained, or the script
    // would never reach its end.
    const auto capped = sh("head -c 300000 /dev/zero; echo tail; head -c 300000 /dev/zero >&2", options);
    EXPECT_EQ(capped.exitStatus, 0);  // the child never stalled on a full pipe
    EXPECT_EQ(capped.output.size(), 1000u);
    EXPECT_EQ(capped.errorOutput.size(), 1000u);
    EXPECT_TRUE(capped.truncated);
}

TEST(Spawn, ToolsResolveByNameOnThisMachine) {
    EXPECT_EQ(resolveTool("/bin/sh"), "/bin/sh");
    // The folder given is only a first guess; the file's name is then looked for elsewhere. Where
    // /bin is a link to /usr/bin both answers name the same shell, so either is accepted.
    const auto moved = resolveTool("/usr/sbin/sh");  // not where this machine keeps it
    EXPECT_TRUE(moved == "/usr/bin/sh" || moved == "/bin/sh") << moved;
    EXPECT_EQ(resolveTool("/usr/libexec/Nowhere/korvista-no-such-tool"), "");
    EXPECT_EQ(resolveTool(""), "");
    EXPECT_EQ(resolveTool("/usr/bin/"), "");
    EXPECT_EQ(resolveTool("/usr/bin/.."), "");
    EXPECT_EQ(resolveTool("sh"), "");  // a bare name is not a system path
}

TEST(Spawn, ProgramsAreFoundOnTheSearchPathInOrder) {
    korvista::test::TempTree tree;
    tree.file("/first/tool", "#!/bin/sh\n").file("/second/tool", "#!/bin/sh\n").folder("/third/tool");
    tree.file("/plain/tool", "not a program");
    const auto path = [&](const char* p) { return tree.root().path(p).string(); };
    ::chmod(path("/first/tool").c_str(), 0755);
    ::chmod(path("/second/tool").c_str(), 0755);
    const char* saved = std::getenv("PATH");
    // Copied before the first setenv, which may invalidate the pointer getenv returned.
    const std::string old = saved != nullptr ? saved : "";
    // Entries are tried from left to right, and a file without an execute bit or a folder of that
    // name is passed over, so the first case ends at /second although /first also has the tool.
    // Relative entries and empty ones are skipped.
    const struct {
        std::string search;
        std::string found;
    } cases[] = {
        {path("/plain") + ":" + path("/third") + ":" + path("/second") + ":" + path("/first"),
         path("/second/tool")},
        {"relative:" + path("/first"), path("/first/tool")},
        {":" + path("/plain") + ":" + path("/third"), ""},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.search.c_str(), 1);
        EXPECT_EQ(findInSearchPath("tool"), c.found) << c.search;
    }
    const auto folder = std::filesystem::current_path();
    // From here "." does name a folder with a runnable tool, so the empty answer comes from the
    // rule and not from a missing file.
    std::filesystem::current_path(path("/first"));
    ::setenv("PATH", ".:first", 1);
    EXPECT_EQ(findInSearchPath("tool"), "") << "the working folder is never searched";
    std::filesystem::current_path(folder);
    ::unsetenv("PATH");
    EXPECT_EQ(findInSearchPath("tool"), "");
    ::setenv("PATH", old.c_str(), 1);
}

TEST(Spawn, CancelBeforeTheStartStartsNothing) {
    SpawnCancel cancel;
    cancel.cancel();
    // The script's only effect is this file, so its absence proves that nothing ran, whatever the
    // result claims.
    const auto marker = std::filesystem::path(korvista::test::homeDir()) / "cancel-never-started";
    SpawnOptions options;
    options.cancel = &cancel;
    const auto r = sh("touch " + marker.string(), options);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Spawn, CancelEndsARunningChildAndItsGroup) {
    SpawnCancel cancel;
    SpawnOptions options;
    options.cancel = &cancel;
    // The child says through a pipe of its own that it has printed its line; then it is cancelled. The
    // shell's sleep holds the output open, so only ending the group lets the call return.
    const auto said = std::filesystem::path(korvista::test::homeDir()) / "cancel-said";
    ASSERT_EQ(::mkfifo(said.c_str(), 0600), 0);
    std::thread stopper([&] {
        // Opening with O_NONBLOCK returns even before the child has opened its end, while the
        // child's own open waits for a reader, so either side may come first. The poll then waits
        // up to 60 seconds for the line.
        const int fd = ::open(said.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60'000), 1) << "the child printed its line";
        ::close(fd);
        cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // "started" is written before the pipe is touched, so it is already in the output when the
    // cancel comes. "late" would appear if only the sleep were ended and the shell went on.
    const auto r = sh("echo started; echo > '" + said.string() + "'; sleep 60; echo late", options);
    stopper.join();
    std::filesystem::remove(said);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGTERM);
    EXPECT_EQ(r.output, "started\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // A cancel after the child ended changes nothing that was read.
    SpawnCancel late;
    options.cancel = &late;
    const auto done = sh("echo done", options);
    late.cancel();
    EXPECT_FALSE(done.cancelled);
    EXPECT_EQ(done.output, "done\n");
}

// Every way a spawn ends gives back every descriptor it opened: the pipes' ends, the pidfd and the cancel's
// eventfd. A leak here adds up over a long session of tool runs.
TEST(Spawn, EveryWayItEndsLeavesNoDescriptorOpen) {
    // Walking the folder opens a descriptor that is counted too. It is in every count alike, so
    // comparing two counts cancels it out.
    const auto openDescriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool mergeStderr;
        double timeoutSeconds;
        bool cancelFirst;
        bool started;
    };
    const Case cases[] = {
        {"both streams", {"/bin/sh", "-c", "echo out; echo err >&2"}, false, 0, false, true},
        {"merged streams", {"/bin/sh", "-c", "echo out; echo err >&2"}, true, 0, false, true},
        {"missing program", {"/nonexistent/tool"}, false, 0, false, false},
        {"time limit", {"/bin/sh", "-c", "exec sleep 60"}, false, 0.05, false, true},
        {"cancelled before the start", {"/bin/sh", "-c", "exit 0"}, false, 0, true, false},
    };
    const std::size_t before = openDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the cancel object and the result before the descriptors are
            // counted; one still alive could hold its own descriptor and look like a leak.
            SpawnCancel cancel;
            if (c.cancelFirst) cancel.cancel();
            SpawnOptions options;
            options.mergeStderr = c.mergeStderr;
            options.timeoutSeconds = c.timeoutSeconds;
            options.killGraceSeconds = 0.05;
            options.cancel = &cancel;
            const auto r = spawn(c.argv, options);
            EXPECT_EQ(r.started, c.started);
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}
