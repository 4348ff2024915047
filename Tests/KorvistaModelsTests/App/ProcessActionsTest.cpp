#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;
using platform::SignalResult;

namespace {

// A machine of scripted processes: which pids still are the sampled ones, which refuse signals, and the
// signals that went out.
struct FakeMachine {
    std::int32_t own = 500;
    std::uint32_t ownUID = 0;         // runs as root
    std::set<std::int32_t> gone;      // exited or reused since the sample
    std::set<std::int32_t> refusing;  // belong to someone else
    std::vector<std::pair<std::int32_t, int>> sent;
    std::vector<ProcessActions::RunningApp> apps;
    std::vector<std::pair<std::int32_t, bool>> terminated;

    ProcessActions::System system() {
        ProcessActions::System s;
        s.ownPID = own;
        s.ownUID = ownUID;
        s.isSame = [this](std::int32_t pid, double, bool) { return !gone.contains(pid); };
        s.send = [this](std::int32_t pid, double, bool, int signal) {
            if (gone.contains(pid)) return SignalResult::identityChanged;
            if (refusing.contains(pid)) return SignalResult::notPermitted;
            sent.emplace_back(pid, signal);
            return SignalResult::sent;
        };
        s.runningApps = [this](const std::string&) {
            auto copy = apps;
            for (auto& app : copy) {
                const auto pid = app.pid;
                app.terminate = [this, pid](bool force) { terminated.emplace_back(pid, force); };
            }
            return copy;
        };
        s.runningApp = [this](std::int32_t pid) -> std::optional<ProcessActions::RunningApp> {
            for (const auto& app : apps)
                if (app.pid == pid)
                    return ProcessActions::RunningApp{pid, app.bundlePath, [this, pid](bool force) {
                                                          terminated.emplace_back(pid, force);
                                                      }};
            return std::nullopt;
        };
        return s;
    }
};

ProcessSample process(std::int32_t pid, std::string name = "worker", std::uint32_t uid = 0) {
    ProcessSample p;
    p.pid = pid;
    p.uid = uid;
    p.name = std::move(name);
    p.startTime = 1000 + pid;
    return p;
}

AppGroup group(std::vector<ProcessSample> processes) {
    AppGroup g;
    g.id = "tool:worker";
    g.name = "Worker";
    g.processes = std::move(processes);
    return g;
}

}  // namespace

TEST(ProcessActions, NeverSignalsItselfPidZeroOrOneOrAReusedPid) {
    FakeMachine m;
    m.gone = {40};
    const auto g = group({process(0), process(1), process(m.own), process(40), process(30)});
    const auto system = m.system();
    EXPECT_TRUE(ProcessActions::quit(g, true, system).done);
    EXPECT_EQ(m.sent, (std::vector<std::pair<std::int32_t, int>>{{30, SIGKILL}}));
}

TEST(ProcessActions, GroupSignalsHighestPidFirstAndFailsWhenNothingGoes) {
    FakeMachine m;
    const auto system = m.system();
    EXPECT_TRUE(ProcessActions::quit(group({process(10), process(30), process(20)}), false, system).done);
    EXPECT_EQ(m.sent,
              (std::vector<std::pair<std::int32_t, int>>{{30, SIGTERM}, {20, SIGTERM}, {10, SIGTERM}}));

    m.refusing = {10, 20};
    const auto outcome = ProcessActions::quit(group({process(10), process(20)}), false, system);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message,
              AppGroup::systemName() +
                  " did not allow Korvista to stop Worker. It belongs to another user or to the system.");
    EXPECT_TRUE(ProcessActions::quit(group({}), false, system).done) << "a group without processes";
}

TEST(ProcessActions, RunningApplicationIsAskedOnlyWhenItIsTheGroupsOwn) {
    FakeMachine m;
    auto g = group({process(10), process(11)});
    g.bundleID = "org.example.Editor";
    g.bundlePath = "/usr/share/applications/editor.desktop";
    m.apps = {{99, g.bundlePath, {}}, {10, std::string("/opt/other/editor.desktop"), {}}};
    const auto system = m.system();
    ProcessActions::quit(g, false, system);
    EXPECT_TRUE(m.terminated.empty()) << "another copy and a foreign pid are left alone";
    EXPECT_EQ(m.sent.size(), 2u) << "the group's own processes get signals instead";

    m.sent.clear();
    m.apps = {{10, std::string("/usr/share/applications/../applications/editor.desktop"), {}}};
    EXPECT_TRUE(ProcessActions::quit(g, true, system).done);
    EXPECT_EQ(m.terminated, (std::vector<std::pair<std::int32_t, bool>>{{10, true}}));
    EXPECT_EQ(m.sent, (std::vector<std::pair<std::int32_t, int>>{{10, SIGKILL}, {11, SIGKILL}}))
        << "force also kills the group's processes that still match";

    m.sent.clear();
    m.terminated.clear();
    ProcessActions::quit(g, false, system);
    EXPECT_EQ(m.terminated.size(), 1u);
    EXPECT_TRUE(m.sent.empty()) << "a plain quit only asks the application";
}

