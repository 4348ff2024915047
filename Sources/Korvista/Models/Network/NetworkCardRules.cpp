/*
 * Turns ping results, speed tests, Wi-Fi scans and connection lists into the texts, colours, order
 * and chart data that the network pages draw. Almost everything is computed from the arguments
 * alone; machineAddresses() asks the platform, and two fixed tables are built on first use and
 * handed out by reference. The connection functions form a chain: machineAddresses() feeds rows(),
 * remotes() takes the texts to look up from those rows, and the names found come back as the
 * `hosts` map for destinations() and caption(). That map is keyed by the remote text exactly as
 * the connection gives it, port included, so the text must not be altered on the way.
 */
#include "Korvista/Models/Network/NetworkCardRules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "KorvistaCore/Format/Format.hpp"
#include "Platform/Base/AsciiText.hpp"
#include "Platform/Network/NetInfo.hpp"

namespace korvista {
namespace {

// "%.0f": whole, halves to even as printf rounds them.
std::string whole(double value) {
    // 2.5 gives "2" and 3.5 gives "4". detailLine() rounds its loss differently, so the two are
    // not interchangeable.
    return fmt::format("{:.0f}", value);
}

// Stands in for a figure that is missing. As a const char* it converts to std::string beside
// whole() in a conditional expression; a std::string_view would make the whole expression a view
// instead.
constexpr const char* kDash = "\u2013";

}  // namespace

namespace ConnectionQualityRules {

const std::vector<std::pair<std::string, double>>& ranges() {
    // The second value is the length in hours: 7 d is 7 * 24 = 168. defaultHours in the header is
    // 6 and matches the second entry, so keep the two in step.
    static const std::vector<std::pair<std::string, double>> table{
        {"1 h", 1}, {"6 h", 6}, {"24 h", 24}, {"7 d", 168}};
    return table;
}

std::string figureLabel(const std::string& target, const std::optional<std::string>& gateway) {
    // The texts are compared as they stand, so a host name that leads to the router keeps its own
    // label. With no known gateway the target is shown alone.
    return gateway && *gateway == target ? "Router (" + target + ")" : target;
}

// The label is also the key by which chartLines() groups points. Results for a router address
// other than the current gateway therefore form a line of their own under that address.
std::string seriesLabel(const std::string& target, const std::optional<std::string>& gateway) {
    return gateway && *gateway == target ? "Router" : target;
}

TintedText mainFigure(const PingResult& r) {
    // Tested before the average, so an outage reads "No answer" and the dash is left for a result
    // that is no outage but has no average.
    if (r.isOutage()) return {"No answer", NamedColor::red};
    return {r.averageMs ? Format::milliseconds(*r.averageMs) : kDash, NamedColor::primary};
}

TintedText detailLine(const PingResult& r) {
    const std::string jitter = r.jitterMs ? Format::milliseconds(*r.jitterMs) : kDash;
    // Halves away from zero.
    const auto loss = static_cast<long long>(std::round(r.lossPercent()));
    // Decided on the unrounded loss: 0.4 % prints as "loss 0 %" yet is still orange. A result with
    // nothing sent stays in the secondary colour.
    const bool lossy = r.sent >= 1 && r.lossPercent() > 0;
    return {fmt::format("jitter {} \u00b7 loss {} %", jitter, loss),
            lossy ? NamedColor::orange : NamedColor::secondary};
}

TintedText lossSummary(const std::vector<PingResult>& series) {
    long long outages = 0;
    long long lossy = 0;
    for (const auto& r : series) {
        if (r.isOutage()) ++outages;
        // received != 0 limits this count to partial loss; a run without a single reply is not a
        // lossy round here.
        if (r.sent > 0 && r.lossPercent() > 0 && r.received != 0) ++lossy;
    }
    // Partial loss alone does not tint the summary, although its points in the chart are orange.
    const NamedColor color = outages > 0 ? NamedColor::red : NamedColor::secondary;
    if (outages == 0 && lossy == 0) return {"No lost packets in this period.", color};
    return {
        fmt::format("{}, {} with packet loss in this period (red and orange points).",
                    Format::counted(outages, "outage", "outages"), Format::counted(lossy, "round", "rounds")),
        color};
}

std::string targetNote(const std::string& target) {
    if (target.empty()) return "Only your router is pinged.";
    // The interval is plain text here and in offText; both have to follow if the ping interval
    // changes.
    return target + " is pinged every 30 seconds and sees your IP address.";
}

bool showsInvalidWarning(const std::string& draft) {
    // Works on the draft untrimmed, while targetToSave() trims first. A draft of blanks alone is
    // thus not empty here, but there it becomes an empty target.
    return !draft.empty() && !ConnectionProbe::isValidTarget(draft);
}

// Has three outcomes: a valid target, an empty string, which stands for no extra host (see
// targetNote), and nullopt, which means there is nothing to store. Callers must keep the last two
// apart.
std::optional<std::string> targetToSave(const std::string& draft) {
    // White space other than line breaks.
    const std::string trimmed(ascii::trimmed(draft, " \t\v\f"));
    if (!trimmed.empty() && !ConnectionProbe::isValidTarget(trimmed)) return std::nullopt;
    return trimmed;
}

// Lines appear in the order their labels first occur, and points keep the order of `series`.
// Nothing is sorted here, so the caller has to pass the results in date order. A result without an
// average adds no point and no gap marker.
std::vector<ChartLine> chartLines(const std::vector<PingResult>& series,
                                  const std::optional<std::string>& gateway) {
    std::vector<ChartLine> lines;
    for (const auto& r : series) {
        if (!r.averageMs) continue;
        const auto label = seriesLabel(r.target, gateway);
        auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.label == label; });
        // insert() may move the vector's storage, so the iterator is taken from its return value.
        if (it == lines.end()) it = lines.insert(lines.end(), ChartLine{label, {}});
        it->points.emplace_back(r.date, *r.averageMs);
    }
    return lines;
}

