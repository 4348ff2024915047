#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/FsRoot.hpp"

// The chip's energy counters (RAPL zones of /sys/class/powercap) and clock residencies (cpufreq), handed
// out as report channels: named counters grouped as the chip power sampler subscribes to them.
namespace korvista::platform {

// One powercap zone ("intel-rapl:0", "intel-rapl:0:1").
struct PowercapZone {
    std::string id;
    std::string name;        // "package-0", "core", "uncore", "dram", "psys"
    bool isSubzone = false;  // a zone inside a package
    std::optional<std::uint64_t>
        energyUj;  // absent when the counter cannot be read (root only on many systems)
    std::optional<std::uint64_t> maxEnergyRangeUj;  // the counter wraps to 0 past this

    friend bool operator==(const PowercapZone&, const PowercapZone&) = default;
};

// Every zone with an energy counter, parents before their subzones; empty without powercap.
std::vector<PowercapZone> readPowercapZones(const FsRoot& root = FsRoot::system());

struct ReportState {
    std::string name;
    std::uint64_t residency = 0;
    friend bool operator==(const ReportState&, const ReportState&) = default;
};

// One channel of a sample: a simple counter (`value`) or a set of states with their residencies.
struct ReportChannel {
    std::optional<std::string> group;
    std::optional<std::string> subgroup;
    std::optional<std::string> name;
    std::optional<std::string> unit;
    std::int64_t value = 0;
    std::vector<ReportState> states;
    std::uint64_t wrapsAt = 0;  // a counter that wraps to 0 past this (0: never)

    friend bool operator==(const ReportChannel&, const ReportChannel&) = default;
};
using ReportChannels = std::vector<ReportChannel>;

// The chip report: groups "Energy Model" (energy in µJ: "CPU Energy" from the core zone, or the package
// where it has none; "GPU Energy" from the uncore zone; "DRAM" from the dram zone; other zones under their
// own names) and "CPU Stats" (subgroup "CPU Complex Performance States": "ECPU" for efficiency cores, "PCPU"
// for performance cores or for all cores of a processor with one kind; one state per clock of the
// cluster's frequency table).
class ChipReportSource {
public:
    virtual ~ChipReportSource() = default;

    // The channels a group offers; absent when it offers none.
    virtual std::optional<ReportChannels> copyChannels(std::string_view group) = 0;
    // The subscribed channels' counters now; absent when nothing can be read.
    virtual std::optional<ReportChannels> createSamples(const ReportChannels& subscribed) = 0;
    // What changed from one sample to a later one, channel by channel; counters that wrapped are counted
    // across the wrap.
    virtual std::optional<ReportChannels> createDelta(const ReportChannels& earlier,
                                                      const ReportChannels& later) = 0;
    // A frequency table as raw data: per clock, 4 bytes of frequency (little-endian, kHz) and 4 bytes of
    // voltage (0 here). "voltage-states1-sram": efficiency cores, "voltage-states5-sram": performance cores,
    // "voltage-states9": graphics (none here). Absent when there is no such table.
    virtual std::optional<std::string> frequencyTable(std::string_view property) = 0;
};

// The Linux backend under `root`. It keeps the clusters' frequency tables from its first use, and where the
// clock driver keeps no statistics it counts the current clock of each core at every sample instead.
std::unique_ptr<ChipReportSource> makeLinuxChipReportSource(const FsRoot& root = FsRoot::system());

// The change of a counter that wraps to 0 past `wrapsAt` (0: never wraps).
std::int64_t counterDelta(std::int64_t earlier, std::int64_t later, std::uint64_t wrapsAt);

}  // namespace korvista::platform
