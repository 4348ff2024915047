#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Korvista/Models/Network/HostNames.hpp"
#include "Korvista/Models/Network/NetworkCardRules.hpp"
#include "Support/Waiting.hpp"

using namespace korvista;

namespace {

PingResult ping(const std::string& target, double date, int sent, int received,
                std::optional<double> avg = {}, std::optional<double> jitter = {}) {
    return {target, date, sent, received, avg, jitter};
}

Connection connection(const std::string& proto, const std::string& remote) {
    Connection c;
    c.proto = proto;
    c.remote = remote;
    c.local = "192.168.1.5:50000";
    c.state = proto == "TCP" ? "ESTABLISHED" : "";
    return c;
}

AppGroup app(const std::string& id, std::vector<std::int32_t> pids) {
    AppGroup g;
    g.id = id;
    g.name = id;
    for (const auto pid : pids) {
        ProcessSample p;
        p.pid = pid;
        g.processes.push_back(p);
    }
    return g;
}

}  // namespace

TEST(ConnectionQualityRules, FiguresLabelsAndColours) {
    namespace R = ConnectionQualityRules;
    const std::optional<std::string> gateway = "192.168.1.1";
    EXPECT_EQ(R::figureLabel("192.168.1.1", gateway), "Router (192.168.1.1)");
    EXPECT_EQ(R::figureLabel("example.org", gateway), "example.org");
    EXPECT_EQ(R::figureLabel("192.168.1.1", std::nullopt), "192.168.1.1");
    EXPECT_EQ(R::seriesLabel("192.168.1.1", gateway), "Router");

    struct Case {
        PingResult result;
        TintedText main, detail;
    };
    const Case cases[] = {
        {ping("r", 0, 5, 5, 12.5, 1.9),
         {"12 ms", NamedColor::primary},
         {"jitter 2 ms · loss 0 %", NamedColor::secondary}},
        {ping("r", 0, 5, 4, 3.6, 0.4),
         {"4 ms", NamedColor::primary},
         {"jitter 0.4 ms · loss 20 %", NamedColor::orange}},
        // A router on the desk answers within a millisecond: a figure, not "0 ms".
        {ping("r", 0, 5, 5, 0.38, 0.05),
         {"0.4 ms", NamedColor::primary},
         {"jitter < 0.1 ms · loss 0 %", NamedColor::secondary}},
        {ping("r", 0, 5, 0), {"No answer", NamedColor::red}, {"jitter – · loss 100 %", NamedColor::orange}},
        {ping("r", 0, 8, 7, std::nullopt),
         {"–", NamedColor::primary},
         {"jitter – · loss 13 %", NamedColor::orange}},
        {ping("r", 0, 0, 0), {"–", NamedColor::primary}, {"jitter – · loss 0 %", NamedColor::secondary}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::mainFigure(c.result), c.main) << c.main.text;
        EXPECT_EQ(R::detailLine(c.result), c.detail) << c.detail.text;
    }
}

TEST(ConnectionQualityRules, LossSentenceAndItsColour) {
    namespace R = ConnectionQualityRules;
    const auto clean = ping("r", 0, 5, 5, 1.0, 0.1);
    const auto outage = ping("r", 1, 5, 0);
    const auto lossy = ping("r", 2, 5, 4, 1.0, 0.1);
    EXPECT_EQ(R::lossSummary({clean, clean}),
              (TintedText{"No lost packets in this period.", NamedColor::secondary}));
    EXPECT_EQ(R::lossSummary({outage, lossy, lossy, clean}),
              (TintedText{"1 outage, 2 rounds with packet loss in this period (red and orange points).",
                          NamedColor::red}));
    EXPECT_EQ(R::lossSummary({lossy}),
              (TintedText{"0 outages, 1 round with packet loss in this period (red and orange points).",
                          NamedColor::secondary}));
    EXPECT_EQ(R::lossMarks({clean, outage, lossy}),
              (std::vector<R::LossMark>{{1, 0, true}, {2, 1.0, false}}));
    const auto lines = R::chartLines({ping("192.168.1.1", 0, 5, 5, 2.0), outage, ping("h", 3, 5, 5, 9.0),
                                      ping("192.168.1.1", 4, 5, 5, 3.0)},
                                     std::string("192.168.1.1"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].label, "Router");
    EXPECT_EQ(lines[0].points, (std::vector<std::pair<double, double>>{{0, 2.0}, {4, 3.0}}));
    EXPECT_EQ(lines[1].label, "h");
}

