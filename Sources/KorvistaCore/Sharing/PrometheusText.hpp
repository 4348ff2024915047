#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvista {

// Reader of the Prometheus text exposition format: sample lines only; comments, metadata and timestamps are
// ignored, and a line that does not parse is dropped.
namespace PrometheusText {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
    // NaN values compare by their bits' meaning: two NaN samples with equal name and labels are equal.
    friend bool operator==(const Sample& a, const Sample& b);
};

std::vector<Sample> parse(std::string_view text);
std::optional<Sample> parseLine(std::string_view line);
// A value as the format writes it: "NaN", "+Inf", "Inf", "-Inf", or a whole decimal floating-point number.
std::optional<double> parseValue(std::string_view text);

}  // namespace PrometheusText

// One node_exporter page folded into the figures of a machine card.
struct NodeExporterReading {
    std::optional<double> cpuBusySeconds;
    std::optional<double> cpuTotalSeconds;
    std::int64_t cpuCount = 0;
    std::optional<std::uint64_t> memoryTotal;
    std::optional<std::uint64_t> memoryAvailable;
    std::optional<std::uint64_t> diskSize;
    std::optional<std::uint64_t> diskAvailable;
    std::optional<double> networkReceived;
    std::optional<double> networkTransmitted;
    std::optional<double> load1;
    std::optional<double> temperature;
    std::optional<double> bootTime;
    std::optional<double> serverTime;
    std::optional<std::string> hostName;
    std::optional<std::string> osName;

    NodeExporterReading() = default;
    explicit NodeExporterReading(const std::vector<PrometheusText::Sample>& samples);
    explicit NodeExporterReading(std::string_view text);

    // Seconds since boot, by the server's clock when it gave one, else by `now` (seconds since 1970).
    std::optional<double> uptime(double now) const;
    // The same with the local clock.
    std::optional<double> uptime() const;

    // A value as a byte count: not finite or not above 0 gives 0, 2^64 or more gives 2^64 - 1, else
    // truncated.
    static std::uint64_t byteCount(double value);

    friend bool operator==(const NodeExporterReading&, const NodeExporterReading&) = default;
};

// What changed between two readings of one server.
struct NodeExporterRates {
    std::optional<double> cpuPercent;
    std::optional<double> receiveRate;
    std::optional<double> transmitRate;

    NodeExporterRates() = default;
    NodeExporterRates(std::optional<double> cpuPercent, std::optional<double> receiveRate,
                      std::optional<double> transmitRate)
        : cpuPercent(cpuPercent), receiveRate(receiveRate), transmitRate(transmitRate) {}
    NodeExporterRates(const NodeExporterReading& previous, const NodeExporterReading& current,
                      double interval);

    friend bool operator==(const NodeExporterRates&, const NodeExporterRates&) = default;
};

}  // namespace korvista