// A mark sits at the run's average, on the line chartLines() draws; without an average it sits at
// 0 ms.
std::vector<LossMark> lossMarks(const std::vector<PingResult>& series) {
    std::vector<LossMark> marks;
    for (const auto& r : series)
        if (r.sent >= 1 && r.lossPercent() > 0)
            marks.push_back({r.date, r.averageMs.value_or(0), r.received == 0});
    return marks;
}

}  // namespace ConnectionQualityRules

namespace NetworkQualityRules {

std::vector<Figure> figures(const NetworkQualityResult& r) {
    const auto rpm = r.responsivenessRPM();
    const auto rating = r.rating();
    // The rating is added to the unit only when both it and the RPM value exist; otherwise the
    // unit is plain "RPM" beside a number or a dash.
    return {
        {"Download", whole(r.downloadMbps), "Mbit/s"},
        {"Upload", whole(r.uploadMbps), "Mbit/s"},
        {"Responsiveness", rpm ? whole(*rpm) : kDash,
         rpm && rating ? "RPM \u00b7 " + std::string(label(*rating)) : "RPM"},
        {"Idle latency", r.idleLatencyMs ? whole(*r.idleLatencyMs) : kDash, "ms"},
    };
}

std::optional<std::string> responsivenessLine(const NetworkQualityResult& r) {
    // One direction alone gives no line, even if figures() has an overall RPM value to show.
    if (!r.downloadRPM || !r.uploadRPM) return std::nullopt;
    return fmt::format("Responsiveness while downloading {} RPM, while uploading {} RPM",
                       whole(*r.downloadRPM), whole(*r.uploadRPM));
}

std::vector<std::string> earlierRow(const NetworkQualityResult& r) {
    const auto rpm = r.responsivenessRPM();
    const auto rating = r.rating();
    // The row has four cells in every case. A missing RPM value is a dash, a missing rating an
    // empty string.
    return {"\u2193 " + whole(r.downloadMbps) + " Mbit/s", "\u2191 " + whole(r.uploadMbps) + " Mbit/s",
            rpm ? whole(*rpm) + " RPM" : kDash, rating ? std::string(label(*rating)) : std::string{}};
}

std::string_view endMessage(bool cancelled) {
    return cancelled ? stoppedText : failedText;
}

}  // namespace NetworkQualityRules

