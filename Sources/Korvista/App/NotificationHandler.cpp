/*
 * Posts automation matches as questions and turns the clicks and answers on them into calls on the
 * services object or the page opener. Both directions are tied together in install(), which has to
 * run before an answer can reach this object. The match id travels in the notification's user
 * info, which comes back with the response and is what the routing works from.
 */
#include "Korvista/App/NotificationHandler.hpp"

#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/NotificationRouting.hpp"
#include "Korvista/Models/History/ReportRules.hpp"
#include "Platform/Base/Host.hpp"

namespace korvista {

NotificationHandler::NotificationHandler(NotificationCenter& center)
    : NotificationHandler(center, platform::ownUserId()) {}

NotificationHandler::NotificationHandler(NotificationCenter& center, std::uint32_t ownUID)
    : center_(center), ownUID_(ownUID) {}

void NotificationHandler::install(PipelineServices& services) {
    // The callbacks set below hold a bare `this` and are not taken back here, so this object must
    // outlive their use by the services and the center.
    services_ = &services;
    services.setAutomationAsker([this](const AutomationMatch& match) { askAboutAutomation(match); },
                                [this](const std::string& matchID) {
                                    center_.withdraw(NotificationRouting::questionIdentifier(matchID));
                                });
    center_.setResponseHandler([this](const NotificationCenter::Response& response) {
        const auto route = NotificationRouting::route(response.userInfo, response.action);
        std::optional<PipelineServices::AutomationAnswer> earlier;
        switch (route.kind) {
            case NotificationRouting::Route::Kind::openPage:
                if (openPage_) openPage_(route.value);
                break;
            case NotificationRouting::Route::Kind::approve:
                if (services_) earlier = services_->approve(route.value);
                break;
            case NotificationRouting::Route::Kind::dismiss:
                if (services_) earlier = services_->dismiss(route.value);
                break;
        }
        // Empty after a page click, and whenever the services return no earlier answer; nothing is
        // posted then.
        if (earlier) tellAnswered(response, *earlier);
    });
    center_.checkServiceSoon();
}

void NotificationHandler::tellAnswered(const NotificationCenter::Response& response,
                                       PipelineServices::AutomationAnswer earlier) {
    UserNotification n;
    // In the question's place, without its buttons; a click opens the Automations page.
    n.identifier = response.identifier;
    n.title = NotificationRouting::answeredTitle(earlier == PipelineServices::AutomationAnswer::doIt);
    n.body = "Your first answer stands. The Automations page shows what was done.";
    n.userInfo = response.userInfo;
    // While the center still knows the service's id for this identifier, the post replaces the
    // question instead of adding a second notification.
    center_.post(n);
}

void NotificationHandler::askAboutAutomation(const AutomationMatch& match) {
    UserNotification n;
    const std::string id = match.id();
    n.identifier = NotificationRouting::questionIdentifier(id);
    n.title = match.rule.summary();
    n.body = match.reason;
    n.category = std::string(NotificationRouting::automationCategory);
    // A reason why it cannot be done is joined to the body after a space, and the category changes
    // with it: the center then offers the skip button alone, not run and skip.
    if (const auto why = ReportRules::cannotDo(match, ownUID_)) {
        n.body += " " + *why;
        n.category = std::string(NotificationRouting::putOffCategory);
    }
    n.userInfo[std::string(NotificationRouting::matchKey)] = id;
    center_.post(n);
}

}  // namespace korvista
