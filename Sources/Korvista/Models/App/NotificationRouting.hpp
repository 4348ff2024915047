#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The fixed identifiers of the application's notifications and where a click on one leads.
namespace korvista::NotificationRouting {

inline constexpr std::string_view automationCategory = "automation";
// A question that can only be put off: what it would do cannot be done (another user's app).
inline constexpr std::string_view putOffCategory = "automation-put-off";
inline constexpr std::string_view runAction = "run";
inline constexpr std::string_view runTitle = "Do it";
inline constexpr std::string_view skipAction = "skip";
inline constexpr std::string_view skipTitle = "Not now";
inline constexpr std::string_view matchKey = "match";
inline constexpr std::string_view checkupKey = "checkup";
// The action identifier of a click on the notification's body.
inline constexpr std::string_view defaultAction = "default";

// What the user's answer leads to.
struct Route {
    enum class Kind { openPage, approve, dismiss };
    Kind kind = Kind::openPage;
    std::string value;  // the page key, or the match id to approve or dismiss

    friend bool operator==(const Route&, const Route&) = default;
};

// First match wins: a check-up notification opens "weekly"; one without a match id opens "alerts"; "run"
// approves and "skip" dismisses the match; any other answer to a question opens "automations".
// `userInfo` holds the notification's keys and text values; `checkup` counts whatever its value.
Route route(const std::map<std::string, std::string>& userInfo, std::string_view action);

// The request identifier of an automation question: "automation-" and the match id.
std::string questionIdentifier(std::string_view matchID);

// What a second answer to a question is told: "Already answered: do it" or "Already answered: not now".
std::string answeredTitle(bool didIt);

}  // namespace korvista::NotificationRouting
