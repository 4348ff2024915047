// Per-process network: the tool's output parser, rates between successful runs, totals that survive closed
// sockets, and the kernel's socket counters on a real loopback connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KorvistaCore/Sampling/ProcessNetworkCounters.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"
#include "KorvistaCore/Util/Clock.hpp"
#include "Support/TestEnv.hpp"

extern char** environ;

namespace korvista {
namespace {

using Counts = ProcessNetworkSampler::Counts;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KORVISTA_FIXTURES) + "/Hardware/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProcessNetworkSampler, ParsesRecordedToolOutput) {
    const auto counts = ProcessNetworkSampler::parse(fixture("nettop.csv"));
    const Counts expected{{1, {0, 0}}, {312, {1482211, 650388}}, {812, {1000, 2000}}, {4402, {88213, 12004}}};
    EXPECT_EQ(counts, expected);
}

TEST(ProcessNetworkSampler, ParserSkipsMalformedLines) {
    struct Case {
        const char* what;
        const char* text;
        Counts expected;
    };
    const Case cases[] = {
        {"header only", ",bytes_in,bytes_out,\n", {}},
        {"empty text", "", {}},
        {"dotted name, trailing empty field",
         "h\ncom.example.Helper.812,1000,2000,\n",
         {{812, {1000, 2000}}}},
        {"no dot", "h\nlaunchd1,5,6,\n", {}},
        {"pid not a number", "h\nsafari.abc,5,6,\n", {}},
        {"empty pid", "h\nsafari.,5,6,\n", {}},
        {"empty byte field", "h\nsafari.7,,6,\n", {}},
        {"negative bytes", "h\nsafari.7,-5,6,\n", {}},
        {"two fields only", "h\nsafari.7,5\n", {}},
        {"later line wins", "h\na.7,1,1,\nb.7,9,9,\n", {{7, {9, 9}}}},
        {"blank lines dropped", "\n\nh\n\na.7,1,2,\n\n", {{7, {1, 2}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessNetworkSampler::parse(c.text), c.expected) << c.what;
}

// A reader that replays scripted readings; absent stands for a failed run.
struct Script {
    std::vector<std::optional<Counts>> readings;
    std::size_t next = 0;
    ProcessNetworkSampler::CountReader reader() {
        return [this]() -> std::optional<Counts> {
            return next < readings.size() ? readings[next++] : std::nullopt;
        };
    }
};

TEST(ProcessNetworkSampler, RatesCoverTheTimeBetweenSuccessfulRuns) {
    ManualClock clock;
    Script script{{Counts{{812, {1000, 2000}}, {90, {5, 5}}},
                   std::nullopt,  // the tool failed: nothing changes
                   Counts{{812, {9000, 2000}}, {90, {5, 5}}, {777, {100, 100}}}, Counts{{812, {100, 100}}}}};
    ProcessNetworkSampler sampler(script.reader(), &clock);

    EXPECT_TRUE(sampler.sample().empty()) << "the first run only records counters";
    clock.advance(2);
    EXPECT_TRUE(sampler.sample().empty()) << "a failed run gives nothing";
    clock.advance(2);
    const auto rates = sampler.sample();
    // Measured over the 4 s since the last successful run; the idle pid and the new pid are left out.
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_DOUBLE_EQ(rates.at(812).inRate, 2000);
    EXPECT_DOUBLE_EQ(rates.at(812).outRate, 0);
    clock.advance(4);
    EXPECT_TRUE(sampler.sample().empty()) << "counters that went down (a reused pid) are skipped";
}

// Writes an executable script standing in for the tool.
std::string tool(const std::string& name, const std::string& body) {
    const auto path = std::filesystem::path(test::homeDir()) / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path.string();
}

TEST(ProcessNetworkSampler, RunsTheToolWithItsArgumentsAndATimeLimit) {
    const auto argsFile = std::filesystem::path(test::homeDir()) / "nettop-args.txt";
    const auto echo = tool("nettop-args", "echo \"$@\" > '" + argsFile.string() +
                                              "'\necho ',bytes_in,bytes_out,'\necho 'a.b.2,3,4,'\n");
    const auto counts = ProcessNetworkSampler::runTool(echo, 30);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (Counts{{2, {3, 4}}}));
    std::ifstream args(argsFile);
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "-P -L 1 -x -n -J bytes_in,bytes_out");

    EXPECT_FALSE(ProcessNetworkSampler::runTool("/nonexistent/nettop", 30)) << "a tool that cannot start";
    EXPECT_FALSE(ProcessNetworkSampler::runTool(tool("nettop-latin1", "printf 'h\\na\\351.1,1,1,\\n'\n"), 30))
        << "output that is not UTF-8";

    // A hung tool is ended at the time limit instead of holding sampling up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ProcessNetworkSampler::runTool(tool("nettop-hang", "echo h\nexec sleep 600\n"), 0.5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

platform::TcpSocketBytes sock(std::uint64_t inode, std::uint64_t in, std::uint64_t out) {
    platform::TcpSocketBytes s;
    s.inode = inode;
    s.received = in;
    s.sent = out;
    return s;
}

platform::TcpSocketBytes ends(std::uint64_t inode, std::array<std::uint8_t, 4> local, std::uint16_t localPort,
                              std::array<std::uint8_t, 4> remote, std::uint16_t remotePort,
                              std::uint64_t bytes) {
    auto s = sock(inode, bytes, bytes);
    std::copy(local.begin(), local.end(), s.localAddress.begin());
    std::copy(remote.begin(), remote.end(), s.remoteAddress.begin());
    s.localPort = localPort;
    s.remotePort = remotePort;
    return s;
}

// Traffic that never leaves the machine is no app's network use, as it is not the machine's: a loopback pair,
// and a pair over one of the machine's own addresses (both ends are sockets here). A socket to another
// machine counts, also from an address that is loopback-like on the far side only.
TEST(ProcessNetworkCounters, TrafficBetweenTwoSocketsOfThisMachineIsLeftOut) {
    std::vector<platform::TcpSocketBytes> sockets{
        ends(1, {127, 0, 0, 1}, 5201, {127, 0, 0, 1}, 40000, 50'000'000),  // loopback server side
        ends(2, {127, 0, 0, 1}, 40000, {127, 0, 0, 1}, 5201, 50'000'000),  // loopback client side
        ends(3, {10, 0, 0, 5}, 8080, {10, 0, 0, 5}, 41000, 7'000),         // own address, both ends here
        ends(4, {10, 0, 0, 5}, 41000, {10, 0, 0, 5}, 8080, 7'000),
        ends(5, {10, 0, 0, 5}, 42000, {10, 0, 0, 9}, 443, 900),  // to another machine
    };
    platform::markInternal(sockets);
    EXPECT_EQ((std::vector<bool>{sockets[0].internal, sockets[1].internal, sockets[2].internal,
                                 sockets[3].internal, sockets[4].internal}),
              (std::vector<bool>{true, true, true, true, false}));

    ProcessNetworkCounters counters;
    using P = platform::ProcessSockets;
    const auto totals = counters.update(sockets, {P{10, 1, 0, {1, 3}}, P{11, 1, 0, {2, 4, 5}}});
    EXPECT_EQ(totals.at(10), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(totals.at(11), (std::pair<std::uint64_t, std::uint64_t>{900, 900}));
}

TEST(ProcessNetworkCounters, TotalsNeverFallWhenSocketsCloseAndRestartForANewProcess) {
    ProcessNetworkCounters counters;
    using P = platform::ProcessSockets;
    auto totals = counters.update({sock(10, 100, 50), sock(11, 7, 3), sock(20, 5, 5)},
                                  {P{42, 1000, 0, {10, 11}}, P{43, 2000, 0, {20}}, P{44, 3000, 0, {}}});
    EXPECT_EQ(totals[42], (std::pair<std::uint64_t, std::uint64_t>{107, 53}));
    EXPECT_EQ(totals[44], (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    // Socket 10 closed (gone from the process and from the kernel); socket 11 moved on.
    totals = counters.update({sock(11, 17, 4), sock(20, 5, 5)}, {P{42, 1000, 0, {11}}, P{43, 2000, 0, {20}}});
    EXPECT_EQ(totals[42], (std::pair<std::uint64_t, std::uint64_t>{117, 54}));

    // Every socket closed: the process keeps what it moved.
    totals = counters.update({sock(20, 5, 5)}, {P{42, 1000, 0, {}}, P{43, 2000, 0, {20}}});
    EXPECT_EQ(totals[42], (std::pair<std::uint64_t, std::uint64_t>{117, 54}));

    // An inode number reused by a new socket with smaller counts: the old socket's bytes stay.
    totals = counters.update({sock(20, 2, 1)}, {P{42, 1000, 0, {}}, P{43, 2000, 0, {20}}});
    EXPECT_EQ(totals[43], (std::pair<std::uint64_t, std::uint64_t>{7, 6}));

    // pid 42 now belongs to a process that started later: it starts from its own bytes.
    totals = counters.update({sock(30, 1, 1)}, {P{42, 5000, 0, {30}}});
    EXPECT_EQ(totals[42], (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
    EXPECT_FALSE(totals.contains(43)) << "a process that is gone is forgotten";
}

// A socket that an already counted process is found holding only now brings what it moved before: that is
// where its counting starts. Only a socket that was not there at the last reading counts whole.
TEST(ProcessNetworkCounters, SocketFoundLateCountsFromWhenItWasFound) {
    ProcessNetworkCounters counters;
    using P = platform::ProcessSockets;
    using Pair = std::pair<std::uint64_t, std::uint64_t>;
    auto internal = sock(12, 50'000'000, 50'000'000);
    internal.internal = true;
    auto totals = counters.update({sock(10, 100, 50), sock(11, 99'300'000, 99'400'000), internal},
                                  {P{42, 1000, 0, {10, 12}}});
    EXPECT_EQ(totals[42], (Pair{100, 50}));

    // Socket 11 (its holder not found before) and socket 12 (its other end gone) now count for pid 42, and
    // socket 13 is new.
    auto external = sock(12, 50'000'500, 50'000'000);
    totals = counters.update({sock(10, 100, 50), sock(11, 99'301'000, 99'400'200), external, sock(13, 70, 7)},
                             {P{42, 1000, 0, {10, 11, 12, 13}}});
    EXPECT_EQ(totals[42], (Pair{100 + 1000 + 500 + 70, 50 + 200 + 7}));

    // Socket 11 closes: what it moved while held stays, no more.
    totals = counters.update({sock(10, 100, 50), external, sock(13, 70, 7)}, {P{42, 1000, 0, {10, 12, 13}}});
    EXPECT_EQ(totals[42], (Pair{100 + 1000 + 500 + 70, 50 + 200 + 7}));
}

// A connected pair of TCP sockets on a loopback address of the given family (or on the given IPv4 address,
// in host order); both ends are this process's.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    explicit LoopbackPair(int family, std::uint32_t v4Address = INADDR_LOOPBACK) {
        listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(v4Address);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        auto* sa = reinterpret_cast<sockaddr*>(&address);
        if (listener < 0 || ::bind(listener, sa, length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, sa, &length) != 0)
            return;
        client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(client, sa, length) != 0) return;
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    bool ok() const { return server >= 0; }
    static void transfer(int from, int to, std::size_t bytes) {
        const std::string chunk(4096, 'k');
        std::size_t sent = 0, received = 0;
        char buffer[8192];
        while (received < bytes) {
            if (sent < bytes) {
                const auto n = ::send(from, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
                ASSERT_GT(n, 0);
                sent += static_cast<std::size_t>(n);
            }
            const auto n = ::recv(to, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received += static_cast<std::size_t>(n);
        }
    }
    void close() {
        for (int* fd : {&client, &server, &listener})
            if (*fd >= 0) ::close(*fd), *fd = -1;
    }
    ~LoopbackPair() { close(); }
};

// The machine's totals leave loopback out, so a process's do too: a real loopback transfer of this process
// is seen by the kernel's socket diagnostics but adds nothing to its totals; the sampler's reading does not
// even ask for it.
TEST(ProcessNetworkCounters, LoopbackTrafficOfThisProcessIsLeftOut) {
    LoopbackPair v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    LoopbackPair v6(AF_INET6);
    auto reader = ProcessNetworkSampler::systemCounts();
    const std::int32_t self = ::getpid();
    ASSERT_TRUE(reader());
    LoopbackPair::transfer(v4.client, v4.server, 200'000);
    LoopbackPair::transfer(v4.server, v4.client, 30'000);
    if (v6.ok()) LoopbackPair::transfer(v6.client, v6.server, 40'000);

    const auto sockets = platform::tcpSocketBytes(platform::Loopback::included);
    ASSERT_TRUE(sockets) << "the kernel's socket diagnostics answer";
    const auto sampled = platform::tcpSocketBytes();
    ASSERT_TRUE(sampled);
    const auto inodeOf = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    };
    for (const int fd : {v4.client, v4.server, v6.client, v6.server}) {
        if (fd < 0) continue;
        EXPECT_FALSE(std::any_of(sampled->begin(), sampled->end(), [&](const auto& s) {
            return s.inode == inodeOf(fd);
        })) << "a loopback socket is left out of the sampler's reading";
    }
    std::uint64_t seen = 0;
    for (const auto& s : *sockets) {
        static constexpr std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 1};
        const bool loopback = s.ipv6 ? s.localAddress == v6Loopback : s.localAddress[0] == 127;
        if (loopback) {
            EXPECT_TRUE(s.internal) << "a loopback socket is marked as this machine's own";
            seen += s.received;
        }
    }
    EXPECT_GE(seen, 230'000u + (v6.ok() ? 40'000u : 0u)) << "both families, from one walk of the table";

    const auto counts = reader();
    ASSERT_TRUE(counts);
    // Holding nothing the sampler reads, the process is not looked for; listed, it has nothing counted.
    if (const auto found = counts->find(self); found != counts->end()) {
        EXPECT_EQ(found->second, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    }
}

// The connections as they open, move data and close, from call to call: the same sockets as a walk of the
// kernel's table finds, also when as many close as open between two calls.
TEST(ProcessNetworkCounters, ConnectionsAreFollowedFromCallToCall) {
    const auto inode = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    };
    const auto received = [](std::uint64_t wanted) -> std::optional<std::uint64_t> {
        const auto sockets = platform::tcpSocketBytes(platform::Loopback::included);
        if (!sockets) return std::nullopt;
        for (const auto& s : *sockets)
            if (s.inode == wanted) return s.received;
        return std::nullopt;
    };
    LoopbackPair a(AF_INET);
    ASSERT_TRUE(a.ok());
    const auto aServer = inode(a.server);
    LoopbackPair::transfer(a.client, a.server, 10'000);
    ASSERT_EQ(received(aServer), 10'000u);
    LoopbackPair::transfer(a.client, a.server, 5'000);
    EXPECT_EQ(received(aServer), 15'000u) << "the counters of a known socket move";
    EXPECT_EQ(received(aServer), 15'000u);

    LoopbackPair b(AF_INET);
    ASSERT_TRUE(b.ok());
    LoopbackPair::transfer(b.client, b.server, 3'000);
    EXPECT_EQ(received(inode(b.server)), 3'000u) << "a new connection";
    EXPECT_EQ(received(aServer), 15'000u);

    // One pair closes and another opens: the count of sockets stays, the sockets do not.
    a.close();
    LoopbackPair c(AF_INET);
    ASSERT_TRUE(c.ok());
    LoopbackPair::transfer(c.client, c.server, 7'000);
    EXPECT_FALSE(received(aServer)) << "a closed connection";
    EXPECT_EQ(received(inode(c.server)), 7'000u);
    EXPECT_EQ(received(inode(b.server)), 3'000u);
}

// This machine's first IPv4 address that is not a loopback one, in host order; absent without one.
std::optional<std::uint32_t> outwardAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::uint32_t> found;
    for (auto* i = list; i != nullptr && !found; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
            const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            if ((address >> 24) != 127) found = address;
        }
    ::freeifaddrs(list);
    return found;
}

// Set in the copy of a test that runs in a network namespace of its own.
constexpr const char* kOwnNetwork = "KORVISTA_TEST_OWN_NETWORK";

// Runs the current test again in a process of its own, in a network namespace whose loopback device also
// carries a documentation address (192.0.2.1) standing for an outward one, with `kOwnNetwork` set; its exit
// status, 77 when no network namespace may be made here.
int againInANetworkOfItsOwn() {
    const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + current->test_suite_name() + "." + current->name();
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    std::string own = std::string(kOwnNetwork) + "=1";
    environment.push_back(own.data());
    environment.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq up{};
        std::strcpy(up.ifr_name, "lo");
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &up) != 0) ::_exit(78);
        up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &up) != 0) ::_exit(78);
        ifreq alias{};
        std::strcpy(alias.ifr_name, "lo:1");
        auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(0xC0000201);
        if (::ioctl(fd, SIOCSIFADDR, &alias) != 0) ::_exit(78);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter.data(), nullptr};
        ::execve(self, argv, environment.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A connection held all along is found by every call while listeners open and close beside it: the count
// of the table's sockets and its listeners are read one after the other, and listeners that opened in
// between must not stand in for the connection. In a network namespace of its own, where no other
// program's sockets come and go.
TEST(ProcessNetworkCounters, AConnectionIsFoundWhileListenersComeAndGo) {
    if (std::getenv(kOwnNetwork) == nullptr) {
        const int status = againInANetworkOfItsOwn();
        if (status == 77) GTEST_SKIP() << "no network namespace may be made here";
        EXPECT_EQ(status, 0) << "the case in a network namespace of its own";
        return;
    }
    LoopbackPair held(AF_INET);
    ASSERT_TRUE(held.ok());
    ::close(held.listener);  // the connection's two sockets alone
    held.listener = -1;
    struct stat st {};
    ASSERT_EQ(::fstat(held.server, &st), 0);
    const auto wanted = static_cast<std::uint64_t>(st.st_ino);

    // As many listeners as the connection has sockets open and close again, over and over.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            std::array<int, 2> listeners{};
            for (int& fd : listeners) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in any{};
                any.sin_family = AF_INET;
                any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(fd, 1) != 0)
                    ADD_FAILURE() << "a listener";
            }
            for (const int fd : listeners) ::close(fd);
        }
    });
    int missed = 0;
    for (int call = 0; call < 20'000; ++call) {
        const auto sockets = platform::tcpSocketBytes(platform::Loopback::included);
        if (!sockets ||
            std::none_of(sockets->begin(), sockets->end(), [&](const auto& s) { return s.inode == wanted; }))
            ++missed;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(missed, 0) << "calls that did not find the connection";
}

// With loopback connections held, which the sampler's walk leaves out, the connections it does count are
// still followed from call to call: their counters move, a new one is found, a closed one is gone.
TEST(ProcessNetworkCounters, ConnectionsAreFollowedBesideLoopbackOnes) {
    const auto address = outwardAddress();
    if (!address) {
        const int status = againInANetworkOfItsOwn();
        if (status == 77)
            GTEST_SKIP() << "no address but loopback ones, and no network namespace may be made";
        EXPECT_EQ(status, 0) << "the case in a network namespace whose loopback device has another address";
        return;
    }
    const auto inode = [](int fd) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    };
    const auto received = [](std::uint64_t wanted) -> std::optional<std::uint64_t> {
        const auto sockets = platform::tcpSocketBytes();
        if (!sockets) return std::nullopt;
        for (const auto& s : *sockets)
            if (s.inode == wanted) return s.received;
        return std::nullopt;
    };
    std::vector<std::unique_ptr<LoopbackPair>> loopback;
    for (int i = 0; i < 4; ++i) {
        loopback.push_back(std::make_unique<LoopbackPair>(AF_INET));
        ASSERT_TRUE(loopback.back()->ok());
    }
    LoopbackPair a(AF_INET, *address);
    ASSERT_TRUE(a.ok());
    const auto aServer = inode(a.server);
    LoopbackPair::transfer(a.client, a.server, 10'000);
    ASSERT_EQ(received(aServer), 10'000u);
    for (const std::uint64_t total : {15'000u, 20'000u}) {
        LoopbackPair::transfer(a.client, a.server, 5'000);
        EXPECT_EQ(received(aServer), total) << "the counters of a known socket move";
    }

    LoopbackPair b(AF_INET, *address);
    ASSERT_TRUE(b.ok());
    LoopbackPair::transfer(b.client, b.server, 3'000);
    EXPECT_EQ(received(inode(b.server)), 3'000u) << "a new connection";
    EXPECT_EQ(received(aServer), 20'000u);
    a.close();
    EXPECT_FALSE(received(aServer)) << "a closed connection";
    EXPECT_EQ(received(inode(b.server)), 3'000u);
    loopback.clear();
    EXPECT_EQ(received(inode(b.server)), 3'000u) << "loopback connections closing";
}

}  // namespace
}  // namespace korvista
