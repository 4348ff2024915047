// The installer writing the service into a folder that stands for /, checked with systemd's own tools, and
// the installed program run as the service would run it: socket-activated, as root with only the two
// capabilities it needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HelperShared/HelperConstants.hpp"
#include "HelperShared/HelperProcessUsage.hpp"
#include "KorvistaHelper/HelperInstaller.hpp"
#include "Platform/Base/Files.hpp"
#include "Platform/Base/Spawn.hpp"
#include "Platform/Helper/HelperSocket.hpp"
#include "Support/AsNobody.hpp"
#include "Support/HelperProcess.hpp"
#include "Support/TestEnv.hpp"

namespace korvista {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real installer program against a temporary root folder and follows the service through
// its whole life. The main test is one chain in which later steps use what earlier ones left:
// install, install again for a second user, check the units, start the installed copy behind a
// socket, query it as root and as a user not allowed, then uninstall. The small functions here
// start tools with their output captured, trim that output and make deadlines for the socket
// calls.
platform::SpawnResult run(std::vector<std::string> argv,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::SpawnOptions options;
    options.timeoutSeconds = 120;
    // Warnings written to stderr have to land in the captured output, because the unit check below
    // expects that output to be empty.
    options.mergeStderr = true;
    options.environment = std::move(env);
    return platform::spawn(argv, options);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Turns a span into a point on the steady clock, counted from the moment of the call, so a
// connect, a write and a read each get their own full span.
platform::Deadline in(std::chrono::milliseconds ms) {
    return std::chrono::steady_clock::now() + ms;
}

TEST(HelperInstall, RefusesWithoutRoot) {
    const auto nobody = test::Nobody::find();
    if (!nobody) GTEST_SKIP() << "needs root to try as another user";
    test::NobodyFolder folder(*nobody);
    const auto root = folder.path();
    // The child hands back only a number, so success is mapped to 1 and a refusal to 0.
    const int status =
        nobody->run([&] { return helper::install(root, std::nullopt, "/proc/self/exe").ok ? 1 : 0; });
    EXPECT_EQ(status, 0);
    // The refusal has to come before anything is written: not even the first folder may be left
    // behind.
    EXPECT_FALSE(fs::exists(root / "etc"));
}

TEST(HelperInstall, InstallsAVerifiedEnabledServiceThatReadsOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root";
    const auto nobody = test::Nobody::find();
    ASSERT_TRUE(nobody);
    const std::string systemctl = test::toolPath("systemctl"), analyze = test::toolPath("systemd-analyze"),
                      activate = test::toolPath("systemd-socket-activate"),
                      setpriv = test::toolPath("setpriv");
    for (const auto* tool : {&systemctl, &analyze, &activate, &setpriv})
        ASSERT_FALSE(tool->empty())
            << "systemd, systemd-socket-activate or setpriv is missing (scripts/setup)";

    const fs::path root = fs::path(test::homeDir()) / "installed";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    // pkexec puts the calling user's id in PKEXEC_UID. Setting it here stands for that user, whose
    // id must then appear in the allow list.
    auto installed =
        run({test::HelperProcess::program(), "--install", "--root", root.string()}, {{"PKEXEC_UID", "1234"}});
    ASSERT_EQ(installed.exitStatus, 0) << installed.output;

    const fs::path program = root / "usr/local/libexec/korvista/KorvistaHelper";
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 0755 also
    // proves that none of them is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(platform::readFile(program, 1 << 30),
              platform::readFile(test::HelperProcess::program(), 1 << 30));
    EXPECT_EQ(platform::readFile(root / "etc/korvista/helper.allow", 4096), "1234\n");
    // A second user's install keeps the first one's access.
    installed =
        run({test::HelperProcess::program(), "--install", "--root", root.string()}, {{"PKEXEC_UID", "77"}});
    ASSERT_EQ(installed.exitStatus, 0) << installed.output;
    // The later user, 77, stands before 1234, so the list is rewritten with both ids and not
    // simply appended to.
    EXPECT_EQ(platform::readFile(root / "etc/korvista/helper.allow", 4096), "77\n1234\n");

    // systemd's own checks, against the host's units as the rest of the system.
    fs::create_directories(root / "usr/lib/systemd");
    fs::copy("/usr/lib/systemd/system", root / "usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
    const auto units = root / "etc/systemd/system";
    const auto verify =
        run({analyze, "verify", "--root=" + root.string(), (units / HelperConstants::socketUnit).string(),
             (units / HelperConstants::serviceUnit).string()});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output;
    // The verifier can warn and still exit with 0, so the status alone is not enough.
    EXPECT_EQ(trimmed(verify.output), "") << "warnings";
    const auto enabled =
        run({systemctl, "--root=" + root.string(), "is-enabled", std::string(HelperConstants::socketUnit)});
    EXPECT_EQ(trimmed(enabled.output), "enabled");

    // The installed copy, started by a socket as the unit starts it, with nothing but the two capabilities.
    test::NobodyFolder shared(*nobody);
    const auto socket = (shared.path() / "helper.sock").string();
    // The tools run in a chain: the activator listens and starts setpriv on a connection, and
    // setpriv replaces itself with the program. A root process regains on exec whatever its
    // bounding and inheritable sets hold, so both are cut down; the bounding set keeps just the
    // two named.
    test::HelperProcess service(socket, {activate, "--listen=" + socket, setpriv, "--inh-caps=-all",
                                         "--bounding-set=-all,+sys_ptrace,+dac_read_search", "--no-new-privs",
                                         "--", program.string()});
    // The socket file must exist before its mode is opened to everyone. With that mode, the later
    // refusal of the other user cannot come from file permissions.
    ASSERT_TRUE(service.ready());
    ::chmod(socket.c_str(), 0666);

    // A process of another user: its storage counters and path are closed to everyone but root.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        // Groups go first and the user id last: once the process has given up root, it may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->gid, nobody->gid, nobody->gid) != 0 ||
            ::setresuid(nobody->uid, nobody->uid, nobody->uid) != 0)
            ::_exit(1);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Waits until the child has switched user, so the helper is not asked about a process that
    // still belongs to root.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    const int fd = platform::connectUnixSocket(socket, in(2000ms));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::writeFrame(fd, HelperRequest::usage({other}), in(5000ms)));
    std::string reply;
    ASSERT_EQ(platform::readFrame(fd, reply, 1 << 20, in(5000ms)), platform::FrameRead::ok);
    ::close(fd);
    const auto records = HelperProcessUsage::decode(reply);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u) << reply;
    EXPECT_EQ(records->front().pid, other);
    // The child was forked without an exec, so it runs the same executable as this test.
    EXPECT_EQ(records->front().path, fs::read_symlink("/proc/self/exe").string());
    const auto io = platform::readFile("/proc/" + std::to_string(other) + "/io", 4096).value_or("");
    // The child sleeps in pause, so its counter stays still between the helper's reading and this
    // one. The newline in the search text keeps a value such as 12 from matching 123.
    EXPECT_NE(io.find("read_bytes: " + std::to_string(records->front().diskRead) + "\n"), std::string::npos)
        << io;

    // The user asking is not on the list: no answer.
    const int status = nobody->run([&] {
        const int c = platform::connectUnixSocket(socket, in(2000ms));
        if (c < 0) return 3;
        std::string ignored;
        // The helper may close the connection before the request is written, so a failed write
        // counts as a refusal just like a missing reply.
        if (!platform::writeFrame(c, HelperRequest::version(), in(2000ms))) return 0;
        return platform::readFrame(c, ignored, 1024, in(2000ms)) == platform::FrameRead::ok ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "1: answered, 3: could not connect";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    const auto removed = run({test::HelperProcess::program(), "--uninstall", "--root", root.string()});
    EXPECT_EQ(removed.exitStatus, 0) << removed.output;
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(units / HelperConstants::socketUnit));
    EXPECT_FALSE(fs::exists(root / "etc/korvista/helper.allow"));
    // What systemctl prints for a unit that is gone is left open; it just must not be "enabled".
    EXPECT_NE(trimmed(run({systemctl, "--root=" + root.string(), "is-enabled",
                           std::string(HelperConstants::socketUnit)})
                          .output),
              "enabled");
}

}  // namespace
}  // namespace korvista
