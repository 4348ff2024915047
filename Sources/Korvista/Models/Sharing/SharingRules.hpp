#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KorvistaCore/Sharing/MiniHTTPServer.hpp"
#include "KorvistaCore/Sharing/SharePairing.hpp"
#include "WidgetData/NamedColor.hpp"

namespace korvista {

// What the Sharing pane of the settings shows.
namespace SharingRules {

inline constexpr std::string_view toggle = "Let other computers see this computer";
inline constexpr std::string_view toggleNote =
    "Other computers with Korvista that you pair can then show this computer's CPU, memory, disk, network, "
    "temperatures, battery and busiest apps. Read only: they cannot quit apps, change settings or see files.";
inline constexpr std::string_view networkNote = "Meant for your local network or a VPN like Tailscale.";
inline constexpr std::string_view pairHeader = "Pair a Computer";
inline constexpr std::string_view pairButton = "Pair a Computer…";
inline constexpr std::string_view pairNote =
    "Shows a 6-digit code for 5 minutes. Only a computer that enters it can read this one.";
inline constexpr std::string_view codeNote =
    "On the other computer, open Other Computers in Korvista, click Pair… next to this computer and enter "
    "this "
    "code. It works once.";
inline constexpr std::string_view pairedHeader = "Paired Computers";
inline constexpr std::string_view noneYet = "None yet.";
inline constexpr std::string_view removalNote =
    "A removed computer can no longer read this one, right away. To see this computer there again, pair it "
    "again.";
inline constexpr std::string_view removeMessage = "It stops seeing this computer right away.";
inline constexpr std::int64_t wrongTries = PairingCode::maxAttempts;

struct StatusLine {
    std::string text;
    std::string symbol;
    NamedColor tint = NamedColor::secondary;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
// None while sharing is stopped.
std::optional<StatusLine> statusLine(const MiniHTTPServer::State& state, const std::string& computerName);
// A code can be opened only while sharing is on and listening.
bool canOpenCode(bool enabled, const MiniHTTPServer::State& state);
// "123 456" for a code of six characters; any other code as it is.
std::string groupedCode(std::string_view code);
// The time left of a code opened at `created`, "4:59"; never below "0:00".
std::string countdown(double created, double now);
std::string wrongCodeText();
// "Paired 12 Mar 2025", then " · reading now" within 30 s of the last read or " · last read <when>".
std::string detail(double pairedAt, std::optional<double> lastRead, double now);
std::string removeTitle(const std::string& name);

}  // namespace SharingRules
}  // namespace korvista