namespace WiFiScanRules {

bool sampleRequested(const char* value) {
    // The null test must come first, because building a string_view from a null pointer is
    // undefined. Values such as "true" or "1 " do not count.
    return value != nullptr && std::string_view(value) == "1";
}

const WiFiScanResult& sample() {
    // Built once by the lambda on the first call; the reference stays valid until the program
    // exits.
    static const WiFiScanResult scan = [] {
        WiFiScanResult s;
        s.own = OwnWiFi(WiFiBand::ghz24, 6, 20, -48, -92, std::nullopt, std::nullopt);
        const auto add = [&](WiFiBand band, int channel, int width, int rssi) {
            s.networks.emplace_back(std::nullopt, std::nullopt, band, channel, width, rssi);
        };
        // Pairs of channel and signal in dBm, all 20 MHz wide. Channel 6 occurs four times, more
        // than any other, and is also the own channel set above, so the sample shows a crowded own
        // channel.
        for (const auto& [channel, rssi] : std::vector<std::pair<int, int>>{{6, -48},
                                                                            {6, -60},
                                                                            {6, -71},
                                                                            {6, -78},
                                                                            {7, -66},
                                                                            {7, -82},
                                                                            {8, -70},
                                                                            {9, -75},
                                                                            {10, -88},
                                                                            {11, -64},
                                                                            {1, -79},
                                                                            {1, -86},
                                                                            {3, -90}})
            add(WiFiBand::ghz24, channel, 20, rssi);
        add(WiFiBand::ghz5, 36, 80, -62);
        add(WiFiBand::ghz5, 44, 40, -74);
        add(WiFiBand::ghz5, 52, 20, -80);
        add(WiFiBand::ghz5, 100, 80, -68);
        add(WiFiBand::ghz5, 149, 80, -77);
        add(WiFiBand::ghz5, 157, 20, -85);
        add(WiFiBand::ghz6, 37, 80, -72);
        return s;
    }();
    return scan;
}

std::string_view buttonTitle(bool hasResult) {
    return hasResult ? "Scan again" : "Scan";
}

std::vector<std::pair<std::string, std::string>> ownDetails(const WiFiScanResult& result,
                                                            const std::optional<WiFiInfo>& live,
                                                            bool isSample) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Without an own link there are no rows at all, not rows with dashes.
    if (!result.own) return rows;
    const auto& own = *result.own;
    rows.emplace_back("Your channel", std::to_string(own.channel));
    rows.emplace_back("Band", std::string(korvista::title(own.band)));
    rows.emplace_back("Width", std::to_string(own.widthMHz) + " MHz");
    std::optional<long long> signal = own.rssi;
    std::optional<long long> noise = own.noise;
    // Each live value replaces the scan's on its own, so one that is missing leaves the scan's in
    // place. Channel, band and width stay those of the scan, which the overlap count is also based
    // on. In sample mode the real link must not mix with the made-up figures.
    if (!isSample && live) {
        if (live->rssi) signal = *live->rssi;
        if (live->noise) noise = *live->noise;
    }
    if (signal) rows.emplace_back("Signal", std::to_string(*signal) + " dBm");
    // A noise of 0 is treated as not known and gets no row.
    if (noise && *noise != 0) rows.emplace_back("Noise", std::to_string(*noise) + " dBm");
    rows.emplace_back("Overlapping networks",
                      std::to_string(WiFiChannelAnalysis::overlapCount(result).value_or(0)));
    return rows;
}

