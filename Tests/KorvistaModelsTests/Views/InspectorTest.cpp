#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>

#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Processes/InspectorRules.hpp"
#include "Korvista/Models/Processes/ProcessInspector.hpp"
#include "Korvista/Models/Window/SnapshotRunnerRules.hpp"
#include "KorvistaCore/Format/Format.hpp"
#include "Support/Fakes/FakeProcessSource.hpp"
#include "Support/TempTree.hpp"

using namespace korvista;

namespace {

platform::InetSocket inetSocket(std::uint64_t inode, bool udp, int state, std::string_view local,
                                std::uint16_t localPort, std::string_view remote = {},
                                std::uint16_t remotePort = 0) {
    platform::InetSocket s;
    s.udp = udp;
    s.ends.inode = inode;
    s.ends.state = state;
    s.ends.ipv6 = local.find(':') != std::string_view::npos;
    const int family = s.ends.ipv6 ? AF_INET6 : AF_INET;
    EXPECT_EQ(inet_pton(family, std::string(local).c_str(), s.ends.localAddress.data()), 1);
    if (!remote.empty()) {
        EXPECT_EQ(inet_pton(family, std::string(remote).c_str(), s.ends.remoteAddress.data()), 1);
    }
    s.ends.localPort = localPort;
    s.ends.remotePort = remotePort;
    return s;
}

}  // namespace

TEST(ProcessInspector, DescribesConnectionsInBothModes) {
    const std::vector<platform::InetSocket> sockets{
        inetSocket(11, false, 1, "192.168.1.5", 52344, "203.0.113.10", 443),
        inetSocket(12, true, 7, "0.0.0.0", 5353),
        inetSocket(13, false, 10, "::", 8080),
        inetSocket(14, true, 1, "10.0.0.2", 5000, "10.0.0.9", 53),
        inetSocket(15, false, 8, "127.0.0.1", 5432, "127.0.0.1", 40000),
        inetSocket(16, false, 1, "fe80::1", 5000, "2001:db8::5", 443),
        inetSocket(17, false, 1, "::ffff:10.1.2.3", 22, "::ffff:10.1.2.4", 50000),
    };
    // In the process's descriptors' order; an inode that is no TCP or UDP socket (a local one) is left out.
    const std::vector<std::uint64_t> inodes{11, 99, 12, 13, 14, 15, 16, 17};
    const auto all = ProcessInspector::describeConnections(812, inodes, sockets, false);
    struct Row {
        std::string proto, local, remote, state;
    };
    const std::vector<Row> expected{
        {"TCP", "192.168.1.5:52344", "203.0.113.10:443", "ESTABLISHED"},
        {"UDP", "*:5353", "", ""},
        {"TCP", "*:8080", "", "LISTEN"},
        {"UDP", "10.0.0.2:5000", "10.0.0.9:53", ""},
        {"TCP", "127.0.0.1:5432", "127.0.0.1:40000", "CLOSE_WAIT"},
        {"TCP", "[fe80::1]:5000", "[2001:db8::5]:443", "ESTABLISHED"},
        {"TCP", "[::ffff:10.1.2.3]:22", "[::ffff:10.1.2.4]:50000", "ESTABLISHED"},
    };
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].proto, expected[i].proto);
        EXPECT_EQ(all[i].local, expected[i].local);
        EXPECT_EQ(all[i].remote, expected[i].remote);
        EXPECT_EQ(all[i].state, expected[i].state);
    }
    EXPECT_EQ(all[0].id, "812 TCP 192.168.1.5:52344 203.0.113.10:443 ESTABLISHED 0");
    EXPECT_EQ(all[1].id, "812 UDP *:5353   1");

    // The established TCP ones and the UDP one with a remote end, numbered among themselves.
    const auto established = ProcessInspector::describeConnections(812, inodes, sockets, true);
    ASSERT_EQ(established.size(), 4u);
    EXPECT_EQ(established[1].proto, "UDP");
    EXPECT_EQ(established[1].id, "812 UDP 10.0.0.2:5000 10.0.0.9:53  1");
    EXPECT_EQ(established[2].local, "[fe80::1]:5000");
}

