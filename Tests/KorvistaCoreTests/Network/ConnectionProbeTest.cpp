/*
 * Follows a connection check from the target string, through the ping tool's arguments and printed
 * summary, to a stored result. The early steps work on plain strings, so recorded output takes the
 * place of a network. One test then runs the real tool against loopback, and the last one sends
 * results through the history store's writer and reads them back through its reader, where missing
 * timings must stay missing.
 */
#include <gtest/gtest.h>

#include <string>

#include "../History/HistoryTestSupport.hpp"
#include "KorvistaCore/History/HistoryStore.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"

using namespace korvista;

// A leading dash would make the tool read the target as an option. The length limit lies at 253
// characters: 126 + 1 + 126 passes and 254 does not. The 126-letter labels pass too, so the DNS
// limit of 63 per label is not applied.
TEST(ConnectionProbe, TargetsThatMayReachTheTool) {
    struct Case {
        std::string target;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {"-c9", false},
        {"host name", false},
        {"a/b", false},
        {"a_b", false},
        {"8.8.8.8;rm", false},
        {"1.1.1.1\n", false},
        {std::string(254, 'a'), false},
        {std::string(126, 'a') + "." + std::string(126, 'b'), true},  // 253
        {"router.lan", true},
        {"192.168.1.1", true},
        {"fe80::1", true},
        {"my-host", true},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionProbe::isValidTarget(c.target), c.valid) << c.target;
}

TEST(ConnectionProbe, ArgumentsGiveIPv4ADeadlineAndIPv6None) {
    EXPECT_EQ(ConnectionProbe::arguments("192.168.1.1", 5, 4),
              (std::vector<std::string>{"-c", "5", "-i", "0.2", "-w", "4", "-q", "192.168.1.1"}));
    EXPECT_EQ(ConnectionProbe::arguments("router.lan", 5, 4).back(), "router.lan");
    // The IPv6 form adds -6 and leaves out -w, so the 4 passed in appears nowhere in the list.
    EXPECT_EQ(ConnectionProbe::arguments("::1", 5, 4),
              (std::vector<std::string>{"-6", "-c", "5", "-i", "0.2", "-q", "::1"}));
}

TEST(ConnectionProbe, ParsesRecordedSummaries) {
    struct Case {
        const char* what;
        const char* output;
        // Sent also says whether a result is expected at all: without it parse must return
        // nothing, and received is not looked at.
        std::optional<int> sent, received;
        // Timings can be missing while the counts are present. With no reply there is no timing
        // line, and a minimum of 10.1.1 discards the whole line although 12.5 and 1.9 are well
        // formed.
        std::optional<double> average, jitter;
    };
    const Case cases[] = {
        {"iputils, all back",
         "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n\n--- 127.0.0.1 ping statistics ---\n"
         "5 packets transmitted, 5 received, 0% packet loss, time 827ms\n"
         "rtt min/avg/max/mdev = 0.048/0.068/0.121/0.026 ms\n",
         5, 5, 0.068, 0.026},
        {"iputils, one lost",
         "PING 192.168.1.1 (192.168.1.1) 56(84) bytes of data.\n\n--- 192.168.1.1 ping statistics ---\n"
         "5 packets transmitted, 4 received, 20% packet loss, time 812ms\n"
         "rtt min/avg/max/mdev = 1.921/3.412/7.004/1.877 ms\n",
         5, 4, 3.412, 1.877},
        {"iputils, none back",
         "PING 10.77.0.9 (10.77.0.9) 56(84) bytes of data.\n\n--- 10.77.0.9 ping statistics ---\n"
         "5 packets transmitted, 0 received, 100% packet loss, time 4012ms\n\n",
         5, 0, std::nullopt, std::nullopt},
        {"iputils, unreachable with errors",
         "--- 10.0.0.1 ping statistics ---\n5 packets transmitted, 0 received, +5 errors, 100% packet loss, "
         "time 4100ms\n",
         5, 0, std::nullopt, std::nullopt},
        {"BSD wording",
         "--- 1.1.1.1 ping statistics ---\n5 packets transmitted, 5 packets received, 0.0% packet loss\n"
         "round-trip min/avg/max/stddev = 10.1/12.5/15.0/1.9 ms\n",
         5, 5, 12.5, 1.9},
        {"BSD, two decimal points in the minimum",
         "5 packets transmitted, 5 packets received, 0.0% packet loss\n"
         "round-trip min/avg/max/stddev = 10.1.1/12.5/15.0/1.9 ms\n",
         5, 5, std::nullopt, std::nullopt},
        {"only an error", "ping: nosuchhost.invalid: Name or service not known\n", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = ConnectionProbe::parse(c.output, "t", 42);
        ASSERT_EQ(r.has_value(), c.sent.has_value()) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->target, "t");
        EXPECT_EQ(r->date, 42);
        EXPECT_EQ(r->sent, *c.sent) << c.what;
        EXPECT_EQ(r->received, *c.received) << c.what;
        // Compares optional with optional, so a missing average must stay missing and not turn
        // into 0.
        EXPECT_EQ(r->averageMs, c.average) << c.what;
        EXPECT_EQ(r->jitterMs, c.jitter) << c.what;
    }
}