TEST(ProcessActions, SingleProcess) {
    FakeMachine m;
    m.gone = {12};
    const auto system = m.system();
    auto outcome = ProcessActions::quit(process(12, "node"), false, system);
    EXPECT_EQ(outcome.message, "node (pid 12) has already quit.");

    auto paused = process(13);
    paused.isPaused = true;
    EXPECT_TRUE(ProcessActions::quit(paused, false, system).done);
    EXPECT_EQ(m.sent, (std::vector<std::pair<std::int32_t, int>>{{13, SIGCONT}, {13, SIGTERM}}));

    m.refusing = {14};
    outcome = ProcessActions::quit(process(14, "daemon"), true, system);
    EXPECT_EQ(outcome.message, AppGroup::systemName() + " did not allow Korvista to stop daemon (pid 14).");
    EXPECT_FALSE(ProcessActions::quit(process(m.own), true, system).done);
}

// Even as root, a quit goes only to root's own processes, and the system group is never quit as a whole,
// by the app list, the panel or an automation alike.
TEST(ProcessActions, SystemGroupAndOtherUsersProcessesAreNeverSignalled) {
    struct Case {
        const char* what;
        AppGroup::Kind kind;
        std::vector<std::uint32_t> uids;
        bool force;
        std::vector<std::int32_t> signalled;
        bool done;
    };
    const Case cases[] = {
        {"system group", AppGroup::Kind::system, {0, 0}, false, {}, false},
        {"system group, forced", AppGroup::Kind::system, {0, 0}, true, {}, false},
        {"a user's tool", AppGroup::Kind::tool, {1000, 1000}, false, {}, false},
        {"a group of two owners", AppGroup::Kind::tool, {1000, 0}, true, {21}, true},
        {"root's own tool", AppGroup::Kind::tool, {0, 0}, false, {21, 20}, true},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        auto g = group({process(20, "a", c.uids[0]), process(21, "b", c.uids[1])});
        g.kind = c.kind;
        const auto outcome = ProcessActions::quit(g, c.force, m.system());
        std::vector<std::int32_t> pids;
        for (const auto& [pid, signal] : m.sent) pids.push_back(pid);
        EXPECT_EQ(pids, c.signalled) << c.what;
        EXPECT_EQ(outcome.done, c.done) << c.what;
    }
    auto system = group({process(20)});
    system.kind = AppGroup::Kind::system;
    EXPECT_FALSE(ProcessActions::mayActOnGroup(system));

    FakeMachine m;
    const auto theirs = ProcessActions::quit(process(30, "editor", 1000), true, m.system());
    EXPECT_EQ(theirs.message,
              "editor (pid 30) belongs to another user. Korvista only stops your own processes.");
    EXPECT_TRUE(m.sent.empty());
    EXPECT_TRUE(
        ProcessActions::quit(process(31, "make", 0), false, m.system()).done);  // inside the system group too
}

TEST(ProcessActions, LiveSystemRefusesThisProcessAndInit) {
    // Against the real machine: the application's own pid and pid 1 are never eligible.
    const auto& live = ProcessActions::System::system();
    auto own = process(live.ownPID, "self", live.ownUID);
    EXPECT_FALSE(ProcessActions::eligible(own, live));
    EXPECT_FALSE(ProcessActions::eligible(process(1), live));
    EXPECT_FALSE(ProcessActions::quit(own, true).done);
}

TEST(ProcessActions, LiveSignalGoesOnlyToTheSampledProcess) {
    // A child of this test: quitting it with a start time that does not match (its pid reused, as far as the
    // check can tell) sends nothing; with its own start time it receives SIGTERM.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::optional<double> start;
    test::pollUntil([&] { return (start = platform::processStartTime(child)).has_value(); });
    ASSERT_TRUE(start);
    ProcessSample sample;
    sample.pid = child;
    sample.uid = ::getuid();
    sample.name = "sleep";
    sample.startTime = *start + 5;
    const auto refused = ProcessActions::quit(sample, false);
    EXPECT_FALSE(refused.done);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child must still run";

    sample.startTime = *start;
    EXPECT_TRUE(ProcessActions::quit(sample, false).done);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}
