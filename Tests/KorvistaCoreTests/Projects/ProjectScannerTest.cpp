/*
 * Checks how the scanner picks development processes, finds a project's root folder, gathers child
 * processes and joins these into a scan result. The smaller rules are tested first, on hand-made
 * samples and a temporary tree that stands for the machine's root. The scan tests then share a
 * fixture holding a process list, a socket map and /proc links, which agree with each other
 * through the pid. Activity takes a second path: observed samples are remembered by the scanner
 * and show up as lastActive in a later scan. One test drives both paths through the queue.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Projects/ProjectScanQueue.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCoreTests/Projects/ProjectTestSupport.hpp"

namespace korvista {
namespace {

// Makes a process of the user running the tests, because a process of another user is not grouped
// as a server. The start time is derived from the pid, so pid 100 starts at 1,700,000,100 and two
// pids never share one; tests shift it to imitate a reused pid.
ProcessSample sample(int32_t pid, std::string name, int32_t ppid = 1, std::optional<std::string> path = {}) {
    ProcessSample p;
    p.pid = pid;
    p.ppid = ppid;
    p.uid = ::getuid();
    p.name = std::move(name);
    p.path = std::move(path);
    p.startTime = 1'700'000'000 + pid;
    return p;
}

TEST(ProjectScannerFilter, LooksLikeDevProcess) {
    const std::string home = "/home/ann";
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> path;
        std::optional<std::string> cwd;
        bool expected;
    };
    // The rows pin how name, program path and folder weigh against each other. A runtime's name is
    // enough without a folder, but not when the program lies in a system daemon folder or libexec.
    // Other programs need a working folder strictly below home and outside Library, and one inside
    // an app bundle is refused even with such a folder.
    const Case cases[] = {
        {"runtime anywhere", "node", "/usr/bin/node", std::nullopt, true},
        {"runtime in a system daemon folder", "node", "/usr/sbin/node", "/home/ann/app", false},
        {"libexec", "python3", "/usr/libexec/python3", std::nullopt, false},
        {"bundle, not a runtime", "Helper", "/opt/Tool.app/Contents/MacOS/Helper", "/home/ann/app", false},
        {"bundle, runtime", "node", "/opt/Tool.app/Contents/Resources/node", std::nullopt, true},
        {"python in capitals", "Python", std::nullopt, std::nullopt, true},
        {"python with version", "python3.12", std::nullopt, std::nullopt, true},
        {"node prefix", "node-gyp", std::nullopt, std::nullopt, true},
        {"runtime list is exact otherwise", "gopls", std::nullopt, std::nullopt, false},
        {"other program inside home", "myserver", "/home/ann/bin/myserver", "/home/ann/code/x", true},
        {"other program without folder", "myserver", std::nullopt, std::nullopt, false},
        {"other program outside home", "myserver", std::nullopt, "/srv/x", false},
        {"other program at home itself", "myserver", std::nullopt, "/home/ann", false},
        {"home prefix is not home", "myserver", std::nullopt, "/home/anna/x", false},
        {"other program in Library", "myserver", std::nullopt, "/home/ann/Library/x", false},
        {"runtime in Library", "ruby", std::nullopt, "/home/ann/Library/x", true},
    };
    for (const auto& c : cases) {
        auto p = sample(10, c.name, 1, c.path);
        EXPECT_EQ(ProjectScanner::looksLikeDevProcess(p, c.cwd, home), c.expected) << c.what;
    }
}

TEST(ProjectScannerRoots, MarkersGitAndHome) {
    // Paths are the captured machine's; the tree stands for its "/".
    test::TempFolder tree("roots");
    const std::string home = "/home/ann";
    tree.mkdir("home/ann/code/app/src/deep");
    tree.mkdir("home/ann/code/app/.git");
    // Lies nearer to the deep folder than the .git above it, so the first case shows that a
    // repository beats a closer package file.
    tree.write("home/ann/code/app/src/package.json", "{}");
    tree.write("home/ann/mono/.git", "gitdir: elsewhere");  // a worktree's .git is a file
    tree.mkdir("home/ann/mono/pkgs/web/.git");
    tree.write("home/ann/py/Cargo.toml", "");
    tree.write("home/ann/py/inner/requirements.txt", "");
    tree.mkdir("home/ann/plain/sub");
    tree.mkdir("home/ann/Library/x");
    tree.write("home/package.json", "");  // above the home folder: never reached from inside it
    tree.mkdir("srv/bare/sub");
    tree.write("srv/site/package.json", "");
    tree.mkdir("srv/site/public");

    ProjectScanner scanner({home, platform::FsRoot(tree.path()), [] { return ProjectScanner::SocketMap{}; }});
    struct Case {
        const char* what;
        std::string cwd;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"repository above a package", "/code/app/src/deep", "/code/app"},
        {"outermost repository wins", "/mono/pkgs/web", "/mono"},
        {"innermost other marker wins", "/py/inner", "/py/inner"},
        {"no marker: the folder itself", "/plain/sub", "/plain/sub"},
        {"inside Library it is still a folder of home", "/Library/x", "/Library/x"},
    };
    // Both the folder and its expected root are given relative to home, which is put in front of
    // each here.
    for (const auto& c : cases)
        EXPECT_EQ(scanner.projectRoot(home + c.cwd),
                  c.expected ? std::optional(home + *c.expected) : std::nullopt)
            << c.what;
    // Home is a container of projects, not a project, so it has no root even though folders below
    // it without a marker become their own.
    EXPECT_EQ(scanner.projectRoot(home), std::nullopt) << "home itself";
    // Outside home a marker at or above the folder is needed; the walk stops before "/".
    const std::string outside = "/srv";
    EXPECT_EQ(scanner.projectRoot(outside + "/bare/sub"), std::nullopt);
    EXPECT_EQ(scanner.projectRoot(outside + "/site/public"), outside + "/site");

    // Answers are remembered, absence included: later marker changes do not move a folder.
    tree.write("srv/bare/sub/go.mod", "");
    // With .git gone, the nearest marker above src/deep is src/package.json. The old scanner must
    // still answer code/app from memory, while the fresh one below answers code/app/src.
    std::filesystem::remove_all(tree.path() / "home/ann/code/app/.git");
    EXPECT_EQ(scanner.projectRoot(outside + "/bare/sub"), std::nullopt);
    EXPECT_EQ(scanner.projectRoot(home + "/code/app/src/deep"), home + "/code/app");
    ProjectScanner fresh({home, platform::FsRoot(tree.path()), {}});
    EXPECT_EQ(fresh.projectRoot(outside + "/bare/sub"), outside + "/bare/sub");
    EXPECT_EQ(fresh.projectRoot(home + "/code/app/src/deep"), home + "/code/app/src");
}

// Children are found through ppid within the given list, and the starting process itself is not
// part of the answer for a tree without loops.
TEST(ProjectScannerGroups, DescendantsDepthFirstAndCapped) {
    // 10 has children 11 and 12 (in that order); 11 has 13; 12 has 14.
    std::vector<ProcessSample> list{sample(10, "a"),     sample(11, "b", 10), sample(12, "c", 10),
                                    sample(13, "d", 11), sample(14, "e", 12), sample(20, "other")};
    std::vector<int32_t> pids;
    for (const auto& p : ProjectScanner::descendants(10, list)) pids.push_back(p.pid);
    // The last child comes first, and its own subtree is finished before the next sibling: 12,
    // then its child 14, then 11 and its child 13.
    EXPECT_EQ(pids, (std::vector<int32_t>{12, 14, 11, 13}));
    EXPECT_TRUE(ProjectScanner::descendants(20, list).empty());

    std::vector<ProcessSample> many{sample(1000, "root")};
    for (int i = 0; i < 300; ++i) many.push_back(sample(2000 + i, "w", 1000));
    // 300 direct children are cut to 200, so the cap counts processes and not depth.
    EXPECT_EQ(ProjectScanner::descendants(1000, many).size(), 200u);

    // A loop in the parent links ends at the cap.
    std::vector<ProcessSample> loop{sample(5, "x", 6), sample(6, "y", 5)};
    // Visited pids are not tracked: two processes fill 200 entries, so the answer holds repeats
    // and the cap alone ends the walk.
    EXPECT_EQ(ProjectScanner::descendants(5, loop).size(), 200u);
}

// The server with this pid in a result; fails the test when there is none.
const DevServer& serverOf(const ProjectScanner::Result& result, int32_t pid) {
    for (const auto& project : result.projects)
        for (const auto& server : project.servers)
            if (server.pid == pid) return server;
    // Static, so that the reference returned after a failure stays valid.
    static const DevServer none;
    ADD_FAILURE() << "no server " << pid;
    return none;
}

// A captured machine: a home with two projects, listeners of several kinds.
class ProjectScannerScan : public ::testing::Test {
protected:
    void SetUp() override {
        home = "/home/ann";
        tree.mkdir("home/ann/code/App/.git");
        tree.mkdir("home/ann/code/App/web");
        tree.write("home/ann/code/api/package.json", "{}");
        tree.mkdir("home/ann/code/api/src");
        tree.mkdir("srv/db");
        link(100, "/home/ann/code/App/web");  // vite, with a worker child
        link(101, "/home/ann/code/App");      // second server of App
        link(200, "/home/ann/code/api/src");  // api server
        link(300, "/srv/db");                 // postgres of another user
        link(400, "/home/ann/code/api");      // listener missing from the process list
        // 500: no readable working folder
        tree.write("proc/100/cmdline",
                   test::cmdline({"/usr/bin/node", "node_modules/.bin/vite", "--port", "5173"}));

        // Port 5173 is open on two addresses and must appear once for its server, while pid 200
        // lists 8080 before 4000 to show that ports get sorted.
        sockets = {
            {100, {{"all interfaces", 5173}, {"[::1]", 5173}}},
            {101, {{"127.0.0.1", 3001}}},
            {200, {{"127.0.0.1", 8080}, {"127.0.0.1", 4000}}},
            {300, {{"127.0.0.1", 5432}, {"[::1]", 5432}}},
            {400, {{"127.0.0.1", 9999}}},
            {500, {{"all interfaces", 22}}},
        };
        // The figures of server and worker differ so that their sums can be recognised: memory
        // 1000 + 500, CPU 2 + 3 percent, CPU time 10 + 4.
        auto vite = sample(100, "node", 1, "/usr/bin/node");
        vite.memory = 1000;
        vite.cpuPercent = 2;
        vite.cpuTime = 10;
        auto worker = sample(110, "esbuild", 100);
        worker.memory = 500;
        worker.cpuPercent = 3;
        worker.cpuTime = 4;
        auto postgres = sample(300, "postgres");
        // Any uid other than the test's own will do; it keeps postgres out of the projects.
        postgres.uid = ::getuid() + 1;
        // Tests reach into this list by position: index 0 must stay the vite server and index 1
        // its worker.
        processes = {vite,
                     worker,
                     sample(101, "myserver", 1, "/home/ann/bin/myserver"),
                     sample(200, "Python"),
                     postgres,
                     sample(500, "sshd", 1, "/usr/sbin/sshd")};
    }

    // The target is written as the captured machine's path, without the temporary tree in front,
    // because that text is what the scanner compares with home. It need not exist on the real
    // machine.
    void link(int pid, const std::string& folder) {
        tree.symlink(folder, "proc/" + std::to_string(pid) + "/cwd");
    }

    ProjectScanner scanner() {
        // The listing copies the fixture's sockets at each call, so a test may change them before
        // it scans. It holds a pointer to the fixture, which must therefore outlive the scanner.
        return ProjectScanner({home, platform::FsRoot(tree.path()), [this] { return sockets; }});
    }

    test::TempFolder tree{"machine"};
    std::string home;
    ProjectScanner::SocketMap sockets;
    std::vector<ProcessSample> processes;
};

// Follows one scan through its whole result: which processes become servers, how a server absorbs
// its children, how names and ports are ordered, and where the remaining listeners go.
TEST_F(ProjectScannerScan, GroupsServersByProject) {
    auto s = scanner();
    const auto result = s.scan(processes);

    ASSERT_EQ(result.projects.size(), 2u);
    EXPECT_EQ(result.projects[0].name, "api");  // case-insensitive: api before App
    EXPECT_EQ(result.projects[1].name, "App");
    EXPECT_EQ(result.projects[1].root, home + "/code/App");

    const auto& app = result.projects[1].servers;
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].pid, 101);  // lowest port first: 3001 before 5173
    const DevServer& vite = app[1];
    EXPECT_EQ(vite.pid, 100);
    EXPECT_EQ(vite.name, "node");
    EXPECT_EQ(vite.command, "vite --port 5173");
    EXPECT_EQ(vite.ports, (std::vector<int>{5173}));
    EXPECT_EQ(vite.directory, home + "/code/App/web");
    EXPECT_EQ(vite.startTime, processes[0].startTime);
    EXPECT_EQ(vite.memory, 1500u);
    EXPECT_DOUBLE_EQ(vite.cpuPercent, 5);
    EXPECT_DOUBLE_EQ(vite.cpuTime, 14);
    // The worker has no socket of its own and appears only here, ahead of the server that started
    // it. The start times are recorded under the same pids.
    EXPECT_EQ(vite.pids, (std::vector<int32_t>{110, 100}));
    EXPECT_EQ(vite.startTimes,
              (std::map<int32_t, double>{{110, processes[1].startTime}, {100, processes[0].startTime}}));
    EXPECT_EQ(vite.lastActive, std::nullopt);
    EXPECT_EQ(app[0].command, "myserver");  // no readable arguments: the name

    const auto& api = result.projects[0].servers;
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0].ports, (std::vector<int>{4000, 8080}));

    // Another user's runtime and a daemon without a folder are other ports; the unknown pid is absent.
    ASSERT_EQ(result.otherPorts.size(), 3u);
    EXPECT_EQ(result.otherPorts[0], (OpenPort{22, "all interfaces", 500, "sshd"}));
    EXPECT_EQ(result.otherPorts[1].port, 5432);
    // Other ports keep one entry for each address, unlike a server's ports, so 5432 shows up twice
    // and the ids must tell the two apart.
    EXPECT_EQ(result.otherPorts[2].port, 5432);
    EXPECT_NE(result.otherPorts[1].id(), result.otherPorts[2].id());
    for (const auto& p : result.otherPorts) EXPECT_NE(p.pid, 400);
}

TEST_F(ProjectScannerScan, NoSocketsNoResult) {
    sockets.clear();
    auto s = scanner();
    EXPECT_EQ(s.scan(processes), ProjectScanner::Result{});
}

TEST_F(ProjectScannerScan, ActivityOfTheSameIncarnationOnly) {
    auto s = scanner();
    auto busy = processes;
    busy[0].cpuPercent = 1;  // exactly 1 % is not busy
    busy[1].cpuPercent = 0;
    busy[1].netInRate = 1500;
    busy[1].netOutRate = 500;  // exactly 2,000 B/s is not busy
    s.observe(busy, 5000);
    // The scanned list itself has vite at 2 % and the worker at 3 %, yet nothing is reported: only
    // observe records activity, a scan does not.
    EXPECT_EQ(serverOf(s.scan(processes), 100).lastActive, std::nullopt);

    // At 6000 vite counts through its CPU share, while the worker's 1500 + 500 B/s is still on the
    // limit. At 7000 the worker alone counts, with 1500 + 501 = 2001 B/s. The server reports the
    // latest time among its processes, so 7000.
    busy[0].cpuPercent = 1.01;
    s.observe(busy, 6000);
    busy[0].cpuPercent = 0;
    busy[1].netOutRate = 501;
    s.observe(busy, 7000);
    busy[1].netOutRate = 0;
    s.observe(busy, 8000);  // quiet processes keep their entries
    EXPECT_EQ(serverOf(s.scan(processes), 100).lastActive, 7000.0);

    // The worker ends; the scan without it forgets it. A new process that reuses its pid gets nothing.
    auto withoutWorker = processes;
    withoutWorker.erase(withoutWorker.begin() + 1);
    // Without the worker's 7000 the server falls back to vite's own entry from 6000.
    EXPECT_EQ(serverOf(s.scan(withoutWorker), 100).lastActive, 6000.0);
    auto reused = processes;
    reused[1].startTime += 50;
    EXPECT_EQ(serverOf(s.scan(reused), 100).lastActive, 6000.0);

    // A reused pid observed active before the pruning scan is ignored until observed anew.
    auto s2 = scanner();
    // Uses a second scanner because no scan may run before the pid changes hands: the old entry is
    // then still stored, and only the differing start time keeps it from the new process.
    s2.observe({processes[0]}, 200);  // vite at 2 % of a core
    auto renewed = processes;
    renewed[0].startTime += 1;  // pid 100 now belongs to a new process
    EXPECT_EQ(serverOf(s2.scan(renewed), 100).lastActive, std::nullopt);
}

// The app hands every sample to the scanner's queue as a snapshot; the processes of all its groups count.
TEST_F(ProjectScannerScan, SnapshotsHandedToTheQueueMarkActivity) {
    ProjectScanQueue queue(std::make_unique<ProjectScanner>(scanner()));
    // Builds a snapshot in which the worker alone may be busy. Vite goes into the first app and
    // its worker into the second, so activity is found only if the processes of both apps are
    // observed.
    const auto snapshotAt = [this](double date, double workerPercent) {
        auto snapshot = std::make_shared<SystemSnapshot>();
        snapshot->date = date;
        auto quiet = processes;
        for (auto& p : quiet) p.cpuPercent = 0;
        quiet[1].cpuPercent = workerPercent;  // the vite server's worker
        snapshot->apps.resize(2);
        snapshot->apps[0].processes.assign(quiet.begin(), quiet.begin() + 1);
        snapshot->apps[1].processes.assign(quiet.begin() + 1, quiet.end());
        return SharedSnapshot(std::move(snapshot));
    };
    // Busy at 5000 with 4 %, quiet at 6000: the later quiet sample must not move or erase the
    // time. Both are queued before the scan, which has to see them.
    queue.observe(snapshotAt(5000, 4));
    queue.observe(snapshotAt(6000, 0));
    std::promise<ProjectScanner::Result> done;
    ASSERT_TRUE(queue.scanSnapshot(snapshotAt(7000, 0),
                                   [&](ProjectScanner::Result r) { done.set_value(std::move(r)); }));
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto scanned = result.get();
    EXPECT_EQ(serverOf(scanned, 100).lastActive, 5000.0);
    // Server 101 belongs to the same project but was idle throughout, so activity is kept for each
    // server and not for the project.
    EXPECT_EQ(serverOf(scanned, 101).lastActive, std::nullopt);
}

TEST_F(ProjectScannerScan, UnreadableFolderMakesAnOtherPort) {
    // Removes the link itself, not the folder it names. Pid 200 still has a runtime's name, but
    // without a folder there is no project to put it in.
    std::filesystem::remove(tree.path() / "proc/200/cwd");
    auto s = scanner();
    const auto result = s.scan(processes);
    // The api project disappears although pid 400 also listens from its folder, because 400 is not
    // in the process list.
    ASSERT_EQ(result.projects.size(), 1u);
    EXPECT_EQ(result.projects[0].name, "App");
    std::vector<int> ports;
    for (const auto& p : result.otherPorts) ports.push_back(p.port);
    // Pid 200 adds one entry for each of its ports, 4000 and 8080, sorted by number among those of
    // sshd and postgres.
    EXPECT_EQ(ports, (std::vector<int>{22, 4000, 5432, 5432, 8080}));
}

}  // namespace
}  // namespace korvista
