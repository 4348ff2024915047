#pragma once

#include <optional>
#include <string>
#include <vector>

// NetworkManager over D-Bus: its saved VPN connections with their state, and Wi-Fi scans. Every call opens
// its own connection to the system bus (or to `busAddress` when one is given) and blocks its caller.
namespace korvista::platform {

// A saved connection of type "vpn" or "wireguard".
struct NMVPNConnection {
    std::string uuid;
    std::string name;        // the connection's id
    bool activated = false;  // an active connection with this uuid is in state "activated"
    friend bool operator==(const NMVPNConnection&, const NMVPNConnection&) = default;
};

// In the order NetworkManager lists its saved connections; empty when it does not answer.
std::vector<NMVPNConnection> networkManagerVPNs(const std::string& busAddress = {});

// One scan asked of NetworkManager for a wireless interface.
struct NMScanRequest {
    enum class Outcome {
        scanned,           // the scan ran and its results are in the kernel's cache
        justScanned,       // refused because a scan has just run: the cache is fresh
        timedOut,          // asked for, but no new results came within the wait
        noNetworkManager,  // nothing answers on the bus, or it does not manage the interface
        failed,            // refused or failed otherwise; `error` holds the bus's text
    };
    Outcome outcome = Outcome::noNetworkManager;
    std::string error;
};

// Asks for a scan (RequestScan) and waits until the device's LastScan moves, at most `waitSeconds`.
NMScanRequest networkManagerScan(const std::string& interface, double waitSeconds = 15,
                                 const std::string& busAddress = {});

}  // namespace korvista::platform
