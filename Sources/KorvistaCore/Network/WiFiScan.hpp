#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Network/NetworkManager.hpp"
#include "Platform/Network/Nl80211.hpp"

// One scan of the Wi-Fi networks around, taken when the user asks, and the channel advice drawn from it.
namespace korvista {

enum class WiFiBand { ghz24, ghz5, ghz6 };
inline constexpr std::array kWiFiBandNames{std::pair{WiFiBand::ghz24, std::string_view{"ghz24"}},
                                           std::pair{WiFiBand::ghz5, std::string_view{"ghz5"}},
                                           std::pair{WiFiBand::ghz6, std::string_view{"ghz6"}}};
std::string_view toString(WiFiBand band);
// "2.4 GHz", "5 GHz", "6 GHz".
std::string_view title(WiFiBand band);

struct ScannedNetwork {
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
    WiFiBand band = WiFiBand::ghz24;
    int channel = 0;
    int widthMHz = 20;
    int rssi = 0;  // dBm

    ScannedNetwork() = default;
    // A width of 0 or less counts as 20.
    ScannedNetwork(std::optional<std::string> ssid, std::optional<std::string> bssid, WiFiBand band,
                   int channel, int widthMHz, int rssi);
    friend bool operator==(const ScannedNetwork&, const ScannedNetwork&) = default;
};

// This computer's own link.
struct OwnWiFi {
    WiFiBand band = WiFiBand::ghz24;
    int channel = 0;
    int widthMHz = 20;
    std::optional<int> rssi;
    std::optional<int> noise;  // absent when the interface reports 0
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;

    OwnWiFi() = default;
    // A width of 0 or less counts as 20.
    OwnWiFi(WiFiBand band, int channel, int widthMHz, std::optional<int> rssi, std::optional<int> noise,
            std::optional<std::string> ssid, std::optional<std::string> bssid);
    friend bool operator==(const OwnWiFi&, const OwnWiFi&) = default;
};

struct WiFiScanResult {
    std::vector<ScannedNetwork> networks;  // in the scan's order
    std::optional<OwnWiFi> own;
    bool noInterface = false;  // this computer has no Wi-Fi interface: nothing could be scanned
    // Some networks, and not one of them named.
    bool namesHidden() const;
    friend bool operator==(const WiFiScanResult&, const WiFiScanResult&) = default;
};

struct ChannelLoad {
    int channel = 0;
    int count = 0;
    int strongest = 0;  // dBm
    friend bool operator==(const ChannelLoad&, const ChannelLoad&) = default;
};

struct WiFiAdvice {
    std::vector<std::string> lines;
    std::optional<int> betterChannel;
    bool suggestsFiveGHz = false;
    friend bool operator==(const WiFiAdvice&, const WiFiAdvice&) = default;
};

namespace WiFiScanner {

// What one scan gave: the result, or the text of why it did not work.
struct Outcome {
    std::optional<WiFiScanResult> result;
    std::string error;
};

// Where a scan's pieces come from; tests replace them.
struct Sources {
    std::function<std::optional<platform::WirelessLink>()> link;
    std::function<platform::NMScanRequest(const std::string& interface)> request;
    std::function<std::optional<platform::WirelessScan>()> dump;
    static Sources live(const std::string& busAddress = {});
};
Outcome scan(const Sources& sources);

// Asks NetworkManager for a fresh scan (waiting at most 15 s; a refusal right after another scan uses the
// cached results, and without NetworkManager the kernel's cache is read as it is), then reads the results
// from nl80211. No wireless interface: an empty result marked `noInterface`; results that cannot be read:
// an error. Blocks; never call it on the main thread.
Outcome scan(const std::string& busAddress = {});

// The result of a kernel scan dump and its link: networks on no known band are dropped; the own link is
// the link reader's channel and signal with the width and address of the access point it is joined to.
WiFiScanResult fromDump(const platform::WirelessScan& dump);

}  // namespace WiFiScanner

namespace WiFiChannelAnalysis {

struct Span {
    int lower = 0;
    int upper = 0;  // MHz
};
Span span(WiFiBand band, int channel, int widthMHz);
// On 2.4 GHz channels closer than 5 apart; on 5 and 6 GHz width-aligned blocks that intersect.
bool overlaps(std::pair<int, int> a, std::pair<int, int> b, WiFiBand band);
std::vector<ScannedNetwork> overlapping(const std::vector<ScannedNetwork>& networks, WiFiBand band,
                                        int channel, int widthMHz, std::optional<std::size_t> excluding);
std::optional<std::size_t> ownIndex(const std::vector<ScannedNetwork>& networks, const OwnWiFi& own);
std::optional<int> overlapCount(const WiFiScanResult& result);
// One entry per used channel of the band, by channel.
std::vector<ChannelLoad> channelLoads(const std::vector<ScannedNetwork>& networks, WiFiBand band);
// The networks weighed by strength: (rssi + 90) / 40 within 0.1 and 1.
double congestion(const std::vector<ScannedNetwork>& networks);
std::vector<int> candidates(WiFiBand band, int widthMHz);
WiFiAdvice advice(const WiFiScanResult& result);

}  // namespace WiFiChannelAnalysis

}  // namespace korvista