TEST(ConnectionQualityRules, HostFieldWarnsOnTheTextAsTypedAndSavesItTrimmed) {
    namespace R = ConnectionQualityRules;
    EXPECT_FALSE(R::showsInvalidWarning(""));
    EXPECT_FALSE(R::showsInvalidWarning("example.org"));
    EXPECT_TRUE(R::showsInvalidWarning("example.org "));
    EXPECT_TRUE(R::showsInvalidWarning("two words"));
    EXPECT_EQ(R::targetToSave("example.org \t"), "example.org");
    EXPECT_EQ(R::targetToSave("   "), "");
    EXPECT_EQ(R::targetToSave("two words"), std::nullopt);
    EXPECT_EQ(R::targetNote(""), "Only your router is pinged.");
    EXPECT_EQ(R::targetNote("example.org"),
              "example.org is pinged every 30 seconds and sees your IP address.");
    EXPECT_EQ(R::ranges().back(), (std::pair<std::string, double>{"7 d", 168}));
}

TEST(NetworkQualityRules, FiguresRowsAndMessages) {
    namespace R = NetworkQualityRules;
    NetworkQualityResult r;
    r.downloadMbps = 0.4;
    r.uploadMbps = 20.6;
    EXPECT_EQ(R::figures(r), (std::vector<R::Figure>{{"Download", "0", "Mbit/s"},
                                                     {"Upload", "21", "Mbit/s"},
                                                     {"Responsiveness", "–", "RPM"},
                                                     {"Idle latency", "–", "ms"}}));
    EXPECT_EQ(R::responsivenessLine(r), std::nullopt);
    EXPECT_EQ(R::earlierRow(r), (std::vector<std::string>{"↓ 0 Mbit/s", "↑ 21 Mbit/s", "–", ""}));
    r.uploadRPM = 1200;
    EXPECT_EQ(R::figures(r)[2], (R::Figure{"Responsiveness", "1200", "RPM · High"}));
    EXPECT_EQ(R::responsivenessLine(r), std::nullopt);
    r.downloadRPM = 900;
    r.idleLatencyMs = 21.5;
    EXPECT_EQ(R::figures(r)[2], (R::Figure{"Responsiveness", "900", "RPM · Medium"}));
    EXPECT_EQ(R::figures(r)[3].value, "22");
    EXPECT_EQ(R::responsivenessLine(r), "Responsiveness while downloading 900 RPM, while uploading 1200 RPM");
    EXPECT_EQ(R::earlierRow(r)[2], "900 RPM");
    EXPECT_EQ(R::earlierRow(r)[3], "Medium");
    EXPECT_EQ(R::endMessage(true), "Test stopped.");
    EXPECT_EQ(R::endMessage(false), "The test did not finish. Try again.");
}

TEST(WiFiScanRules, SampleScanAndItsAdvice) {
    namespace R = WiFiScanRules;
    EXPECT_TRUE(R::sampleRequested("1"));
    for (const char* other : {"true", "0", "", " 1"}) EXPECT_FALSE(R::sampleRequested(other)) << other;
    EXPECT_FALSE(R::sampleRequested(nullptr));

    const auto& s = R::sample();
    EXPECT_EQ(s.networks.size(), 20u);
    EXPECT_TRUE(s.namesHidden());
    const auto advice = WiFiChannelAnalysis::advice(s);
    EXPECT_EQ(advice.lines,
              (std::vector<std::string>{"Your router uses 2.4 GHz channel 6, shared with 9 networks.",
                                        "Channel 1 is quieter: only 3 networks use it.",
                                        "If your router can, prefer 5 GHz."}));
    EXPECT_EQ(advice.betterChannel, 1);
    EXPECT_TRUE(advice.suggestsFiveGHz);
    // The sample ignores the live link; a real scan shows it first.
    WiFiInfo live;
    live.rssi = -55;
    live.noise = -90;
    EXPECT_EQ(R::ownDetails(s, live, true),
              (std::vector<std::pair<std::string, std::string>>{{"Your channel", "6"},
                                                                {"Band", "2.4 GHz"},
                                                                {"Width", "20 MHz"},
                                                                {"Signal", "-48 dBm"},
                                                                {"Noise", "-92 dBm"},
                                                                {"Overlapping networks", "9"}}));
    const auto liveRows = R::ownDetails(s, live, false);
    EXPECT_EQ(liveRows[3].second, "-55 dBm");
    EXPECT_EQ(liveRows[4].second, "-90 dBm");
    live.noise = 0;  // a noise of 0 is no reading: the row goes
    EXPECT_EQ(R::ownDetails(s, live, false).size(), 5u);
    EXPECT_TRUE(R::ownDetails(WiFiScanResult{}, live, false).empty());
}

