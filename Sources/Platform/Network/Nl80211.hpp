#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

}  // namespace korvista::platform