TEST(ProcessInspector, OpenFilesAndStartTimes) {
    using platform::OpenDescriptor;
    std::vector<OpenDescriptor> descriptors{
        {0, "/dev/null", false},         {1, "pipe:[12]", false},    {3, "/home/u/a.db", true},
        {4, "socket:[4711]", false},     {5, "/dev/shm/area", true}, {6, "/home/u/gone.log (deleted)", true},
        {7, "/usr/lib/libc.so.6", true}, {8, "/home/u", false},
    };
    const auto files = ProcessInspector::openFiles(
        std::string("/usr/bin/app"), {"/usr/bin/app", "/usr/lib/libc.so.6", "/usr/lib/ld.so"}, descriptors);
    // The executable and the mapped files once each, then every descriptor's regular file outside /dev.
    EXPECT_EQ(files, (std::vector<std::string>{"/usr/bin/app", "/usr/lib/libc.so.6", "/usr/lib/ld.so",
                                               "/home/u/a.db", "/home/u/gone.log", "/usr/lib/libc.so.6"}));
    for (int i = 0; i < 210; ++i) descriptors.push_back({20 + i, "/f" + std::to_string(i), true});
    const auto capped = ProcessInspector::openFiles(std::nullopt, {}, descriptors);
    ASSERT_EQ(capped.size(), ProcessInspector::maxOpenFiles);
    EXPECT_EQ(capped[0], "/home/u/a.db");
    EXPECT_EQ(capped[3], "/f0");

    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    tzset();
    EXPECT_EQ(ProcessInspector::parsePsStart("Mon Jan  5 09:12:34 2026\n"), 1767604354.0);
    EXPECT_FALSE(ProcessInspector::parsePsStart(""));
    EXPECT_FALSE(ProcessInspector::parsePsStart("yesterday"));
    EXPECT_EQ(ProcessInspector::lastComponent(std::string("/usr/bin/bash")), "bash");
    EXPECT_FALSE(ProcessInspector::lastComponent(std::string("/")));
    EXPECT_FALSE(ProcessInspector::lastComponent(std::nullopt));
}

TEST(ProcessInspector, ReadsItselfAndAGoneProcess) {
    auto env = ProcessInspector::Environment::system();
    const auto me = ProcessInspector::details(static_cast<std::int32_t>(::getpid()), env);
    ASSERT_TRUE(me.executable);
    EXPECT_FALSE(me.arguments.empty());
    EXPECT_TRUE(me.startTime);
    EXPECT_FALSE(me.user.empty());
    EXPECT_FALSE(me.parentChain.empty());

    // A pid nobody has: what an ended process gives.
    env.listProcesses = [] { return std::vector<ProcessSampler::Listed>{}; };
    const auto gone = ProcessInspector::details(0x3ffffff0, env);
    EXPECT_FALSE(gone.executable);
    EXPECT_TRUE(gone.user.empty());
    EXPECT_FALSE(gone.startTime);
    EXPECT_TRUE(gone.parentChain.empty());
    EXPECT_TRUE(gone.openFiles.empty());
    EXPECT_TRUE(gone.connections.empty());
}

