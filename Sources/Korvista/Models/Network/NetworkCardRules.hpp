#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvista/Models/Components/ViewColors.hpp"
#include "Korvista/Models/Processes/ProcessInspector.hpp"
#include "KorvistaCore/Model/SystemSnapshot.hpp"
#include "KorvistaCore/Network/ConnectionProbe.hpp"
#include "KorvistaCore/Network/NetworkQuality.hpp"
#include "KorvistaCore/Network/WiFiScan.hpp"
#include "KorvistaCore/Sampling/ProcessNetworkSampler.hpp"

// What the network page's cards and the Connections page show: texts, colours, order and measures.
namespace korvista {

// A text in a colour.
struct TintedText {
    std::string text;
    NamedColor color = NamedColor::primary;
    friend bool operator==(const TintedText&, const TintedText&) = default;
};

namespace ConnectionQualityRules {

inline constexpr std::string_view title = "Connection quality";
inline constexpr std::string_view offText =
    "Pings your router every 30 seconds and keeps latency, jitter and packet loss in the history, so you can "
    "tell a slow connection from a dropping one. Nothing leaves your network unless you add a host below.";
inline constexpr std::string_view waitingText = "First measurement in a moment…";
inline constexpr std::string_view placeholder = "Also ping a host (optional, e.g. 9.9.9.9)";
inline constexpr std::string_view invalidText = "Enter a host name or an IP address.";

// The range picker: "1 h", "6 h", "24 h", "7 d".
const std::vector<std::pair<std::string, double>>& ranges();
inline constexpr double defaultHours = 6;

// "Router (192.168.1.1)" for the router's result, else the target.
std::string figureLabel(const std::string& target, const std::optional<std::string>& gateway);
// "Router" for the router's line, else the target.
std::string seriesLabel(const std::string& target, const std::optional<std::string>& gateway);
// "No answer" in red for an outage, else the milliseconds (Format::milliseconds) or a dash.
TintedText mainFigure(const PingResult& result);
// "jitter 2 ms · loss 20 %", orange while packets were lost.
TintedText detailLine(const PingResult& result);
// The outage and lossy-run counts of a period, red when there was an outage.
TintedText lossSummary(const std::vector<PingResult>& series);
// The note under the host field.
std::string targetNote(const std::string& target);
// The warning under the host field: when the text as typed is not empty and not a valid target.
bool showsInvalidWarning(const std::string& draft);
// What Save stores: the draft trimmed of blanks; none when that is not empty and not valid.
std::optional<std::string> targetToSave(const std::string& draft);

// The chart: one line per series label (points with an average), and a mark for each lossy run.
struct ChartLine {
    std::string label;
    std::vector<std::pair<double, double>> points;  // date, ms
};
struct LossMark {
    double date = 0;
    double ms = 0;
    bool outage = false;  // red and large; else orange
    friend bool operator==(const LossMark&, const LossMark&) = default;
};
std::vector<ChartLine> chartLines(const std::vector<PingResult>& series,
                                  const std::optional<std::string>& gateway);
std::vector<LossMark> lossMarks(const std::vector<PingResult>& series);

}  // namespace ConnectionQualityRules

namespace NetworkQualityRules {

inline constexpr std::string_view title = "Network quality";
inline constexpr std::string_view note =
    "Runs only when you click. It sends test traffic to the servers of the installed networkQuality tool.";
inline constexpr std::string_view stoppedText = "Test stopped.";
inline constexpr std::string_view failedText = "The test did not finish. Try again.";
inline constexpr std::string_view historyKey = "networkQuality.history";

struct Figure {
    std::string label, value, unit;
    friend bool operator==(const Figure&, const Figure&) = default;
};
// Download, Upload, Responsiveness, Idle latency.
std::vector<Figure> figures(const NetworkQualityResult& result);
// "Responsiveness while downloading 900 RPM, while uploading 250 RPM" when both are known.
std::optional<std::string> responsivenessLine(const NetworkQualityResult& result);
// The row of an earlier result after its date: download, upload, RPM and the rating's label.
std::vector<std::string> earlierRow(const NetworkQualityResult& result);
// The message after a run that gave no result.
std::string_view endMessage(bool cancelled);

}  // namespace NetworkQualityRules

namespace WiFiScanRules {

inline constexpr std::string_view title = "Wi-Fi around you";
inline constexpr std::string_view sampleVariable = "KORVISTA_FAKE_WIFI_SCAN";
inline constexpr std::string_view sampleLabel = "Sample data for screenshots, not a real scan";
inline constexpr std::string_view buttonTip =
    "Listens once for nearby Wi-Fi networks. Korvista never does this on its own.";
inline constexpr std::string_view intro =
    "Shows how many networks use each channel, so you can see whether yours is crowded.";
inline constexpr std::string_view noNetworks =
    "The scan found no networks. If you are on Wi-Fi, try again in a moment.";
inline constexpr std::string_view notConnected = "This computer is not connected to Wi-Fi.";
inline constexpr std::string_view noInterface =
    "This computer has no Wi-Fi interface, so there are no networks to scan.";
inline constexpr std::string_view namesHidden = "Names are hidden by Linux.";
inline constexpr std::string_view hint =
    "Korvista never changes router or Wi-Fi settings; this is only a hint for you.";
inline constexpr std::string_view errorPrefix = "The scan did not work: ";
inline constexpr double trackHeight = 44;
inline constexpr double columnWidth = 40;

// Whether the variable asks for the sample: exactly "1".
bool sampleRequested(const char* value);
// The fixed scan shown for screenshots.
const WiFiScanResult& sample();
std::string_view buttonTitle(bool hasResult);

// The own link's rows: Your channel, Band, Width, Signal, Noise, Overlapping networks. Signal and noise
// follow the live link outside sample mode.
std::vector<std::pair<std::string, std::string>> ownDetails(const WiFiScanResult& result,
                                                            const std::optional<WiFiInfo>& live,
                                                            bool isSample);

struct Column {
    int channel = 0;
    std::string count;      // a space without networks
    double barHeight = 0;   // of the fill; 0 without networks
    bool own = false;       // teal and bold
    std::string strongest;  // a space without networks
    std::string tooltip;
    friend bool operator==(const Column&, const Column&) = default;
};
struct BandChart {
    std::string title;
    std::string summary;          // "1 network", "3 networks"
    std::vector<Column> columns;  // empty: "No networks on this band."
    double maxWidth = 0;
};
BandChart bandChart(WiFiBand band, const std::vector<ScannedNetwork>& networks,
                    const std::optional<OwnWiFi>& own);

}  // namespace WiFiScanRules

namespace ConnectionsRules {

inline constexpr std::string_view header =
    "Open connections to other computers, grouped by app. Local traffic is left out.";
inline constexpr std::string_view toggleTip =
    "Looks up names for the addresses (sends DNS queries). Off by default.";
inline constexpr double refreshSeconds = 10;
// Under the apps' rates, here and on the network page.
inline constexpr std::string_view rateNote = appNetworkNote;

// Traffic to this computer itself: remotes on a loopback address (127.x.x.x, ::1, also mapped into IPv6),
// localhost, *, or none, and remotes on one of `ownAddresses` (this computer's addresses on its interfaces,
// numeric, as machineAddresses() gives them).
bool isLocal(const std::string& remote, const std::set<std::string>& ownAddresses = {});
// This computer's addresses on its interfaces, numeric, without an IPv6 scope.
std::set<std::string> machineAddresses();

struct AppRow {
    AppGroup app;
    std::vector<Connection> connections;
};
// Each app's connections to elsewhere, by the pids of its processes, apps with more first (equal counts keep
// the snapshot's order); apps without any are left out.
std::vector<AppRow> rows(const std::vector<AppGroup>& apps,
                         const std::map<std::int32_t, std::vector<Connection>>& byPID,
                         const std::set<std::string>& ownAddresses = {});

// The destination of a connection: its host name when one was found, else its address, without the port and
// brackets.
std::string destinationKey(const Connection& connection, const std::map<std::string, std::string>& hosts);
struct Destination {
    std::string key;
    std::string protocols;  // "TCP", "TCP, UDP"
    int count = 0;
    friend bool operator==(const Destination&, const Destination&) = default;
};
// By number of connections, most first.
std::vector<Destination> destinations(const std::vector<Connection>& connections,
                                      const std::map<std::string, std::string>& hosts);
// "2 destinations · 3 connections".
std::string caption(const std::vector<Connection>& connections,
                    const std::map<std::string, std::string>& hosts);
// "Looking…" before the first load, then "No open connections".
std::string_view placeholder(bool loaded);
// Every remote of the rows, for the name lookups.
std::vector<std::string> remotes(const std::vector<AppRow>& rows);

}  // namespace ConnectionsRules

}  // namespace korvista
