/*
 * Checks the Wi-Fi channel analysis and the scanner that supplies its data. The analysis works on
 * plain values: channel and width give a frequency span, spans decide which networks overlap, and
 * overlap and signal strength lead to the advice. The own network has to be recognised in the list
 * first, or it would count as its own neighbour. The scanner gets its link, scan request and
 * cached results through replaceable functions, so its paths can be tested without a radio.
 */
#include <gtest/gtest.h>

#include "KorvistaCore/Network/WiFiScan.hpp"

using namespace korvista;
using namespace korvista::WiFiChannelAnalysis;

namespace {

// Without further arguments the network is 20 MHz wide and has neither name nor address.
ScannedNetwork net(WiFiBand band, int channel, int rssi, int width = 20, std::optional<std::string> ssid = {},
                   std::optional<std::string> bssid = {}) {
    return ScannedNetwork(std::move(ssid), std::move(bssid), band, channel, width, rssi);
}

OwnWiFi own(WiFiBand band, int channel, int width, std::optional<int> rssi, std::optional<int> noise = {}) {
    return OwnWiFi(band, channel, width, rssi, noise, std::nullopt, std::nullopt);
}

constexpr auto g24 = WiFiBand::ghz24;
constexpr auto g5 = WiFiBand::ghz5;
constexpr auto g6 = WiFiBand::ghz6;

}  // namespace

