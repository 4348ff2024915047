#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "Korvista/Models/Processes/ProcessActions.hpp"
#include "Support/AsNobody.hpp"
#include "Support/Openbox.hpp"
#include "Support/Waiting.hpp"
#include "Support/Xvfb.hpp"

using namespace korvista;
using platform::SignalResult;

namespace {

// The session's windows as a window manager lists them; closing one records it, unless it takes no request
// (no window manager and no WM_DELETE_WINDOW).
struct FakeWindows final : platform::WindowSystem {
    std::vector<platform::TopLevelWindow> list;
    std::set<std::uint32_t> unclosable;
    std::vector<std::uint32_t>* closed = nullptr;

    std::vector<platform::TopLevelWindow> windows() override { return list; }
    std::optional<std::uint32_t> currentDesktop() override { return 0; }
    std::optional<std::uint32_t> activeWindow() override { return std::nullopt; }
    void ping(std::uint32_t, std::uint32_t) override {}
    std::vector<platform::PingReply> replies() override { return {}; }
    void iconify(std::uint32_t) override {}
    void activate(std::uint32_t) override {}
    bool isHidden(std::uint32_t) override { return false; }
    bool exists(std::uint32_t) override { return true; }
    bool close(const platform::TopLevelWindow& window) override {
        if (unclosable.contains(window.id)) return false;
        closed->push_back(window.id);
        return true;
    }
};

// A window of a local client, whose owner the X server names.
platform::TopLevelWindow window(std::uint32_t id, std::int32_t pid, bool normal = true) {
    platform::TopLevelWindow w;
    w.id = id;
    w.pid = pid;
    w.clientPid = pid;
    w.normal = normal;
    w.takesDelete = true;
    return w;
}

// A machine of scripted processes: which pids still are the sampled ones, which refuse signals, the signals
// that went out, and the session's windows (none: no X11 display) and the ones asked to close.
struct FakeMachine {
    std::int32_t own = 500;
    std::uint32_t ownUID = 0;         // runs as root
    std::set<std::int32_t> gone;      // exited or reused since the sample
    std::set<std::int32_t> refusing;  // the kernel lets this application signal none of them
    std::vector<std::pair<std::int32_t, int>> sent;
    std::optional<std::vector<platform::TopLevelWindow>> windows;
    std::set<std::uint32_t> unclosable;
    std::vector<std::uint32_t> closed;

    ProcessActions::System system() {
        ProcessActions::System s;
        s.ownPID = own;
        s.ownUID = ownUID;
        s.isSame = [this](std::int32_t pid, double, bool) { return !gone.contains(pid); };
        s.maySignal = [this](std::int32_t pid) { return !gone.contains(pid) && !refusing.contains(pid); };
        s.send = [this](std::int32_t pid, double, bool, int signal) {
            if (gone.contains(pid)) return SignalResult::identityChanged;
            if (refusing.contains(pid)) return SignalResult::notPermitted;
            sent.emplace_back(pid, signal);
            return SignalResult::sent;
        };
        s.windows = [this]() -> std::unique_ptr<platform::WindowSystem> {
            if (!windows) return nullptr;
            auto fake = std::make_unique<FakeWindows>();
            fake->list = *windows;
            fake->unclosable = unclosable;
            fake->closed = &closed;
            return fake;
        };
        return s;
    }
};

ProcessSample process(std::int32_t pid, std::string name = "worker", std::uint32_t uid = 0,
                      std::int32_t ppid = 1) {
    ProcessSample p;
    p.pid = pid;
    p.ppid = ppid;
    p.uid = uid;
    p.name = std::move(name);
    p.startTime = 1000 + pid;
    return p;
}

AppGroup appGroup(std::vector<ProcessSample> processes) {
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
    const auto g = appGroup({process(0), process(1), process(m.own), process(40), process(30)});
    const auto system = m.system();
    EXPECT_TRUE(ProcessActions::quit(g, true, system).done);
    EXPECT_EQ(m.sent, (std::vector<std::pair<std::int32_t, int>>{{30, SIGKILL}}));
}

TEST(ProcessActions, GroupSignalsHighestPidFirstAndFailsWhenNothingGoes) {
    FakeMachine m;
    const auto system = m.system();
    EXPECT_TRUE(ProcessActions::quit(appGroup({process(10), process(30), process(20)}), false, system).done);
    EXPECT_EQ(m.sent,
              (std::vector<std::pair<std::int32_t, int>>{{30, SIGTERM}, {20, SIGTERM}, {10, SIGTERM}}));

    m.refusing = {10, 20};
    const auto outcome = ProcessActions::quit(appGroup({process(10), process(20)}), false, system);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message,
              AppGroup::systemName() +
                  " did not allow Korvista to stop Worker. It belongs to another user or to the system.");
    EXPECT_TRUE(ProcessActions::quit(appGroup({}), false, system).done) << "a group without processes";
}