TEST(WiFiScanRules, BandColumnsAndBarHeights) {
    namespace R = WiFiScanRules;
    const auto& s = R::sample();
    const auto g24 = R::bandChart(WiFiBand::ghz24, s.networks, s.own);
    EXPECT_EQ(g24.summary, "13 networks");
    ASSERT_EQ(g24.columns.size(), 13u);
    EXPECT_EQ(g24.maxWidth, 13 * 40);
    const auto& six = g24.columns[5];
    EXPECT_EQ(six, (R::Column{6, "4", 44, true, "-48", "Channel 6: 4, strongest -48 dBm"}));
    for (const int empty : {2, 4, 5, 12, 13}) {
        const auto& c = g24.columns[static_cast<std::size_t>(empty - 1)];
        EXPECT_EQ(c, (R::Column{empty, " ", 0, false, " ", "Channel " + std::to_string(empty) + ": none"}));
    }
    EXPECT_DOUBLE_EQ(g24.columns[0].barHeight, 22);  // 2 of at most 4
    const auto g5 = R::bandChart(WiFiBand::ghz5, s.networks, s.own);
    std::vector<int> channels;
    for (const auto& c : g5.columns) channels.push_back(c.channel);
    EXPECT_EQ(channels, (std::vector<int>{36, 44, 52, 100, 149, 157}));
    EXPECT_EQ(g5.maxWidth, 6 * 40);
    const auto g6 = R::bandChart(WiFiBand::ghz6, s.networks, s.own);
    EXPECT_EQ(g6.summary, "1 network");
    ASSERT_EQ(g6.columns.size(), 1u);

    // Own link on an empty band: its empty column instead of the note; an empty band otherwise: no columns.
    const OwnWiFi own(WiFiBand::ghz5, 44, 20, -50, std::nullopt, std::nullopt, std::nullopt);
    const auto lone = R::bandChart(WiFiBand::ghz5, {}, own);
    EXPECT_EQ(lone.summary, "0 networks");
    EXPECT_EQ(lone.columns, (std::vector<R::Column>{{44, " ", 0, true, " ", "Channel 44: none"}}));
    EXPECT_TRUE(R::bandChart(WiFiBand::ghz6, {}, own).columns.empty());

    // Heights scale to the busiest channel, with a floor of 4 points.
    std::vector<ScannedNetwork> busy;
    for (int i = 0; i < 10; ++i) busy.emplace_back(std::nullopt, std::nullopt, WiFiBand::ghz5, 36, 20, -60);
    busy.emplace_back(std::nullopt, std::nullopt, WiFiBand::ghz5, 149, 20, -60);
    EXPECT_NEAR(R::bandChart(WiFiBand::ghz5, busy, std::nullopt).columns[1].barHeight, 4.4, 1e-9);
    for (int i = 0; i < 40; ++i) busy.emplace_back(std::nullopt, std::nullopt, WiFiBand::ghz5, 36, 20, -60);
    EXPECT_EQ(R::bandChart(WiFiBand::ghz5, busy, std::nullopt).columns[1].barHeight, 4);
}

