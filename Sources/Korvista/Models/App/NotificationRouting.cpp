/*
 * Maps a notification's keys and the pressed button to a page or to an answer for one match, and
 * builds the texts that go with a question.
 */
#include "Korvista/Models/App/NotificationRouting.hpp"

namespace korvista::NotificationRouting {

Route route(const std::map<std::string, std::string>& userInfo, std::string_view action) {
    // Tested first, so a notification that carries both keys opens the weekly page whatever button
    // was pressed.
    if (userInfo.find(std::string(checkupKey)) != userInfo.end()) return {Route::Kind::openPage, "weekly"};
    const auto match = userInfo.find(std::string(matchKey));
    if (match == userInfo.end()) return {Route::Kind::openPage, "alerts"};
    if (action == runAction) return {Route::Kind::approve, match->second};
    if (action == skipAction) return {Route::Kind::dismiss, match->second};
    return {Route::Kind::openPage, "automations"};
}

std::string questionIdentifier(std::string_view matchID) {
    return "automation-" + std::string(matchID);
}

std::string answeredTitle(bool didIt) {
    return std::string("Already answered: ") + (didIt ? "do it" : "not now");
}

}  // namespace korvista::NotificationRouting