// An editor (a main window and an open dialog) with a helper it started, a windowless server of the same
// app, another user's windowed process in the group, and a window of a program outside it.
TEST(ProcessActions, QuitAsksTheWindowsFirstAndSignalsOnlyTheWindowless) {
    using Sent = std::vector<std::pair<std::int32_t, int>>;
    const auto g = appGroup({process(10, "editor", 500), process(11, "helper", 500, 10),
                             process(12, "server", 500), process(13, "theirs", 1000)});
    const std::vector<platform::TopLevelWindow> session{window(100, 10), window(101, 10, false),
                                                        window(103, 13), window(104, 99)};
    struct Case {
        const char* what;
        bool force;
        bool display;
        std::set<std::uint32_t> unclosable;
        std::vector<std::uint32_t> closed;
        Sent sent;
    };
    const Case cases[] = {
        {"the dialog first, then the main window; the editor's helper waits for it; only the server is "
         "signalled",
         false,
         true,
         {},
         {101, 100},
         {{12, SIGTERM}}},
        {"force kills every own process and asks no window",
         true,
         true,
         {},
         {},
         {{12, SIGKILL}, {11, SIGKILL}, {10, SIGKILL}}},
        {"no X11 display: signals alone",
         false,
         false,
         {},
         {},
         {{12, SIGTERM}, {11, SIGTERM}, {10, SIGTERM}}},
        {"windows that take no request count as none",
         false,
         true,
         {100, 101},
         {},
         {{12, SIGTERM}, {11, SIGTERM}, {10, SIGTERM}}},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.ownUID = 500;
        if (c.display) m.windows = session;
        m.unclosable = c.unclosable;
        EXPECT_TRUE(ProcessActions::quit(g, c.force, m.system()).done) << c.what;
        EXPECT_EQ(m.closed, c.closed) << c.what;
        EXPECT_EQ(m.sent, c.sent) << c.what;
    }

    // One process: its windows are asked, and only a windowless one is signalled; a paused one is woken
    // first.
    FakeMachine m;
    m.ownUID = 500;
    m.windows = session;
    auto editor = process(10, "editor", 500);
    editor.isPaused = true;
    EXPECT_TRUE(ProcessActions::quit(editor, false, m.system()).done);
    EXPECT_TRUE(ProcessActions::quit(process(12, "server", 500), false, m.system()).done);
    EXPECT_EQ(m.closed, (std::vector<std::uint32_t>{101, 100}));
    EXPECT_EQ(m.sent, (Sent{{10, SIGCONT}, {12, SIGTERM}}));
}

// A window's owner for the close is the client the X server names. The pid a window claims for itself never
// counts: a client over TCP, which the server names no pid for, can write any pid on its window.
TEST(ProcessActions, TheServersOwnerOfAWindowDecidesWhoIsAskedToClose) {
    using Sent = std::vector<std::pair<std::int32_t, int>>;
    const auto g = appGroup({process(10, "editor"), process(12, "server")});
    auto claimed = window(100, 12);  // claims the windowless server's pid
    claimed.clientPid = 77;
    const auto truthful = window(101, 10);
    auto remote = window(102, 12);  // a client the server gives no pid for
    remote.clientPid.reset();
    FakeMachine m;
    m.windows = {{claimed, truthful, remote}};
    EXPECT_TRUE(ProcessActions::quit(g, false, m.system()).done);
    EXPECT_EQ(m.closed, (std::vector<std::uint32_t>{101}));
    EXPECT_EQ(m.sent, (Sent{{12, SIGTERM}})) << "the server gets its signal as a windowless process";

    // One process whose only window came over TCP: it is signalled, and the window is left alone.
    FakeMachine single;
    single.windows = {{remote}};
    EXPECT_TRUE(ProcessActions::quit(process(12, "server"), false, single.system()).done);
    EXPECT_TRUE(single.closed.empty());
    EXPECT_EQ(single.sent, (Sent{{12, SIGTERM}}));
}

