#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The current Wi-Fi link, asked of the kernel's wireless configuration interface (nl80211 over generic
// netlink).
namespace korvista::platform {

// The link of the first wireless interface in station mode. Figures the kernel does not report (not
// associated, a driver without them) are absent.
struct WirelessLink {
    std::string interface;            // "wlan0", "wlp2s0"
    std::optional<std::string> ssid;  // the joined network's name, as bytes
    std::optional<int> signalDbm;     // of the access point's frames
    std::optional<int> noiseDbm;      // of the channel in use
    std::optional<int> channel;
    std::optional<std::string> band;  // "2.4 GHz", "5 GHz" or "6 GHz"
    std::optional<double> transmitRateMbps;
    friend bool operator==(const WirelessLink&, const WirelessLink&) = default;
};

// Absent when the machine has no wireless interface in station mode, or nl80211 is not there.
std::optional<WirelessLink> wirelessLink();

// What one reply of each nl80211 request says; the parsers take the attributes that follow the generic
// netlink header.
struct Nl80211Interface {
    std::uint32_t ifindex = 0;
    std::string name;
    std::uint32_t type = 0;  // nl80211 interface type; 2 is a station
    std::optional<std::uint32_t> frequencyMHz;
    std::optional<std::string> ssid;
    friend bool operator==(const Nl80211Interface&, const Nl80211Interface&) = default;
};
struct Nl80211Station {
    std::optional<int> signalDbm;
    std::optional<double> transmitRateMbps;
    friend bool operator==(const Nl80211Station&, const Nl80211Station&) = default;
};
struct Nl80211Survey {
    std::optional<std::uint32_t> frequencyMHz;
    std::optional<int> noiseDbm;
    bool inUse = false;
    friend bool operator==(const Nl80211Survey&, const Nl80211Survey&) = default;
};
// Absent when the attributes are malformed or lack the interface index.
std::optional<Nl80211Interface> parseNl80211Interface(std::span<const std::uint8_t> attributes);
// Absent when the station information attribute is missing or malformed.
std::optional<Nl80211Station> parseNl80211Station(std::span<const std::uint8_t> attributes);
// Absent when the survey information attribute is missing or malformed.
std::optional<Nl80211Survey> parseNl80211Survey(std::span<const std::uint8_t> attributes);

// The channel number of a centre frequency, and its band text when it lies in the 2.4, 5 or 6 GHz band.
struct WirelessChannel {
    int number = 0;
    std::optional<std::string> band;
    friend bool operator==(const WirelessChannel&, const WirelessChannel&) = default;
};
std::optional<WirelessChannel> channelOfFrequency(std::uint32_t megahertz);

// One access point of the kernel's scan results (NL80211_CMD_GET_SCAN).
struct Nl80211ScannedBss {
    std::optional<std::string> bssid;  // "aa:bb:cc:dd:ee:ff"
    std::uint32_t frequencyMHz = 0;
    std::optional<int> signalDbm;     // from mBm, rounded to whole dBm
    std::optional<std::string> ssid;  // from the SSID element; absent when empty (a hidden network)
    int widthMHz = 20;                // from the HT, VHT and HE operation elements
    bool associated = false;          // this machine is joined to it
    friend bool operator==(const Nl80211ScannedBss&, const Nl80211ScannedBss&) = default;
};
// Absent when the attributes are malformed or hold no BSS.
std::optional<Nl80211ScannedBss> parseNl80211ScanEntry(std::span<const std::uint8_t> attributes);
// The channel width that a beacon's information elements announce: 20 unless an HT operation element has a
// secondary channel, a VHT operation element 80, 160 or 80+80 (counted as 160), or an HE operation element
// carries 6 GHz operation information.
int channelWidthFromElements(std::span<const std::uint8_t> elements);

// The kernel's cached scan results of the first wireless interface in station mode, with its link.
struct WirelessScan {
    WirelessLink link;
    std::vector<Nl80211ScannedBss> networks;  // in the kernel's order
};
// Absent when the machine has no wireless interface in station mode, or nl80211 is not there.
std::optional<WirelessScan> wirelessScanDump();

}  // namespace korvista::platform