TEST(ConnectionsRules, LocalFilterRowsAndOrder) {
    namespace R = ConnectionsRules;
    // Every address of this computer is local, not only loopback: its own addresses on its interfaces too.
    const std::set<std::string> own{"192.168.1.5", "fe80::1c2:3ff:fe44:5566", "2001:db8::5"};
    for (const char* local :
         {"127.0.0.1:5432", "127.0.1.1:53", "[::1]:8080", "::1", "[::ffff:127.0.0.1]:80", "localhost:3000",
          "*:*", "*", "", "192.168.1.5:8080", "[fe80::1c2:3ff:fe44:5566]:22", "[2001:db8::5]:443",
          "[::ffff:192.168.1.5]:631"})
        EXPECT_TRUE(R::isLocal(local, own)) << local;
    for (const char* remote :
         {"192.168.1.20:445", "10.0.0.5:22", "[2001:db8::1]:443", "[::ffff:10.0.0.5]:80"})
        EXPECT_FALSE(R::isLocal(remote, own)) << remote;
    EXPECT_FALSE(R::isLocal("192.168.1.5:8080")) << "known as local only when it is this computer's";
    EXPECT_TRUE(R::rows({app("server", {50})}, {{50, {connection("TCP", "192.168.1.5:8080")}}}, own).empty());

    const std::map<std::int32_t, std::vector<Connection>> byPID{
        {10, {connection("TCP", "203.0.113.7:443"), connection("TCP", "127.0.0.1:5432")}},
        {11, {connection("TCP", "203.0.113.7:443"), connection("TCP", "203.0.113.7:80")}},
        {20, {connection("UDP", "198.51.100.1:53")}},
        {30, {connection("TCP", "localhost:3000")}},
        {40, {connection("TCP", "192.0.2.9:22")}},
        {99, {connection("TCP", "192.0.2.99:22")}},  // a process of no app
    };
    const auto rows =
        R::rows({app("a", {20}), app("local", {30}), app("b", {40}), app("browser", {10, 11, 12})}, byPID);
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.app.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"browser", "a", "b"}));  // most first, equal counts as they came
    EXPECT_EQ(rows[0].connections.size(), 3u);
    EXPECT_EQ(R::remotes(rows).size(), 5u);
    EXPECT_EQ(R::placeholder(false), "Looking…");
    EXPECT_EQ(R::placeholder(true), "No open connections");
}

TEST(ConnectionsRules, DestinationKeysAndOrder) {
    namespace R = ConnectionsRules;
    const std::vector<Connection> list{
        connection("TCP", "203.0.113.7:443"), connection("TCP", "203.0.113.7:443"),
        connection("TCP", "203.0.113.7:80"), connection("UDP", "[2001:db8::1]:443"),
        connection("UDP", "203.0.113.7:443")};
    EXPECT_EQ(R::destinations(list, {}),
              (std::vector<R::Destination>{{"203.0.113.7", "TCP, UDP", 4}, {"2001:db8::1", "UDP", 1}}));
    EXPECT_EQ(R::caption(list, {}), "2 destinations · 5 connections");
    EXPECT_EQ(R::caption({connection("TCP", "203.0.113.7:443")}, {}), "1 destination · 1 connection");
    const std::map<std::string, std::string> hosts{{"203.0.113.7:443", "web.example:443"}};
    const auto named = R::destinations(list, hosts);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], (R::Destination{"web.example", "TCP, UDP", 3}));
    EXPECT_EQ(R::destinationKey(connection("TCP", "203.0.113.7:80"), hosts), "203.0.113.7");
    EXPECT_EQ(R::destinationKey(connection("TCP", "nohost"), hosts), "nohost");
}

TEST(HostNames, AtMostEightLookupsAtATime) {
    HostNames::clearCacheForTests();
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> onCaller{0};
    std::atomic<bool> firstStarted{false};
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> addresses;
    for (int i = 0; i < 30; ++i) addresses.push_back("192.0.2." + std::to_string(i) + ":443");
    addresses.push_back(addresses.front());
    const auto names =
        HostNames::resolve(addresses, [&](const std::string& host) -> std::optional<std::string> {
            if (std::this_thread::get_id() == caller) ++onCaller;
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The first stays until a second runs beside it, however slowly the others start.
            if (!firstStarted.exchange(true)) test::pollUntil([&] { return most.load() > 1; });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            return "h-" + host;
        });
    EXPECT_EQ(names.size(), 30u);
    EXPECT_EQ(names.at("192.0.2.7:443"), "h-192.0.2.7:443");
    EXPECT_LE(most.load(), 8);
    EXPECT_GT(most.load(), 1);
    EXPECT_EQ(onCaller.load(), 0) << "the lookups run on the host-name queue";
    HostNames::clearCacheForTests();
}
