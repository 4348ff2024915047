/*
 * Works out the shares, colours, symbols and texts of the memory bar, the core grid, the drives
 * card and the connection card, each from its arguments alone. In the core grid, `cluster` finds
 * the group of a core and `hasClusters` decides whether groups are worth naming; the colour,
 * letter and legend functions build on these two. In the connection card, `wifiRows` sends signal
 * and noise through `quality` and `snrVerdict` to put a word beside each number.
 */
#include "Korvista/Models/Overview/MetricDetailCards.hpp"

#include <algorithm>

#include "KorvistaCore/Format/Format.hpp"
#include "KorvistaCore/Storage/DiskSpace.hpp"

namespace korvista::MetricDetailCards {

MemoryShares memoryShares(const MemoryStats& stats) {
    // The floor of 1 keeps a total of zero from dividing by zero. With a total of 16 and 4 for
    // apps, the app share is 0.25. The shares are not clamped or made to add up to 1.
    const double total = std::max(static_cast<double>(stats.total), 1.0);
    return {static_cast<double>(stats.app) / total, static_cast<double>(stats.wired) / total,
            static_cast<double>(stats.compressed) / total};
}

int coreColumns(std::size_t cores) {
    // No cores still gives one column, 8 cores give 8 and 32 give 12. Limiting the value before
    // the cast also means that a huge count cannot overflow `int`.
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(cores, 1), 12));
}

std::optional<CoreCluster> cluster(int core, const std::vector<CoreCluster>& clusters) {
    // The upper bound is exclusive, so with ranges 0 to 4 and 4 to 8, core 4 belongs to the
    // second. Should ranges overlap, the earlier cluster wins.
    for (const auto& c : clusters)
        if (c.cpus.lowerBound <= core && core < c.cpus.upperBound) return c;
    return std::nullopt;
}

bool hasClusters(const std::vector<CoreCluster>& clusters) {
    // Two clusters count even when both are of unknown kind; the kind matters only for a single
    // one.
    if (clusters.size() >= 2) return true;
    return std::any_of(clusters.begin(), clusters.end(),
                       [](const CoreCluster& c) { return c.kind != CoreKind::unknown; });
}

bool showsLegend(const std::vector<CoreCluster>& clusters) {
    // A plain performance and efficiency pair ends up without a legend. A lone cluster of unknown
    // kind stops at this first test, so the check for `unknown` below matters only when there are
    // two clusters.
    if (!hasClusters(clusters)) return false;
    if (clusters.size() > 2) return true;
    return std::any_of(clusters.begin(), clusters.end(), [](const CoreCluster& c) {
        return c.kind == CoreKind::super || c.kind == CoreKind::unknown;
    });
}

NamedColor clusterColor(CoreKind kind) {
    switch (kind) {
        case CoreKind::super: return NamedColor::purple;
        case CoreKind::performance: return NamedColor::blue;
        case CoreKind::efficiency: return NamedColor::teal;
        case CoreKind::unknown: return NamedColor::gray;
    }
    // Reached only by a value outside the enum; a new kind needs its own case above, or it
    // silently turns gray.
    return NamedColor::gray;
}

// Unlike `coreLetter`, this does not ask `hasClusters`: the cores of a single cluster of unknown
// kind are gray and carry no letter.
NamedColor coreColor(int core, const std::vector<CoreCluster>& clusters) {
    const auto c = cluster(core, clusters);
    return c ? clusterColor(c->kind) : NamedColor::blue;
}

std::string coreLetter(int core, const std::vector<CoreCluster>& clusters) {
    if (!hasClusters(clusters)) return {};
    const auto c = cluster(core, clusters);
    return c ? c->letter() : "P";
}

std::string coreHelp(int core, double load) {
    // Core indexes start at 0 but are shown from 1, so index 0 reads "Core 1".
    return "Core " + std::to_string(core + 1) + ": " + Format::percent(load, 0);
}

std::string legendLabel(const CoreCluster& c) {
    return c.label() + " (" + std::to_string(c.cpus.count()) + ")";
}

