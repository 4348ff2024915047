/*
 * Runs real child processes through ToolRunner::run and checks the status, the captured text and
 * the truncation flag it returns. The status is the tool's exit code, the signal number if a
 * signal ended it, or -1 if it could not be started. Shell scripts provoke the hard cases: time
 * limits, leftover children, large output and broken text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "KorvistaCore/Model/ToolRunner.hpp"

namespace ToolRunner = korvista::ToolRunner;
using namespace std::chrono_literals;

namespace {
// The 60 second default is a ceiling for scripts that end by themselves; tests of the time limit
// pass their own value.
ToolRunner::Result sh(const std::string& script, double timeout = 60) {
    return ToolRunner::run("/bin/sh", {"-c", script}, timeout);
}
}  // namespace

TEST(ToolRunner, StatusAndMergedOutput) {
    const auto quiet = sh("exit 0");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, "");
    EXPECT_TRUE(quiet.succeeded());

    const auto both = sh("echo one; echo two >&2; echo three; exit 4");
    EXPECT_EQ(both.status, 4);
    // The order one, two, three holds because both streams go into the same output as they are
    // written.
    EXPECT_EQ(both.output, "one\ntwo\nthree\n");
    EXPECT_FALSE(both.succeeded());

    // Arguments go through as they are: no shell sees them.
    const auto args =
        ToolRunner::run("/bin/sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*"}, 60);
    // The "sh" after the script becomes $0, and printf repeats its format for the three remaining
    // arguments. An extra round of shell expansion would have replaced $HOME and *.
    EXPECT_EQ(args.output, "a b|$HOME|*|");
}

TEST(ToolRunner, StartFailureIsMinusOneWithTheReason) {
    const auto r = ToolRunner::run("/nonexistent/korvista-tool", {"x"}, 5);
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.output.empty());
    EXPECT_NE(r.output.find("/nonexistent/korvista-tool"), std::string::npos);
    EXPECT_FALSE(r.succeeded());
}

TEST(ToolRunner, ToolIsFoundOnThisMachineByItsSystemPath) {
    // Many Linux systems have no sh in /usr/sbin; there this passes just if the runner looks
    // beyond the path it is given.
    const auto r = ToolRunner::run("/usr/sbin/sh", {"-c", "echo found"}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "found\n");
}

TEST(ToolRunner, TimeLimitTerminatesAndKeepsPartialOutput) {
    const auto r = sh("echo partial; sleep 100", 1.5);
    // 15 is SIGTERM. Text written before the limit is kept.
    EXPECT_EQ(r.status, 15);
    EXPECT_EQ(r.output, "partial\n");

    // A limit of 0 asks for termination at once.
    const auto zero = sh("sleep 100; echo late", 0);
    EXPECT_EQ(zero.status, 15);
    EXPECT_EQ(zero.output, "");
}

TEST(ToolRunner, GroupIsEndedEvenWhenTheToolIgnoresTerminateOrLeavesAChild) {
    // A background child keeps the output open after the tool exits; the limit ends it.
    const auto start = std::chrono::steady_clock::now();
    const auto orphan = sh("sleep 100 & echo started; exit 0", 1.5);
    // The sleeping child would hold the output open for 100 seconds, so ending in under 60 shows
    // that the limit cut it off. The status is still the shell's own 0.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(orphan.status, 0);
    EXPECT_EQ(orphan.output, "started\n");

    // A tool that ignores the terminate request is killed after the grace period.
    const auto stubborn = sh("trap '' TERM; echo stubborn; sleep 100", 1.5);
    // 9 is SIGKILL, which a process cannot trap or ignore.
    EXPECT_EQ(stubborn.status, 9);
    EXPECT_EQ(stubborn.output, "stubborn\n");
}

TEST(ToolRunner, StandardInputIsEmpty) {
    const auto r = ToolRunner::run("/bin/cat", {}, 60);  // would wait forever on an inherited terminal
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(ToolRunner, LargeOutputWholeAndCapBeyondTheLimit) {
    // Six million bytes far exceed a pipe's buffer, so the output has to be drained while the tool
    // is still running; waiting for its exit first would block both sides.
    const auto whole = sh("head -c 6000000 /dev/zero | tr '\\0' 'x'");
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.output.size(), 6000000u);
    EXPECT_EQ(whole.output.find_first_not_of('x'), std::string::npos);
    EXPECT_FALSE(whole.truncated);

    const auto capped = sh("head -c " + std::to_string(ToolRunner::kOutputLimit + 5000000) + " /dev/zero");
    // Status 0 shows that head could write everything, including the 5,000,000 bytes past the cap
    // that are dropped.
    EXPECT_EQ(capped.status, 0);
    EXPECT_EQ(capped.output.size(), ToolRunner::kOutputLimit);
    EXPECT_TRUE(capped.truncated);
}

TEST(ToolRunner, IllFormedBytesBecomeReplacementCharacters) {
    // Octal 377 is a byte that UTF-8 does not use. 342 202 is a three-byte sequence cut short and
    // gives one replacement for both bytes, while 303 251 is a valid character and stays.
    const auto r = sh("printf 'a\\377b\\342\\202c\\303\\251'");
    EXPECT_EQ(r.output,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xC3\xA9");
}
