#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "KorvistaCore/Alerts/AutomationEngine.hpp"

namespace korvista {

// The application's one handler of notification answers: it posts the automation questions with their two
// answers ("Do it", "Not now"; "Not now" alone where it cannot be done), withdraws a question once it is
// answered (there or on the Automations page), and routes every click and answer to the services object or
// to a page of the main window. A second or late answer changes nothing and is told so ("Already answered:
// not now"). Main thread only.
class NotificationHandler {
public:
    // `ownUID` decides which apps belong to another user (whose question can only be put off); this
    // process's user by default.
    explicit NotificationHandler(NotificationCenter& center);
    NotificationHandler(NotificationCenter& center, std::uint32_t ownUID);

    // Routes the center's answers to `services` and hands it the automation question. Checks once that a
    // notification service is there (logging one line when not).
    void install(PipelineServices& services);
    // Posts the question for a match: title the rule's summary, body the reason, identifier
    // "automation-" + match id (a later question for the same match replaces it).
    void askAboutAutomation(const AutomationMatch& match);
    // How a page of the main window is opened: the application's window opener, which asks the main window
    // for the page and brings it to the front. Without one a click on a notification opens nothing.
    void setPageOpener(std::function<void(const std::string&)> opener) { openPage_ = std::move(opener); }

private:
    void tellAnswered(const NotificationCenter::Response& response,
                      PipelineServices::AutomationAnswer earlier);

    NotificationCenter& center_;
    std::uint32_t ownUID_;
    PipelineServices* services_ = nullptr;
    std::function<void(const std::string&)> openPage_;
};

}  // namespace korvista
