// The scanner against this machine: a real listener, found among the kernel's listening sockets, grouped
// under its folder and stopped through its recorded identity.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "KorvistaCore/Model/ProcessRecords.hpp"
#include "KorvistaCore/Projects/ProjectScanner.hpp"
#include "KorvistaCoreTests/Projects/ProjectTestSupport.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Processes/ProcessControl.hpp"

namespace korvista {
namespace {

using namespace std::chrono_literals;

// A child of the test that works in `folder` and listens on a loopback port until it is signalled.
// With `asUser` set (root only) it drops to that user instead and just waits.
class Child {
public:
    explicit Child(const std::string& folder, std::optional<uid_t> asUser = std::nullopt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const char* dir = folder.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the parent may have had other threads holding locks.
            ::signal(SIGTERM, SIG_DFL);
            int port = -1;
            if (asUser) {
                if (::setgid(*asUser) == 0 && ::setuid(*asUser) == 0) port = 0;
            } else if (::chdir(dir) == 0) {
                const int s = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                socklen_t len = sizeof a;
                if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::listen(s, 4) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
                    port = ntohs(a.sin_port);
            }
            (void)!::write(fds[1], &port, sizeof port);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&p, 1, 60'000) == 1) (void)!::read(fds[0], &port_, sizeof port_);
        ::close(fds[0]);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

    // The signal that ended the child, waiting up to a minute; 0 when it is still running.
    int endedBy() {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }
    bool running() {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    ProcessSample sample() const {
        ProcessSample p;
        p.pid = pid_;
        p.ppid = ::getpid();
        p.uid = ::getuid();
        p.name = "KorvistaCoreTes";
        p.startTime = platform::processStartTime(pid_).value_or(0);
        return p;
    }

private:
    pid_t pid_ = -1;
    int port_ = -1;
    bool reaped_ = false;
};

// A server record for `child` as a scan would make it.
DevServer serverFor(const Child& child) {
    DevServer s;
    s.pid = child.pid();
    s.pids = {child.pid()};
    s.startTimes[child.pid()] = child.sample().startTime;
    return s;
}

TEST(ProjectScannerLive, FindsGroupsAndStopsARealListener) {
    test::TempFolder project("live");
    project.mkdir(".git");
    project.mkdir("server/src");
    Child child(project.str() + "/server/src");
    ASSERT_GT(child.port(), 0);
    ASSERT_GT(child.sample().startTime, 0);

    ProjectScanner scanner;  // this machine, the test's home
    const auto result = scanner.scan({child.sample()});
    ASSERT_EQ(result.projects.size(), 1u);
    const Project& found = result.projects[0];
    EXPECT_EQ(found.root, project.str());
    EXPECT_EQ(found.name, project.path().filename().string());
    ASSERT_EQ(found.servers.size(), 1u);
    const DevServer& server = found.servers[0];
    EXPECT_EQ(server.pid, child.pid());
    EXPECT_EQ(server.ports, (std::vector<int>{child.port()}));
    EXPECT_EQ(server.directory, project.str() + "/server/src");
    EXPECT_NE(server.command.find("KorvistaCoreTests"), std::string::npos);
    EXPECT_TRUE(result.otherPorts.empty());  // listeners not in the process list are left out

    EXPECT_TRUE(ProjectScanner::stop(server));
    EXPECT_EQ(child.endedBy(), SIGTERM);
}

TEST(ProjectScannerLive, RefusesAProcessThatIsNotTheRecordedOne) {
    test::TempFolder folder("refuse");
    Child child(folder.str());
    ASSERT_GT(child.port(), 0);

    DevServer moved = serverFor(child);
    moved.startTimes[child.pid()] += 0.002;  // the pid now names a process started 2 ms later
    EXPECT_FALSE(ProjectScanner::stop(moved));

    DevServer unrecorded = serverFor(child);
    unrecorded.startTimes.clear();  // nothing to check the pid against
    EXPECT_FALSE(ProjectScanner::stop(unrecorded));

    DevServer self = serverFor(child);
    self.pids = {1, ::getpid()};
    self.startTimes = {{1, 0.0}, {::getpid(), platform::processStartTime(::getpid()).value_or(0)}};
    EXPECT_FALSE(ProjectScanner::stop(self));

    EXPECT_TRUE(child.running());
    EXPECT_TRUE(ProjectScanner::stop(serverFor(child)));
    EXPECT_EQ(child.endedBy(), SIGTERM);
}

TEST(ProjectScannerLive, RefusesAnotherUsersProcess) {
    if (::getuid() != 0) GTEST_SKIP() << "making a process of another user needs root";
    Child other("/", uid_t{65534});
    ASSERT_EQ(other.port(), 0) << "could not change user";
    EXPECT_FALSE(ProjectScanner::stop(serverFor(other)));
    EXPECT_TRUE(other.running());
}

}  // namespace
}  // namespace korvista
