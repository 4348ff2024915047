#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// Per-interface traffic counters.
namespace korvista::platform {

// The 64-bit cumulative counters of one interface (/proc/net/dev).
struct InterfaceCounters {
    std::string name;
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
    std::uint64_t receivedPackets = 0;
    std::uint64_t sentPackets = 0;
    // Whether the interface carries the machine's own traffic to the outside (see countsAsOwnTraffic).
    bool isOwnTraffic = false;
    friend bool operator==(const InterfaceCounters&, const InterfaceCounters&) = default;
};

// An interface carries the machine's own traffic when it sits on hardware (it has
// /sys/class/net/<name>/device), whatever its name. Loopback, bridges, container and VPN tunnels, and virtual
// pairs do not count, so traffic relayed through them is not counted twice.
bool countsAsOwnTraffic(const FsRoot& root, std::string_view name);

class NetworkSource {
public:
    virtual ~NetworkSource() = default;

    // Every interface in the kernel's order; empty when the read fails.
    virtual std::vector<InterfaceCounters> interfaces() = 0;

    static NetworkSource& system();
};

// The Linux backend: /proc/net/dev and /sys/class/net under `root`.
std::unique_ptr<NetworkSource> makeLinuxNetworkSource(const FsRoot& root = FsRoot::system());

// The interfaces of /proc/net/dev text, without the isOwnTraffic flag.
std::vector<InterfaceCounters> parseNetDev(std::string_view text);

}  // namespace korvista::platform
