#include "Korvista/App/NotificationHandler.hpp"

#include "Korvista/App/NotificationCenter.hpp"
#include "Korvista/App/PipelineServices.hpp"
#include "Korvista/Models/App/NotificationRouting.hpp"

namespace korvista {

NotificationHandler::NotificationHandler(NotificationCenter& center) : center_(center) {}

void NotificationHandler::install(PipelineServices& services) {
    services_ = &services;
    services.setAutomationAsker([this](const AutomationMatch& match) { askAboutAutomation(match); });
    center_.setResponseHandler([this](const NotificationCenter::Response& response) {
        const auto route = NotificationRouting::route(response.userInfo, response.action);
        switch (route.kind) {
            case NotificationRouting::Route::Kind::openPage:
                if (openPage_) openPage_(route.value);
                break;
            case NotificationRouting::Route::Kind::approve:
                if (services_) services_->approve(route.value);
                break;
            case NotificationRouting::Route::Kind::dismiss:
                if (services_) services_->dismiss(route.value);
                break;
        }
    });
    center_.checkServiceSoon();
}

void NotificationHandler::askAboutAutomation(const AutomationMatch& match) {
    UserNotification n;
    const std::string id = match.id();
    n.identifier = NotificationRouting::questionIdentifier(id);
    n.title = match.rule.summary();
    n.body = match.reason;
    n.category = std::string(NotificationRouting::automationCategory);
    n.userInfo[std::string(NotificationRouting::matchKey)] = id;
    center_.post(n);
}

}  // namespace korvista