// What a quit that reached nothing says, to the user and as a clause of the automation's log.
TEST(ProcessActions, ARefusedQuitSaysWhy) {
    using R = ProcessActions::Outcome::Refusal;
    struct Case {
        const char* what;
        std::uint32_t own;
        AppGroup::Kind kind;
        std::vector<std::uint32_t> uids;
        std::set<std::int32_t> gone, refusing;
        R refusal;
        std::string message, clause;
    };
    const std::string linux = AppGroup::systemName();
    const Case cases[] = {
        {"other users', for a normal user",
         1002,
         AppGroup::Kind::tool,
         {1000, 1001},
         {},
         {},
         R::otherUser,
         "Worker belongs to another user. Korvista only stops your own processes.",
         "it belongs to another user"},
        {"other users', for root where the kernel refuses (another user namespace)",
         0,
         AppGroup::Kind::tool,
         {1000, 1001},
         {},
         {20, 21},
         R::otherUser,
         "Worker belongs to another user. Korvista only stops your own processes.",
         "it belongs to another user"},
        {"ended since the sample",
         0,
         AppGroup::Kind::tool,
         {0, 0},
         {20, 21},
         {},
         R::gone,
         "Worker has already quit.",
         "it has already quit"},
        {"the system refused",
         0,
         AppGroup::Kind::tool,
         {0, 0},
         {},
         {20, 21},
         R::refused,
         linux + " did not allow Korvista to stop Worker. It belongs to another user or to the system.",
         linux + " did not allow it"},
        {"the system group",
         0,
         AppGroup::Kind::system,
         {0, 0},
         {},
         {},
         R::systemGroup,
         "Korvista does not quit Worker as a whole. Quit its processes one by one instead.",
         "Korvista does not quit it as a whole"},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.ownUID = c.own;
        m.gone = c.gone;
        m.refusing = c.refusing;
        auto g = appGroup({process(20, "a", c.uids[0]), process(21, "b", c.uids[1])});
        g.kind = c.kind;
        const auto outcome = ProcessActions::quit(g, false, m.system());
        EXPECT_FALSE(outcome.done) << c.what;
        EXPECT_EQ(outcome.refusal, c.refusal) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        EXPECT_EQ(ProcessActions::refusalClause(outcome.refusal), c.clause) << c.what;
    }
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

// A normal user's quit goes only to their own processes; root's to every user's that the kernel lets it
// signal. The system group is never quit as a whole, by the app list, the panel or an automation alike.
TEST(ProcessActions, OnlyRootReachesOtherUsersAndNoOneTheSystemGroup) {
    struct Case {
        const char* what;
        std::uint32_t own;
        AppGroup::Kind kind;
        std::vector<std::uint32_t> uids;
        bool force;
        std::vector<std::int32_t> signalled;
        bool done;
    };
    const Case cases[] = {
        {"system group", 0, AppGroup::Kind::system, {0, 0}, false, {}, false},
        {"system group, forced", 0, AppGroup::Kind::system, {0, 0}, true, {}, false},
        {"a user's tool, for another user", 1001, AppGroup::Kind::tool, {1000, 1000}, true, {}, false},
        {"a user's tool, for root", 0, AppGroup::Kind::tool, {1000, 1000}, false, {21, 20}, true},
        {"a group of two owners, for one of them", 1000, AppGroup::Kind::tool, {1000, 0}, true, {20}, true},
        {"root's own tool", 0, AppGroup::Kind::tool, {0, 0}, false, {21, 20}, true},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        m.ownUID = c.own;
        auto g = appGroup({process(20, "a", c.uids[0]), process(21, "b", c.uids[1])});
        g.kind = c.kind;
        const auto outcome = ProcessActions::quit(g, c.force, m.system());
        std::vector<std::int32_t> pids;
        for (const auto& [pid, signal] : m.sent) pids.push_back(pid);
        EXPECT_EQ(pids, c.signalled) << c.what;
        EXPECT_EQ(outcome.done, c.done) << c.what;
    }
    auto system = appGroup({process(20)});
    system.kind = AppGroup::Kind::system;
    EXPECT_FALSE(ProcessActions::mayActOnGroup(system));

    FakeMachine user;
    user.ownUID = 1001;
    const auto theirs = ProcessActions::quit(process(30, "editor", 1000), true, user.system());
    EXPECT_EQ(theirs.message,
              "editor (pid 30) belongs to another user. Korvista only stops your own processes.");
    EXPECT_TRUE(user.sent.empty());
    FakeMachine root;
    EXPECT_TRUE(ProcessActions::quit(process(30, "editor", 1000), true, root.system()).done);
    EXPECT_TRUE(ProcessActions::quit(process(31, "make", 0), false, root.system())
                    .done);  // inside the system group too
    EXPECT_EQ(root.sent, (std::vector<std::pair<std::int32_t, int>>{{30, SIGKILL}, {31, SIGTERM}}));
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
    for (int i = 0; i < 200 && !start; ++i) {
        start = platform::processStartTime(child);
        if (!start) ::usleep(10'000);
    }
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
    // Waited for with the patience; one the quit missed is killed, so the test fails rather than hangs.
    if (!test::pollUntil([child] { return test::hasEnded(child); })) ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

namespace {

// How a child of the test ended, waiting for it with the shared patience; "still running" when it has not
// ended by then. Left unreaped for its owner's clean-up, which kills one still running.
std::string ending(pid_t pid) {
    if (!test::pollUntil([pid] { return test::hasEnded(pid); })) return "still running";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
        return "not a child";
    return info.si_code == CLD_EXITED ? "exited " + std::to_string(info.si_status)
                                      : "ended by signal " + std::to_string(info.si_status);
}

bool running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// A process of this machine as the sampler sees it.
ProcessSample sampled(pid_t pid, std::string name, uid_t uid = ::getuid()) {
    ProcessSample p;
    p.pid = pid;
    p.uid = uid;
    p.name = std::move(name);
    p.startTime = platform::processStartTime(pid).value_or(0);
    if (const auto stat = platform::FsRoot::system().read("/proc/" + std::to_string(pid) + "/stat", 4096)) {
        // The parent is the second field after the name's closing parenthesis.
        const auto close = stat->rfind(')');
        if (close != std::string::npos) p.ppid = std::atoi(stat->c_str() + close + 4);
    }
    return p;
}

// Openbox starts slowly on a loaded machine: up to a minute.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

// A display of the test's own with openbox managing it, and a connection of the test's to read what openbox
// sets on the windows.
class Openbox {
public:
    Openbox() : wm_(x_.display()) {
        session_ = platform::connectX11(x_.display());
        look_ = xcb_connect(x_.display().c_str(), nullptr);
    }
    ~Openbox() { xcb_disconnect(look_); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    static bool available() { return test::Openbox::available(); }
    std::string environment() const { return "DISPLAY=" + x_.display(); }
    const std::string& display() const { return x_.display(); }
    // The window manager runs: the clients open after it, so it manages them as they map.
    bool started() { return x_.ready() && session_ && xcb_connection_has_error(look_) == 0 && wm_.running(); }
    // Openbox lists closing among the window's allowed actions, as it does once it takes close requests for
    // it.
    bool manages(pid_t pid) {
        const xcb_atom_t allowed = interned("_NET_WM_ALLOWED_ACTIONS"),
                         closing = interned("_NET_WM_ACTION_CLOSE");
        for (const auto& w : session_->windows()) {
            if (w.pid != pid) continue;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
                xcb_get_property_reply(look_, xcb_get_property(look_, 0, w.id, allowed, XCB_ATOM_ATOM, 0, 64),
                                       nullptr),
                &std::free);
            if (!r) continue;
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
            const int n = xcb_get_property_value_length(r.get()) / 4;
            if (std::find(atoms, atoms + n, closing) != atoms + n) return true;
        }
        return false;
    }

private:
    xcb_atom_t interned(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(
                look_, xcb_intern_atom(look_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    test::Xvfb x_;
    test::Openbox wm_;
    std::unique_ptr<platform::WindowSystem> session_;
    xcb_connection_t* look_ = nullptr;
};

// The real machine's quit, with the signals it sends recorded and the windows of the test's display.
ProcessActions::System recording(std::vector<std::pair<std::int32_t, int>>& sent,
                                 const std::string& display) {
    ProcessActions::System system = ProcessActions::System::system();
    system.send = [&sent](std::int32_t pid, double start, bool details, int signal) {
        sent.emplace_back(pid, signal);
        return ProcessActions::System::system().send(pid, start, details, signal);
    };
    system.windows = [display] { return platform::connectX11(display); };
    return system;
}

}  // namespace

// Quit under a window manager: an app with a document is asked to close its window, as the close button does,
// and gets no SIGTERM; one that declines keeps running with the process it started; a windowless process of
// the group gets SIGTERM. Force Quit still kills.
TEST(ProcessActions, QuitAsksRealWindowsToCloseUnderOpenbox) {
    if (!Openbox::available()) GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/setup)";
    Openbox box;
    ASSERT_TRUE(box.started()) << "openbox did not start";
    const std::string display = box.environment();
    test::Child accepting({KORVISTA_CLOSE_WINDOW, "accept"}, {display});
    test::Child declining({KORVISTA_CLOSE_WINDOW, "decline", "child"}, {display});
    test::Child windowless({"/bin/sleep", "600"});
    const std::string childLine = declining.readLine();
    ASSERT_EQ(childLine.rfind("child ", 0), 0u) << childLine;
    const pid_t started = std::atoi(childLine.c_str() + 6);
    ASSERT_EQ(accepting.readLine(), "ready");
    ASSERT_EQ(declining.readLine(), "ready");
    ASSERT_TRUE(eventually([&] { return box.manages(accepting.pid()) && box.manages(declining.pid()); }))
        << "openbox manages both windows";

    AppGroup app;
    app.id = "tool:document";
    app.name = "Document";
    app.kind = AppGroup::Kind::tool;
    app.processes = {sampled(accepting.pid(), "accept"), sampled(declining.pid(), "decline"),
                     sampled(started, "child"), sampled(windowless.pid(), "sleep")};
    std::vector<std::pair<std::int32_t, int>> sent;
    const auto system = recording(sent, box.display());

    EXPECT_TRUE(ProcessActions::quit(app, false, system).done);
    EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{windowless.pid(), SIGTERM}}))
        << "only the windowless process is signalled";
    // Each wait stops the test when it fails, so a fault costs one patience, not one per wait.
    ASSERT_EQ(accepting.readLine(), "close asked");
    ASSERT_EQ(ending(accepting.pid()), "exited 0");
    ASSERT_EQ(declining.readLine(), "close asked");
    ASSERT_EQ(declining.readLine(), "declined");
    EXPECT_TRUE(running(declining.pid())) << "it chose to stay";
    EXPECT_EQ(::kill(started, 0), 0) << "and so does what it started";
    ASSERT_EQ(ending(windowless.pid()), "ended by signal " + std::to_string(SIGTERM));

    sent.clear();
    app.processes = {sampled(declining.pid(), "decline")};
    EXPECT_TRUE(ProcessActions::quit(app, true, system).done);
    EXPECT_EQ(ending(declining.pid()), "ended by signal " + std::to_string(SIGKILL));
}

// Root quits another user's program as its own: the windows on its display are asked to close, the
// windowless process gets SIGTERM, and Force Quit kills.
TEST(ProcessActions, RootQuitsAnotherUsersProgram) {
    if (!Openbox::available()) GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/setup)";
    const auto nobody = test::Nobody::find();
    if (!nobody || ::getuid() != 0) GTEST_SKIP() << "runs as root only";
    Openbox box;
    ASSERT_TRUE(box.started()) << "openbox did not start";
    const std::string display = box.environment();
    test::Child accepting(nobody->command({KORVISTA_CLOSE_WINDOW, "accept"}), {display});
    test::Child declining(nobody->command({KORVISTA_CLOSE_WINDOW, "decline"}), {display});
    test::Child windowless(nobody->command({"/bin/sleep", "600"}));
    ASSERT_EQ(accepting.readLine(), "ready");
    ASSERT_EQ(declining.readLine(), "ready");
    ASSERT_TRUE(eventually([&] { return box.manages(accepting.pid()) && box.manages(declining.pid()); }))
        << "openbox manages both windows";

    AppGroup app;
    app.id = "tool:theirs";
    app.name = "Theirs";
    app.kind = AppGroup::Kind::tool;
    app.processes = {sampled(accepting.pid(), "accept", nobody->uid),
                     sampled(declining.pid(), "decline", nobody->uid),
                     sampled(windowless.pid(), "sleep", nobody->uid)};
    std::vector<std::pair<std::int32_t, int>> sent;
    const auto system = recording(sent, box.display());

    // Checked before waiting for the ends, which would never come otherwise.
    const auto outcome = ProcessActions::quit(app, false, system);
    ASSERT_TRUE(outcome.done) << outcome.message;
    ASSERT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{windowless.pid(), SIGTERM}}));
    ASSERT_EQ(accepting.readLine(), "close asked");
    ASSERT_EQ(ending(accepting.pid()), "exited 0");
    ASSERT_EQ(declining.readLine(), "close asked");
    ASSERT_EQ(ending(windowless.pid()), "ended by signal " + std::to_string(SIGTERM));
    EXPECT_TRUE(running(declining.pid()));

    app.processes = {sampled(declining.pid(), "decline", nobody->uid)};
    ASSERT_TRUE(ProcessActions::quit(app, true, system).done);
    EXPECT_EQ(ending(declining.pid()), "ended by signal " + std::to_string(SIGKILL));
}
