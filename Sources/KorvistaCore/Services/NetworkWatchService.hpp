#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Network/ConnectionProbe.hpp"
#include "KorvistaCore/Network/VPNWatch.hpp"
#include "KorvistaCore/Services/PipelineOutputs.hpp"

namespace korvista {

class AlertService;
class HistoryStore;

// The two network duties on the pipeline, each on a timer of the pipeline's queue that always runs: every
// 30 s, while the connection pings are switched on, the router and the user's ping target are pinged in the
// background and each result stored in the history; every 20 s, while alerts and system alerts are on, the
// VPN connections are read in the background and a connection that stays down raises a "vpn" alert. The
// watch itself and the latest results live on the pipeline's queue.
class NetworkWatchService {
public:
    // Blocking readers, run on the background queue; an empty one reads nothing.
    struct Environment {
        std::function<std::optional<std::string>()> gateway;  // NetworkInfo::primaryGateway
        // One run of 5 packets within 4 s (ConnectionProbe::ping).
        std::function<std::optional<PingResult>(const std::string& target)> ping;
        std::function<std::vector<VPNWatch::Service>()> readVPN;  // VPNWatch::read
    };

    static constexpr double pingEvery = 30;
    static constexpr double vpnCheckEvery = 20;

    NetworkWatchService(const PipelineContext& context, HistoryStore& history, Environment environment,
                        AlertService& alerts);
    ~NetworkWatchService();
    NetworkWatchService(const NetworkWatchService&) = delete;
    NetworkWatchService& operator=(const NetworkWatchService&) = delete;

    // Starts both timers and probes once at once; the first VPN check comes one period later.
    void attach();
    // The timers stop.
    void stop();

    // Pings the router and the target unless pinging is off or a probe still runs.
    void probeConnection();
    // One VPN check while alerts and system alerts are on, unless one still runs: reads that overlap could
    // apply an older list after a newer one.
    void checkVPN();

    // The latest probe's results, router first.
    const std::vector<PingResult>& pings() const { return pings_; }
    bool pinging() const { return pinging_; }

private:
    const PipelineContext& ctx_;
    HistoryStore& history_;
    Environment env_;
    AlertService& alerts_;
    std::vector<std::uint64_t> timers_;
    std::vector<PingResult> pings_;
    bool pinging_ = false;
    VPNWatch vpnWatch_;
    bool vpnChecking_ = false;
};

}  // namespace korvista