TEST(WiFiChannelAnalysis, SpansAndOverlaps) {
    struct SpanCase {
        WiFiBand band;
        int channel, width, lower, upper;
    };
    // A span covers the whole bonded block, not a range centred on the channel. In the 6 GHz band
    // channel 37 at 80 MHz lies in the block that starts with 33, whose centre is 6115, so the
    // span is 6105 to 6185. A width of 0 is taken as 20: 5170 to 5190.
    const SpanCase spans[] = {{g5, 36, 80, 5170, 5250},  {g5, 149, 80, 5735, 5815}, {g5, 165, 20, 5815, 5835},
                              {g5, 48, 20, 5230, 5250},  {g6, 37, 80, 6105, 6185},  {g5, 36, 0, 5170, 5190},
                              {g5, 100, 160, 5490, 5650}};
    for (const auto& c : spans) {
        const auto s = span(c.band, c.channel, c.width);
        EXPECT_EQ(s.lower, c.lower) << c.channel << "/" << c.width;
        EXPECT_EQ(s.upper, c.upper) << c.channel << "/" << c.width;
    }
    struct OverlapCase {
        WiFiBand band;
        std::pair<int, int> a, b;
        bool overlaps;
    };
    // On 5 GHz spans that only touch do not overlap: 36 at 80 MHz ends at 5250, where 52 begins.
    // On 2.4 GHz the rule is wider: channels 6 and 10 have centres 20 MHz apart and count as
    // overlapping, while 6 and 11, 25 MHz apart, do not.
    const OverlapCase cases[] = {
        {g24, {6, 20}, {10, 20}, true},  {g24, {6, 20}, {11, 20}, false}, {g24, {6, 20}, {2, 40}, true},
        {g5, {36, 80}, {48, 20}, true},  {g5, {36, 80}, {52, 20}, false}, {g5, {149, 80}, {165, 20}, false},
        {g5, {36, 20}, {40, 20}, false}, {g6, {37, 80}, {33, 20}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlaps(c.a, c.b, c.band), c.overlaps) << c.a.first << " vs " << c.b.first;
}

TEST(WiFiChannelAnalysis, OwnNetworkIsFoundAndLeftOut) {
    // Unnamed own network with no address: the nearest unnamed one on its channel within 7 dB.
    const WiFiScanResult near{{net(g24, 6, -53), net(g24, 6, -70, 20, "Other")}, own(g24, 6, 20, -48)};
    // The gap is 5 dB, so the first entry is taken as the own network and only the other one is
    // left to count.
    EXPECT_EQ(ownIndex(near.networks, *near.own), 0u);
    EXPECT_EQ(overlapCount(near), 1);
    // The gap is exactly 7 dB, which is already too far. The network is then counted as a
    // neighbour.
    const WiFiScanResult far{{net(g24, 6, -55)}, own(g24, 6, 20, -48)};
    EXPECT_FALSE(ownIndex(far.networks, *far.own));
    EXPECT_EQ(overlapCount(far), 1);
    // By address, whatever the letter case, then by name on the own channel.
    OwnWiFi named = own(g5, 36, 80, -50);
    named.bssid = "AA:BB:CC:00:00:01";
    const std::vector<ScannedNetwork> list{net(g5, 36, -50, 80, "Home"),
                                           net(g5, 40, -60, 20, "Home", "aa:bb:cc:00:00:01")};
    // The address outweighs the channel: the match is on 40 although the link reports 36.
    EXPECT_EQ(ownIndex(list, named), 1u);
    named.bssid.reset();
    named.ssid = "Home";
    // Both entries carry the name, so the channel decides between them.
    EXPECT_EQ(ownIndex(list, named), 0u);
    // Without an own network the count is absent, not zero.
    EXPECT_FALSE(overlapCount(WiFiScanResult{list, std::nullopt}));
}

TEST(WiFiChannelAnalysis, LoadsCongestionAndCandidates) {
    const std::vector<ScannedNetwork> list{net(g24, 6, -70), net(g5, 36, -40), net(g24, 1, -80),
                                           net(g24, 6, -50)};
    // Each entry holds the channel, the number of networks and the strongest signal: channel 6 has
    // -70 and -50, which gives 2 and -50. The result is sorted by channel although the input is
    // not.
    EXPECT_EQ(channelLoads(list, g24), (std::vector<ChannelLoad>{{1, 1, -80}, {6, 2, -50}}));
    EXPECT_EQ(channelLoads(list, g6), std::vector<ChannelLoad>{});
    // The weights, in input order, are 1.0, 0.1, 0.1 and 0.5. They fit (signal + 90) / 40 with a
    // floor of 0.1: -70 gives 0.5, -86 gives 0.1, and -95 would fall below zero but still adds
    // 0.1.
    EXPECT_DOUBLE_EQ(congestion({net(g24, 1, -50), net(g24, 1, -86), net(g24, 1, -95), net(g24, 1, -70)}),
                     1.0 + 0.1 + 0.1 + 0.5);
    EXPECT_EQ(congestion({}), 0);
    EXPECT_EQ(candidates(g5, 20).size(), 9u);
    EXPECT_EQ(candidates(g5, 40), (std::vector<int>{36, 44, 149, 157}));
    EXPECT_EQ(candidates(g5, 80), (std::vector<int>{36, 149}));
    EXPECT_EQ(candidates(g5, 160), (std::vector<int>{36}));
    // Each candidate is the first channel of a block. At 80 MHz the starts are 16 numbers apart
    // and the last block runs from 81 to 93; at 160 MHz they are 32 apart and the last runs from
    // 65 to 93.
    EXPECT_EQ(candidates(g6, 80), (std::vector<int>{1, 17, 33, 49, 65, 81}));
    EXPECT_EQ(candidates(g6, 160), (std::vector<int>{1, 33, 65}));
    EXPECT_EQ(candidates(g6, 20).back(), 93);
}

TEST(WiFiChannelAnalysis, Advice) {
    struct Case {
        const char* what;
        WiFiScanResult scan;
        std::vector<std::string> lines;
        // In the crowded 2.4 GHz case the neighbours are on 5, 6, 7 and 10, and all overlap
        // channel 6. Channel 1 is reached only by 5, four numbers away, so it wins with one
        // network, while 11 would be reached by both 7 and 10.
        std::optional<int> better;
        bool fiveGHz;
    };
    // A signal 15 dB above the noise (-48 against -63) passes and 14 dB is called weak. A noise of
    // 0 means unknown: -30 against 0 would otherwise count as weak. A better channel is looked for
    // from three overlapping neighbours on, and at 160 MHz the only 5 GHz candidate is 36 itself,
    // so nothing is offered.
    const std::vector<Case> cases{
        {"not connected",
         {{net(g24, 6, -60)}, std::nullopt},
         {"This computer is not connected to Wi-Fi, so there is no channel to compare."},
         std::nullopt,
         false},
        {"alone with a clean signal",
         {{}, own(g5, 36, 20, -48, -63)},
         {"Your router uses 5 GHz channel 36 and shares it with no other network.", "Nothing to change."},
         std::nullopt,
         false},
        {"weak signal",
         {{net(g5, 40, -80)}, own(g5, 36, 40, -48, -62)},
         {"Your router uses 5 GHz channel 36, shared with 1 other network.",
          "The signal is only 14 dB above the noise. A channel change will not fix that; moving closer to "
          "the "
          "router will."},
         std::nullopt,
         false},
        {"two crowded neighbours are not enough to search",
         {{net(g24, 6, -40), net(g24, 7, -40)}, own(g24, 6, 20, -30, 0)},
         {"Your router uses 2.4 GHz channel 6, shared with 2 networks.", "Nothing to change."},
         std::nullopt,
         false},
        {"three: a free channel, and 5 GHz without any 5 GHz network",
         {{net(g24, 6, -40), net(g24, 7, -40), net(g24, 5, -40), net(g24, 10, -60)},
          own(g24, 6, 20, std::nullopt)},
         {"Your router uses 2.4 GHz channel 6, shared with 4 networks.",
          "Channel 1 is quieter: only 1 network uses it.", "If your router can, prefer 5 GHz."},
         1,
         true},
        {"160 MHz on 36 has no candidate",
         {{net(g5, 40, -40), net(g5, 44, -40), net(g5, 48, -40)}, own(g5, 36, 160, std::nullopt)},
         {"Your router uses 5 GHz channel 36, shared with 3 networks.", "Nothing to change."},
         std::nullopt,
         false},
        {"equal candidates: the earlier wins",
         {{net(g5, 36, -40), net(g5, 36, -40), net(g5, 36, -40)}, own(g5, 36, 20, std::nullopt)},
         {"Your router uses 5 GHz channel 36, shared with 3 networks.",
          "Channel 40 is free: no network nearby uses it."},
         40,
         false},
    };
    for (const auto& c : cases) {
        const auto a = advice(c.scan);
        EXPECT_EQ(a.lines, c.lines) << c.what;
        EXPECT_EQ(a.betterChannel, c.better) << c.what;
        EXPECT_EQ(a.suggestsFiveGHz, c.fiveGHz) << c.what;
    }
}

// Names count as hidden only when there are networks and none of them has a name; an empty list
// does not qualify.
TEST(WiFiScanResult, NamesHidden) {
    EXPECT_FALSE(WiFiScanResult{}.namesHidden());
    EXPECT_TRUE((WiFiScanResult{{net(g24, 1, -50)}, std::nullopt}.namesHidden()));
    EXPECT_FALSE((WiFiScanResult{{net(g24, 1, -50), net(g24, 1, -50, 20, "x")}, std::nullopt}.namesHidden()));
}

TEST(WiFiScanner, ScanTakesTheLinkTheRequestAndTheCache) {
    platform::WirelessLink link;
    link.interface = "wlan0";
    link.channel = 6;
    link.band = "2.4 GHz";
    link.signalDbm = -48;
    // A noise of 0 must come out as absent in the own network below.
    link.noiseDbm = 0;
    link.ssid = "Home";
    platform::WirelessScan dump;
    dump.link = link;
    // The last value marks the joined network, which supplies the width of 40 and the address that
    // the link leaves unset. Channels follow from the frequency: (2437 - 2407) / 5 = 6 and (5180 -
    // 5000) / 5 = 36.
    dump.networks = {{"3c:37:86:11:22:33", 2437, -48, "Home", 40, true},
                     {"a0:b1:c2:00:00:02", 5180, -62, std::nullopt, 80, false},
                     {"a0:b1:c2:00:00:09", 4920, -70, "Japan", 20, false}};  // on no band of the three

    int requests = 0;
    platform::NMScanRequest answer;
    // The functions capture by reference, so changing the answer later changes what the next scan
    // sees.
    WiFiScanner::Sources sources{[&] { return std::optional(link); },
                                 [&](const std::string& interface) {
                                     EXPECT_EQ(interface, "wlan0");
                                     ++requests;
                                     return answer;
                                 },
                                 [&] { return std::optional(dump); }};
    using O = platform::NMScanRequest::Outcome;
    // Even a timeout or a missing NetworkManager goes on to the cached results; of the outcomes
    // tried here, only the failed one below stops the scan.
    for (const auto outcome : {O::scanned, O::justScanned, O::timedOut, O::noNetworkManager}) {
        answer.outcome = outcome;
        const auto got = WiFiScanner::scan(sources);
        ASSERT_TRUE(got.result.has_value());
        EXPECT_EQ(got.result->networks,
                  (std::vector<ScannedNetwork>{
                      ScannedNetwork("Home", "3c:37:86:11:22:33", g24, 6, 40, -48),
                      ScannedNetwork(std::nullopt, "a0:b1:c2:00:00:02", g5, 36, 80, -62)}));
        EXPECT_EQ(got.result->own, OwnWiFi(g24, 6, 40, -48, std::nullopt, "Home", "3c:37:86:11:22:33"));
    }
    answer = {O::failed, "Scanning not allowed while unavailable"};
    const auto failed = WiFiScanner::scan(sources);
    EXPECT_FALSE(failed.result.has_value());
    // The request's own message is passed on unchanged.
    EXPECT_EQ(failed.error, "Scanning not allowed while unavailable");

    // Results that cannot be read are not an empty sky.
    answer.outcome = O::scanned;
    sources.dump = [] { return std::optional<platform::WirelessScan>(); };
    const auto unread = WiFiScanner::scan(sources);
    EXPECT_FALSE(unread.result);
    EXPECT_EQ(unread.error, "the kernel's scan results could not be read.");

    // No wireless interface: a result that says so, and nothing is asked.
    requests = 0;
    sources.link = [] { return std::optional<platform::WirelessLink>(); };
    const auto none = WiFiScanner::scan(sources);
    WiFiScanResult noWiFi;
    noWiFi.noInterface = true;
    EXPECT_EQ(none.result, noWiFi);
    EXPECT_EQ(requests, 0);
    // And the real machine, which has none here, gives the same.
    const auto real = WiFiScanner::scan("unix:path=/nonexistent/bus");
    // On a machine with Wi-Fi the result depends on its surroundings, so it is compared only where
    // no link is found.
    if (!platform::wirelessLink()) {
        EXPECT_EQ(real.result, noWiFi);
    }
}
