/*
 * Builds the texts of the sharing settings from the server's state, a pairing code and the times
 * of a paired computer. The caller passes in the current time, so the countdown and the "last
 * read" text move on only when asked for again with a new time. Dates and relative phrases come
 * from OtherMacsRules.
 */
#include "Korvista/Models/Sharing/SharingRules.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"

namespace korvista::SharingRules {

std::optional<StatusLine> statusLine(const MiniHTTPServer::State& state, const std::string& computerName) {
    using Kind = MiniHTTPServer::State::Kind;
    switch (state.kind) {
        case Kind::listening:
            return StatusLine{
                "Shared as \u201C" + computerName + "\u201D on port " + std::to_string(state.port),
                "checkmark.circle.fill", NamedColor::green};
        case Kind::starting: return StatusLine{"Starting\u2026", "hourglass", NamedColor::secondary};
        case Kind::failed:
            return StatusLine{"Could not start sharing: " + state.text, "exclamationmark.triangle.fill",
                              NamedColor::orange};
        case Kind::stopped: return std::nullopt;
    }
    return std::nullopt;
}

bool canOpenCode(bool enabled, const MiniHTTPServer::State& state) {
    return enabled && state.kind == MiniHTTPServer::State::Kind::listening;
}

std::string groupedCode(std::string_view code) {
    // Characters, not bytes: a code is compared as the user sees it.
    std::vector<std::size_t> starts;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so only the first byte of each
    // character is recorded.
    for (std::size_t i = 0; i < code.size(); ++i)
        if ((static_cast<unsigned char>(code[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() != 6) return std::string(code);
    // starts[3] is the byte offset of the fourth character, so the cut cannot fall inside one.
    return std::string(code.substr(0, starts[3])) + " " + std::string(code.substr(starts[3]));
}

std::string countdown(double created, double now) {
    constexpr double lifetime = PairingCode::lifetime;
    // Rounds to the nearest second, halves down: 59.6 s left shows 1:00 and 59.5 s shows 0:59. The
    // clamp also holds the start value when `now` lies before `created`.
    const auto left =
        static_cast<long long>(std::clamp(std::ceil(created + lifetime - now - 0.5), 0.0, lifetime));
    const long long seconds = left % 60;
    return std::to_string(left / 60) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

std::string wrongCodeText() {
    return "A wrong code was entered. After " + std::to_string(wrongTries) +
           " wrong tries the code stops working.";
}

std::string detail(double pairedAt, std::optional<double> lastRead, double now) {
    std::string text = "Paired " + OtherMacsRules::abbreviatedDate(pairedAt);
    if (!lastRead) return text;
    // A last read later than `now` gives a negative difference and also counts as reading now.
    if (now - *lastRead < 30) return text + " \u00B7 reading now";
    return text + " \u00B7 last read " + OtherMacsRules::relativePhrase(*lastRead, now);
}

std::string removeTitle(const std::string& name) {
    return "Remove " + name + "?";
}

}  // namespace korvista::SharingRules