BandChart bandChart(WiFiBand band, const std::vector<ScannedNetwork>& networks,
                    const std::optional<OwnWiFi>& own) {
    BandChart chart;
    chart.title = std::string(korvista::title(band));
    const auto loads = WiFiChannelAnalysis::channelLoads(networks, band);
    int total = 0;
    // Starts at 1 so that it can serve as a divisor for the bar heights whatever the loads hold.
    int maxCount = 1;
    for (const auto& l : loads) total += l.count, maxCount = std::max(maxCount, l.count);
    chart.summary = total == 1 ? "1 network" : std::to_string(total) + " networks";
    // 0: the own link is not on this band (no band has a channel 0 worth showing here).
    const int ownChannel = own && own->band == band ? own->channel : 0;
    // The set puts the columns in ascending order and keeps the own channel from appearing twice
    // when a network uses it too. The 2.4 GHz band lists channels 1 to 13 even where unused; the
    // other bands list just the channels in use and the own one.
    std::set<int> channels;
    if (band == WiFiBand::ghz24) {
        for (int c = 1; c <= 13; ++c) channels.insert(c);
    } else {
        for (const auto& l : loads) channels.insert(l.channel);
        if (ownChannel > 0) channels.insert(ownChannel);
    }
    // Leaves the columns empty, which marks a band without networks, while title and summary ("0
    // networks") are already set. Without this return the 2.4 GHz band would get thirteen blank
    // columns.
    if (loads.empty() && ownChannel <= 0) return chart;
    for (const int c : channels) {
        Column column;
        column.channel = c;
        column.own = ownChannel > 0 && ownChannel == c;
        const auto load =
            std::find_if(loads.begin(), loads.end(), [&](const auto& l) { return l.channel == c; });
        if (load == loads.end()) {
            column.count = " ";
            column.strongest = " ";
            column.tooltip = fmt::format("Channel {}: none", c);
        } else {
            column.count = std::to_string(load->count);
            column.strongest = std::to_string(load->strongest);
            // Scaled to the busiest channel: with a maximum of 4, four networks fill 44 and one
            // gets 1 * 44 / 4 = 11. The floor of 4 keeps small shares visible: 1 of 20 would be
            // 2.2. trackHeight is a double, so nothing is lost to integer division.
            column.barHeight = std::max(load->count * trackHeight / maxCount, 4.0);
            column.tooltip = fmt::format("Channel {}: {}, strongest {} dBm", c, load->count, load->strongest);
        }
        chart.columns.push_back(std::move(column));
    }
    // Room for at least six columns: 3 columns give 6 * 40 = 240, 13 give 520. The explicit
    // std::size_t is needed because the literal 6 is an int and std::max takes a single type.
    chart.maxWidth = static_cast<double>(std::max<std::size_t>(6, chart.columns.size())) * columnWidth;
    return chart;
}

}  // namespace WiFiScanRules

