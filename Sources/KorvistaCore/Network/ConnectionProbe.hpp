#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pings of the router and of a host of the user's choice, run through the system's ping tool.
namespace korvista {

// One ping run against one target.
struct PingResult {
    std::string target;  // as passed to the probe
    double date = 0;     // seconds since 1970, when the tool had finished
    int sent = 0;
    int received = 0;
    std::optional<double> averageMs;  // absent when the tool printed no round-trip line
    std::optional<double> jitterMs;   // the round trips' standard deviation; absent with averageMs

    double lossPercent() const;
    bool isOutage() const { return sent > 0 && received == 0; }
    friend bool operator==(const PingResult&, const PingResult&) = default;
};

namespace ConnectionProbe {

// Whether a user-entered target may be handed to the tool: 1 to 253 characters of ASCII letters, digits,
// ".", ":" and "-", not beginning with "-" (so it is never read as an option). Nothing is trimmed.
bool isValidTarget(std::string_view target);

// The tool's arguments after its path: IPv4 and names with a deadline of `timeoutSeconds` (iputils' -t is a
// TTL, so the deadline is -w); targets holding ":" through -6, without one.
std::vector<std::string> arguments(const std::string& target, int count, int timeoutSeconds);

// One run, blocking its caller for as long as the tool runs; nothing for an invalid target, a tool that
// cannot start, or output without the packet summary. The exit status does not matter: a run without
// replies still prints its summary.
std::optional<PingResult> ping(const std::string& target, int count, int timeoutSeconds);

// The summary of the tool's output ("5 packets transmitted, 4 received" and "= min/avg/max/dev ms"), in
// iputils' wording or the shorter BSD one.
std::optional<PingResult> parse(std::string_view output, const std::string& target, double date);

}  // namespace ConnectionProbe
}  // namespace korvista