namespace {

// A descriptor closed when the test ends.
struct Held {
    int fd = -1;
    explicit Held(int f) : fd(f) {}
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

bool hasConnection(const std::vector<Connection>& list, const Connection& wanted) {
    return std::any_of(list.begin(), list.end(), [&](const Connection& c) {
        return c.proto == wanted.proto && c.local == wanted.local && c.remote == wanted.remote &&
               c.state == wanted.state;
    });
}

}  // namespace

// The Package section names the package that installed the executable, read from dpkg's database in a
// tree standing for "/" whose /bin is a link into /usr, as packages still list /bin.
TEST(ProcessInspector, NamesThePackageThatInstalledTheProgram) {
    test::TempTree tree;
    tree.link("/bin", "usr/bin")
        .file("/var/lib/dpkg/info/bash.list", "/.\n/bin\n/bin/bash\n")
        .file("/var/lib/dpkg/info/coreutils.list", "/.\n/usr/bin\n/usr/bin/ls\n")
        .file("/var/lib/dpkg/status", "Package: bash\nArchitecture: amd64\n\nPackage: coreutils\n");
    platform::FakeProcessSource processes;
    const auto add = [&](std::int32_t pid, std::optional<std::string> path) {
        platform::ProcessInfo info;
        info.ppid = 0;
        info.name = "p";
        processes.add(pid, {info, std::move(path), {}, {}, {}});
    };
    add(10, "/usr/bin/bash");
    add(11, "/usr/bin/ls");
    add(12, "/home/u/bin/tool");
    add(13, std::nullopt);
    ProcessInspector::Environment env;
    env.processes = &processes;
    env.root = tree.root();
    using Rows = std::vector<InspectorRules::Row>;
    const std::pair<std::int32_t, Rows> cases[] = {
        {10, {{"Package", "bash"}, {"Architecture", "amd64"}}},
        {11, {{"Package", "coreutils"}}},
        {12, {{"Package", "Not installed by a package"}}},
        {13, {}},  // no executable to look up
    };
    for (const auto& [pid, rows] : cases)
        EXPECT_EQ(InspectorRules::packageRows(ProcessInspector::details(pid, env).package), rows) << pid;

    // A machine without dpkg's database cannot tell, so it does not say "not installed".
    test::TempTree bare;
    env.root = bare.root();
    EXPECT_TRUE(InspectorRules::packageRows(ProcessInspector::details(12, env).package).empty());
}

TEST(ProcessInspector, FindsTheSocketsAndFilesItHolds) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Held listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    auto server = loopback;
    server.sin_port = htons(boundPort(listener.fd));
    const Held client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const Held accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);
    const Held udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(udp.fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const auto file = std::filesystem::temp_directory_path() / ("inspected-" + std::to_string(::getpid()));
    const Held opened(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(opened.fd, 0);
    std::filesystem::remove(file);  // still held: shown without its "(deleted)" mark

    const auto port = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    const std::string serverEnd = port(boundPort(listener.fd));
    const Connection listening{"", "TCP", serverEnd, "", std::nullopt, "LISTEN"};
    const Connection outgoing{"", "TCP", port(boundPort(client.fd)), serverEnd, std::nullopt, "ESTABLISHED"};
    const Connection incoming{"", "TCP", serverEnd, port(boundPort(client.fd)), std::nullopt, "ESTABLISHED"};
    const Connection datagrams{"", "UDP", port(boundPort(udp.fd)), serverEnd, std::nullopt, ""};

    const auto me = ProcessInspector::details(static_cast<std::int32_t>(::getpid()));
    for (const auto& wanted : {listening, outgoing, incoming, datagrams}) {
        SCOPED_TRACE(wanted.proto + " " + wanted.local + " " + wanted.remote);
        EXPECT_TRUE(hasConnection(me.connections, wanted));
    }
    ASSERT_TRUE(me.executable);
    EXPECT_EQ(me.openFiles.front(), *me.executable);
    // The file, as a process holds it that holds little else: this one may hold more than the list shows (a
    // process table keeps a file of every process on a crowded machine open).
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        for (int fd = 3; fd < 4096; ++fd)
            if (fd != opened.fd && fd != ready[1]) ::close(fd);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ASSERT_GT(holder, 0);
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto held = ProcessInspector::details(holder);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_NE(std::find(held.openFiles.begin(), held.openFiles.end(), file.string()), held.openFiles.end());

    // Every process's list leaves out loopback connections and listeners; it holds a connection to another
    // address, here one of this machine's own if it has one.
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    std::optional<sockaddr_in> outward;
    for (auto* i = interfaces; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
            (ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) >> 24) != 127) {
            outward = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            break;
        }
    ::freeifaddrs(interfaces);
    std::optional<Connection> away;
    const Held outwardListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const Held outwardClient(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (outward) {
        outward->sin_port = 0;
        ASSERT_EQ(::bind(outwardListener.fd, reinterpret_cast<sockaddr*>(&*outward), sizeof *outward), 0);
        ASSERT_EQ(::listen(outwardListener.fd, 4), 0);
        outward->sin_port = htons(boundPort(outwardListener.fd));
        ASSERT_EQ(::connect(outwardClient.fd, reinterpret_cast<sockaddr*>(&*outward), sizeof *outward), 0);
        char text[INET_ADDRSTRLEN] = {};
        ASSERT_TRUE(::inet_ntop(AF_INET, &outward->sin_addr, text, sizeof text));
        const auto end = [&](std::uint16_t p) { return std::string(text) + ":" + std::to_string(p); };
        away = Connection{
            "",           "TCP",        end(boundPort(outwardClient.fd)), end(ntohs(outward->sin_port)),
            std::nullopt, "ESTABLISHED"};
    }
    const auto byPid = ProcessInspector::connectionsByPID();
    const auto mine = byPid.find(static_cast<std::int32_t>(::getpid()));
    const auto shown = mine == byPid.end() ? std::vector<Connection>{} : mine->second;
    for (const auto& left : {listening, outgoing, incoming, datagrams}) {
        SCOPED_TRACE(left.proto + " " + left.local + " " + left.remote);
        EXPECT_FALSE(hasConnection(shown, left));
    }
    if (away) {
        EXPECT_TRUE(hasConnection(shown, *away));
    }
}

TEST(InspectorRules, MasksSecretsAndShortensOnlyTheWholeHomeFolder) {
    EXPECT_EQ(
        InspectorRules::commandLine({"/usr/bin/app", "--token", "abc", "--password=hunter2", "API_KEY=xyz",
                                     "https://user:pw@example.org/x", "plain", "--verbose"}),
        "/usr/bin/app --token \u2022\u2022\u2022 --password=\u2022\u2022\u2022 API_KEY=\u2022\u2022\u2022 "
        "https://\u2022\u2022\u2022@example.org/x plain --verbose");
    EXPECT_EQ(InspectorRules::commandLine({"tool", "ghp_abcdefghijklmnopqrstuvwxyz0123456789"}),
              "tool \u2022\u2022\u2022");
    EXPECT_EQ(
        InspectorRules::commandLine({"tool", "--output=/a/very/long/path/that/stays/whole/in/the/inspector"}),
        "tool --output=/a/very/long/path/that/stays/whole/in/the/inspector");

    EXPECT_EQ(InspectorRules::homeShortened("/home/ann/Library/Caches/x.db", "/home/ann"),
              "~/Library/Caches/x.db");
    EXPECT_EQ(InspectorRules::homeShortened("/home/ann", "/home/ann/"), "~");
    EXPECT_EQ(InspectorRules::homeShortened("/home/ann2/x", "/home/ann"), "/home/ann2/x");
    EXPECT_EQ(InspectorRules::homeShortened("/data/home/ann/x", "/home/ann"), "/data/home/ann/x");
    EXPECT_EQ(InspectorRules::homeShortened("/etc/x", "/"), "/etc/x");
}

TEST(InspectorRules, SectionsAndTexts) {
    Format::setLocale(std::nullopt);
    ProcessDetails gone;
    gone.pid = 5;
    const auto rows = InspectorRules::identityRows(gone);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (InspectorRules::Row{"Executable", "\u2013"}));
    EXPECT_EQ(rows[1], (InspectorRules::Row{"User", ""}));
    EXPECT_EQ(InspectorRules::connectionsTitle(0), "Network connections (0)");
    EXPECT_EQ(InspectorRules::openFilesTitle(200), "Open files (200)");
    EXPECT_EQ(InspectorRules::chainText({{611, "Terminal"}, {1, "launchd"}}),
              "Terminal (611)  \u203a  launchd (1)");
    EXPECT_EQ(InspectorRules::coresText(0.734), "73 % on performance cores, 27 % on efficiency cores");

    ProcessSample p;
    p.pid = 5;
    p.cpuPercent = 153.4;
    p.cycleRate = 2e6;
    p.instructionRate = 3e6;
    EXPECT_EQ(InspectorRules::liveRows(p).front().value, "153%");
    EXPECT_EQ(InspectorRules::liveRows(p).back(), (InspectorRules::Row{"Instructions per cycle", "1.50"}));
    p.hasDetails = false;
    EXPECT_TRUE(InspectorRules::liveRows(p).empty());
    EXPECT_TRUE(InspectorRules::liveRows(std::nullopt).empty());

    Connection c;
    c.remote = "203.0.113.10:443";
    EXPECT_EQ(InspectorRules::remoteText(c, {}), "203.0.113.10:443");
    EXPECT_EQ(InspectorRules::remoteText(c, {{"203.0.113.10:443", "host:443"}}), "host:443");
}

