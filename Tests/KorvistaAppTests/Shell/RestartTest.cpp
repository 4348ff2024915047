// A restart starts the program again under its own file, so the kernel, and with it ps, pgrep and killall,
// keep calling the process by its name rather than "exe".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Korvista/Shell/Restart.hpp"

namespace korvista {
namespace {

std::string commOf(const std::string& pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    return name;
}

TEST(Restart, TheProgramStartedAgainKeepsItsName) {
    const std::string ownName = commOf("self");
    ASSERT_NE(ownName, "exe");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // This test program again, running no test.
        Restart::exec({"restarted-test", "--gtest_filter=NoSuchSuite.NoSuchTest"});
        ::_exit(127);
    }
    // Its name is read while it is still a zombie, before it is reaped.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const std::string restarted = commOf(std::to_string(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(info.si_status, 0) << "the program did not start again";
    EXPECT_EQ(restarted, ownName);
}

TEST(Restart, TheFileStartedAgain) {
    const std::string updated = "/usr/local/bin/Korvista";
    const auto runnable = [&](const std::string& path) { return path == updated; };
    struct Case {
        std::string link;
        std::string started;
    };
    const Case cases[] = {
        {"/usr/bin/Korvista", "/usr/bin/Korvista"},
        // Replaced by an update while it ran: the new file at the same place.
        {updated + " (deleted)", updated},
        // Removed: the running image, the only copy left.
        {"/opt/gone/Korvista (deleted)", "/proc/self/exe"},
        {"", "/proc/self/exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(Restart::programPath(c.link, runnable), c.started) << c.link;
}

TEST(Restart, AnImageStartedThroughProcSelfExeTakesItsNameBack) {
    const std::string ownName = commOf("self");
    ::prctl(PR_SET_NAME, "exe", 0, 0, 0);
    Restart::keepName("/usr/local/bin/Korvista");
    EXPECT_EQ(commOf("self"), "Korvista");
    Restart::keepName("/usr/local/bin/Other");
    EXPECT_EQ(commOf("self"), "Korvista") << "only the kernel's \"exe\" is replaced";
    ::prctl(PR_SET_NAME, ownName.c_str(), 0, 0, 0);
}

}  // namespace
}  // namespace korvista
