/*
 * Starts a real exporter on a loopback port, reads its metrics page twice and checks the parsed
 * values against what /proc, uname and os-release say about the same machine. SetUp spawns the
 * process and polls fetch until a page comes back, so the test body can count on a live exporter;
 * TearDown ends it. The helpers read the system files without the parser under test, so a parsing
 * error cannot hide on both sides. The two readings then go through NodeExporterRates into
 * RemoteStatus.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KorvistaCore/Sharing/MiniHTTPClient.hpp"
#include "KorvistaCore/Sharing/PrometheusText.hpp"
#include "KorvistaCore/Sharing/RemoteStatus.hpp"
#include "SocketTestSupport.hpp"
#include "Support/Waiting.hpp"

extern char** environ;

using namespace korvista;
using namespace std::chrono_literals;

namespace {

const std::string kExporter = test::toolPath("prometheus-node-exporter");

// A node_exporter of this machine, started by the test on a loopback port and ended with it.
class NodeExporter : public ::testing::Test {
protected:
    void SetUp() override {
        if (kExporter.empty()) GTEST_SKIP() << "prometheus-node-exporter is not installed";
        port_ = test::unusedPort();
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
        char* argv[] = {const_cast<char*>(kExporter.c_str()), const_cast<char*>(listen.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, kExporter.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        // A successful spawn only means the process exists; its port opens later. Polling with
        // fetch waits for a full page, so the first fetch of the test does not race the start.
        if (!test::pollUntil([&] { return fetch().has_value(); }))
            FAIL() << "node_exporter did not answer on port " << port_;
    }

    void TearDown() override {
        // pid_ is still -1 when SetUp skipped, and kill with -1 would signal every process this
        // user may signal. The wait after SIGTERM reaps the child so no zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::optional<NodeExporterReading> fetch() {
        const auto r = MiniHTTPClient::send(MiniHTTP::Request("GET", "/metrics"), {"127.0.0.1", port_},
                                            "127.0.0.1:" + std::to_string(port_), 10);
        const auto* response = std::get_if<MiniHTTP::Response>(&r);
        if (response == nullptr || response->status != 200) return std::nullopt;
        return NodeExporterReading(std::string_view(response->body));
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::int64_t cpusInProcStat() {
    std::istringstream in(fileText("/proc/stat"));
    std::string line;
    std::int64_t n = 0;
    // Counts lines such as cpu0 and cpu1. The summary line has a space after cpu, so its fourth
    // character is no digit and it is left out.
    while (std::getline(in, line))
        if (line.size() > 3 && line.rfind("cpu", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[3])))
            ++n;
    return n;
}

std::uint64_t memTotalBytes() {
    std::istringstream in(fileText("/proc/meminfo"));
    std::string key;
    std::uint64_t kb = 0;
    while (in >> key) {
        if (key == "MemTotal:") {
            in >> kb;
            // The kernel states this in units of 1024 bytes: 2048 becomes 2097152.
            return kb * 1024;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

std::string prettyName() {
    std::string text = fileText("/etc/os-release");
    if (text.empty()) text = fileText("/usr/lib/os-release");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        // Drops the quotes at both ends: "Debian" with its quotes has 8 characters and gives
        // substr(1, 6).
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

}  // namespace

TEST_F(NodeExporter, ReadingAgreesWithThisMachine) {
    const auto first = fetch();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cpuCount, cpusInProcStat());
    EXPECT_EQ(first->memoryTotal, memTotalBytes());
    utsname u{};
    ::uname(&u);
    EXPECT_EQ(first->hostName, std::string(u.nodename));
    const std::string pretty = prettyName();
    if (!pretty.empty()) {
        EXPECT_EQ(first->osName, pretty);
    }
    ASSERT_TRUE(first->cpuTotalSeconds);
    EXPECT_TRUE(first->load1);
    EXPECT_TRUE(first->uptime(0).has_value());

    std::this_thread::sleep_for(1500ms);
    const auto second = fetch();
    ASSERT_TRUE(second);
    // The sleep may run longer than 1.5 s, which shifts the network rates but not cpuPercent, the
    // busy share of the CPU seconds that passed.
    const NodeExporterRates rates(*first, *second, 1.5);
    ASSERT_TRUE(rates.cpuPercent);
    EXPECT_GE(*rates.cpuPercent, 0);
    EXPECT_LE(*rates.cpuPercent, 100);
    const RemoteStatus status(*second, rates);
    EXPECT_EQ(status.cores, cpusInProcStat());
    EXPECT_EQ(status.memoryTotal, memTotalBytes());
    EXPECT_TRUE(status.memoryUsed);
    EXPECT_EQ(status.reportedName, std::string(u.nodename));
}