TEST(HostNames, LooksUpEachTextOnceAndCachesOnlyAnswers) {
    HostNames::clearCacheForTests();
    std::multiset<std::string> asked;
    std::mutex m;
    const HostNames::Resolver resolver = [&](const std::string& host) -> std::optional<std::string> {
        std::lock_guard<std::mutex> g(m);
        asked.insert(host);
        if (host == "203.0.113.10") return "web.example";
        if (host == "2001:db8::5") return "six.example";
        return std::nullopt;
    };
    auto names = HostNames::resolve(
        {"203.0.113.10:443", "203.0.113.10:443", "", "[2001:db8::5]:443", "198.51.100.1"}, resolver);
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"203.0.113.10:443", "web.example:443"},
                                                         {"[2001:db8::5]:443", "six.example:443"}}));
    EXPECT_EQ(asked.count("203.0.113.10"), 1u);
    EXPECT_EQ(asked.count(""), 1u);
    // Answers come from the cache; failures are asked again.
    names = HostNames::resolve({"203.0.113.10:443", "198.51.100.1"}, resolver);
    EXPECT_EQ(asked.count("203.0.113.10"), 1u);
    EXPECT_EQ(asked.count("198.51.100.1"), 2u);
    EXPECT_EQ(HostNames::split("198.51.100.1"), (std::pair<std::string, std::string>{"198.51.100.1", ""}));
    EXPECT_EQ(HostNames::split("[2001:db8::5]:443"),
              (std::pair<std::string, std::string>{"2001:db8::5", "443"}));
    // Texts that are no numeric address never reach a resolver's network query.
    EXPECT_FALSE(HostNames::systemResolver("*"));
    EXPECT_FALSE(HostNames::systemResolver(""));
    EXPECT_FALSE(HostNames::systemResolver("example.org"));
    HostNames::clearCacheForTests();
}

