#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"

// The memory bar, the per-core grid, the drives card and the connection card of the metric pages.
namespace korvista::MetricDetailCards {

// Memory bar: the shares of the whole bar for app, wired and compressed memory (of max(total, 1)).
struct MemoryShares {
    double app = 0;
    double wired = 0;
    double compressed = 0;
};
MemoryShares memoryShares(const MemoryStats& stats);

// Core grid.
int coreColumns(std::size_t cores);  // min(max(cores, 1), 12)
// The first cluster whose range holds the core index.
std::optional<CoreCluster> cluster(int core, const std::vector<CoreCluster>& clusters);
// More than two clusters; with one or two, only when one is super or unknown; none without clusters.
bool showsLegend(const std::vector<CoreCluster>& clusters);
NamedColor clusterColor(CoreKind kind);
// Whether the processor is divided into clusters worth naming: two or more, or one of a known kind. One
// undivided set of cores (an ordinary processor, read as one cluster of unknown kind) has none.
bool hasClusters(const std::vector<CoreCluster>& clusters);
// Colour and letter of a core: its cluster's, blue and "P" for a core in no cluster; no letter at all where
// the processor has no clusters, as every core would carry the same one.
NamedColor coreColor(int core, const std::vector<CoreCluster>& clusters);
std::string coreLetter(int core, const std::vector<CoreCluster>& clusters);
std::string coreHelp(int core, double load);          // "Core 1: 42%"
std::string legendLabel(const CoreCluster& cluster);  // "Efficiency (4)"

// Drives card.
struct DriveTexts {
    std::string symbol;  // "internaldrive" or "externaldrive"
    std::optional<std::string> smartText;
    bool smartGood = false;  // exactly "Verified"
    double usedFraction = 0;
    std::vector<std::string> bottom;  // free, rates, then the health texts that are present
};
DriveTexts driveTexts(const DriveInfo& drive);

// Connection card.
std::string quality(std::int64_t rssi);    // excellent, good, fair, weak
std::string snrVerdict(std::int64_t snr);  // by the signal-to-noise difference in dB
std::string interfaceSymbol(NetworkInterfaceInfo::Kind kind);
std::string interfaceAddress(const NetworkInterfaceInfo& interface);  // first IPv4, else IPv6, else "–"
std::string interfaceLabel(const NetworkInterfaceInfo& interface);    // name, " (primary)" for the primary
// The line under an interface whose traffic the totals leave out; none for one they count.
std::optional<std::string> interfaceNote(const NetworkInterfaceInfo& interface);
inline constexpr std::string_view interfaceNoteHelp =
    "The traffic totals count only the interfaces on a network device. What a virtual link (a bridge, a "
    "container's link, a VPN tunnel) carries also crosses one of them, so it would be counted twice.";

struct Row {
    std::string label;
    std::string value;
    friend bool operator==(const Row&, const Row&) = default;
};
// The Wi-Fi rows (empty without a link).
std::vector<Row> wifiRows(const std::optional<WiFiInfo>& wifi);

// The public-address button's help: "Asks <host> once. Korvista never does this on its own."
std::string publicIPHelp(std::string_view serviceURL);

}  // namespace korvista::MetricDetailCards
