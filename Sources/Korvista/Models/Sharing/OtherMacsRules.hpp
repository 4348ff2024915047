#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "KorvistaCore/Sharing/RemoteMachinesCore.hpp"
#include "WidgetData/NamedColor.hpp"

namespace korvista {

// What the Other Computers page, its machine cards and its sheets show, and what their buttons send.
namespace OtherMacsRules {

inline constexpr std::string_view title = "Other Computers";
inline constexpr std::string_view intro =
    "Your other computers with Korvista, and Linux or other servers with node_exporter. Read only: nothing "
    "here can change them.";
inline constexpr std::string_view addHelp =
    "Add a server running node_exporter, or a computer that the network cannot find (over a VPN)";
inline constexpr std::string_view addServerItem = "Add a Linux or other server…";
inline constexpr std::string_view addMacItem = "Add a computer by address…";
inline constexpr std::string_view foundTitle = "Found on this network";
inline constexpr std::string_view emptyTitle = "No other machines yet";
inline constexpr std::string_view emptyText =
    "On another computer with Korvista, turn on Settings → Sharing; it then shows up here. Linux and other "
    "servers work with node_exporter: choose Add.";
// Without the Avahi daemon no computer is found on the network; an address still reaches one.
inline constexpr std::string_view discoveryOffText =
    "Discovery is off: no Avahi daemon answers on this computer, so other computers on the network cannot be "
    "found. To watch one that shares (Settings → Sharing), choose Add → Add a computer by address; servers "
    "work with node_exporter.";
inline constexpr std::string_view discoveryOffNote =
    "Discovery is off: no Avahi daemon answers on this computer, so no new computers show up here. Adding by "
    "address still works.";
inline std::string_view emptyDescription(bool discoveryOff) {
    return discoveryOff ? discoveryOffText : emptyText;
}
inline constexpr std::string_view notifyToggle = "Notify me when one goes offline";
inline constexpr std::string_view notifyNote = "Checks once a minute while this page is closed.";
inline constexpr double minColumnWidth = 330;

// Which parts of the page show.
struct PageParts {
    bool found = false;
    bool empty = false;
    bool footer = false;
    friend bool operator==(const PageParts&, const PageParts&) = default;
};
PageParts pageParts(std::size_t machines, std::size_t discovered);
// Columns of at least 330 points with `spacing` between them that fit `width`; at least one.
int columns(double width, double spacing);

// The sheet a request opens; two requests with the same id are the same sheet.
struct SheetKind {
    enum class Kind { pair, rename, addMac, addServer };
    Kind kind = Kind::addServer;
    std::string name;                      // pair
    std::optional<RemoteMachine> machine;  // pair (the machine paired again), rename
    std::string id() const;
    friend bool operator==(const SheetKind&, const SheetKind&) = default;
};

std::string removeTitle(const RemoteMachine& machine);
std::string removeMessage(const RemoteMachine& machine);

// The machine card.
std::string icon(const RemoteMachine& machine, const std::optional<RemoteLive>& live);
std::string subtitle(const RemoteMachine& machine, const std::optional<RemoteLive>& live);

struct Badge {
    NamedColor color = NamedColor::gray;
    std::string word;
    friend bool operator==(const Badge&, const Badge&) = default;
};
Badge badge(const std::optional<RemoteLive>& live);

enum class Middle { connecting, status, nothing };
Middle middle(const std::optional<RemoteLive>& live);
bool banner(const std::optional<RemoteLive>& live);
inline constexpr std::string_view bannerText = "This computer needs to be paired again.";
// Full opacity while the machine answers; its last figures fade once it stops.
double statusOpacity(const std::optional<RemoteLive>& live);

std::string cpuText(RemoteMachine::Kind kind, const RemoteStatus& status);
std::string memoryText(const RemoteStatus& status);
std::string diskText(const RemoteStatus& status);
NamedColor pressureTint(const std::optional<std::string>& pressure);

struct Meter {
    std::string label;
    std::string value;
    std::optional<double> fraction;
    NamedColor tint = NamedColor::blue;
    friend bool operator==(const Meter&, const Meter&) = default;
};
std::vector<Meter> meters(RemoteMachine::Kind kind, const RemoteStatus& status);

struct Figure {
    enum class Slot { received, sent, temperature, battery, uptime };
    Slot slot = Slot::received;
    std::string symbol;
    std::string value;
    std::string help;
    friend bool operator==(const Figure&, const Figure&) = default;
};
std::vector<Figure> figures(const RemoteStatus& status);

struct AppColumn {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
    friend bool operator==(const AppColumn&, const AppColumn&) = default;
};
// None when neither list has an entry.
std::optional<std::pair<AppColumn, AppColumn>> topApps(const RemoteStatus& status);

struct Footer {
    std::string when;  // "Updated 14:05" or "Offline since 5 minutes ago"; may be empty
    std::string error;
    bool dot = false;  // a "·" between the two
    friend bool operator==(const Footer&, const Footer&) = default;
};
Footer footer(const std::optional<RemoteLive>& live, double now);

// The pair sheet. Only decimal digits of any script count, each sent as its ASCII digit.
std::string digits(std::string_view code);
bool canPair(std::string_view code, bool working, const std::optional<std::string>& name,
             std::string_view address);
// What the pair button sends, or the message of an address that does not parse.
std::variant<RemoteMachinesCore::PairArguments, std::string> pairArguments(
    const std::optional<std::string>& name, const std::optional<RemoteMachine>& existing,
    std::string_view address, std::string_view code);
std::string pairTitle(const std::optional<std::string>& name);
std::string pairHelp(const std::optional<std::string>& name);
inline constexpr std::string_view addressNote =
    "For a computer that this computer cannot find on its own, for example over a VPN like Tailscale. "
    "Korvista uses port 47390 unless you add another one (name:port).";
inline constexpr std::string_view addressPlaceholder = "studio.tail1234.ts.net";

// The add-server sheet.
bool canAdd(std::string_view address, bool working);
struct AddOutcome {
    std::string error;
    bool canForce = false;
    friend bool operator==(const AddOutcome&, const AddOutcome&) = default;
};
AddOutcome addFailure(const AddFailure& failure);
inline constexpr std::string_view addServerTitle = "Add a Linux or other server";
inline constexpr std::string_view addServerText =
    "Korvista reads Prometheus node_exporter, the usual monitoring agent for Linux. Install it on the server "
    "(on Debian and Ubuntu: prometheus-node-exporter) and enter its address.";
inline constexpr std::string_view addServerNote =
    "node_exporter has no password: keep it on your local network or a VPN like Tailscale, not open to the "
    "internet.";

bool canRename(std::string_view name);

// "12 Mar 2025", "14:05" and "5 minutes ago"/"yesterday" in the user's language.
std::string abbreviatedDate(double seconds);
std::string timeOfDay(double seconds);
std::string relativePhrase(double seconds, double now);

}  // namespace OtherMacsRules
}  // namespace korvista