TEST(SnapshotRunnerRules, Variables) {
    namespace R = SnapshotRunnerRules;
    EXPECT_EQ(R::pages(std::nullopt).size(), 20u);
    EXPECT_EQ(R::pages(std::string("")), (std::vector<std::string>{}));
    EXPECT_EQ(R::pages(std::string(",,")), (std::vector<std::string>{}));
    EXPECT_EQ(R::pages(std::string("storage,,overview")), (std::vector<std::string>{"storage", "overview"}));
    EXPECT_EQ(R::pages(std::string(" overview")), (std::vector<std::string>{" overview"}));
    EXPECT_EQ(R::seconds(std::string("abc"), 12), 12);
    EXPECT_EQ(R::seconds(std::string("0.5"), 12), 0.5);
    EXPECT_EQ(R::seconds(std::string("-3"), 12), -3);
    EXPECT_EQ(R::seconds(std::string(" 2"), 12), 12);
    EXPECT_EQ(R::seconds(std::string("12s"), 2), 2);
    EXPECT_EQ(R::seconds(std::nullopt, 2), 2);
    using Size = std::optional<std::pair<double, double>>;
    EXPECT_EQ(R::windowSize(std::string("1200x800")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("x1200x800x")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("ax1200x800")), (Size{{1200, 800}}));
    EXPECT_EQ(R::windowSize(std::string("1200X800")), Size{});
    EXPECT_EQ(R::windowSize(std::string("1200")), Size{});
    EXPECT_EQ(R::windowSize(std::string("1200x800x600")), Size{});
    EXPECT_EQ(R::dark(std::string("dark")), true);
    EXPECT_EQ(R::dark(std::string("light")), false);
    EXPECT_EQ(R::dark(std::string("DARK")), std::nullopt);
    EXPECT_EQ(R::fileName("metric:cpu"), "metric-cpu.png");
    EXPECT_EQ(R::fileName("a:b:c"), "a-b-c.png");
    EXPECT_EQ(R::pagePath("/tmp/shots/", "metric:cpu"), "/tmp/shots//metric-cpu.png");
    EXPECT_EQ(R::pagePath("", "overview"), "/overview.png") << "an empty folder is the root's";
    // Refused: keys that leave the folder.
    EXPECT_FALSE(R::pagePath("/tmp/shots", "../../etc/passwd"));
    EXPECT_FALSE(R::pagePath("/tmp/shots", "a/b"));
    EXPECT_FALSE(R::pagePath("/tmp/shots", ".."));
}
