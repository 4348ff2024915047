#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KorvistaCore/Sharing/PrometheusText.hpp"
#include "KorvistaCore/Sharing/RemoteSummary.hpp"

namespace korvista {

// The one live status that a machine card shows, from another Mac's summary or a node_exporter reading.
// Every figure is optional so a card shows only what its source gives.
struct RemoteStatus {
    std::optional<double> cpu;
    std::optional<std::int64_t> cores;
    std::optional<double> load1;
    std::optional<std::uint64_t> memoryUsed;
    std::optional<std::uint64_t> memoryTotal;
    std::optional<std::string> memoryPressure;
    std::optional<std::uint64_t> diskFree;
    std::optional<std::uint64_t> diskTotal;
    std::optional<double> networkIn;
    std::optional<double> networkOut;
    std::optional<double> temperature;
    std::optional<double> uptime;
    std::optional<double> gpu;
    std::optional<RemoteSummary::Battery> battery;
    std::optional<std::string> thermal;
    std::vector<RemoteSummary::App> topCPU;
    std::vector<RemoteSummary::App> topMemory;
    std::optional<std::string> model;
    std::optional<std::string> appVersion;
    std::optional<std::string> reportedName;

    RemoteStatus() = default;
    explicit RemoteStatus(const RemoteSummary& summary);
    // `now` (seconds since 1970) stands in for the server's clock when the page gave none.
    RemoteStatus(const NodeExporterReading& reading, const std::optional<NodeExporterRates>& rates,
                 double now);
    RemoteStatus(const NodeExporterReading& reading, const std::optional<NodeExporterRates>& rates);

    std::optional<double> memoryFraction() const;
    std::optional<double> diskUsedFraction() const;

    friend bool operator==(const RemoteStatus&, const RemoteStatus&) = default;
};

}  // namespace korvista
