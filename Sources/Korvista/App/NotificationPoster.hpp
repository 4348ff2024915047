#pragma once

#include <map>
#include <string>

namespace korvista {

// One user notification as the application posts it. A notification posted with the identifier of one still
// shown replaces it.
struct UserNotification {
    std::string identifier;
    std::string title;
    std::string body;
    std::string thread;  // groups notifications of one kind; empty for none
    // "automation" for the questions with their two answers, "automation-put-off" for one with "Not now"
    // alone; empty for none.
    std::string category;
    std::map<std::string, std::string> userInfo;

    friend bool operator==(const UserNotification&, const UserNotification&) = default;
};

// Where the application's notifications go. Posting never fails visibly.
class NotificationPoster {
public:
    virtual ~NotificationPoster() = default;
    virtual void post(const UserNotification& notification) = 0;
};

}  // namespace korvista