TEST(ConnectionProbe, LossAndOutage) {
    struct Case {
        int sent, received;
        double loss;
        bool outage;
    };
    // One of five lost is 20 %. With nothing sent the loss is 0 instead of a division by zero, and
    // it is no outage: that takes packets sent and none back.
    const Case cases[] = {{5, 5, 0, false}, {5, 4, 20, false}, {5, 0, 100, true}, {0, 0, 0, false}};
    for (const auto& c : cases) {
        PingResult r;
        r.sent = c.sent;
        r.received = c.received;
        EXPECT_DOUBLE_EQ(r.lossPercent(), c.loss) << c.sent << "/" << c.received;
        EXPECT_EQ(r.isOutage(), c.outage) << c.sent << "/" << c.received;
    }
}

// Real runs of the system's tool, to loopback only.
TEST(ConnectionProbe, PingsLoopbackForReal) {
    for (const std::string target : {"127.0.0.1", "::1"}) {
        // Five packets 0.2 s apart take about 0.8 s, well inside the 4 s deadline.
        const auto r = ConnectionProbe::ping(target, 5, 4);
        ASSERT_TRUE(r.has_value()) << target << ": is iputils-ping installed?";
        EXPECT_EQ(r->target, target);
        EXPECT_EQ(r->sent, 5) << target;
        EXPECT_EQ(r->received, 5) << target;
        ASSERT_TRUE(r->averageMs.has_value()) << target;
        EXPECT_GT(*r->averageMs, 0) << target;
        EXPECT_TRUE(r->jitterMs.has_value()) << target;
        // The date must be wall-clock time in Unix seconds; 1.7e9 falls in November 2023.
        EXPECT_GT(r->date, 1.7e9);
    }
    EXPECT_FALSE(ConnectionProbe::ping("-f", 5, 4).has_value());
}

TEST(HistoryPings, RoundTripOldestFirstFromTheGivenMoment) {
    const auto path = test::freshDatabasePath("pings");
    HistoryStore store(path);
    const PingResult router{"192.168.1.1", 1000.5, 5, 5, 3.25, 0.5};
    const PingResult lost{"example.org", 1030, 5, 0, std::nullopt, std::nullopt};
    // Recorded last but dated first, so reading in insertion order would fail below.
    const PingResult earlier{"192.168.1.1", 900, 5, 4, 2.0, 1.0};
    store.writer().record(router);
    store.writer().record(lost);
    store.writer().record(earlier);
    // The starting moment is inclusive: the result dated exactly 1000.5 is returned, the one dated
    // 900 is not.
    EXPECT_EQ(store.reader().pings(1000.5), (std::vector<PingResult>{router, lost}));
    EXPECT_EQ(store.reader().pings(0), (std::vector<PingResult>{earlier, router, lost}));
    EXPECT_TRUE(store.reader().pings(2000).empty());
}