DriveTexts driveTexts(const DriveInfo& d) {
    DriveTexts t;
    t.symbol = d.isInternal ? "internaldrive" : "externaldrive";
    t.smartText = d.smartStatus;
    // The comparison is exact, including case. A missing status also gives false, so check
    // `smartText` before presenting false as a bad result.
    t.smartGood = d.smartStatus && *d.smartStatus == "Verified";
    t.usedFraction = DiskSpace::usedFraction(d.total, d.free, d.reserved);
    t.bottom.push_back(Format::storage(d.free) + " free of " + Format::storage(d.total));
    t.bottom.push_back("R " + Format::rate(d.readRate) + "  W " + Format::rate(d.writeRate));
    // Each health value is optional by itself, so only the first two entries of `bottom` have a
    // fixed position; what comes third depends on what the drive reports.
    if (d.nvmeHealth) {
        const auto& h = *d.nvmeHealth;
        if (h.percentageUsed) t.bottom.push_back("Wear " + std::to_string(*h.percentageUsed) + " %");
        if (h.temperatureC) t.bottom.push_back(Format::temperature(*h.temperatureC, 0, true));
        if (h.powerOnHours) t.bottom.push_back(std::to_string(*h.powerOnHours) + " h powered on");
        if (h.dataWrittenTB) t.bottom.push_back(Format::fixed(*h.dataWrittenTB, 1) + " TB written");
    }
    return t;
}

// Signal strength is in dBm and normally negative, so closer to zero is stronger and the tests run
// from strong to weak: -55 is excellent, -56 good, -75 fair and -76 weak.
std::string quality(std::int64_t s) {
    if (s >= -55) return "excellent";
    if (s >= -67) return "good";
    if (s >= -75) return "fair";
    return "weak";
}

// Each limit belongs to the better verdict: 25 is good, 24 is weak.
std::string snrVerdict(std::int64_t snr) {
    if (snr >= 40) return "excellent";
    if (snr >= 25) return "good";
    if (snr >= 15) return "weak, slower Wi-Fi";
    return "poor, expect dropouts";
}

std::string interfaceSymbol(NetworkInterfaceInfo::Kind kind) {
    using K = NetworkInterfaceInfo::Kind;
    switch (kind) {
        case K::wifi: return "wifi";
        case K::ethernet: return "cable.connector";
        case K::cellular: return "antenna.radiowaves.left.and.right";
        case K::vpn: return "lock.shield";
        case K::other: return "network";
    }
    return "network";
}

std::string interfaceAddress(const NetworkInterfaceInfo& i) {
    // Calling `front` on an empty list is undefined, so each list is tested before it is read.
    if (!i.ipv4.empty()) return i.ipv4.front();
    if (!i.ipv6.empty()) return i.ipv6.front();
    return "\u2013";
}

std::string interfaceLabel(const NetworkInterfaceInfo& i) {
    return i.isPrimary ? i.displayName + " (primary)" : i.displayName;
}

std::optional<std::string> interfaceNote(const NetworkInterfaceInfo& i) {
    if (i.countsInTotals) return std::nullopt;
    return "Virtual link \u00b7 not in the traffic totals";
}

std::vector<Row> wifiRows(const std::optional<WiFiInfo>& wifi) {
    std::vector<Row> rows;
    if (!wifi) return rows;
    rows.push_back({"Wi-Fi network", wifi->ssid ? *wifi->ssid : "Hidden by Linux"});
    if (wifi->rssi) {
        rows.push_back({"Signal", std::to_string(*wifi->rssi) + " dBm \u00b7 " + quality(*wifi->rssi)});
        // Nested under the signal because the difference needs both values. A noise of 0 is
        // treated as no reading; it would otherwise produce a negative difference and a poor
        // verdict for an ordinary signal.
        if (wifi->noise && *wifi->noise != 0) {
            // Both are on a logarithmic scale, so subtracting gives the ratio in dB: -60 over a
            // noise of -90 is 30, which reads as good.
            const std::int64_t snr = *wifi->rssi - *wifi->noise;
            rows.push_back({"Noise", std::to_string(*wifi->noise) + " dBm \u00b7 " + std::to_string(snr) +
                                         " dB above it, " + snrVerdict(snr)});
        }
    }
    if (wifi->channel) {
        std::string text = std::to_string(*wifi->channel);
        // The band only ever extends the channel text; without a channel it is not shown.
        if (wifi->band) text += " \u00b7 " + *wifi->band;
        rows.push_back({"Channel", text});
    }
    if (wifi->transmitRateMbps)
        rows.push_back({"Link speed", Format::fixed(*wifi->transmitRateMbps, 0) + " Mbit/s"});
    return rows;
}

// The scheme has to go first, because its own slashes would otherwise end the host too early. A
// URL without a scheme or a path passes through these steps unharmed, and a port stays part of the
// shown host.
std::string publicIPHelp(std::string_view url) {
    std::string_view host = url;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos)
        host.remove_prefix(scheme + 3);
    if (const auto slash = host.find('/'); slash != std::string_view::npos) host = host.substr(0, slash);
    return "Asks " + std::string(host) + " once. Korvista never does this on its own.";
}

}  // namespace korvista::MetricDetailCards