namespace ConnectionsRules {

namespace {

// The address of a remote as the connection table prints it ("10.0.0.5:22", "[fe80::1]:22"): without its
// port and brackets, an IPv4 address mapped into IPv6 as itself.
std::string remoteAddress(std::string_view remote) {
    if (remote.starts_with('[')) {
        const auto close = remote.find(']');
        // In "[fe80::1]:22" the bracket closes at index 8, so 7 characters from index 1 give
        // "fe80::1". Without a closing bracket, everything after the opening one is kept.
        remote = remote.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else if (remote.find(':') == remote.rfind(':')) {
        // A text without any colon also comes here, since both searches then return npos, and
        // substr keeps it whole.
        remote = remote.substr(0, remote.find(':'));  // IPv4 with its port; an unbracketed IPv6 stays whole
    }
    if (remote.starts_with("::ffff:") && remote.find('.') != std::string_view::npos) remote.remove_prefix(7);
    return std::string(remote);
}

}  // namespace

bool isLocal(const std::string& remote, const std::set<std::string>& ownAddresses) {
    if (remote.empty()) return true;
    // These run on the raw text, port and brackets included; rfind with position 0 looks at the
    // start of the text alone.
    for (const std::string_view prefix : {"127.", "[::1]", "::1", "localhost", "*"})
        if (remote.rfind(prefix, 0) == 0) return true;
    const auto address = remoteAddress(remote);
    return address.starts_with("127.") || address == "::1" || ownAddresses.contains(address);
}

std::set<std::string> machineAddresses() {
    std::set<std::string> out;
    for (const auto& a : platform::interfaceAddresses()) {
        if (a.family != platform::InterfaceAddress::Family::inet &&
            a.family != platform::InterfaceAddress::Family::inet6)
            continue;
        // isLocal() compares whole texts, so the scope has to go: "fe80::1%eth0" is stored as
        // "fe80::1". Without a "%" the address is kept in full.
        out.insert(a.address.substr(0, a.address.find('%')));
    }
    return out;
}

std::vector<AppRow> rows(const std::vector<AppGroup>& apps,
                         const std::map<std::int32_t, std::vector<Connection>>& byPID,
                         const std::set<std::string>& ownAddresses) {
    std::vector<AppRow> out;
    for (const auto& app : apps) {
        // The row holds the connections of all the app's processes together, in process order.
        // Local ones are dropped before the size is looked at, so an app with local traffic alone
        // disappears and the sort counts remote connections.
        AppRow row{app, {}};
        for (const auto& process : app.processes) {
            const auto it = byPID.find(process.pid);
            if (it == byPID.end()) continue;
            for (const auto& c : it->second)
                if (!isLocal(c.remote, ownAddresses)) row.connections.push_back(c);
        }
        if (!row.connections.empty()) out.push_back(std::move(row));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.connections.size() > b.connections.size();
    });
    return out;
}

std::string destinationKey(const Connection& connection, const std::map<std::string, std::string>& hosts) {
    // Looked up with the port still on the text, as HostNames::resolve() keys its answers. Those
    // answers carry the port as well, so the cut below serves names and addresses alike.
    const auto found = hosts.find(connection.remote);
    std::string text = found != hosts.end() ? found->second : connection.remote;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return text;
    // Whatever follows the last colon is taken for the port. "[2001:db8::5]:443" is first cut to
    // "[2001:db8::5]", and the loops then strip the brackets.
    text.resize(colon);
    while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.erase(text.begin());
    while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.pop_back();
    return text;
}

std::vector<Destination> destinations(const std::vector<Connection>& connections,
                                      const std::map<std::string, std::string>& hosts) {
    // Runs parallel to `out`: entry i holds the protocols of out[i]. Both must grow together, and
    // `out` must keep its order until the texts are joined.
    std::vector<std::pair<std::string, std::set<std::string>>> protocols;
    std::vector<Destination> out;
    for (const auto& c : connections) {
        const auto key = destinationKey(c, hosts);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& d) { return d.key == key; });
        if (it == out.end()) {
            out.push_back({key, {}, 0});
            protocols.emplace_back(key, std::set<std::string>{});
            // push_back may have moved the storage, so the iterator is fetched again before it is
            // used for the count and the index.
            it = std::prev(out.end());
        }
        ++it->count;
        protocols[static_cast<std::size_t>(it - out.begin())].second.insert(c.proto);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::string joined;
        // The set has sorted the protocols and removed repeats, so UDP, TCP, TCP reads "TCP, UDP"
        // whatever order the connections came in.
        for (const auto& p : protocols[i].second) joined += (joined.empty() ? "" : ", ") + p;
        out[i].protocols = joined;
    }
    // Has to follow the joining above: sorting earlier would break the shared index and give
    // destinations the protocols of others.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return out;
}

std::string caption(const std::vector<Connection>& connections,
                    const std::map<std::string, std::string>& hosts) {
    // Counts distinct keys, so the first number can fall once names are known: two addresses with
    // the same host name make 1 destination and 2 connections.
    return Format::counted(static_cast<std::int64_t>(destinations(connections, hosts).size()), "destination",
                           "destinations") +
           " \u00b7 " +
           Format::counted(static_cast<std::int64_t>(connections.size()), "connection", "connections");
}

std::string_view placeholder(bool loaded) {
    return loaded ? "No open connections" : "Looking\u2026";
}

// Repeats are kept, as HostNames::resolve() reduces them to distinct texts itself. The texts go
// out unchanged so that destinationKey() finds the answers under them.
std::vector<std::string> remotes(const std::vector<AppRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        for (const auto& c : row.connections) out.push_back(c.remote);
    return out;
}

}  // namespace ConnectionsRules

}  // namespace korvista
