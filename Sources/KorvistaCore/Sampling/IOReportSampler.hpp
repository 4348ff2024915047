#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KorvistaCore/Model/CoreTopology.hpp"
#include "KorvistaCore/Model/HardwareRecords.hpp"
#include "Platform/Power/Powercap.hpp"

namespace korvista {

class Clock;

// Chip power and clocks from the chip's energy counters and clock residencies: each reading covers the time
// since the previous call. Used from one serial context only.
class IOReportSampler {
public:
    struct Frequencies {
        std::vector<double> efficiency, performance, gpu;  // MHz
    };
    struct ClockAverage {
        double mhz = 0;
        double weight = 0;
    };

    // Absent source: the facility is missing and every reading is absent.
    IOReportSampler(std::unique_ptr<platform::ChipReportSource> source, CoreTopology topology,
                    const Clock& clock);
    IOReportSampler();
    IOReportSampler(const IOReportSampler&) = delete;
    IOReportSampler& operator=(const IOReportSampler&) = delete;

    // The first call only sets the baseline and returns every value absent.
    ChipPower sample();
    // One line per subscribed channel over IOREPORT_SECONDS (0.5 s by default); blocks for that long.
    std::vector<std::string> channelDump();

    // The frequencies of raw table data: 8-byte strides, the first 4 bytes little-endian; values above
    // 10,000,000 are Hz, others kHz; zeros are skipped.
    static std::vector<double> decodeFrequencyTable(std::string_view data);
    // The residency-weighted clock of a channel; the k-th state that is not idle counts at the k-th clock.
    static std::optional<ClockAverage> averageFrequency(const platform::ReportChannel& channel,
                                                        const std::vector<double>& table);
    // The dump's wait: the text as a number of seconds, 0.5 when absent or not a number.
    static double dumpSeconds(const std::optional<std::string>& text);
    // Joules of an energy counter in the given unit label (nJ, uJ, µJ, else mJ).
    static double joules(std::int64_t value, const std::optional<std::string>& unit);

private:
    const Frequencies& frequencies();

    std::unique_ptr<platform::ChipReportSource> source_;
    CoreTopology topology_;
    const Clock& clock_;
    std::optional<platform::ReportChannels> channels_;
    std::optional<platform::ReportChannels> previous_;
    std::optional<double> previousAt_;
    std::optional<Frequencies> frequencies_;
};

}  // namespace korvista
